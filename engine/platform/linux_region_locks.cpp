// Region locks (service 14) on Linux, with OFD locks.
//
// Windows and OS/2 keep every locked range on its own; the kernel merges the
// locks of one open file description into one map of bytes.  The handle's
// range list (handle_state.h) bridges the two:
//
//   1. Lock exclusive: one F_OFD_SETLK F_WRLCK over the range (all or
//      nothing), then the range joins the list.
//   2. Lock shared: the range joins the list; every piece of it not already
//      covered by an exclusive range of the list gets F_RDLCK (so a shared
//      range inside an exclusive one never weakens it).  If a piece fails,
//      the range leaves the list and its span is set back (step 5).
//   3. Unlock: the range must be in the list exactly (offset and length),
//      else 158 (not locked); it leaves the list and its span is set back.
//   4. Relock (type-change bit): the range must be in the list exactly, else
//      158.  To exclusive: one F_WRLCK over the range, which the kernel
//      converts in one step; on failure the shared lock stays.  To shared:
//      the entry becomes shared and its span is set back.
//   5. Setting a span back: cut the span at every boundary of the list's
//      ranges that overlap it; each piece gets the strongest type that a
//      listed range covering it has (F_WRLCK, F_RDLCK) or F_UNLCK.  Only
//      ever lowers or keeps the kernel's locks, so it cannot conflict.
//
// A conflict fails with 33 at once when the timeout is 0; otherwise the
// attempt is repeated every few milliseconds until the timeout has passed.
// A length of 0 fails with 87 (F_OFD_SETLK would read it as "to the end of
// the file", covering the sharing bytes).
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "engine/platform/builtin_services.h"
#include "engine/platform/handle_state.h"

