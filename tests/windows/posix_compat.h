// Force-included into the Windows build of the engine's tests: the few POSIX
// calls that the tests use to prepare fixtures, in their Windows form.  The
// engine itself never sees this header.
#pragma once

#ifdef __cplusplus
#include <direct.h>
#include <io.h>
#include <process.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

extern "C" __declspec(dllimport) int __stdcall FlushFileBuffers(void *file);

// localtime_r as the tests use it.
inline struct tm *localtime_r(const time_t *when, struct tm *out) {
  return localtime_s(out, when) == 0 ? out : nullptr;
}

// mkdir with a permission argument (not used on Windows).
inline int mkdir(const char *path, int) { return _mkdir(path); }

// fsync of an engine handle: on Windows the handle is a system file handle.
inline int fsync(int handle) {
  return FlushFileBuffers(reinterpret_cast<void *>(static_cast<intptr_t>(handle))) ? 0 : -1;
}

// setenv / unsetenv over the process environment (which GetEnvironmentVariableA
// reads as well).
inline int setenv(const char *name, const char *value, int overwrite) {
  if (overwrite == 0 && std::getenv(name) != nullptr) return 0;
  return _putenv_s(name, value) == 0 ? 0 : -1;
}
inline int unsetenv(const char *name) { return _putenv_s(name, "") == 0 ? 0 : -1; }

// mkdtemp: the trailing X's become a number until a new directory is made.
inline char *mkdtemp(char *pattern) {
  size_t length = std::strlen(pattern);
  size_t xs = 0;
  while (xs < length && pattern[length - 1 - xs] == 'X') ++xs;
  if (xs < 6) return nullptr;
  static unsigned counter = 0;
  for (int attempt = 0; attempt < 10000; ++attempt) {
    unsigned value = static_cast<unsigned>(_getpid()) * 7919u + counter++;
    for (size_t i = 0; i < xs; ++i) {
      pattern[length - 1 - i] = "0123456789abcdefghijklmnopqrstuvwxyz"[value % 36];
      value /= 36;
    }
    if (_mkdir(pattern) == 0) return pattern;
  }
  return nullptr;
}
#endif
