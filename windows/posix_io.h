// Force-included into the Windows build of engine/check only: the file
// checks and repairs read and write the files straight through the C
// run-time's descriptors, which the POSIX calls below name.  Every open
// there asks for O_CLOEXEC, which on Windows stands for binary mode (the run
// time would otherwise translate line ends and stop at byte 0x1A).
#pragma once

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#ifndef O_CLOEXEC
#define O_CLOEXEC O_BINARY
#endif

inline long long pread(int fd, void *buffer, size_t count, long long offset) {
  if (_lseeki64(fd, offset, SEEK_SET) < 0) return -1;
  return _read(fd, buffer, static_cast<unsigned>(count));
}

inline long long pwrite(int fd, const void *buffer, size_t count, long long offset) {
  if (_lseeki64(fd, offset, SEEK_SET) < 0) return -1;
  return _write(fd, buffer, static_cast<unsigned>(count));
}

inline int fsync(int fd) { return _commit(fd); }
