// Placeholders for handlers not written yet: each answers as an unassigned
// code would.  Remove a placeholder when its real handler exists, and this
// file when it is empty.
#include "engine/core/file_closers.h"
#include "engine/core/handlers.h"
#include "marlix.h"

namespace marlix::handlers {
int32_t CreateData(void *) { return MLX_INVALID_FUNCTION; }
int32_t OpenData(void *) { return MLX_INVALID_FUNCTION; }
int32_t CloseData(void *) { return MLX_INVALID_FUNCTION; }
int32_t StatData(void *) { return MLX_INVALID_FUNCTION; }
int32_t ReadDataHeader(void *) { return MLX_INVALID_FUNCTION; }
int32_t FlushDataHeader(void *) { return MLX_INVALID_FUNCTION; }
int32_t CopyDataHeader(void *) { return MLX_INVALID_FUNCTION; }
int32_t ZapDataHeader(void *) { return MLX_INVALID_FUNCTION; }
int32_t GetDescriptor(void *) { return MLX_INVALID_FUNCTION; }
int32_t GetRecord(void *) { return MLX_INVALID_FUNCTION; }
int32_t AddRecord(void *) { return MLX_INVALID_FUNCTION; }
int32_t UpdateRecord(void *) { return MLX_INVALID_FUNCTION; }
int32_t DeleteRecord(void *) { return MLX_INVALID_FUNCTION; }
int32_t UndeleteRecord(void *) { return MLX_INVALID_FUNCTION; }
int32_t DebumpRecord(void *) { return MLX_INVALID_FUNCTION; }
int32_t PackRecords(void *) { return MLX_INVALID_FUNCTION; }
}  // namespace marlix::handlers

namespace marlix {
int32_t CloseDataFile(uint32_t) { return MLX_INVALID_FUNCTION; }
}  // namespace marlix
