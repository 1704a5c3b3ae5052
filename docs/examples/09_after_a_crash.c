/* Guide chapter 9: crash behaviour and what to do after a crash.
 * A child process adds customers, writes the headers after the first three
 * (a commit point), adds two more and dies without closing anything.  The
 * parent then finds what the last header writes say, sees the data file
 * refuse writes until its count is recovered, and rebuilds the index so
 * that it agrees with the data file again. */
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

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

enum { kCustNo = 6, kRecordLength = 1 + kCustNo };

static int32_t Open(uint32_t *data, uint32_t *index) {
  OP op = {OPEN_DATA_XB, 0, 0, "crash.dbf", MLX_OPEN_READ_WRITE | MLX_DENY_NONE, 0};
  int32_t rc = MARLIX(&op);
  if (rc != MLX_OK) return rc;
  OP oi = {OPEN_INDEX_XB, 0, 0, "crash.ix3", MLX_OPEN_READ_WRITE | MLX_DENY_NONE, (int32_t)op.handle};
  rc = MARLIX(&oi);
  *data = op.handle;
  *index = oi.handle;
  return rc;
}

/* The child: five customers, headers written after the third, then a crash. */
static int Work(void) {
  uint32_t data, index;
  CHECK("open", Open(&data, &index));
  char record[kRecordLength + 1], key[kCustNo];
  AP ap;
  memset(&ap, 0, sizeof ap);
  ap.func = INSERT_XB;
  ap.handle = index;
  ap.recData = record;
  ap.keyData = key;
  for (int i = 1; i <= 5; ++i) {
    snprintf(record, sizeof record, " C%05d", i);
    ap.recNo = MLX_INSERT_NEW_RECORD;
    CHECK("Insert", MARLIX(&ap));
    if (i == 3) { /* a commit point: both headers on disk */
      HP hp = {FLUSH_DATA_HEADER_XB, 0, data};
      CHECK("FlushDataHeader", MARLIX(&hp));
      hp.func = FLUSH_INDEX_HEADER_XB;
      hp.handle = index;
      CHECK("FlushIndexHeader", MARLIX(&hp));
    }
  }
  _exit(0); /* no CloseData, no Exit: as if the power went */
}

int main(void) {
  IP ip;
  memset(&ip, 0, sizeof ip);
  ip.func = INIT_XB;
  CHECK("Init", MARLIX(&ip));
  FD field;
  memset(&field, 0, sizeof field);
  strcpy(field.fieldName, "CUSTNO");
  field.fieldType = MLX_FIELD_CHARACTER;
  field.fieldLen = kCustNo;
  CDP cdp = {CREATE_DATA_XB, 0, "crash.dbf", 1, &field, MLX_DBF_III};
  CHECK("CreateData", MARLIX(&cdp));
  OP op = {OPEN_DATA_XB, 0, 0, "crash.dbf", MLX_OPEN_READ_WRITE | MLX_DENY_NONE, 0};
  CHECK("OpenData", MARLIX(&op));
  CIP cip;
  memset(&cip, 0, sizeof cip);
  cip.func = CREATE_INDEX_XB;
  cip.filename = "crash.ix3";
  cip.keyExp = "CUSTNO";
  cip.xbLink = (int32_t)op.handle;
  cip.sortFunction = MLX_SORT_BYTES;
  cip.nodeSize = MLX_NODE_512;
  CHECK("CreateIndex", MARLIX(&cip));
  HP hp = {CLOSE_DATA_XB, 0, op.handle};
  CHECK("CloseData", MARLIX(&hp));

  EP ep = {EXIT_XB, 0};
  MARLIX(&ep); /* the child starts its own engine */
  pid_t child = fork();
  if (child == 0) {
    CHECK("child Init", MARLIX(&ip));
    return Work();
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return 1;

  /* After the crash: the data file counts what its last header write said. */
  CHECK("Init", MARLIX(&ip));
  uint32_t data, index;
  CHECK("open after the crash", Open(&data, &index));
  SDP sdp;
  memset(&sdp, 0, sizeof sdp);
  sdp.func = STAT_DATA_XB;
  sdp.handle = data;
  CHECK("StatData", MARLIX(&sdp));
  SIP sip;
  memset(&sip, 0, sizeof sip);
  sip.func = STAT_INDEX_XB;
  sip.handle = index;
  CHECK("StatIndex", MARLIX(&sip));
  printf("after the crash: %u records, index header says %u keys\n", sdp.records, sip.keys);
  if (sdp.records != 3) return 1;

  /* Records 4 and 5 lie behind the count: the data file refuses writes
   * until `marlix repair crash.dbf --index crash.ix3` takes them back. */
  char record[kRecordLength + 1] = " C00009";
  AP add;
  memset(&add, 0, sizeof add);
  add.func = ADD_RECORD_XB;
  add.handle = data;
  add.recData = record;
  int32_t refused = MARLIX(&add);
  printf("AddRecord after the crash: %d (%s)\n", refused, marlix_error_text(refused));
  if (refused != MLX_DATA_STALE_HEADER) return 1;

  /* The index's nodes were written at once but its header was not: rebuild
   * it from the data file, as after every crash of a program that wrote. */
  AP reindex;
  memset(&reindex, 0, sizeof reindex);
  reindex.func = REINDEX_XB;
  reindex.handle = index;
  CHECK("Reindex", MARLIX(&reindex));
  CHECK("StatIndex", MARLIX(&sip));
  printf("after Reindex: %u keys\n", sip.keys);
  if (sip.keys != sdp.records) return 1;

  /* Every key finds a record of the count. */
  char key[kCustNo];
  AP walk;
  memset(&walk, 0, sizeof walk);
  walk.func = GET_FIRST_XB;
  walk.handle = index;
  walk.keyData = key;
  walk.recData = record;
  int found = 0;
  int32_t rc;
  while ((rc = MARLIX(&walk)) == MLX_OK) {
    if (memcmp(key, record + 1, kCustNo) != 0) return 1;
    ++found;
    walk.func = GET_NEXT_XB;
  }
  if (rc != MLX_END_OF_INDEX || found != 3) return 1;
  MARLIX(&ep);
  return 0;
}
