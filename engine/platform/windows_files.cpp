// The built-in file services on Windows (2-4, 6, 8-13, 15, 16): KERNEL32
// file calls on the handles CreateFileA gives.  Windows error numbers are
// returned as they stand.
//
// Open mode (service 9): on Win32s the low byte of the mode is OpenFile's
// flag word.  Otherwise CreateFileA opens the existing file with
//   access  bits 0-1: 0 read, 1 write, 2 or 3 read and write;
//   sharing bits 4-6: s, then s - 1 when s is not 0, as the share flags:
//           0 compatibility and 1 deny read/write share nothing, 2 deny
//           write shares reading, 3 deny read shares writing, 4 deny none
//           shares both (values above 4 fail with 87, as on Linux);
//   hints   bit 8 sequential scan, bit 9 random access.
// No other mode bit is used.
//
// Making a directory or renaming onto a name that exists fails with 80, the
// code the create service gives, rather than Windows' 183.
#include <cstring>

#include "engine/platform/windows_api.h"

namespace marlix::svc::builtin {
namespace {

using detail::AsHandle;
using detail::LastErrorCode;

constexpr uint32_t kAccessMask = 0x3;
constexpr uint32_t kShareShift = 4;
constexpr uint32_t kShareMask = 0x7;
constexpr uint32_t kMaxShareValue = 4;
constexpr uint32_t kSequentialHint = 0x100;
constexpr uint32_t kRandomHint = 0x200;
constexpr uint32_t kMaxSeekable = 0x7FFFFFFFu;

DWORD AccessFor(uint32_t mode) {
  switch (mode & kAccessMask) {
    case 0:
      return GENERIC_READ;
    case 1:
      return GENERIC_WRITE;
    default:
      return GENERIC_READ | GENERIC_WRITE;
  }
}

int32_t StoreHandle(HANDLE opened, uint32_t *handle) {
  auto value = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(opened));
  if (value < 3) {
    (void)::CloseHandle(opened);
    return MLX_BAD_OS_HANDLE;
  }
  *handle = value;
  return MLX_OK;
}

int32_t OpenWin32s(const char *path, uint32_t mode, uint32_t *handle) {
  OFSTRUCT info{};
  HFILE opened = ::OpenFile(path, &info, static_cast<UINT>(mode & 0xFF));
  if (opened == HFILE_ERROR) return LastErrorCode();
  return StoreHandle(reinterpret_cast<HANDLE>(static_cast<intptr_t>(opened)), handle);
}

// "Already exists" is 80, as the create service and the Linux form report it.
int32_t ExistsAs80(int32_t rc) { return rc == ERROR_ALREADY_EXISTS ? MLX_OS_FILE_EXISTS : rc; }

}  // namespace

int32_t CloseFile(uint32_t handle) {
  if (handle < 3) return MLX_BAD_OS_HANDLE;
  return ::CloseHandle(AsHandle(handle)) ? MLX_OK : LastErrorCode();
}

int32_t MakeDir(const char *path) { return ::CreateDirectoryA(path, nullptr) ? MLX_OK : ExistsAs80(LastErrorCode()); }

// Win32s keeps names in upper case: the caller's path is upper-cased in place.
int32_t CreateFile(char *path) {
  if (detail::PlatformId() == detail::kPlatformWin32s) (void)::CharUpperA(path);
  HANDLE created =
      ::CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (created == INVALID_HANDLE_VALUE) {
    int32_t rc = LastErrorCode();
    return rc == ERROR_ALREADY_EXISTS || rc == ERROR_FILE_EXISTS ? MLX_OS_FILE_EXISTS : rc;
  }
  (void)::CloseHandle(created);
  return MLX_OK;
}

int32_t DeleteFile(const char *path) { return ::DeleteFileA(path) ? MLX_OK : LastErrorCode(); }

int32_t RenameFile(const char *old_path, const char *new_path) {
  return ::MoveFileA(old_path, new_path) ? MLX_OK : ExistsAs80(LastErrorCode());
}

