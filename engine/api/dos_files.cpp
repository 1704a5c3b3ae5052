// The DOS-style file functions (codes 90-101): plain file operations on raw
// operating-system handles, through the same services as the engine's own
// file work, so that replaced vectors apply to them too.  Their handles are
// not entered in the HandleTable.  Output fields are written on success only.
// A null name or buffer where one is needed fails with 87.
#include "engine/api/handlers.h"
#include "engine/core/engine_state.h"
#include "engine/data/data_control_block.h"
#include "engine/platform/file_map.h"
#include "engine/platform/services.h"
#include "marlix.h"

namespace marlix::handlers {
namespace {

// Whether `handle` belongs to an open data, memo or index file, or is the
// rebuild's work file.
bool IsEngineFileHandle(uint32_t handle) {
  if (handle == 0) return false;
  if (handle == ReindexWorkFile() || FindHandle(handle, nullptr, nullptr) == MLX_OK) return true;
  for (int32_t slot = 0; slot < kHandleSlots; ++slot) {
    const void *block = SlotBlock(slot);
    if (SlotHandle(slot) == 0 || !IsDataFileBlock(block)) continue;
    if (static_cast<const DataControlBlock *>(block)->memo.handle == handle) return true;
  }
  return false;
}

}  // namespace

int32_t DeleteFileDos(void *pack) {
  auto *dfp = static_cast<DFP *>(pack);
  if (dfp->filename == nullptr) return MLX_OS_INVALID_PARAMETER;
  return svc::DeleteFile(dfp->filename);
}

int32_t RenameFileDos(void *pack) {
  auto *dfp = static_cast<DFP *>(pack);
  if (dfp->filename == nullptr || dfp->newName == nullptr) return MLX_OS_INVALID_PARAMETER;
  return svc::RenameFile(dfp->filename, dfp->newName);
}

// The create call path already reports 110 and 183 (exists) as 80.
int32_t CreateFileDos(void *pack) {
  auto *dfp = static_cast<DFP *>(pack);
  if (dfp->filename == nullptr) return MLX_OS_INVALID_PARAMETER;
  return svc::CreateFile(const_cast<char *>(dfp->filename));
}

int32_t OpenFileDos(void *pack) {
  auto *dfp = static_cast<DFP *>(pack);
  if (dfp->filename == nullptr) return MLX_OS_INVALID_PARAMETER;
  uint32_t handle = 0;
  int32_t rc = svc::OpenFile(dfp->filename, dfp->asMode, &handle);
  if (rc != MLX_OK) return rc;
  dfp->handle = handle;
  return MLX_OK;
}

int32_t SeekFileDos(void *pack) {
  auto *dfp = static_cast<DFP *>(pack);
  int32_t position = dfp->seekTo;
  int32_t rc = svc::SeekFile(dfp->handle, dfp->method, &position);
  if (rc != MLX_OK) return rc;
  dfp->seekTo = position;
  return MLX_OK;
}

// Fewer bytes than asked is not an error: `bytes` tells how many.
int32_t ReadFileDos(void *pack) {
  auto *dfp = static_cast<DFP *>(pack);
  if (dfp->bufferData == nullptr && dfp->bytes != 0) return MLX_OS_INVALID_PARAMETER;
  uint32_t count = dfp->bytes;
  int32_t rc = svc::ReadFile(dfp->handle, &count, dfp->bufferData);
  if (rc != MLX_OK) return rc;
  dfp->bytes = count;
  return MLX_OK;
}

// `bytes` 0 sets the file's size to the current position.
int32_t WriteFileDos(void *pack) {
  auto *dfp = static_cast<DFP *>(pack);
  if (dfp->bufferData == nullptr && dfp->bytes != 0) return MLX_OS_INVALID_PARAMETER;
  uint32_t count = dfp->bytes;
  int32_t rc = svc::WriteFile(dfp->handle, &count, dfp->bufferData);
  if (rc != MLX_OK) return rc;
  dfp->bytes = count;
  return MLX_OK;
}

// A handle of an open data, memo or index file is refused: closing it would
// let the next open reuse the number and the engine's writes land there.
int32_t CloseFileDos(void *pack) {
  auto *dfp = static_cast<DFP *>(pack);
  if (IsEngineFileHandle(dfp->handle)) return MLX_ENGINE_FILE_HANDLE;
  return svc::CloseFile(dfp->handle);
}

// Can the file be opened with `asMode`?  Opens and closes at once; the
// pack's `handle` keeps its value.
int32_t AccessFileDos(void *pack) {
  auto *dfp = static_cast<DFP *>(pack);
  if (dfp->filename == nullptr) return MLX_OS_INVALID_PARAMETER;
  uint32_t handle = 0;
  int32_t rc = svc::OpenFile(dfp->filename, dfp->asMode, &handle);
  if (rc != MLX_OK) return rc;
  return svc::CloseFile(handle);
}

// Makes the file at least p + `bytes` long, p being the current position,
// and moves the position there.  A file that is already that long or longer
// keeps its size: the size is set (write of 0 bytes) only to extend, never
// to cut off a tail.
int32_t ExpandFileDos(void *pack) {
  auto *dfp = static_cast<DFP *>(pack);
  int32_t position = 0;
  int32_t rc = svc::SeekFile(dfp->handle, 1, &position);
  if (rc != MLX_OK) return rc;
  if (dfp->bytes == 0) {
    dfp->seekTo = position;
    return MLX_OK;
  }
  uint64_t target = static_cast<uint64_t>(position) + dfp->bytes;
  if (target > 0x7FFFFFFFu) return MLX_OS_INVALID_PARAMETER;
  uint32_t size = 0;
  rc = svc::FileSize(dfp->handle, &size);
  if (rc != MLX_OK) return rc;
  int32_t moved = static_cast<int32_t>(target);
  rc = svc::SeekFile(dfp->handle, 0, &moved);
  if (rc != MLX_OK) return rc;
  if (size < target) {
    uint32_t count = 0;
    rc = svc::WriteFile(dfp->handle, &count, nullptr);
    svc::RefreshFileMap(dfp->handle);
    if (rc != MLX_OK) return rc;
  }
  dfp->seekTo = moved;
  return MLX_OK;
}

int32_t MakeDirDos(void *pack) {
  auto *dfp = static_cast<DFP *>(pack);
  if (dfp->filename == nullptr) return MLX_OS_INVALID_PARAMETER;
  return svc::MakeDir(dfp->filename);
}

int32_t CommitFileDos(void *pack) {
  auto *dfp = static_cast<DFP *>(pack);
  return svc::CommitFile(dfp->handle);
}

}  // namespace marlix::handlers
