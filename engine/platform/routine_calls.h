// Calls of installed routines whose calling convention the engine cannot
// know.  The progress callback (system variable 43) receives one pointer;
// on 32-bit Windows an application may write it either way, removing its
// argument itself (__stdcall) or leaving that to the caller (__cdecl).  The
// call below keeps the engine's stack pointer in a register that every
// convention preserves and puts it back after the call, so the engine's
// stack is sound whichever the routine did.  Elsewhere there is one
// convention and the call is plain.
#pragma once

#include "marlix.h"

namespace marlix::svc {

// Calls `routine` (not null) with `record`; its result is returned.
inline void *CallProgressRoutine(MarlixProgressFn routine, void *record) {
#if defined(_WIN32) && defined(__i386__)
  void *result;
  // esi holds the stack pointer across the call (callee-saved in both
  // conventions); eax, ecx and edx may be changed by the routine.
  __asm__ volatile(
      "movl %%esp, %%esi\n\t"
      "pushl %2\n\t"
      "call *%1\n\t"
      "movl %%esi, %%esp\n\t"
      : "=a"(result)
      : "r"(routine), "r"(record)
      : "esi", "ecx", "edx", "memory", "cc");
  return result;
#else
  return routine(record);
#endif
}

}  // namespace marlix::svc
