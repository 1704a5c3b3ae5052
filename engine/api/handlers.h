// One handler per assigned function code, handlers::Name for each row of
// the function list (function_list.h).  A handler is a thin adapter:
// it reads its pack, calls the operation of its subsystem, writes the pack's
// output fields and returns 0 or the error code.  stat is written in one
// place: the entry point clears it before the call and stores a single-pack
// function's result in it after.  Only the list functions (which return the
// position of the failing pack) set the stat of each of their packs, and
// GetErrorClass, whose stat is its input, writes its own failure.
#pragma once

#include <cstdint>

#include "engine/api/function_list.h"

namespace marlix::handlers {

#define MARLIX_DECLARE_HANDLER(code, name, serialised) int32_t name(void *pack);
MARLIX_FUNCTIONS(MARLIX_DECLARE_HANDLER)
#undef MARLIX_DECLARE_HANDLER

}  // namespace marlix::handlers
