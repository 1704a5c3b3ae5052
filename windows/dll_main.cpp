// The load routine of MARLIX95.dll.  Process attach leaves the engine not
// initialised (and exited, so that SetVectors may run before Init); thread
// attach and detach and process detach do nothing: the host calls Exit, or
// the exit routine Init hands back, before it unloads the library.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "engine/core/engine_state.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    marlix::SetEngineInitialised(false);
    marlix::SetEngineExited(true);
  }
  return TRUE;
}
