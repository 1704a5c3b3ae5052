// Placeholders for handlers not written yet: each answers as an unassigned
// code would.  Remove a placeholder when its real handler exists, and this
// file when it is empty.
#include "engine/core/builtin_routines.h"
#include "engine/core/file_closers.h"
#include "engine/core/handlers.h"
#include "marlix.h"

namespace marlix::handlers {
int32_t CreateIndex(void *) { return MLX_INVALID_FUNCTION; }
int32_t OpenIndex(void *) { return MLX_INVALID_FUNCTION; }
int32_t CloseIndex(void *) { return MLX_INVALID_FUNCTION; }
int32_t StatIndex(void *) { return MLX_INVALID_FUNCTION; }
int32_t ReadIndexHeader(void *) { return MLX_INVALID_FUNCTION; }
int32_t FlushIndexHeader(void *) { return MLX_INVALID_FUNCTION; }
int32_t CopyIndexHeader(void *) { return MLX_INVALID_FUNCTION; }
int32_t ZapIndexHeader(void *) { return MLX_INVALID_FUNCTION; }
int32_t BuildKey(void *) { return MLX_INVALID_FUNCTION; }
}  // namespace marlix::handlers

// The built-in routines that Init installs in system variables 1-6, 20, 21.
namespace marlix {
int32_t CloseIndexFile(uint32_t) { return MLX_INVALID_FUNCTION; }
intptr_t BuiltinCompare(const void *, const void *, uint32_t, uint32_t) { return 0; }
int32_t BuiltinKeyBuild(uint32_t, const void *, void *, uint32_t *, uint32_t *) { return MLX_INVALID_FUNCTION; }
int32_t BuiltinKeyCompile(void *, void *, uint32_t *) { return MLX_INVALID_FUNCTION; }
}  // namespace marlix
