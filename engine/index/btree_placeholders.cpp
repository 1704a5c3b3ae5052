// Placeholders for handlers not written yet: each answers as an unassigned
// code would.  Remove a placeholder when its real handler exists, and this
// file when it is empty.
#include "engine/core/handlers.h"
#include "marlix.h"

namespace marlix::handlers {
int32_t FirstKey(void *) { return MLX_INVALID_FUNCTION; }
int32_t EqualKey(void *) { return MLX_INVALID_FUNCTION; }
int32_t NextKey(void *) { return MLX_INVALID_FUNCTION; }
int32_t PrevKey(void *) { return MLX_INVALID_FUNCTION; }
int32_t LastKey(void *) { return MLX_INVALID_FUNCTION; }
int32_t StoreKey(void *) { return MLX_INVALID_FUNCTION; }
int32_t DeleteKey(void *) { return MLX_INVALID_FUNCTION; }
int32_t GetCurrentKey(void *) { return MLX_INVALID_FUNCTION; }
int32_t GetKeyForRecord(void *) { return MLX_INVALID_FUNCTION; }
int32_t GetFirst(void *) { return MLX_INVALID_FUNCTION; }
int32_t GetEqual(void *) { return MLX_INVALID_FUNCTION; }
int32_t GetNext(void *) { return MLX_INVALID_FUNCTION; }
int32_t GetPrev(void *) { return MLX_INVALID_FUNCTION; }
int32_t GetLast(void *) { return MLX_INVALID_FUNCTION; }
int32_t EqualOrGreaterKey(void *) { return MLX_INVALID_FUNCTION; }
int32_t EqualOrLesserKey(void *) { return MLX_INVALID_FUNCTION; }
int32_t GetEqualOrGreater(void *) { return MLX_INVALID_FUNCTION; }
int32_t GetEqualOrLesser(void *) { return MLX_INVALID_FUNCTION; }
}  // namespace marlix::handlers
