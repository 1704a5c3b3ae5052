// Lock, Unlock and Relock over lists of LockPacks.
//
// Every pack names an index; its data-file step works on the data file that
// index is linked to, whole or as a record region (recStart, recCount).  The
// order is fixed: all indexes in list order, then all data files in list
// order, so that processes using the same lists take their locks in the same
// order.
//
// Undo of Lock and Relock after a failure at pack k:
//   1. index step failed: the indexes of packs 1 .. k-1 are unlocked (each
//      lowered by one level), in list order;
//   2. data step failed: the data files of packs 1 .. k-1 are unlocked, then
//      the indexes of all packs, stopping at the first index unlock that
//      fails; pack k's stat is then set back to the code of its failure.
// Each undone pack's stat holds its unlock result (the data-file one when that
// failed).  A failed Relock leaves the files it converted unlocked by one
// level, not converted back.
#include <cstdint>

#include "engine/lock/locks.h"
#include "marlix.h"

namespace marlix::lock {
namespace {

struct LockPackList {
  LP *packs[kMaxLockPacks];
  uint32_t count;
};

[[nodiscard]] bool IsBadLink(const LP *link) { return reinterpret_cast<uintptr_t>(link) == ~static_cast<uintptr_t>(0); }

// Collects the list from `first` and clears every pack's stat.  A list that
// is too long (a cycle included) or holds the invalid link is refused before
// any lock is touched: the offending pack's stat gets the code and its
// position is stored in *failed_at.
[[nodiscard]] int32_t CollectLockPacks(LP *first, LockPackList *out, int32_t *failed_at) {
  out->count = 0;
  for (LP *pack = first; pack != nullptr; pack = pack->nextFlag) {
    if (out->count == kMaxLockPacks) {
      pack->stat = MLX_TOO_MANY_PACKS;
      *failed_at = static_cast<int32_t>(kMaxLockPacks + 1);
      return MLX_TOO_MANY_PACKS;
    }
    out->packs[out->count++] = pack;
    pack->stat = 0;
    if (IsBadLink(pack->nextFlag)) {
      pack->stat = MLX_BAD_LIST_LINK;
      *failed_at = static_cast<int32_t>(out->count);
      return MLX_BAD_LIST_LINK;
    }
  }
  return 0;
}

[[nodiscard]] int32_t LockIndexStep(const LP &pack, bool relock) {
  return relock ? RelockIndexFile(pack.handle, pack.xlMode) : LockIndexFile(pack.handle, pack.xlMode);
}

[[nodiscard]] int32_t LockDataStep(const LP &pack, bool relock) {
  uint32_t data_handle = 0;
  int32_t rc = FindLinkedDataFile(pack.handle, &data_handle);
  if (rc != 0) return rc;
  return relock ? RelockDataFile(data_handle, pack.dlMode, pack.recStart, pack.recCount)
                : LockDataFile(data_handle, pack.dlMode, pack.recStart, pack.recCount);
}

[[nodiscard]] int32_t UnlockDataStep(const LP &pack) {
  uint32_t data_handle = 0;
  int32_t rc = FindLinkedDataFile(pack.handle, &data_handle);
  if (rc != 0) return rc;
  return UnlockDataFile(data_handle, pack.recStart, pack.recCount);
}

}  // namespace

int32_t LockList(LP *first, bool relock) {
  LockPackList list;
  int32_t failed_at = 0;
  if (CollectLockPacks(first, &list, &failed_at) != 0) return failed_at;

  for (uint32_t k = 0; k < list.count; ++k) {
    int32_t rc = LockIndexStep(*list.packs[k], relock);
    if (rc == 0) continue;
    list.packs[k]->stat = rc;
    for (uint32_t i = 0; i < k; ++i) list.packs[i]->stat = UnlockIndexFile(list.packs[i]->handle);
    return static_cast<int32_t>(k + 1);
  }

  for (uint32_t k = 0; k < list.count; ++k) {
    int32_t failure = LockDataStep(*list.packs[k], relock);
    if (failure == 0) continue;
    for (uint32_t i = 0; i < k; ++i) list.packs[i]->stat = UnlockDataStep(*list.packs[i]);
    for (uint32_t i = 0; i < list.count; ++i) {
      int32_t rc = UnlockIndexFile(list.packs[i]->handle);
      if (list.packs[i]->stat == 0) list.packs[i]->stat = rc;
      if (rc != 0) break;
    }
    list.packs[k]->stat = failure;
    return static_cast<int32_t>(k + 1);
  }
  return 0;
}

int32_t UnlockList(LP *first) {
  LockPackList list;
  int32_t failed_at = 0;
  if (CollectLockPacks(first, &list, &failed_at) != 0) return failed_at;

  for (uint32_t k = 0; k < list.count; ++k) {
    int32_t rc = UnlockIndexFile(list.packs[k]->handle);
    if (rc == 0) continue;
    list.packs[k]->stat = rc;
    return static_cast<int32_t>(k + 1);
  }
  for (uint32_t k = 0; k < list.count; ++k) {
    int32_t rc = UnlockDataStep(*list.packs[k]);
    if (rc == 0) continue;
    list.packs[k]->stat = rc;
    return -static_cast<int32_t>(k + 1);
  }
  return 0;
}

}  // namespace marlix::lock
