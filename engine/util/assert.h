// MARLIX_ASSERT(condition): an invariant of the engine that must hold
// whatever the caller passes and whatever the files hold (bad input and
// damaged files are reported with error codes, never asserted).  With
// MARLIX_ASSERTIONS defined (Debug builds, the sanitizer build and the
// verify build) a failed assertion prints the condition and its place on
// stderr and aborts; otherwise the condition is not evaluated at all.
#pragma once

#if defined(MARLIX_ASSERTIONS)
#define MARLIX_ASSERT(condition) \
  ((condition) ? static_cast<void>(0) : ::marlix::AssertionFailed(#condition, __FILE__, __LINE__))
#else
#define MARLIX_ASSERT(condition) static_cast<void>(sizeof(!(condition)))
#endif

namespace marlix {

// Reports a failed MARLIX_ASSERT and aborts the process.
[[noreturn]] void AssertionFailed(const char *condition, const char *file, int line);

}  // namespace marlix
