// The built-in file services on Linux: handles are file descriptors.
// Positions are 32-bit as in the classic forms; a write of 0 bytes sets the
// file's size to the current position.
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "engine/platform/builtin_services.h"
#include "engine/platform/file_map.h"
#include "engine/platform/handle_state.h"
#include "engine/platform/linux_file_systems.h"

namespace marlix::svc::builtin {
namespace {

constexpr int64_t kMaxPosition = 0x7FFFFFFF;

int Fd(uint32_t handle) { return static_cast<int>(handle); }

// A read or write the handle's access does not allow is "access denied", as
// on Windows and OS/2; EBADF on a descriptor that is not open stays 6.
int32_t TransferErrnoToCode(uint32_t handle, int err) {
  if (err == EBADF && fcntl(Fd(handle), F_GETFD) != -1) return MLX_OS_ACCESS_DENIED;
  return ErrnoToCode(err);
}

// A second description of the file behind `fd`, for its locks (see
// handle_state.h).  Returns `fd` itself when the handle is open for reading
// and writing or no other description can be had; `*readable` tells whether
// the result may hold shared locks.
int OpenLockDescriptor(int fd, uint32_t access, bool *readable) {
  *readable = true;
  if (access >= 2) return fd;
  char proc_path[64];
  std::snprintf(proc_path, sizeof(proc_path), "/proc/self/fd/%d", fd);
  int lock_fd = open(proc_path, O_RDWR | O_CLOEXEC);
  if (lock_fd >= 0) return lock_fd;
  if (access == 1) {
    lock_fd = open(proc_path, O_RDONLY | O_CLOEXEC);
    if (lock_fd >= 0) return lock_fd;
    *readable = false;
  }
  return fd;
}

}  // namespace

int32_t CloseFile(uint32_t handle) {
  if (handle < 3) return MLX_BAD_OS_HANDLE;
  ForgetFileMap(Fd(handle));
  int lock_fd;
  {
    std::lock_guard<std::mutex> guard(detail::RegistryMutex());
    lock_fd = detail::ForgetHandle(Fd(handle));
  }
  if (lock_fd >= 0) (void)close(lock_fd);
  if (close(Fd(handle)) != 0 && errno != EINTR) return ErrnoToCode(errno);
  return MLX_OK;
}

int32_t MakeDir(const char *path) {
  if (mkdir(path, 0777) != 0) return PathErrnoToCode(errno, path);
  return MLX_OK;
}

int32_t CreateFile(char *path) {
  int fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return PathErrnoToCode(errno, path);
  (void)close(fd);
  return MLX_OK;
}

int32_t DeleteFile(const char *path) {
  if (unlink(path) != 0) return PathErrnoToCode(errno, path);
  return MLX_OK;
}

// An existing new name fails with 80 instead of being replaced (Windows and
// OS/2 refuse it too; a silent replace would lose that file).
int32_t RenameFile(const char *old_path, const char *new_path) {
  if (renameat2(AT_FDCWD, old_path, AT_FDCWD, new_path, RENAME_NOREPLACE) == 0) return MLX_OK;
  int err = errno;
  if (err != EINVAL && err != ENOSYS) return PathErrnoToCode(err, err == EEXIST ? new_path : old_path);
  // A file system without the no-replace flag: check, then rename.
  struct stat info {};
  if (lstat(new_path, &info) == 0) return MLX_OS_FILE_EXISTS;
  if (rename(old_path, new_path) != 0) return PathErrnoToCode(errno, old_path);
  return MLX_OK;
}

int32_t OpenFile(const char *path, uint32_t mode, uint32_t *handle) {
  detail::ShareRequest share{};
  int32_t rc = detail::DecodeShareRequest(mode, &share);
  if (rc != MLX_OK) return rc;
  uint32_t access = mode & 3u;
  int flags = access == 0 ? O_RDONLY : access == 1 ? O_WRONLY : O_RDWR;
  if ((mode & MARLIX_OPEN_NO_INHERIT) != 0) flags |= O_CLOEXEC;
  if ((mode & MARLIX_OPEN_WRITE_THROUGH) != 0) flags |= O_DSYNC;
  int fd = open(path, flags);
  if (fd < 0) return PathErrnoToCode(errno, path);
  if (fd < 3) {
    (void)close(fd);
    return MLX_BAD_OS_HANDLE;
  }
  struct stat info {};
  if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
    (void)close(fd);
    return MLX_OS_ACCESS_DENIED;
  }
  bool readable = true;
  int lock_fd = OpenLockDescriptor(fd, access, &readable);
  rc = detail::ClaimShareMode(lock_fd, readable, share);
  if (rc != MLX_OK) {
    if (lock_fd != fd) (void)close(lock_fd);
    (void)close(fd);
    return rc;
  }
  uint32_t locality = mode & (MARLIX_OPEN_SEQUENTIAL | MARLIX_OPEN_RANDOM);
  if (locality == MARLIX_OPEN_SEQUENTIAL) (void)posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  if (locality == MARLIX_OPEN_RANDOM) (void)posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);
  {
    std::lock_guard<std::mutex> guard(detail::RegistryMutex());
    detail::RecordHandle(fd, lock_fd);
  }
  ForgetFileMap(fd);  // a map left for this number belongs to a file closed behind the engine's back
  *handle = static_cast<uint32_t>(fd);
  return MLX_OK;
}

