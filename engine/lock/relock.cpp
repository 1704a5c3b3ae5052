// Relocking: changing the type of a lock already held, in one step.
//
// The region-lock service converts the held range in place (the type-change
// bit), so no other process can take the lock while it changes type.  A
// conversion that the service refuses leaves the lock as it was.
#include <cstdint>

#include "engine/lock/locks.h"
#include "marlix.h"

namespace marlix::lock {
namespace {

using detail::LockedFile;

// Converts the whole-file lock held on `file` to the type `mode` asks for.
// Neither the count nor the header image changes; before a change from
// exclusive to shared a dirty header is written, so that the processes the
// shared lock admits read what this one wrote.  If that write fails the lock
// stays exclusive: sharing it with a header on disk that lags behind would
// let another process append over the records written here.
[[nodiscard]] int32_t RelockWholeFile(const LockedFile &file, uint32_t mode) {
  if (detail::LockCount(file) == 0) return MLX_RELOCK_WITHOUT_LOCK;
  bool shared = (mode & kModeShared) != 0;
  if (shared && !detail::IsShared(file)) {
    int32_t rc = detail::WriteHeader(file);
    if (rc != 0) return rc;
  }
  uint32_t flags = kLockFlagChangeType | (shared ? kLockFlagShared : 0);
  int32_t rc = detail::CallLockService(file.handle, flags, kWholeFileOffset, kWholeFileLength);
  if (rc != 0) return rc;
  detail::SetLockFlags(file, true, shared);
  return 0;
}

}  // namespace

int32_t RelockIndexFile(uint32_t handle, uint32_t mode) {
  LockedFile file;
  int32_t rc = detail::FindLockedFile(handle, false, &file);
  if (rc != 0) return rc;
  return RelockWholeFile(file, mode);
}

int32_t RelockDataFile(uint32_t handle, uint32_t mode, uint32_t rec_start, uint32_t rec_count) {
  LockedFile file;
  int32_t rc = detail::FindLockedFile(handle, true, &file);
  if (rc != 0) return rc;
  if (rec_start == 0) return RelockWholeFile(file, mode);

  uint32_t offset = 0;
  uint32_t length = 0;
  rc = detail::RegionRange(file, rec_start, rec_count, &offset, &length);
  if (rc != 0) return rc;
  uint32_t flags = kLockFlagChangeType | ((mode & kModeShared) != 0 ? kLockFlagShared : 0);
  return detail::CallLockService(handle, flags, offset, length);
}

}  // namespace marlix::lock
