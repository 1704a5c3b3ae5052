// Sharing modes on Linux.
//
// Linux has no share modes, so every open claims what it does and what it
// denies with shared OFD locks on four reserved bytes far above any range the
// engine or an application locks (region offsets and lengths are 32-bit, so
// every region ends below 2^33):
//
//   | byte         | claimed by an open that ... |
//   |--------------|-----------------------------|
//   | kBase + 0    | reads                       |
//   | kBase + 1    | writes                      |
//   | kBase + 2    | denies reading              |
//   | kBase + 3    | denies writing              |
//
// A new open conflicts (32) when it reads and another open denies reading,
// writes and another denies writing, denies reading and another reads, or
// denies writing and another writes: the Windows and OS/2 rule.  Claims go
// first and the check after, so two conflicting opens racing each other may
// both fail but never both succeed.  The compatibility mode (0) denies both,
// as on Windows.  Closing the descriptor drops its claims.  The cost is paid
// at open only; reads and writes never look at the claims.
#include <fcntl.h>

#include <cerrno>

#include "engine/platform/builtin_services.h"
#include "engine/platform/handle_state.h"

namespace marlix::svc::detail {
namespace {

constexpr off_t kBase = off_t{1} << 40;
constexpr off_t kReads = kBase + 0;
constexpr off_t kWrites = kBase + 1;
constexpr off_t kDeniesRead = kBase + 2;
constexpr off_t kDeniesWrite = kBase + 3;

int SetByte(int fd, off_t offset, short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = offset;
  lock.l_len = 1;
  return fcntl(fd, F_OFD_SETLK, &lock) == 0 ? 0 : errno;
}

// True when an open file description other than `fd`'s holds a lock on the
// byte (an error counts as "held", so a conflict is never missed).
bool HeldByOther(int fd, off_t offset) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = offset;
  lock.l_len = 1;
  if (fcntl(fd, F_OFD_GETLK, &lock) != 0) return true;
  return lock.l_type != F_UNLCK;
}

}  // namespace

int32_t DecodeShareRequest(uint32_t mode, ShareRequest *request) {
  uint32_t access = mode & 3u;
  request->reads = access != 1;
  request->writes = access != 0;
  switch ((mode >> 4) & 7u) {
    case 0:  // compatibility: shares nothing, as on Windows
    case 1:  // deny read and write
      request->deny_read = request->deny_write = true;
      return MLX_OK;
    case 2:
      request->deny_read = false;
      request->deny_write = true;
      return MLX_OK;
    case 3:
      request->deny_read = true;
      request->deny_write = false;
      return MLX_OK;
    case 4:
      request->deny_read = request->deny_write = false;
      return MLX_OK;
    default:
      return MLX_OS_INVALID_PARAMETER;
  }
}

int32_t ClaimShareMode(int lock_fd, bool can_claim, const ShareRequest &request) {
  if (can_claim) {
    const struct {
      bool wanted;
      off_t byte;
    } claims[] = {{request.reads, kReads},
                  {request.writes, kWrites},
                  {request.deny_read, kDeniesRead},
                  {request.deny_write, kDeniesWrite}};
    for (const auto &claim : claims) {
      if (!claim.wanted) continue;
      int err = SetByte(lock_fd, claim.byte, F_RDLCK);
      if (err != 0) return ErrnoToCode(err);
    }
  }
  bool conflict =
      (request.reads && HeldByOther(lock_fd, kDeniesRead)) || (request.writes && HeldByOther(lock_fd, kDeniesWrite)) ||
      (request.deny_read && HeldByOther(lock_fd, kReads)) || (request.deny_write && HeldByOther(lock_fd, kWrites));
  if (!conflict) return MLX_OK;
  struct flock release {};
  release.l_type = F_UNLCK;
  release.l_whence = SEEK_SET;
  release.l_start = kBase;
  release.l_len = 4;
  (void)fcntl(lock_fd, F_OFD_SETLK, &release);
  return MLX_OS_SHARING_VIOLATION;
}

}  // namespace marlix::svc::detail
