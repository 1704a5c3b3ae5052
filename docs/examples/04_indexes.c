/* Guide chapter 4: indexes, key expressions, sort orders and the duplicate
 * enumerator.  Two indexes on a customer table (a unique one on CUSTNO, a
 * case-insensitive one on CITY that allows duplicates) and an index whose
 * keys the program supplies itself. */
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

enum { kCustNo = 6, kName = 20, kCity = 16, kRecordLength = 1 + kCustNo + kName + kCity };

static void MakeRecord(char *record, const char *custno, const char *name, const char *city) {
  memset(record, ' ', kRecordLength);
  record[0] = MLX_RECORD_LIVE;
  memcpy(record + 1, custno, strlen(custno));
  memcpy(record + 1 + kCustNo, name, strlen(name));
  memcpy(record + 1 + kCustNo + kName, city, strlen(city));
}

static int32_t CreateIndex(const char *name, const char *expression, int32_t data, uint32_t sort) {
  CIP cip;
  memset(&cip, 0, sizeof cip);
  cip.func = CREATE_INDEX_XB;
  cip.filename = name;
  cip.keyExp = expression;
  cip.xbLink = data;
  cip.sortFunction = sort;
  cip.nodeSize = MLX_NODE_1024;
  return MARLIX(&cip);
}

static int32_t OpenIndex(const char *name, int32_t data, uint32_t *handle) {
  OP op;
  memset(&op, 0, sizeof op);
  op.func = OPEN_INDEX_XB;
  op.filename = name;
  op.asMode = MLX_OPEN_READ_WRITE | MLX_DENY_NONE;
  op.xbLink = data;
  int32_t rc = MARLIX(&op);
  *handle = op.handle;
  return rc;
}

