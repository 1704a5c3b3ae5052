// Placeholders for handlers not written yet: each answers as an unassigned
// code would.  Remove a placeholder when its real handler exists, and this
// file when it is empty.
#include "engine/core/handlers.h"
#include "marlix.h"

namespace marlix::handlers {
int32_t Lock(void *) { return MLX_INVALID_FUNCTION; }
int32_t Unlock(void *) { return MLX_INVALID_FUNCTION; }
int32_t LockIndex(void *) { return MLX_INVALID_FUNCTION; }
int32_t UnlockIndex(void *) { return MLX_INVALID_FUNCTION; }
int32_t LockData(void *) { return MLX_INVALID_FUNCTION; }
int32_t UnlockData(void *) { return MLX_INVALID_FUNCTION; }
int32_t CheckRemote(void *) { return MLX_INVALID_FUNCTION; }
int32_t Relock(void *) { return MLX_INVALID_FUNCTION; }
int32_t RelockIndex(void *) { return MLX_INVALID_FUNCTION; }
int32_t RelockData(void *) { return MLX_INVALID_FUNCTION; }
}  // namespace marlix::handlers