int32_t OpenFile(const char *path, uint32_t mode, uint32_t *handle) {
  uint32_t share = (mode >> kShareShift) & kShareMask;
  if (share > kMaxShareValue) return MLX_OS_INVALID_PARAMETER;
  if (detail::PlatformId() == detail::kPlatformWin32s) return OpenWin32s(path, mode, handle);
  if (share != 0) --share;
  DWORD flags = FILE_ATTRIBUTE_NORMAL;
  if ((mode & kSequentialHint) != 0) flags |= FILE_FLAG_SEQUENTIAL_SCAN;
  if ((mode & kRandomHint) != 0) flags |= FILE_FLAG_RANDOM_ACCESS;
  HANDLE opened = ::CreateFileA(path, AccessFor(mode), share, nullptr, OPEN_EXISTING, flags, nullptr);
  if (opened == INVALID_HANDLE_VALUE) return LastErrorCode();
  return StoreHandle(opened, handle);
}

int32_t ReadFile(uint32_t handle, uint32_t *count, void *buffer) {
  DWORD read = 0;
  if (!::ReadFile(AsHandle(handle), buffer, *count, &read, nullptr)) return LastErrorCode();
  *count = read;
  return MLX_OK;
}

// 32-bit positions: a result beyond 0x7FFFFFFF fails with 87.
int32_t SeekFile(uint32_t handle, uint32_t method, int32_t *offset) {
  HANDLE file = AsHandle(handle);
  ::SetLastError(0);
  DWORD position = ::SetFilePointer(file, *offset, nullptr, method);
  if (position == INVALID_SET_FILE_POINTER && ::GetLastError() != NO_ERROR) return LastErrorCode();
  if (position > kMaxSeekable) return MLX_OS_INVALID_PARAMETER;
  *offset = static_cast<int32_t>(position);
  return MLX_OK;
}

int32_t CommitFile(uint32_t handle) { return ::FlushFileBuffers(AsHandle(handle)) ? MLX_OK : LastErrorCode(); }

// A count of 0 sets the end of the file at the current position.
int32_t WriteFile(uint32_t handle, uint32_t *count, const void *buffer) {
  HANDLE file = AsHandle(handle);
  if (*count == 0) return ::SetEndOfFile(file) ? MLX_OK : LastErrorCode();
  DWORD written = 0;
  if (!::WriteFile(file, buffer, *count, &written, nullptr)) return LastErrorCode();
  if (written == 0) return MLX_OS_DISK_FULL;
  *count = written;
  return MLX_OK;
}

// Positioned transfers through an OVERLAPPED offset; the file position ends
// after the bytes transferred, as after a seek and a transfer.  A read that
// starts at or beyond the end is a count of 0, not an error.
int32_t ReadAt(uint32_t handle, uint32_t offset, void *buffer, uint32_t *count) {
  OVERLAPPED at{};
  at.Offset = offset;
  DWORD read = 0;
  if (!::ReadFile(AsHandle(handle), buffer, *count, &read, &at)) {
    if (::GetLastError() != ERROR_HANDLE_EOF) return LastErrorCode();
    read = 0;
  }
  *count = read;
  return MLX_OK;
}

int32_t WriteAt(uint32_t handle, uint32_t offset, const void *buffer, uint32_t *count) {
  OVERLAPPED at{};
  at.Offset = offset;
  DWORD written = 0;
  if (!::WriteFile(AsHandle(handle), buffer, *count, &written, &at)) return LastErrorCode();
  if (written == 0) return MLX_OS_DISK_FULL;
  *count = written;
  return MLX_OK;
}

// Root "\" for drive 0, else "X:\"; drive types 0 (unknown) and 1 (no root
// directory) fail with 15.
int32_t IsDriveRemote(uint32_t drive, uint32_t *is_remote, uint32_t *) {
  if (drive > 26) return MLX_OS_INVALID_DRIVE;
  char root[4] = {'\\', '\0', '\0', '\0'};
  if (drive != 0) {
    root[0] = static_cast<char>('A' + drive - 1);
    root[1] = ':';
    root[2] = '\\';
  }
  UINT type = ::GetDriveTypeA(root);
  if (type == DRIVE_UNKNOWN || type == DRIVE_NO_ROOT_DIR) return MLX_OS_INVALID_DRIVE;
  *is_remote = type == DRIVE_REMOTE ? 1 : 0;
  return MLX_OK;
}

int32_t IsHandleRemote(uint32_t handle, uint32_t *is_remote, uint32_t *) {
  ::SetLastError(0);
  DWORD type = ::GetFileType(AsHandle(handle));
  if (type == FILE_TYPE_UNKNOWN && ::GetLastError() != NO_ERROR) return LastErrorCode();
  *is_remote = (type & FILE_TYPE_REMOTE) != 0 ? 1 : 0;
  return MLX_OK;
}

}  // namespace marlix::svc::builtin