int main(void) {
  IP ip;
  memset(&ip, 0, sizeof ip);
  ip.func = INIT_XB;
  CHECK("Init", MARLIX(&ip));

  FD fields[3];
  memset(fields, 0, sizeof fields);
  const char *names[3] = {"CUSTNO", "NAME", "CITY"};
  const uint8_t lengths[3] = {kCustNo, kName, kCity};
  for (int i = 0; i < 3; ++i) {
    strcpy(fields[i].fieldName, names[i]);
    fields[i].fieldType = MLX_FIELD_CHARACTER;
    fields[i].fieldLen = lengths[i];
  }
  CDP cdp = {CREATE_DATA_XB, 0, "customer.dbf", 3, fields, MLX_DBF_III};
  CHECK("CreateData", MARLIX(&cdp));
  OP op;
  memset(&op, 0, sizeof op);
  op.func = OPEN_DATA_XB;
  op.filename = "customer.dbf";
  op.asMode = MLX_OPEN_READ_WRITE | MLX_DENY_NONE;
  CHECK("OpenData", MARLIX(&op));
  const int32_t data = (int32_t)op.handle;

  /* A key expression names fields; the text is compiled against the data file. */
  CHECK("CreateIndex custno", CreateIndex("custno.ix3", "CUSTNO", data, MLX_SORT_BYTES));
  CHECK("CreateIndex city", CreateIndex("city.ix3", "CITY", data, MLX_SORT_NATIONAL | MLX_SORT_DUPLICATES));
  int32_t rc = CreateIndex("bad.ix3", "SUBSTR(CITY,10,8)", data, MLX_SORT_BYTES);
  printf("SUBSTR(CITY,10,8): %d (%s)\n", rc, marlix_error_text(rc)); /* beyond the 16-byte field */
  if (rc != MLX_EXPR_SUBSTR_RANGE) return 1;
  uint32_t by_custno, by_city;
  CHECK("OpenIndex custno", OpenIndex("custno.ix3", data, &by_custno));
  CHECK("OpenIndex city", OpenIndex("city.ix3", data, &by_city));

  /* The CITY key is the 16 field bytes plus the 2-byte enumerator. */
  SIP sip;
  memset(&sip, 0, sizeof sip);
  sip.func = STAT_INDEX_XB;
  sip.handle = by_city;
  CHECK("StatIndex", MARLIX(&sip));
  printf("CITY index: key length %u, expression %s\n", sip.keyLength, sip.keyExp);
  if (sip.keyLength != kCity + MLX_ENUMERATOR_BYTES) return 1;

  /* Add four customers with their keys in both indexes (chapter 6). */
  const char *rows[4][3] = {{"C00042", "Nakamura", "Osaka"},
                            {"C00007", "Oyelaran", "Lagos"},
                            {"C00019", "Ishikawa", "OSAKA"},
                            {"C00023", "Moreau", "osaka"}};
  char record[kRecordLength];
  char key1[MLX_MAX_KEY_LENGTH], key2[MLX_MAX_KEY_LENGTH];
  AP list[2];
  memset(list, 0, sizeof list);
  list[0].func = INSERT_XB;
  list[0].handle = by_custno;
  list[0].recData = record;
  list[0].keyData = key1;
  list[0].nextFlag = &list[1];
  list[1].handle = by_city;
  list[1].recData = record;
  list[1].keyData = key2;
  for (int i = 0; i < 4; ++i) {
    MakeRecord(record, rows[i][0], rows[i][1], rows[i][2]);
    list[0].recNo = MLX_INSERT_NEW_RECORD;
    list[1].recNo = MLX_INSERT_SAME_RECORD;
    CHECK("Insert", MARLIX(&list[0]));
    /* keyData holds the key as stored: the enumerator is big-endian. */
    unsigned enumerator = ((unsigned char)key2[kCity] << 8) | (unsigned char)key2[kCity + 1];
    printf("record %d: city key \"%.16s\" enumerator %u\n", list[0].recNo, key2, enumerator);
  }

  /* Case does not count in this order: three keys compare equal but for
   * their enumerators.  The first of them: the value with enumerator 0. */
  AP ap;
  memset(&ap, 0, sizeof ap);
  ap.func = EQUAL_KEY_XB;
  ap.handle = by_city;
  ap.keyData = key2;
  memset(key2, ' ', kCity); /* character keys are blank-padded to the field length */
  memcpy(key2, "Osaka", 5);
  key2[kCity] = key2[kCity + 1] = 0;
  CHECK("EqualKey", MARLIX(&ap));
  if (ap.recNo != 1) return 1;

  /* A unique index refuses a second equal key: Insert undoes the whole list. */
  MakeRecord(record, "C00042", "Duplicate", "Rome");
  list[0].recNo = MLX_INSERT_NEW_RECORD;
  list[1].recNo = MLX_INSERT_SAME_RECORD;
  rc = MARLIX(&list[0]);
  printf("second C00042: Insert returns %d, pack 1 says %d (%s)\n", rc, list[0].stat, marlix_error_text(list[0].stat));
  if (rc != 1 || list[0].stat != MLX_KEY_EXISTS) return 1;

  /* BuildKey shows the key any record would get. */
  memset(&ap, 0, sizeof ap);
  ap.func = BUILD_KEY_XB;
  ap.handle = by_custno;
  ap.recData = record;
  ap.keyData = key1;
  CHECK("BuildKey", MARLIX(&ap));
  if (memcmp(key1, "C00042", kCustNo) != 0) return 1;

  /* An index without a data file: the program makes 8-byte keys itself. */
  CHECK("CreateIndex parts", CreateIndex("parts.ix3", "", MLX_NO_DATA_FILE, MLX_SORT_BYTES | MLX_SORT_KEY_LENGTH(8)));
  uint32_t parts;
  CHECK("OpenIndex parts", OpenIndex("parts.ix3", MLX_NO_DATA_FILE, &parts));
  char part[8];
  memcpy(part, "BOLT-M06", 8);
  memset(&ap, 0, sizeof ap);
  ap.func = STORE_KEY_XB;
  ap.handle = parts;
  ap.recNo = 77; /* any number the program likes */
  ap.keyData = part;
  CHECK("StoreKey", MARLIX(&ap));
  ap.func = EQUAL_KEY_XB;
  ap.recNo = 0;
  CHECK("EqualKey parts", MARLIX(&ap));
  if (ap.recNo != 77) return 1;

  EP ep = {EXIT_XB, 0}; /* closes the data file and the three indexes */
  MARLIX(&ep);
  return 0;
}
