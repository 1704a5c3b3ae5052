// Handlers of the memo functions (MemoDataPack): GetMemoSize 50, GetMemo 51,
// AddMemo 52, UpdateMemo 53, DeleteMemo 54 and MemoBypass 59.  Each finds the
// data file named by dbfHandle, calls the memo operation on its memo state
// and fills the pack; the entry point stores a failing code in stat.  Run
// under the engine mutex.
#include "engine/api/handlers.h"
#include "engine/data/data_control_block.h"
#include "engine/data/data_file.h"
#include "engine/data/dbf_format.h"
#include "engine/data/memo_state.h"
#include "engine/platform/open_modes.h"
#include "marlix.h"

namespace marlix {
namespace {

// MemoBypass operations.
constexpr uint32_t kBypassCreate = 1;
constexpr uint32_t kBypassOpen = 2;
constexpr uint32_t kBypassClose = 3;
constexpr uint32_t kBypassReadHeader = 4;
constexpr uint32_t kBypassWriteHeader = 5;

// File identifier bits that say the data file has a memo file.
constexpr uint8_t kMemoFileIdBits = 0x88;

// The memo state of the data file `handle`, with its memo file open.
int32_t FindOpenMemo(uint32_t handle, MemoState **memo) {
  DataControlBlock *dcb = nullptr;
  int32_t rc = FindDataFile(handle, &dcb);
  if (rc != MLX_OK) return rc;
  if (dcb->memo.handle == 0) return MLX_NO_MEMO_FILE;
  *memo = &dcb->memo;
  return MLX_OK;
}

// Access bits of an open mode; 0 is read only.
constexpr uint32_t kAccessMask = 0x7;
constexpr uint32_t kAccessReadOnly = 0x0;

// MemoBypass 1: creates the memo file and sets the memo bits of the file
// identifier in the header image.  The image is marked dirty so that the
// bits reach the file with the next header write; a memo file the data
// file does not announce would never be opened again.  A data file open
// for reading only cannot take a header write, so its image only changes.
// Refused with 80 while the memo file is open: it exists.
// A data file whose identifier already announces a memo file of another
// layout (0x83, 0xF5, ...) gets a memo file of that layout and keeps its
// identifier.
int32_t BypassCreate(DataControlBlock *dcb) {
  if (dcb->memo.handle != 0) return MLX_OS_FILE_EXISTS;
  MemoLayout layout = MemoLayout::kFreeList;
  if (MemoLayoutOf(dcb, &layout) && layout != MemoLayout::kFreeList) {
    return CreateMemoFile(nullptr, dcb->filename, layout);
  }
  int32_t rc = CreateMemoFile(nullptr, dcb->filename);
  if (rc != MLX_OK) return rc;
  uint8_t id = dcb->header[dbf::kFileIdOffset];
  if ((id & kMemoFileIdBits) != kMemoFileIdBits) {
    dcb->header[dbf::kFileIdOffset] = static_cast<uint8_t>(id | kMemoFileIdBits);
    if ((dcb->as_mode & kAccessMask) != kAccessReadOnly) MarkHeaderDirty(dcb);
  }
  return MLX_OK;
}

// MemoBypass 2: opens the memo file with the data file's mode, in the layout
// the identifier announces (the free-list layout when it announces none).
// An open memo file is kept as it is (opening it again would drop its handle
// and any unwritten header change).
int32_t BypassOpen(DataControlBlock *dcb) {
  if (dcb->memo.handle != 0) return MLX_OK;
  MemoLayout layout = MemoLayout::kFreeList;
  (void)MemoLayoutOf(dcb, &layout);
  return OpenMemoFile(&dcb->memo, dcb->filename, FoldOpenMode(dcb->as_mode), layout);
}

// MemoBypass 3: writes a changed header, then closes.  When the header write
// fails the memo file stays open so that the change is not lost.
int32_t BypassClose(MemoState *memo) {
  int32_t rc = WriteMemoHeader(memo);
  if (rc != MLX_OK) return rc;
  return CloseMemoFile(memo);
}

}  // namespace

namespace handlers {

int32_t GetMemoSize(void *pack) {
  auto *p = static_cast<MDP *>(pack);
  MemoState *memo = nullptr;
  int32_t rc = FindOpenMemo(p->dbfHandle, &memo);
  if (rc != MLX_OK) return rc;
  uint32_t bytes = 0;
  rc = ReadMemoSize(memo, p->memoNo, &bytes);
  if (rc == MLX_OK || rc == MLX_NOT_A_MEMO_BLOCK) p->memoBytes = bytes;
  return rc;
}

int32_t GetMemo(void *pack) {
  auto *p = static_cast<MDP *>(pack);
  MemoState *memo = nullptr;
  int32_t rc = FindOpenMemo(p->dbfHandle, &memo);
  if (rc != MLX_OK) return rc;
  uint32_t bytes = p->memoBytes;
  rc = ReadMemo(memo, p->memoNo, p->memoOffset, p->memoData, &bytes);
  if (rc == MLX_OK || rc == MLX_MEMO_OFFSET_BEYOND_END) p->memoBytes = bytes;
  return rc;
}

int32_t AddMemo(void *pack) {
  auto *p = static_cast<MDP *>(pack);
  MemoState *memo = nullptr;
  int32_t rc = FindOpenMemo(p->dbfHandle, &memo);
  if (rc != MLX_OK) return rc;
  uint32_t memo_no = 0;
  rc = StoreMemo(memo, p->memoData, p->memoBytes, &memo_no);
  if (rc != MLX_OK) return rc;
  p->memoNo = memo_no;
  return MLX_OK;
}

int32_t UpdateMemo(void *pack) {
  auto *p = static_cast<MDP *>(pack);
  MemoState *memo = nullptr;
  int32_t rc = FindOpenMemo(p->dbfHandle, &memo);
  if (rc != MLX_OK) return rc;
  uint32_t memo_no = p->memoNo;
  rc = WriteMemo(memo, &memo_no, p->memoOffset, p->memoData, p->memoBytes);
  if (rc != MLX_OK) return rc;
  p->memoNo = memo_no;
  return MLX_OK;
}

int32_t DeleteMemo(void *pack) {
  auto *p = static_cast<MDP *>(pack);
  MemoState *memo = nullptr;
  int32_t rc = FindOpenMemo(p->dbfHandle, &memo);
  if (rc != MLX_OK) return rc;
  return FreeMemo(memo, p->memoNo);
}

int32_t MemoBypass(void *pack) {
  auto *p = static_cast<MDP *>(pack);
  DataControlBlock *dcb = nullptr;
  int32_t rc = FindDataFile(p->dbfHandle, &dcb);
  if (rc != MLX_OK) return rc;
  switch (p->memoBypass) {
    case kBypassCreate:
      rc = BypassCreate(dcb);
      break;
    case kBypassOpen:
      rc = BypassOpen(dcb);
      break;
    case kBypassClose:
    case kBypassReadHeader:
    case kBypassWriteHeader:
      if (dcb->memo.handle == 0) {
        rc = MLX_NO_MEMO_FILE;
      } else if (p->memoBypass == kBypassClose) {
        rc = BypassClose(&dcb->memo);
      } else if (p->memoBypass == kBypassReadHeader) {
        rc = ReadMemoHeader(&dcb->memo);
      } else {
        rc = WriteMemoHeader(&dcb->memo);
      }
      break;
    default:
      rc = MLX_INVALID_FUNCTION;
      break;
  }
  return rc;
}

}  // namespace handlers
}  // namespace marlix
