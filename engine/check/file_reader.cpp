/*
 * Serves reads of one regular file, after a successful Open, by positioned reads or through one
 * mapped view. The size Open records is also the length that Map maps and that munmap must be
 * given later, so descriptor, size and view change together. A further successful Open drops the
 * old view, and pointers into it die with it.
 */
#include "engine/check/file_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <sys/mman.h>
#endif
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "marlix.h"

namespace marlix::check {
namespace {

// The few errno values a checker meets, in the engine's numbering.
int32_t OpenErrorCode(int err) {
  switch (err) {
    case ENOENT:
      return MLX_OS_FILE_NOT_FOUND;
    case ENOTDIR:
      return MLX_OS_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
      return MLX_OS_ACCESS_DENIED;
    case ENAMETOOLONG:
      return MLX_OS_FILENAME_TOO_LONG;
    default:
      return MLX_OS_INVALID_PARAMETER;
  }
}

}  // namespace

FileReader::~FileReader() {
#ifndef _WIN32
  if (map_ != nullptr) (void)munmap(const_cast<uint8_t *>(map_), static_cast<size_t>(size_));
#endif
  if (fd_ >= 0) (void)close(fd_);
}

bool FileReader::Map() {
#ifdef _WIN32
  return false;
#else
  if (map_ != nullptr) return true;
  // mmap refuses a length of zero, and a 64-bit size may not fit a 32-bit size_t.
  if (fd_ < 0 || size_ == 0 || size_ > SIZE_MAX) return false;
  void *view = mmap(nullptr, static_cast<size_t>(size_), PROT_READ, MAP_SHARED | MAP_POPULATE, fd_, 0);
  if (view == MAP_FAILED) return false;
  map_ = static_cast<const uint8_t *>(view);
  return true;
#endif
}

int32_t FileReader::Open(const std::string &path, std::string *why) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    if (why != nullptr) *why = std::strerror(err);
    return OpenErrorCode(err);
  }
  // Zeroed so that the S_ISDIR test below reads a defined mode when fstat fails.
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    const int err = S_ISDIR(info.st_mode) ? EISDIR : errno;
    if (why != nullptr) *why = err == EISDIR ? "is a directory" : std::strerror(err);
    (void)close(fd);
    return OpenErrorCode(err == 0 ? EINVAL : err);
  }
#ifndef _WIN32
  // The old view goes while size_ still holds its length; a failed Open returns earlier and leaves
  // the previous file in place.
  if (map_ != nullptr) (void)munmap(const_cast<uint8_t *>(map_), static_cast<size_t>(size_));
#endif
  map_ = nullptr;
  if (fd_ >= 0) (void)close(fd_);
  fd_ = fd;
  size_ = static_cast<uint64_t>(info.st_size);
  return 0;
}

int64_t FileReader::ReadAt(uint64_t offset, void *buffer, size_t length) const {
  size_t done = 0;
  auto *bytes = static_cast<uint8_t *>(buffer);
  while (done < length) {
    // pread leaves the descriptor's file position alone, so calls do not disturb each other.
    ssize_t n = pread(fd_, bytes + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<int64_t>(done);
}

bool FileReader::ReadRange(uint64_t offset, size_t length, std::vector<uint8_t> *out) const {
  out->resize(length);
  int64_t n = ReadAt(offset, out->data(), length);
  if (n < 0) {
    out->clear();
    return false;
  }
  // Trims to what was read: 20 bytes asked at offset 90 of a 100-byte file leave 10.
  out->resize(static_cast<size_t>(n));
  return true;
}

}  // namespace marlix::check
