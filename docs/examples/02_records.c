/* Guide chapter 2: data files and records.
 * A customer table: create it, open it, add, read, change, delete and
 * undelete records, see the header's count reach the file. */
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

/* The record image: the tag byte, then each field at its length, blank-padded. */
enum { kCustNo = 6, kName = 20, kCity = 16, kRecordLength = 1 + kCustNo + kName + kCity };

static void MakeRecord(char *record, const char *custno, const char *name, const char *city) {
  memset(record, ' ', kRecordLength);
  record[0] = MLX_RECORD_LIVE;
  memcpy(record + 1, custno, strlen(custno));
  memcpy(record + 1 + kCustNo, name, strlen(name));
  memcpy(record + 1 + kCustNo + kName, city, strlen(city));
}

static void SetField(FD *fd, const char *name, char type, uint8_t length) {
  memset(fd, 0, sizeof *fd);
  strcpy(fd->fieldName, name);
  fd->fieldType = type;
  fd->fieldLen = length;
}

int main(void) {
  IP ip;
  memset(&ip, 0, sizeof ip);
  ip.func = INIT_XB;
  CHECK("Init", MARLIX(&ip));

  FD fields[3];
  SetField(&fields[0], "custno", MLX_FIELD_CHARACTER, kCustNo); /* names are upper-cased */
  SetField(&fields[1], "NAME", MLX_FIELD_CHARACTER, kName);
  SetField(&fields[2], "CITY", MLX_FIELD_CHARACTER, kCity);
  CDP cdp;
  memset(&cdp, 0, sizeof cdp);
  cdp.func = CREATE_DATA_XB;
  cdp.filename = "customer.dbf";
  cdp.noFields = 3;
  cdp.fieldListPtr = fields;
  cdp.fileID = MLX_DBF_III;
  CHECK("CreateData", MARLIX(&cdp));
  if (MARLIX(&cdp) != MLX_OS_FILE_EXISTS) return 1; /* never replaces a file */

  OP op;
  memset(&op, 0, sizeof op);
  op.func = OPEN_DATA_XB;
  op.filename = "customer.dbf";
  op.asMode = MLX_OPEN_READ_WRITE | MLX_DENY_NONE;
  CHECK("OpenData", MARLIX(&op));
  const uint32_t data = op.handle;

  /* Where a field sits in the record. */
  DP dp;
  memset(&dp, 0, sizeof dp);
  dp.func = GET_DESCRIPTOR_XB;
  dp.handle = data;
  strcpy(dp.FD.fieldName, "CITY");
  CHECK("GetDescriptor", MARLIX(&dp));
  if (dp.fieldNumber != 3 || dp.fieldOffset != 1 + kCustNo + kName) return 1;

  char record[kRecordLength];
  AP ap;
  memset(&ap, 0, sizeof ap);
  ap.handle = data;
  ap.recData = record;
  const char *rows[3][3] = {
      {"C00042", "Nakamura", "Osaka"}, {"C00007", "Oyelaran", "Lagos"}, {"C00019", "Lindqvist", "Malmo"}};
  for (int i = 0; i < 3; ++i) {
    MakeRecord(record, rows[i][0], rows[i][1], rows[i][2]);
    ap.func = ADD_RECORD_XB;
    CHECK("AddRecord", MARLIX(&ap));
    printf("added record %d\n", ap.recNo);
  }

  /* The count is in memory until a header write reaches the file. */
  SDP sdp;
  memset(&sdp, 0, sizeof sdp);
  sdp.func = STAT_DATA_XB;
  sdp.handle = data;
  CHECK("StatData", MARLIX(&sdp));
  printf("records %u, record length %u, header changed %u\n", sdp.records, sdp.recordLength, sdp.flags & 1u);
  if (sdp.records != 3 || sdp.recordLength != kRecordLength || (sdp.flags & 1u) == 0) return 1;
  HP hp = {FLUSH_DATA_HEADER_XB, 0, data};
  CHECK("FlushDataHeader", MARLIX(&hp));

  /* Read record 2, move the customer, write it back. */
  ap.func = GET_RECORD_XB;
  ap.recNo = 2;
  CHECK("GetRecord", MARLIX(&ap));
  memcpy(record + 1 + kCustNo + kName, "Abuja           ", kCity);
  ap.func = UPDATE_RECORD_XB;
  CHECK("UpdateRecord", MARLIX(&ap));

  /* Delete marks the tag byte; the record keeps its number. */
  ap.func = DELETE_RECORD_XB;
  ap.recNo = 1;
  CHECK("DeleteRecord", MARLIX(&ap));
  ap.func = GET_RECORD_XB;
  CHECK("GetRecord", MARLIX(&ap));
  if (record[0] != MLX_RECORD_DELETED) return 1;
  ap.func = UNDELETE_RECORD_XB;
  CHECK("UndeleteRecord", MARLIX(&ap));

  /* Record numbers run from 1 to the count. */
  ap.func = GET_RECORD_XB;
  ap.recNo = 4;
  if (MARLIX(&ap) != MLX_BAD_RECORD_NUMBER) return 1;

  hp.func = CLOSE_DATA_XB; /* writes the changed header */
  CHECK("CloseData", MARLIX(&hp));
  EP ep = {EXIT_XB, 0};
  MARLIX(&ep);
  return 0;
}
