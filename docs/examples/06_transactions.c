/* Guide chapter 6: atomic Insert and Update lists, and reusing a list in a
 * loop.  One data file, two indexes; each new customer goes into the file
 * and both indexes in one call, all or nothing. */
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

enum { kCustNo = 6, kName = 12, kRecordLength = 1 + kCustNo + kName };

static void MakeRecord(char *record, const char *custno, const char *name) {
  memset(record, ' ', kRecordLength);
  record[0] = MLX_RECORD_LIVE;
  memcpy(record + 1, custno, strlen(custno));
  memcpy(record + 1 + kCustNo, name, strlen(name));
}

/* The record number an index holds for a key, or -1. */
static int32_t RecordOf(uint32_t index, const char *key) {
  AP ap;
  memset(&ap, 0, sizeof ap);
  ap.func = EQUAL_OR_GREATER_KEY_XB;
  ap.handle = index;
  char buffer[MLX_MAX_KEY_LENGTH] = {0};
  memcpy(buffer, key, strlen(key));
  ap.keyData = buffer;
  if (MARLIX(&ap) != MLX_OK || memcmp(buffer, key, strlen(key)) != 0) return -1;
  return ap.recNo;
}

int main(void) {
  IP ip;
  memset(&ip, 0, sizeof ip);
  ip.func = INIT_XB;
  CHECK("Init", MARLIX(&ip));
  FD fields[2];
  memset(fields, 0, sizeof fields);
  strcpy(fields[0].fieldName, "CUSTNO");
  fields[0].fieldType = MLX_FIELD_CHARACTER;
  fields[0].fieldLen = kCustNo;
  strcpy(fields[1].fieldName, "NAME");
  fields[1].fieldType = MLX_FIELD_CHARACTER;
  fields[1].fieldLen = kName;
  CDP cdp = {CREATE_DATA_XB, 0, "customer.dbf", 2, fields, MLX_DBF_III};
  CHECK("CreateData", MARLIX(&cdp));
  OP op = {OPEN_DATA_XB, 0, 0, "customer.dbf", MLX_OPEN_READ_WRITE | MLX_DENY_NONE, 0};
  CHECK("OpenData", MARLIX(&op));
  const char *files[2] = {"custno.ix3", "name.ix3"};
  const char *expressions[2] = {"CUSTNO", "UPPER(NAME)"};
  const uint32_t sorts[2] = {MLX_SORT_BYTES, MLX_SORT_BYTES | MLX_SORT_DUPLICATES};
  uint32_t index[2];
  for (int i = 0; i < 2; ++i) {
    CIP cip;
    memset(&cip, 0, sizeof cip);
    cip.func = CREATE_INDEX_XB;
    cip.filename = files[i];
    cip.keyExp = expressions[i];
    cip.xbLink = (int32_t)op.handle;
    cip.sortFunction = sorts[i];
    cip.nodeSize = MLX_NODE_512;
    CHECK("CreateIndex", MARLIX(&cip));
    OP oi = {OPEN_INDEX_XB, 0, 0, files[i], MLX_OPEN_READ_WRITE | MLX_DENY_NONE, (int32_t)op.handle};
    CHECK("OpenIndex", MARLIX(&oi));
    index[i] = oi.handle;
  }

  /* The list: pack 1 adds the record, pack 2 gives the same record its key
   * in the second index.  Built once, reused for every customer. */
  char record[kRecordLength];
  char keys[2][MLX_MAX_KEY_LENGTH];
  AP list[2];
  memset(list, 0, sizeof list);
  for (int i = 0; i < 2; ++i) {
    list[i].handle = index[i];
    list[i].recData = record;
    list[i].keyData = keys[i];
    list[i].nextFlag = i == 0 ? &list[1] : NULL;
  }
  const char *people[4][2] = {{"C00001", "Amadi"}, {"C00002", "Bergstrom"}, {"C00003", "amadi"}, {"C00004", "Castro"}};
  for (int n = 0; n < 4; ++n) {
    MakeRecord(record, people[n][0], people[n][1]);
    /* Insert writes into recNo (pack 1: the new number, pack 2: minus it),
     * so EVERY pack's recNo is set again before each call. */
    list[0].func = INSERT_XB;
    list[0].recNo = MLX_INSERT_NEW_RECORD;
    list[1].recNo = MLX_INSERT_SAME_RECORD;
    int32_t position = MARLIX(&list[0]);
    if (position != 0) {
      AP *failed = &list[(position < 0 ? -position : position) - 1];
      fprintf(stderr, "Insert failed at pack %d: %d (%s)\n", position, failed->stat, marlix_error_text(failed->stat));
      return 1;
    }
    printf("%s %s: record %d, second pack recNo %d\n", people[n][0], people[n][1], list[0].recNo, list[1].recNo);
  }
  if (RecordOf(index[1], "CASTRO") != 4 || RecordOf(index[0], "C00004") != 4) return 1;

  /* A failing list is undone: C00002 exists, so pack 1 fails (+1) and no
   * record is added, nor a key in the second index. */
  MakeRecord(record, "C00002", "Dlamini");
  list[0].recNo = MLX_INSERT_NEW_RECORD;
  list[1].recNo = MLX_INSERT_SAME_RECORD;
  int32_t position = MARLIX(&list[0]);
  printf("duplicate CUSTNO: Insert returns %d, pack 1: %d (%s)\n", position, list[0].stat,
         marlix_error_text(list[0].stat));
  if (position != 1 || list[0].stat != MLX_KEY_EXISTS || RecordOf(index[1], "DLAMINI") != -1) return 1;

  /* Update: record 2 gets a new name; its key moves in the name index only.
   * Both packs name the record and carry the new image. */
  AP get;
  memset(&get, 0, sizeof get);
  get.func = GET_RECORD_XB;
  get.handle = op.handle;
  get.recNo = 2;
  get.recData = record;
  CHECK("GetRecord", MARLIX(&get));
  memcpy(record + 1 + kCustNo, "Eriksen     ", kName);
  list[0].func = UPDATE_XB;
  list[0].recNo = 2;
  list[1].recNo = 2;
  CHECK("Update", MARLIX(&list[0]));
  if (RecordOf(index[1], "ERIKSEN") != 2 || RecordOf(index[1], "BERGSTROM") != -1) return 1;

  /* An Update that would give a unique index a second C00001 changes nothing. */
  memcpy(record + 1, "C00001", kCustNo);
  list[0].recNo = 2;
  list[1].recNo = 2;
  position = MARLIX(&list[0]);
  printf("Update to an existing CUSTNO: returns %d, pack 1: %d (%s)\n", position, list[0].stat,
         marlix_error_text(list[0].stat));
  if (position != 1 || RecordOf(index[0], "C00002") != 2 || RecordOf(index[1], "ERIKSEN") != 2) return 1;

  EP ep = {EXIT_XB, 0};
  MARLIX(&ep);
  return 0;
}
