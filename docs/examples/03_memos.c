/* Guide chapter 3: memos.
 * A data file with a memo file: store a note per customer, keep its number
 * in the record's memo field, read it whole and in pieces, grow it, free it. */
#include <stdio.h>
#include <stdlib.h>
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

enum { kCustNo = 6, kNotes = 10, kRecordLength = 1 + kCustNo + kNotes };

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
  strcpy(fields[1].fieldName, "NOTES");
  fields[1].fieldType = MLX_FIELD_MEMO;
  fields[1].fieldLen = kNotes;
  CDP cdp;
  memset(&cdp, 0, sizeof cdp);
  cdp.func = CREATE_DATA_XB;
  cdp.filename = "notes.dbf";
  cdp.noFields = 2;
  cdp.fieldListPtr = fields;
  cdp.fileID = MLX_DBF_IV_MEMO; /* creates notes.dbt beside notes.dbf */
  CHECK("CreateData", MARLIX(&cdp));

  OP op;
  memset(&op, 0, sizeof op);
  op.func = OPEN_DATA_XB;
  op.filename = "notes.dbf";
  op.asMode = MLX_OPEN_READ_WRITE | MLX_DENY_NONE;
  CHECK("OpenData", MARLIX(&op)); /* 8701 would mean: opened, but no memo file */
  const uint32_t data = op.handle;

  /* Store the memo first, then the record that names it. */
  const char *note = "Prefers delivery before noon; invoices by post.";
  MDP mdp;
  memset(&mdp, 0, sizeof mdp);
  mdp.func = ADD_MEMO_XB;
  mdp.dbfHandle = data;
  mdp.memoData = (void *)note;
  mdp.memoBytes = (uint32_t)strlen(note);
  CHECK("AddMemo", MARLIX(&mdp));
  const uint32_t memo = mdp.memoNo;

  char record[kRecordLength + 1];
  memset(record, ' ', kRecordLength);
  record[0] = MLX_RECORD_LIVE;
  memcpy(record + 1, "C00042", kCustNo);
  snprintf(record + 1 + kCustNo, kNotes + 1, "%010u", memo); /* ten digits, as is usual */
  AP ap;
  memset(&ap, 0, sizeof ap);
  ap.func = ADD_RECORD_XB;
  ap.handle = data;
  ap.recData = record;
  CHECK("AddRecord", MARLIX(&ap));

  /* Read it back through the number in the record. */
  ap.func = GET_RECORD_XB;
  CHECK("GetRecord", MARLIX(&ap));
  char digits[kNotes + 1];
  memcpy(digits, record + 1 + kCustNo, kNotes);
  digits[kNotes] = 0;
  mdp.func = GET_MEMO_SIZE_XB;
  mdp.memoNo = (uint32_t)strtoul(digits, NULL, 10);
  CHECK("GetMemoSize", MARLIX(&mdp));
  char text[128];
  uint32_t size = mdp.memoBytes;
  mdp.func = GET_MEMO_XB;
  mdp.memoData = text;
  mdp.memoOffset = 0;
  mdp.memoBytes = size;
  CHECK("GetMemo", MARLIX(&mdp));
  text[mdp.memoBytes] = 0; /* memos carry no terminator */
  printf("memo %u, %u bytes: %s\n", memo, size, text);
  if (strcmp(text, note) != 0) return 1;

  /* A piece: 8 bytes from offset 8. */
  mdp.memoOffset = 8;
  mdp.memoBytes = 8;
  CHECK("GetMemo piece", MARLIX(&mdp));
  if (memcmp(text, "delivery", 8) != 0) return 1;

  /* Grow it past its block: it moves, and the record must learn the new number. */
  static char appendix[1200];
  memset(appendix, '.', sizeof appendix);
  mdp.func = UPDATE_MEMO_XB;
  mdp.memoNo = memo;
  mdp.memoOffset = size;
  mdp.memoBytes = sizeof appendix;
  mdp.memoData = appendix;
  CHECK("UpdateMemo", MARLIX(&mdp));
  printf("grown memo now number %u\n", mdp.memoNo);
  snprintf(record + 1 + kCustNo, kNotes + 1, "%010u", mdp.memoNo);
  ap.func = UPDATE_RECORD_XB;
  CHECK("UpdateRecord", MARLIX(&ap));

  /* Free it, and blank the field: the engine never touches memo fields. */
  mdp.func = DELETE_MEMO_XB;
  CHECK("DeleteMemo", MARLIX(&mdp));
  memset(record + 1 + kCustNo, ' ', kNotes);
  CHECK("UpdateRecord", MARLIX(&ap));

  HP hp = {CLOSE_DATA_XB, 0, data};
  CHECK("CloseData", MARLIX(&hp));
  EP ep = {EXIT_XB, 0};
  MARLIX(&ep);
  return 0;
}
