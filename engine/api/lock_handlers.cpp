// Handlers of the locking codes 80 to 89: read the LockPack or RemotePack,
// call the lock operation, write the pack.  The list functions set each
// pack's stat themselves and return the position of the pack that failed.
#include <cstdint>

#include "engine/api/handlers.h"
#include "engine/lock/locks.h"
#include "marlix.h"

namespace marlix::handlers {

int32_t Lock(void *pack) { return lock::LockList(static_cast<LP *>(pack), false); }

int32_t Unlock(void *pack) { return lock::UnlockList(static_cast<LP *>(pack)); }

int32_t Relock(void *pack) { return lock::LockList(static_cast<LP *>(pack), true); }

int32_t LockIndex(void *pack) {
  auto *lp = static_cast<LP *>(pack);
  return lock::LockIndexFile(lp->handle, lp->xlMode);
}

int32_t UnlockIndex(void *pack) {
  auto *lp = static_cast<LP *>(pack);
  return lock::UnlockIndexFile(lp->handle);
}

int32_t RelockIndex(void *pack) {
  auto *lp = static_cast<LP *>(pack);
  return lock::RelockIndexFile(lp->handle, lp->xlMode);
}

int32_t LockData(void *pack) {
  auto *lp = static_cast<LP *>(pack);
  return lock::LockDataFile(lp->handle, lp->dlMode, lp->recStart, lp->recCount);
}

int32_t UnlockData(void *pack) {
  auto *lp = static_cast<LP *>(pack);
  return lock::UnlockDataFile(lp->handle, lp->recStart, lp->recCount);
}

int32_t RelockData(void *pack) {
  auto *lp = static_cast<LP *>(pack);
  return lock::RelockDataFile(lp->handle, lp->dlMode, lp->recStart, lp->recCount);
}

int32_t CheckRemote(void *pack) {
  auto *rp = static_cast<RP *>(pack);
  uint32_t is_remote = 0;
  int32_t rc = lock::CheckRemoteFile(rp->handle, rp->drive, &is_remote);
  if (rc != 0) return rc;
  rp->isRemote = is_remote;
  return 0;
}

}  // namespace marlix::handlers