namespace marlix::svc::builtin {
namespace {

using detail::HandleState;
using detail::LockedRange;

enum class Strength { kNone, kShared, kExclusive };

int SetRange(int fd, uint64_t offset, uint64_t length, short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(offset);
  lock.l_len = static_cast<off_t>(length);
  if (fcntl(fd, F_OFD_SETLK, &lock) == 0) return 0;
  return errno;
}

bool IsConflict(int err) { return err == EAGAIN || err == EACCES; }

int32_t LockErrnoToCode(int fd, int err) {
  if (IsConflict(err)) return MLX_OS_LOCK_VIOLATION;
  // A lock type the descriptor's access does not allow.
  if (err == EBADF && fcntl(fd, F_GETFD) != -1) return MLX_OS_ACCESS_DENIED;
  return ErrnoToCode(err);
}

Strength StrengthOver(const HandleState &state, uint64_t begin, uint64_t end) {
  Strength strength = Strength::kNone;
  for (const LockedRange &range : state.ranges) {
    if (range.offset <= begin && range.offset + range.length >= end) {
      strength = range.shared ? std::max(strength, Strength::kShared) : Strength::kExclusive;
    }
  }
  return strength;
}

// The boundaries of listed ranges inside [begin, end), with both ends.
std::vector<uint64_t> Cuts(const HandleState &state, uint64_t begin, uint64_t end) {
  std::vector<uint64_t> cuts{begin, end};
  for (const LockedRange &range : state.ranges) {
    uint64_t range_end = range.offset + range.length;
    if (range.offset > begin && range.offset < end) cuts.push_back(range.offset);
    if (range_end > begin && range_end < end) cuts.push_back(range_end);
  }
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  return cuts;
}

// Step 5: the kernel's locks over [begin, end) follow the list again.
void SetSpanBack(const HandleState &state, uint64_t begin, uint64_t end) {
  std::vector<uint64_t> cuts = Cuts(state, begin, end);
  for (size_t i = 0; i + 1 < cuts.size(); ++i) {
    Strength strength = StrengthOver(state, cuts[i], cuts[i + 1]);
    short type = strength == Strength::kExclusive ? F_WRLCK : strength == Strength::kShared ? F_RDLCK : F_UNLCK;
    (void)SetRange(state.lock_fd, cuts[i], cuts[i + 1] - cuts[i], type);
  }
}

// Step 2 without the list change: F_RDLCK on every piece not held
// exclusively.  Returns 0 or the errno of the first failing piece.
int LockSharedPieces(const HandleState &state, uint64_t begin, uint64_t end) {
  std::vector<uint64_t> cuts = Cuts(state, begin, end);
  for (size_t i = 0; i + 1 < cuts.size(); ++i) {
    if (StrengthOver(state, cuts[i], cuts[i + 1]) == Strength::kExclusive) continue;
    int err = SetRange(state.lock_fd, cuts[i], cuts[i + 1] - cuts[i], F_RDLCK);
    if (err != 0) return err;
  }
  return 0;
}

std::vector<LockedRange>::iterator FindExact(HandleState &state, uint64_t offset, uint64_t length, bool prefer_shared) {
  auto match = state.ranges.end();
  for (auto it = state.ranges.begin(); it != state.ranges.end(); ++it) {
    if (it->offset != offset || it->length != length) continue;
    if (match == state.ranges.end() || it->shared == prefer_shared) match = it;
  }
  return match;
}

int64_t MonotonicMs() {
  struct timespec now {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// One attempt of a lock or relock; returns 0 or an errno.
int TryLock(HandleState &state, uint64_t offset, uint64_t length, bool shared, bool change_type) {
  uint64_t end = offset + length;
  if (change_type) {
    auto it = FindExact(state, offset, length, !shared);
    if (it == state.ranges.end()) return -1;
    if (!shared) {
      int err = SetRange(state.lock_fd, offset, length, F_WRLCK);
      if (err != 0) return err;
      it->shared = false;
      return 0;
    }
    it->shared = true;
    SetSpanBack(state, offset, end);
    return 0;
  }
  if (!shared) {
    int err = SetRange(state.lock_fd, offset, length, F_WRLCK);
    if (err != 0) return err;
    state.ranges.push_back({offset, length, false});
    return 0;
  }
  int err = LockSharedPieces(state, offset, end);
  if (err != 0) {
    SetSpanBack(state, offset, end);
    return err;
  }
  state.ranges.push_back({offset, length, true});
  return 0;
}

}  // namespace

int32_t LockRegion(uint32_t handle, uint32_t flags, uint32_t offset, uint32_t length, uint32_t timeout_ms) {
  if (length == 0) return MLX_OS_INVALID_PARAMETER;
  const int fd = static_cast<int>(handle);
  const uint64_t begin = offset;
  const uint64_t size = length;
  std::unique_lock<std::mutex> guard(detail::RegistryMutex());
  if (fcntl(fd, F_GETFD) == -1) return MLX_OS_INVALID_HANDLE;
  HandleState *state = &detail::StateFor(fd);

  if ((flags & MARLIX_LOCK_FLAG_UNLOCK) != 0) {
    auto it = FindExact(*state, begin, size, true);
    if (it == state->ranges.end()) return MLX_OS_NOT_LOCKED;
    state->ranges.erase(it);
    SetSpanBack(*state, begin, begin + size);
    return MLX_OK;
  }

  const bool shared = (flags & MARLIX_LOCK_FLAG_SHARED) != 0;
  const bool change_type = (flags & MARLIX_LOCK_FLAG_CHANGE_TYPE) != 0;
  const int64_t deadline = MonotonicMs() + timeout_ms;
  for (;;) {
    int err = TryLock(*state, begin, size, shared, change_type);
    if (err == 0) return MLX_OK;
    if (err == -1) return MLX_OS_NOT_LOCKED;
    if (!IsConflict(err) || timeout_ms == 0) return LockErrnoToCode(state->lock_fd, err);
    int64_t left = deadline - MonotonicMs();
    if (left <= 0) return MLX_OS_LOCK_VIOLATION;
    // Let other callers of the registry in while waiting.
    guard.unlock();
    usleep(static_cast<useconds_t>(std::min<int64_t>(left, 5)) * 1000);
    guard.lock();
    if (fcntl(fd, F_GETFD) == -1) return MLX_OS_INVALID_HANDLE;
    state = &detail::StateFor(fd);  // the handle may have been closed and reopened
  }
}

}  // namespace marlix::svc::builtin
