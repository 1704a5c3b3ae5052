// The dispatch table: one row per assigned function code, made from the
// function list (function_list.h).  `serialised` rows run while holding the
// engine mutex.
#pragma once

#include "engine/api/handlers.h"
#include "marlix.h"

namespace marlix {

struct DispatchRow {
  uint32_t code;
  int32_t (*handler)(void *pack);
  bool serialised;
};

inline constexpr DispatchRow kDispatchRows[] = {
#define MARLIX_DISPATCH_ROW(code, name, serialised) {code, &handlers::name, serialised},
    MARLIX_FUNCTIONS(MARLIX_DISPATCH_ROW)
#undef MARLIX_DISPATCH_ROW
};

}  // namespace marlix
