// The engine mutex on Windows (services 30-33): an unnamed KERNEL32 mutex,
// not owned when created, owned per thread and counting nested waits of its
// owner.  The handle is the mutex handle.
//
// Request: WaitForSingleObject with the timeout (0 = try once, 0xFFFFFFFF =
// INFINITE): signalled = success, timed out = 640, abandoned (the owning
// thread ended while holding it) = 105.  Windows hands an abandoned mutex to
// the waiter; it is released again at once so that, as the engine expects,
// the caller does not own it and the next request succeeds.
#include "engine/platform/windows_api.h"

namespace marlix::svc::builtin {
namespace {

HANDLE AsMutex(uintptr_t mutex) { return reinterpret_cast<HANDLE>(mutex); }

}  // namespace

int32_t CreateMutex(uintptr_t *mutex) {
  HANDLE created = ::CreateMutexA(nullptr, FALSE, nullptr);
  if (created == nullptr) return detail::LastErrorCode();
  *mutex = reinterpret_cast<uintptr_t>(created);
  return MLX_OK;
}

int32_t CloseMutex(uintptr_t mutex) { return ::CloseHandle(AsMutex(mutex)) ? MLX_OK : detail::LastErrorCode(); }

int32_t ReleaseMutex(uintptr_t mutex) { return ::ReleaseMutex(AsMutex(mutex)) ? MLX_OK : detail::LastErrorCode(); }

int32_t RequestMutex(uintptr_t mutex, uint32_t timeout_ms) {
  switch (::WaitForSingleObject(AsMutex(mutex), timeout_ms)) {
    case WAIT_OBJECT_0:
      return MLX_OK;
    case WAIT_TIMEOUT:
      return MLX_OS_TIMEOUT;
    case WAIT_ABANDONED:
      (void)::ReleaseMutex(AsMutex(mutex));
      return MLX_OS_OWNER_DIED;
    default:
      return detail::LastErrorCode();
  }
}

}  // namespace marlix::svc::builtin
