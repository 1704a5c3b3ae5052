// Internal to the Windows built-ins: the system headers, with the macros
// that would rename the engine's own service names (CreateFile, DeleteFile,
// CreateMutex ...) taken away, and the few facts every Windows routine needs.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#undef CreateFile
#undef DeleteFile
#undef CreateMutex
#undef GetTempDir

#include <cstdint>

#include "engine/platform/builtin_services.h"
#include "engine/platform/services.h"

namespace marlix::svc::detail {

// The Windows platform identifier recorded by Init (high half of the OS
// version): 0 Win32s, 1 the Windows 95 family, 2 the NT family.  The open,
// create and lock routines choose their calls by it.
inline constexpr uint32_t kPlatformWin32s = 0;
inline constexpr uint32_t kPlatformWindows95 = 1;
inline constexpr uint32_t kPlatformNt = 2;
inline uint32_t PlatformId() { return NotedOsVersion() >> 16; }

// The thread's last Windows error, which is the engine's numbering as it
// stands; a failure that left no error number is 31 (general failure).
inline int32_t LastErrorCode() {
  DWORD error = GetLastError();
  return error == 0 ? kOsGeneralFailure : static_cast<int32_t>(error);
}

inline HANDLE AsHandle(uint32_t handle) { return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(handle)); }

}  // namespace marlix::svc::detail
