/* Guide chapter 10: threads.
 * Two threads add records to the same table at once (the engine runs one
 * call at a time and makes the other wait), then one thread rebuilds the
 * index while the other watches its progress. */
#include <pthread.h>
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

enum { kNumber = 10, kRecordLength = 1 + kNumber, kPerThread = 2000 };

static uint32_t index_handle;

/* Each thread has its own packs and buffers; handles are shared. */
static void *AddRecords(void *arg) {
  const int first = *(const int *)arg;
  char record[kRecordLength + 1], key[kNumber];
  AP ap;
  memset(&ap, 0, sizeof ap);
  ap.func = INSERT_XB;
  ap.handle = index_handle;
  ap.recData = record;
  ap.keyData = key;
  for (int i = 0; i < kPerThread; ++i) {
    snprintf(record, sizeof record, " %010d", first + i);
    ap.recNo = MLX_INSERT_NEW_RECORD;
    if (MARLIX(&ap) != MLX_OK) return (void *)1;
  }
  return NULL;
}

static pthread_mutex_t done_lock = PTHREAD_MUTEX_INITIALIZER;
static int done;

static void *Rebuild(void *result) {
  AP ap;
  memset(&ap, 0, sizeof ap);
  ap.func = REINDEX_XB;
  ap.handle = index_handle;
  *(int32_t *)result = MARLIX(&ap) == 0 ? MLX_OK : ap.stat;
  pthread_mutex_lock(&done_lock);
  done = 1;
  pthread_mutex_unlock(&done_lock);
  return NULL;
}

static int Done(void) {
  pthread_mutex_lock(&done_lock);
  int result = done;
  pthread_mutex_unlock(&done_lock);
  return result;
}

int main(void) {
  IP ip;
  memset(&ip, 0, sizeof ip);
  ip.func = INIT_XB;
  CHECK("Init", MARLIX(&ip));
  /* Without this a second thread's call fails at once with 640. */
  QSP qsp = {SET_SYSVARS_XB, 0, SYSVAR_MUTEX_WAIT, MLX_WAIT_FOREVER};
  CHECK("SetSysVars", MARLIX(&qsp));

  FD field;
  memset(&field, 0, sizeof field);
  strcpy(field.fieldName, "NUMBER");
  field.fieldType = MLX_FIELD_CHARACTER;
  field.fieldLen = kNumber;
  CDP cdp = {CREATE_DATA_XB, 0, "numbers.dbf", 1, &field, MLX_DBF_III};
  CHECK("CreateData", MARLIX(&cdp));
  OP op = {OPEN_DATA_XB, 0, 0, "numbers.dbf", MLX_OPEN_READ_WRITE | MLX_DENY_READ_WRITE, 0};
  CHECK("OpenData", MARLIX(&op));
  CIP cip;
  memset(&cip, 0, sizeof cip);
  cip.func = CREATE_INDEX_XB;
  cip.filename = "numbers.ix3";
  cip.keyExp = "NUMBER";
  cip.xbLink = (int32_t)op.handle;
  cip.sortFunction = MLX_SORT_BYTES;
  cip.nodeSize = MLX_NODE_512;
  CHECK("CreateIndex", MARLIX(&cip));
  OP oi = {OPEN_INDEX_XB, 0, 0, "numbers.ix3", MLX_OPEN_READ_WRITE | MLX_DENY_READ_WRITE, (int32_t)op.handle};
  CHECK("OpenIndex", MARLIX(&oi));
  index_handle = oi.handle;

  pthread_t threads[2];
  int firsts[2] = {0, 1000000};
  for (int t = 0; t < 2; ++t)
    if (pthread_create(&threads[t], NULL, AddRecords, &firsts[t]) != 0) return 1;
  for (int t = 0; t < 2; ++t) {
    void *failed = NULL;
    pthread_join(threads[t], &failed);
    if (failed != NULL) return 1;
  }
  SIP sip;
  memset(&sip, 0, sizeof sip);
  sip.func = STAT_INDEX_XB;
  sip.handle = oi.handle;
  CHECK("StatIndex", MARLIX(&sip));
  printf("%u keys from two threads\n", sip.keys);
  if (sip.keys != 2 * kPerThread) return 1;

  /* StatIndex runs without the engine's mutex, so it can watch a Reindex. */
  int32_t rebuilt = -1;
  pthread_t worker;
  if (pthread_create(&worker, NULL, Rebuild, &rebuilt) != 0) return 1;
  unsigned highest = 0; /* a fast rebuild may end before a poll sees it */
  while (!Done())
    if (MARLIX(&sip) == MLX_OK && sip.progress > highest) highest = sip.progress;
  pthread_join(worker, NULL);
  CHECK("Reindex", rebuilt);
  CHECK("StatIndex", MARLIX(&sip));
  printf("rebuilt %u keys; progress seen up to %u%%, now %u\n", sip.keys, highest, sip.progress);
  if (sip.keys != 2 * kPerThread || sip.progress != 0) return 1;

  EP ep = {EXIT_XB, 0};
  MARLIX(&ep);
  return 0;
}
