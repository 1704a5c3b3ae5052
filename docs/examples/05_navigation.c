/* Guide chapter 5: navigation and the current key.
 * Walk a table in key order, find a key or its neighbours, and see where
 * the position stays at the ends. */
#include <stdio.h>
#include <string.h>

#include "marlix.h"
#include "marlix_errors.h"

#define CHECK(what, call)                                                  \
  do {                                                                     \
    int32_t rc_ = (call);                                                  \
    if (rc_ != MLX_OK) {                                                   \
      fprintf(stderr, "%s: %d (%s)\n", what, rc_, marlix_error_text(rc_)); \
      return 1;                                                            \
    }                                                                      \
  } while (0)
#define EXPECT(what, call, code)                                                              \
  do {                                                                                        \
    int32_t rc_ = (call);                                                                     \
    if (rc_ != (code)) {                                                                      \
      fprintf(stderr, "%s: %d (%s), expected %d\n", what, rc_, marlix_error_text(rc_), code); \
      return 1;                                                                               \
    }                                                                                         \
  } while (0)

enum { kCode = 4, kRecordLength = 1 + kCode };

int main(void) {
  IP ip;
  memset(&ip, 0, sizeof ip);
  ip.func = INIT_XB;
  CHECK("Init", MARLIX(&ip));
  FD field;
  memset(&field, 0, sizeof field);
  strcpy(field.fieldName, "CODE");
  field.fieldType = MLX_FIELD_CHARACTER;
  field.fieldLen = kCode;
  CDP cdp = {CREATE_DATA_XB, 0, "codes.dbf", 1, &field, MLX_DBF_III};
  CHECK("CreateData", MARLIX(&cdp));
  OP op = {OPEN_DATA_XB, 0, 0, "codes.dbf", MLX_OPEN_READ_WRITE | MLX_DENY_NONE, 0};
  CHECK("OpenData", MARLIX(&op));
  CIP cip;
  memset(&cip, 0, sizeof cip);
  cip.func = CREATE_INDEX_XB;
  cip.filename = "codes.ix3";
  cip.keyExp = "CODE";
  cip.xbLink = (int32_t)op.handle;
  cip.sortFunction = MLX_SORT_BYTES;
  cip.nodeSize = MLX_NODE_512;
  CHECK("CreateIndex", MARLIX(&cip));
  OP oi = {OPEN_INDEX_XB, 0, 0, "codes.ix3", MLX_OPEN_READ_WRITE | MLX_DENY_NONE, (int32_t)op.handle};
  CHECK("OpenIndex", MARLIX(&oi));

  /* Records 1..3 hold 0030, 0010, 0020: key order differs from record order. */
  char record[kRecordLength + 1], key[kCode + 1] = {0};
  AP ap;
  memset(&ap, 0, sizeof ap);
  ap.func = INSERT_XB;
  ap.handle = oi.handle;
  ap.recData = record;
  ap.keyData = key;
  const char *codes[3] = {"0030", "0010", "0020"};
  for (int i = 0; i < 3; ++i) {
    snprintf(record, sizeof record, " %s", codes[i]);
    ap.recNo = MLX_INSERT_NEW_RECORD;
    CHECK("Insert", MARLIX(&ap));
  }

  /* The walk: GetFirst, then GetNext until 8503. */
  ap.func = GET_FIRST_XB;
  int32_t rc;
  while ((rc = MARLIX(&ap)) == MLX_OK) {
    printf("key %.4s -> record %d: %.5s\n", key, ap.recNo, record);
    ap.func = GET_NEXT_XB;
  }
  EXPECT("walk end", rc, MLX_END_OF_INDEX);

  /* At the end the position stays on the last key: PrevKey gives the one before. */
  ap.func = PREV_KEY_XB;
  CHECK("PrevKey", MARLIX(&ap));
  if (memcmp(key, "0020", 4) != 0) return 1;

  /* An exact search that misses leaves the position between the neighbours. */
  memcpy(key, "0015", 4);
  ap.func = EQUAL_KEY_XB;
  EXPECT("EqualKey 0015", MARLIX(&ap), MLX_KEY_NOT_FOUND);
  ap.func = NEXT_KEY_XB;
  CHECK("NextKey", MARLIX(&ap));
  if (memcmp(key, "0020", 4) != 0) return 1;

  /* Equal-or-greater: the first key at or after a prefix ("00" then 0x00 bytes). */
  memcpy(key, "00\0\0", 4);
  ap.func = EQUAL_OR_GREATER_KEY_XB;
  CHECK("EqualOrGreaterKey", MARLIX(&ap));
  if (memcmp(key, "0010", 4) != 0 || ap.recNo != 2) return 1;

  /* The current key is what the last positioning call landed on. */
  memset(key, 0, sizeof key);
  ap.func = GET_CURRENT_KEY_XB;
  CHECK("GetCurrentKey", MARLIX(&ap));
  printf("current key %.4s, record %d\n", key, ap.recNo);

  /* Stepping back before the first key: 8504, and the current key is cleared. */
  ap.func = PREV_KEY_XB;
  EXPECT("PrevKey at the start", MARLIX(&ap), MLX_BEGINNING_OF_INDEX);
  ap.func = GET_CURRENT_KEY_XB;
  CHECK("GetCurrentKey", MARLIX(&ap));
  if (ap.recNo != 0) return 1;

  EP ep = {EXIT_XB, 0};
  MARLIX(&ep);
  return 0;
}
