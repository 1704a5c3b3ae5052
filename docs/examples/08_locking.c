/* Guide chapter 8: locking for shared files.
 * Two openers of the same files (two programs, here two sets of handles in
 * one process): one adds a customer under an exclusive lock, the other is
 * kept out meanwhile and sees the new record once it locks. */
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

enum { kCustNo = 6, kRecordLength = 1 + kCustNo };

struct Opener {
  uint32_t data, index;
};

static int32_t OpenBoth(struct Opener *o) {
  OP op = {OPEN_DATA_XB, 0, 0, "shared.dbf", MLX_OPEN_READ_WRITE | MLX_DENY_NONE, 0};
  int32_t rc = MARLIX(&op);
  if (rc != MLX_OK) return rc;
  OP oi = {OPEN_INDEX_XB, 0, 0, "shared.ix3", MLX_OPEN_READ_WRITE | MLX_DENY_NONE, (int32_t)op.handle};
  rc = MARLIX(&oi);
  o->data = op.handle;
  o->index = oi.handle;
  return rc;
}

/* A lock list of one pack: the index and its data file, whole files. */
static void LockPack(LP *lp, uint32_t func, uint32_t index, uint32_t mode) {
  memset(lp, 0, sizeof *lp);
  lp->func = func;
  lp->handle = index;
  lp->xlMode = mode;
  lp->dlMode = mode;
  lp->recStart = MLX_LOCK_WHOLE_FILE;
}

static uint32_t Records(uint32_t data) {
  SDP sdp;
  memset(&sdp, 0, sizeof sdp);
  sdp.func = STAT_DATA_XB;
  sdp.handle = data;
  return MARLIX(&sdp) == MLX_OK ? sdp.records : 0xFFFFFFFFu;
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
  CDP cdp = {CREATE_DATA_XB, 0, "shared.dbf", 1, &field, MLX_DBF_III};
  CHECK("CreateData", MARLIX(&cdp));
  OP op = {OPEN_DATA_XB, 0, 0, "shared.dbf", MLX_OPEN_READ_WRITE | MLX_DENY_NONE, 0};
  CHECK("OpenData", MARLIX(&op));
  CIP cip;
  memset(&cip, 0, sizeof cip);
  cip.func = CREATE_INDEX_XB;
  cip.filename = "shared.ix3";
  cip.keyExp = "CUSTNO";
  cip.xbLink = (int32_t)op.handle;
  cip.sortFunction = MLX_SORT_BYTES;
  cip.nodeSize = MLX_NODE_512;
  CHECK("CreateIndex", MARLIX(&cip));
  HP close_first = {CLOSE_DATA_XB, 0, op.handle};
  CHECK("CloseData", MARLIX(&close_first));

  struct Opener a, b;
  CHECK("open A", OpenBoth(&a));
  CHECK("open B", OpenBoth(&b));

  /* A: lock exclusively, add a customer with its key, unlock.  The first
   * lock re-reads the headers; the unlock writes them. */
  LP lock;
  LockPack(&lock, LOCK_XB, a.index, MLX_LOCK_EXCLUSIVE);
  CHECK("A Lock", MARLIX(&lock));

  /* B is kept out meanwhile: 33, lock violation. */
  LP other;
  LockPack(&other, LOCK_XB, b.index, MLX_LOCK_SHARED);
  int32_t position = MARLIX(&other);
  printf("B's Lock while A holds it: %d, stat %d (%s)\n", position, other.stat, marlix_error_text(other.stat));
  if (position != 1 || other.stat != MLX_OS_LOCK_VIOLATION) return 1;

  char record[kRecordLength] = {MLX_RECORD_LIVE, 'C', '0', '0', '0', '4', '2'};
  char key[kCustNo];
  AP insert;
  memset(&insert, 0, sizeof insert);
  insert.func = INSERT_XB;
  insert.handle = a.index;
  insert.recNo = MLX_INSERT_NEW_RECORD;
  insert.recData = record;
  insert.keyData = key;
  CHECK("A Insert", MARLIX(&insert));
  lock.func = UNLOCK_XB;
  CHECK("A Unlock", MARLIX(&lock));

  /* B's view is from before: its first lock reads the headers again. */
  printf("B sees %u records before its lock\n", Records(b.data));
  LockPack(&other, LOCK_XB, b.index, MLX_LOCK_SHARED);
  CHECK("B Lock", MARLIX(&other));
  printf("B sees %u records under its lock\n", Records(b.data));
  if (Records(b.data) != 1) return 1;
  AP find;
  memset(&find, 0, sizeof find);
  find.func = EQUAL_KEY_XB;
  find.handle = b.index;
  find.keyData = key;
  CHECK("B EqualKey", MARLIX(&find));

  /* Shared locks admit other shared locks, and no exclusive one. */
  LockPack(&lock, LOCK_XB, a.index, MLX_LOCK_SHARED);
  CHECK("A shared Lock", MARLIX(&lock));
  lock.func = UNLOCK_XB;
  CHECK("A Unlock", MARLIX(&lock));
  other.func = UNLOCK_XB;
  CHECK("B Unlock", MARLIX(&other));

  /* Record ranges: A holds record 1; B can lock neither it nor a range
   * that covers it (a range may reach past the last record, to cover
   * records about to be added, but must start at an existing one). */
  LP range;
  memset(&range, 0, sizeof range);
  range.func = LOCK_DATA_XB;
  range.handle = a.data;
  range.dlMode = MLX_LOCK_EXCLUSIVE;
  range.recStart = 1;
  range.recCount = 1;
  CHECK("A LockData record 1", MARLIX(&range));
  LP mine = range;
  mine.handle = b.data;
  if (MARLIX(&mine) != MLX_OS_LOCK_VIOLATION) return 1;
  mine.recCount = 5;
  if (MARLIX(&mine) != MLX_OS_LOCK_VIOLATION) return 1;
  range.func = UNLOCK_DATA_XB;
  CHECK("A UnlockData", MARLIX(&range));

  EP ep = {EXIT_XB, 0};
  MARLIX(&ep);
  return 0;
}
