/* Guide chapter 7: Reindex, PackRecords and keeping indexes in step.
 * Load records without keys, build the index in one pass, delete some
 * records, pack them away and rebuild the index, whose record numbers
 * PackRecords made stale. */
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

enum { kNumber = 8, kRecordLength = 1 + kNumber, kRecords = 3000 };

static unsigned progress_calls;
static unsigned last_percent;

/* Called by Reindex and PackRecords with a MarlixProgress. */
static void *OnProgress(void *record) {
  const MarlixProgress *progress = (const MarlixProgress *)record;
  ++progress_calls;
  last_percent = progress->percent; /* 0 once more at the end */
  return NULL;
}

/* Keys in the index, counted by a walk; -1 on a failure. */
static int CountKeys(uint32_t index) {
  char key[kNumber];
  AP ap;
  memset(&ap, 0, sizeof ap);
  ap.func = FIRST_KEY_XB;
  ap.handle = index;
  ap.keyData = key;
  int count = 0;
  int32_t rc;
  while ((rc = MARLIX(&ap)) == MLX_OK) {
    ++count;
    ap.func = NEXT_KEY_XB;
  }
  return rc == MLX_END_OF_INDEX || rc == MLX_INDEX_EMPTY ? count : -1;
}

int main(void) {
  IP ip;
  memset(&ip, 0, sizeof ip);
  ip.func = INIT_XB;
  CHECK("Init", MARLIX(&ip));
  QSP qsp = {SET_SYSVARS_XB, 0, SYSVAR_PROGRESS_CALLBACK, (uintptr_t)&OnProgress};
  CHECK("SetSysVars", MARLIX(&qsp));

  FD field;
  memset(&field, 0, sizeof field);
  strcpy(field.fieldName, "NUMBER");
  field.fieldType = MLX_FIELD_CHARACTER;
  field.fieldLen = kNumber;
  CDP cdp = {CREATE_DATA_XB, 0, "orders.dbf", 1, &field, MLX_DBF_III};
  CHECK("CreateData", MARLIX(&cdp));
  OP op = {OPEN_DATA_XB, 0, 0, "orders.dbf", MLX_OPEN_READ_WRITE | MLX_DENY_READ_WRITE, 0};
  CHECK("OpenData", MARLIX(&op));

  /* A bulk load: AddRecord alone is the fastest way in; no index yet. */
  char record[kRecordLength + 1];
  AP ap;
  memset(&ap, 0, sizeof ap);
  ap.func = ADD_RECORD_XB;
  ap.handle = op.handle;
  ap.recData = record;
  for (int i = 0; i < kRecords; ++i) {
    snprintf(record, sizeof record, " %08d", (i * 7919) % 100000); /* not in order */
    CHECK("AddRecord", MARLIX(&ap));
  }

  /* The index, built in one pass by Reindex. */
  CIP cip;
  memset(&cip, 0, sizeof cip);
  cip.func = CREATE_INDEX_XB;
  cip.filename = "orders.ix3";
  cip.keyExp = "NUMBER";
  cip.xbLink = (int32_t)op.handle;
  cip.sortFunction = MLX_SORT_BYTES;
  cip.nodeSize = MLX_NODE_2048;
  CHECK("CreateIndex", MARLIX(&cip));
  OP oi = {OPEN_INDEX_XB, 0, 0, "orders.ix3", MLX_OPEN_READ_WRITE | MLX_DENY_READ_WRITE, (int32_t)op.handle};
  CHECK("OpenIndex", MARLIX(&oi));
  AP reindex;
  memset(&reindex, 0, sizeof reindex);
  reindex.func = REINDEX_XB;
  reindex.handle = oi.handle; /* a list of one; more packs rebuild more indexes */
  int32_t position = MARLIX(&reindex);
  if (position != 0) {
    fprintf(stderr, "Reindex failed at pack %d: %d (%s)\n", position, reindex.stat, marlix_error_text(reindex.stat));
    return 1;
  }
  printf("rebuilt: %d keys, progress called %u times, last %u%%\n", CountKeys(oi.handle), progress_calls, last_percent);
  if (CountKeys(oi.handle) != kRecords || last_percent != 0) return 1;

  /* Delete every third record: marked only, numbers and keys unchanged. */
  ap.func = DELETE_RECORD_XB;
  int deleted = 0;
  for (int n = 3; n <= kRecords; n += 3, ++deleted) {
    ap.recNo = n;
    CHECK("DeleteRecord", MARLIX(&ap));
  }

  /* Keep a copy, then pack: the records move down and are renumbered. */
  CP cp = {BACKUP_FILE_XB, 0, (int32_t)op.handle, "orders.bak"};
  CHECK("BackupFile", MARLIX(&cp));
  HP hp = {PACK_RECORDS_XB, 0, op.handle};
  CHECK("PackRecords", MARLIX(&hp));
  SDP sdp;
  memset(&sdp, 0, sizeof sdp);
  sdp.func = STAT_DATA_XB;
  sdp.handle = op.handle;
  CHECK("StatData", MARLIX(&sdp));
  printf("packed: %u records left\n", sdp.records);
  if (sdp.records != (uint32_t)(kRecords - deleted)) return 1;

  /* The index still holds every old key with the old numbers: rebuild it. */
  CHECK("Reindex", MARLIX(&reindex));
  if (CountKeys(oi.handle) != kRecords - deleted) return 1;

  /* Every key now leads to a record that carries it. */
  char key[kNumber];
  AP walk;
  memset(&walk, 0, sizeof walk);
  walk.func = GET_FIRST_XB;
  walk.handle = oi.handle;
  walk.keyData = key;
  walk.recData = record;
  int32_t rc;
  while ((rc = MARLIX(&walk)) == MLX_OK) {
    if (memcmp(key, record + 1, kNumber) != 0) return 1;
    walk.func = GET_NEXT_XB;
  }
  if (rc != MLX_END_OF_INDEX) return 1;

  EP ep = {EXIT_XB, 0};
  MARLIX(&ep);
  return 0;
}
