// The one errno table: Linux errno values become the error numbers that
// Windows and OS/2 share, which is what the engine and its callers speak.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "engine/platform/builtin_services.h"

namespace marlix::svc {
namespace {

struct ErrnoCode {
  int err;
  int32_t code;
};

constexpr ErrnoCode kErrnoTable[] = {
    {ENOENT, MLX_OS_FILE_NOT_FOUND},
    {ENOTDIR, MLX_OS_PATH_NOT_FOUND},
    {ELOOP, MLX_OS_PATH_NOT_FOUND},
    {EMFILE, MLX_OS_TOO_MANY_OPEN_FILES},
    {ENFILE, MLX_OS_TOO_MANY_OPEN_FILES},
    {EACCES, MLX_OS_ACCESS_DENIED},
    {EPERM, MLX_OS_ACCESS_DENIED},
    {EROFS, MLX_OS_ACCESS_DENIED},
    {EISDIR, MLX_OS_ACCESS_DENIED},
    {ETXTBSY, MLX_OS_SHARING_VIOLATION},
    {EBADF, MLX_OS_INVALID_HANDLE},
    {ENOMEM, MLX_OS_NOT_ENOUGH_MEMORY},
    {EEXIST, MLX_OS_FILE_EXISTS},
    {ENOSPC, MLX_OS_DISK_FULL},
    {EDQUOT, MLX_OS_DISK_FULL},
    {EFBIG, MLX_OS_DISK_FULL},
    {EINVAL, MLX_OS_INVALID_PARAMETER},
    {ESPIPE, MLX_OS_INVALID_PARAMETER},
    {EOVERFLOW, MLX_OS_INVALID_PARAMETER},
    {ENAMETOOLONG, MLX_OS_FILENAME_TOO_LONG},
    {ENOTEMPTY, kOsDirNotEmpty},
    {EXDEV, kOsNotSameDevice},
    {EBUSY, kOsBusy},
    {EAGAIN, MLX_OS_LOCK_VIOLATION},
    {EDEADLK, MLX_OS_LOCK_VIOLATION},
    {ENOLCK, MLX_OS_LOCK_VIOLATION},
    {ETIMEDOUT, MLX_OS_TIMEOUT},
    {EOWNERDEAD, MLX_OS_OWNER_DIED},
};

}  // namespace

int32_t ErrnoToCode(int err) {
  for (const ErrnoCode &entry : kErrnoTable) {
    if (entry.err == err) return entry.code;
  }
  return kOsGeneralFailure;
}

int32_t PathErrnoToCode(int err, const char *path) {
  if (err != ENOENT || path == nullptr) return ErrnoToCode(err);
  // Not found: the file itself, or a directory on the way to it?
  const char *slash = std::strrchr(path, '/');
  if (slash == nullptr || slash == path) return MLX_OS_FILE_NOT_FOUND;
  char directory[4096];
  size_t length = static_cast<size_t>(slash - path);
  if (length >= sizeof(directory)) return MLX_OS_PATH_NOT_FOUND;
  std::memcpy(directory, path, length);
  directory[length] = '\0';
  struct stat info {};
  if (stat(directory, &info) != 0 || !S_ISDIR(info.st_mode)) return MLX_OS_PATH_NOT_FOUND;
  return MLX_OS_FILE_NOT_FOUND;
}

}  // namespace marlix::svc
