// Placeholders for handlers not written yet: each answers as an unassigned
// code would.  Remove a placeholder when its real handler exists, and this
// file when it is empty.
#include "engine/core/handlers.h"
#include "marlix.h"

namespace marlix::handlers {
int32_t DeleteFileDos(void *) { return MLX_INVALID_FUNCTION; }
int32_t RenameFileDos(void *) { return MLX_INVALID_FUNCTION; }
int32_t CreateFileDos(void *) { return MLX_INVALID_FUNCTION; }
int32_t OpenFileDos(void *) { return MLX_INVALID_FUNCTION; }
int32_t SeekFileDos(void *) { return MLX_INVALID_FUNCTION; }
int32_t ReadFileDos(void *) { return MLX_INVALID_FUNCTION; }
int32_t WriteFileDos(void *) { return MLX_INVALID_FUNCTION; }
int32_t CloseFileDos(void *) { return MLX_INVALID_FUNCTION; }
int32_t AccessFileDos(void *) { return MLX_INVALID_FUNCTION; }
int32_t ExpandFileDos(void *) { return MLX_INVALID_FUNCTION; }
int32_t MakeDirDos(void *) { return MLX_INVALID_FUNCTION; }
int32_t CommitFileDos(void *) { return MLX_INVALID_FUNCTION; }
}  // namespace marlix::handlers