namespace {

// Repeats `step(done, left)` (one read or write of the `left` bytes after
// the first `done`) until *count bytes have moved, the file ends, or the
// system fails; *count then holds the bytes moved.  Returns 0 or the code.
template <typename Step>
int32_t TransferAll(uint32_t handle, uint32_t *count, Step step) {
  const size_t wanted = *count;
  size_t done = 0;
  while (done < wanted) {
    ssize_t moved = step(done, wanted - done);
    if (moved < 0) {
      if (errno == EINTR) continue;
      *count = static_cast<uint32_t>(done);
      return TransferErrnoToCode(handle, errno);
    }
    if (moved == 0) break;
    done += static_cast<size_t>(moved);
  }
  *count = static_cast<uint32_t>(done);
  return MLX_OK;
}

// A write that moved fewer bytes than asked is a full disk.
int32_t WholeWrite(int32_t rc, uint32_t written, uint32_t wanted) {
  return rc == MLX_OK && written != wanted ? MLX_OS_DISK_FULL : rc;
}

}  // namespace

int32_t ReadFile(uint32_t handle, uint32_t *count, void *buffer) {
  auto *out = static_cast<char *>(buffer);
  return TransferAll(handle, count, [&](size_t done, size_t left) { return read(Fd(handle), out + done, left); });
}

// The new position must fit in 32 signed bits; otherwise 87 and the
// position is not moved.
int32_t SeekFile(uint32_t handle, uint32_t method, int32_t *offset) {
  int whence = method == 0 ? SEEK_SET : method == 1 ? SEEK_CUR : method == 2 ? SEEK_END : -1;
  if (whence < 0) return MLX_OS_INVALID_PARAMETER;
  int64_t origin = 0;
  if (whence == SEEK_CUR) {
    off_t current = lseek(Fd(handle), 0, SEEK_CUR);
    if (current < 0) return ErrnoToCode(errno);
    origin = current;
  } else if (whence == SEEK_END) {
    struct stat info {};
    if (fstat(Fd(handle), &info) != 0) return ErrnoToCode(errno);
    origin = info.st_size;
  }
  int64_t target = origin + *offset;
  if (target < 0 || target > kMaxPosition) return MLX_OS_INVALID_PARAMETER;
  off_t moved = lseek(Fd(handle), static_cast<off_t>(target), SEEK_SET);
  if (moved < 0) return ErrnoToCode(errno);
  *offset = static_cast<int32_t>(moved);
  return MLX_OK;
}

