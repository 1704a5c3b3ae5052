// Placeholders for handlers not written yet: each answers as an unassigned
// code would.  Remove a placeholder when its real handler exists, and this
// file when it is empty.
#include "engine/core/handlers.h"
#include "marlix.h"

namespace marlix::handlers {
int32_t GetMemoSize(void *) { return MLX_INVALID_FUNCTION; }
int32_t GetMemo(void *) { return MLX_INVALID_FUNCTION; }
int32_t AddMemo(void *) { return MLX_INVALID_FUNCTION; }
int32_t UpdateMemo(void *) { return MLX_INVALID_FUNCTION; }
int32_t DeleteMemo(void *) { return MLX_INVALID_FUNCTION; }
int32_t MemoBypass(void *) { return MLX_INVALID_FUNCTION; }
}  // namespace marlix::handlers
