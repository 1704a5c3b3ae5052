/*
 * Writes the failed condition to stderr and flushes it before abort, which need not flush streams.
 */
#include "engine/util/assert.h"

#include <cstdio>
#include <cstdlib>

namespace marlix {

void AssertionFailed(const char *condition, const char *file, int line) {
  std::fprintf(stderr, "%s:%d: engine invariant failed: %s\n", file, line, condition);
  std::fflush(stderr);
  std::abort();
}

}  // namespace marlix