// Pages changed through a mapped file's map (file_map.h) are the file's
// page-cache pages: fsync writes them as it writes every other change.
int32_t CommitFile(uint32_t handle) {
  if (fsync(Fd(handle)) != 0) return ErrnoToCode(errno);
  return MLX_OK;
}

int32_t WriteFile(uint32_t handle, uint32_t *count, const void *buffer) {
  if (*count == 0) {
    off_t position = lseek(Fd(handle), 0, SEEK_CUR);
    if (position < 0) return ErrnoToCode(errno);
    // A writable file that has that size already is left alone: a cut to the
    // same size changes nothing (every header write with system variable 37
    // set ends in one).
    struct stat info {};
    const int access = fcntl(Fd(handle), F_GETFL);
    if (access != -1 && (access & O_ACCMODE) != O_RDONLY && fstat(Fd(handle), &info) == 0 && info.st_size == position) {
      NoteFileSize(Fd(handle), static_cast<uint64_t>(position));
      return MLX_OK;
    }
    while (ftruncate(Fd(handle), position) != 0) {
      if (errno == EINTR) continue;
      int flags = fcntl(Fd(handle), F_GETFL);
      int32_t rc = flags != -1 && (flags & O_ACCMODE) == O_RDONLY ? MLX_OS_ACCESS_DENIED : ErrnoToCode(errno);
      NoteFileWrite(Fd(handle), 0, 0, rc);
      return rc;
    }
    NoteFileSize(Fd(handle), static_cast<uint64_t>(position));
    return MLX_OK;
  }
  const auto *in = static_cast<const char *>(buffer);
  const uint32_t wanted = *count;
  int32_t rc = TransferAll(handle, count, [&](size_t done, size_t left) { return write(Fd(handle), in + done, left); });
  NoteStreamWrite(Fd(handle), *count, rc);
  return WholeWrite(rc, *count, wanted);
}

// Positioned transfers for the composites ReadAt and WriteAt when the
// built-in seek, read and write are in force: one pread/pwrite instead of a
// seek and a transfer.  They do not move the file position; the engine never
// relies on the position a positioned transfer leaves behind.
int32_t ReadAt(uint32_t handle, uint32_t offset, void *buffer, uint32_t *count) {
  auto *out = static_cast<char *>(buffer);
  return TransferAll(handle, count, [&](size_t done, size_t left) {
    return pread(Fd(handle), out + done, left, static_cast<off_t>(offset) + static_cast<off_t>(done));
  });
}

int32_t WriteAt(uint32_t handle, uint32_t offset, const void *buffer, uint32_t *count) {
  const auto *in = static_cast<const char *>(buffer);
  const uint32_t wanted = *count;
  int32_t rc = TransferAll(handle, count, [&](size_t done, size_t left) {
    return pwrite(Fd(handle), in + done, left, static_cast<off_t>(offset) + static_cast<off_t>(done));
  });
  NoteFileWrite(Fd(handle), offset, *count, rc);
  return WholeWrite(rc, *count, wanted);
}

int32_t IsDriveRemote(uint32_t drive, uint32_t *is_remote, uint32_t *) {
  if (drive != 0) return MLX_OS_INVALID_DRIVE;
  struct statfs info {};
  if (statfs(".", &info) != 0) return ErrnoToCode(errno);
  *is_remote = detail::IsNetworkFileSystem(info) ? 1 : 0;
  return MLX_OK;
}

int32_t IsHandleRemote(uint32_t handle, uint32_t *is_remote, uint32_t *) {
  struct statfs info {};
  if (fstatfs(Fd(handle), &info) != 0) return ErrnoToCode(errno);
  *is_remote = detail::IsNetworkFileSystem(info) ? 1 : 0;
  return MLX_OK;
}

}  // namespace marlix::svc::builtin
