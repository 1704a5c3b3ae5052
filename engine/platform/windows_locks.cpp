// The built-in region-lock service on Windows (14).
//
// NT family (platform identifier 2): LockFileEx, failing at once instead of
// waiting, exclusive unless the shared bit is set; UnlockFileEx over the
// same range.  Win32s and the Windows 95 family: LockFile / UnlockFile,
// whose locks are always exclusive.  Offsets and lengths are 32-bit (high
// parts 0); the timeout is not used: a conflict fails at once with 33 (lock
// violation), unlocking a range that is not held with 158 (not locked).
//
// Type change (bit 2): Windows cannot convert a held lock, and a second
// lock over a range the handle already holds either conflicts with it
// (exclusive) or stacks on it (shared, leaving a lock that the later unlock
// does not remove).  So the change is made as unlock, then lock with the new
// type; when the new lock is refused, the old one is taken back and the
// refusal returned, so the caller still holds what it held.
#include "engine/platform/windows_api.h"

namespace marlix::svc::builtin {
namespace {

using detail::AsHandle;
using detail::LastErrorCode;

constexpr uint32_t kFlagUnlock = 0x1;
constexpr uint32_t kFlagShared = 0x2;
constexpr uint32_t kFlagChangeType = 0x4;

bool UsesLockFileEx() { return detail::PlatformId() == detail::kPlatformNt; }

int32_t Lock(HANDLE file, bool shared, uint32_t offset, uint32_t length) {
  if (!UsesLockFileEx()) return ::LockFile(file, offset, 0, length, 0) ? MLX_OK : LastErrorCode();
  OVERLAPPED at{};
  at.Offset = offset;
  DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (shared ? 0 : LOCKFILE_EXCLUSIVE_LOCK);
  return ::LockFileEx(file, flags, 0, length, 0, &at) ? MLX_OK : LastErrorCode();
}

// An unlock conflicts with nobody: a refusal means the range is not held
// (158), also where the system reports it as a lock violation.
int32_t UnlockResult(BOOL unlocked) {
  if (unlocked) return MLX_OK;
  int32_t rc = LastErrorCode();
  return rc == ERROR_LOCK_VIOLATION ? MLX_OS_NOT_LOCKED : rc;
}

int32_t Unlock(HANDLE file, uint32_t offset, uint32_t length) {
  if (!UsesLockFileEx()) return UnlockResult(::UnlockFile(file, offset, 0, length, 0));
  OVERLAPPED at{};
  at.Offset = offset;
  return UnlockResult(::UnlockFileEx(file, 0, length, 0, &at));
}

}  // namespace

int32_t LockRegion(uint32_t handle, uint32_t flags, uint32_t offset, uint32_t length, uint32_t) {
  if (length == 0) return MLX_OS_INVALID_PARAMETER;
  HANDLE file = AsHandle(handle);
  if ((flags & kFlagUnlock) != 0) return Unlock(file, offset, length);
  const bool shared = (flags & kFlagShared) != 0;
  if ((flags & kFlagChangeType) == 0) return Lock(file, shared, offset, length);

  int32_t rc = Unlock(file, offset, length);
  if (rc != MLX_OK) return rc;
  rc = Lock(file, shared, offset, length);
  // The type held before is the other one, unless the caller asked for the
  // type it already held: take back whichever the system grants.
  if (rc != MLX_OK && Lock(file, !shared, offset, length) != MLX_OK) (void)Lock(file, shared, offset, length);
  return rc;
}

}  // namespace marlix::svc::builtin
