// The engine mutex on Linux (services 30-33): a recursive, robust pthread
// mutex with a timed request.  The handle is the address of the mutex,
// allocated by the built-in itself (not through service 26: the mutex exists
// before Init and must not move the allocation counters).
//
// Request: 0 = try once, 0xFFFFFFFF = wait without limit, otherwise wait at
// most that many milliseconds: timed out is 640.  When the owning thread
// ended while holding the mutex the request reports 105; the mutex is made
// consistent and released again, so that it is free for the next request
// (the entry point returns 105 at once without releasing anything).
#include <pthread.h>
#include <time.h>

#include <cerrno>
#include <cstdlib>

#include "engine/platform/builtin_services.h"

namespace marlix::svc::builtin {
namespace {

constexpr uint32_t kWaitForever = 0xFFFFFFFFu;

// ThreadSanitizer does not intercept pthread_mutex_clocklock, so it would not
// see the lock taken: its build waits with pthread_mutex_timedlock on the
// real-time clock instead (a clock that may jump, acceptable in that build).
#if defined(MARLIX_TSAN)
constexpr clockid_t kWaitClock = CLOCK_REALTIME;
int TimedLock(pthread_mutex_t *mutex, const struct timespec *deadline) {
  return pthread_mutex_timedlock(mutex, deadline);
}
#else
constexpr clockid_t kWaitClock = CLOCK_MONOTONIC;
int TimedLock(pthread_mutex_t *mutex, const struct timespec *deadline) {
  return pthread_mutex_clocklock(mutex, CLOCK_MONOTONIC, deadline);
}
#endif

pthread_mutex_t *AsMutex(uintptr_t mutex) { return reinterpret_cast<pthread_mutex_t *>(mutex); }

int32_t RequestResult(pthread_mutex_t *mutex, int err) {
  if (err == 0) return MLX_OK;
  if (err == EOWNERDEAD) {
    (void)pthread_mutex_consistent(mutex);
    (void)pthread_mutex_unlock(mutex);
    return MLX_OS_OWNER_DIED;
  }
  if (err == EBUSY || err == ETIMEDOUT) return MLX_OS_TIMEOUT;
  return ErrnoToCode(err);
}

}  // namespace

int32_t CreateMutex(uintptr_t *mutex) {
  auto *created = static_cast<pthread_mutex_t *>(std::calloc(1, sizeof(pthread_mutex_t)));
  if (created == nullptr) return MLX_OS_NOT_ENOUGH_MEMORY;
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
  int err = pthread_mutex_init(created, &attributes);
  pthread_mutexattr_destroy(&attributes);
  if (err != 0) {
    std::free(created);
    return ErrnoToCode(err);
  }
  *mutex = reinterpret_cast<uintptr_t>(created);
  return MLX_OK;
}

int32_t CloseMutex(uintptr_t mutex) {
  if (mutex == 0) return MLX_OS_INVALID_HANDLE;
  int err = pthread_mutex_destroy(AsMutex(mutex));
  if (err != 0) return ErrnoToCode(err);
  std::free(AsMutex(mutex));
  return MLX_OK;
}

int32_t ReleaseMutex(uintptr_t mutex) {
  if (mutex == 0) return MLX_OS_INVALID_HANDLE;
  int err = pthread_mutex_unlock(AsMutex(mutex));
  if (err == EPERM) return kOsNotOwner;
  return err == 0 ? MLX_OK : ErrnoToCode(err);
}

int32_t RequestMutex(uintptr_t mutex, uint32_t timeout_ms) {
  if (mutex == 0) return MLX_OS_INVALID_HANDLE;
  pthread_mutex_t *target = AsMutex(mutex);
  if (timeout_ms == 0) return RequestResult(target, pthread_mutex_trylock(target));
  if (timeout_ms == kWaitForever) return RequestResult(target, pthread_mutex_lock(target));
  struct timespec deadline {};
  clock_gettime(kWaitClock, &deadline);
  deadline.tv_sec += timeout_ms / 1000;
  deadline.tv_nsec += static_cast<long>(timeout_ms % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  return RequestResult(target, TimedLock(target, &deadline));
}

}  // namespace marlix::svc::builtin
