// The memo operations of memo_state.h: each goes to the store of the open
// memo file's layout (memo_stores.h).
#include "engine/data/memo_state.h"
#include "engine/data/memo_stores.h"
#include "marlix.h"

namespace marlix {
namespace {

// Reads memo->layout without a null check, so each caller must test memo first. The returned table
// is a shared constant that holds no per-file state.
const MemoStoreOps &StoreFor(const MemoState *memo) {
  switch (memo->layout) {
    case MemoLayout::kDbase3:
      return kDbase3Store;
    case MemoLayout::kFoxPro:
      return kFoxProStore;
    case MemoLayout::kFreeList:
      // Leaves the switch for the return below it, which also catches a layout value outside the
      // enum.
      break;
  }
  return kFreeListStore;
}

}  // namespace

int32_t ReadMemoSize(MemoState *memo, uint32_t memo_no, uint32_t *bytes) {
  // Must come before StoreFor, which dereferences memo. A closed, zero-filled state would
  // otherwise pass as kFreeList.
  if (memo == nullptr || memo->handle == 0) return MLX_NO_MEMO_FILE;
  return StoreFor(memo).read_size(memo, memo_no, bytes);
}

int32_t ReadMemo(MemoState *memo, uint32_t memo_no, uint32_t offset, void *data, uint32_t *bytes) {
  if (memo == nullptr || memo->handle == 0) return MLX_NO_MEMO_FILE;
  return StoreFor(memo).read(memo, memo_no, offset, data, bytes);
}

int32_t StoreMemo(MemoState *memo, const void *data, uint32_t bytes, uint32_t *memo_no) {
  if (memo == nullptr || memo->handle == 0) return MLX_NO_MEMO_FILE;
  return StoreFor(memo).store(memo, data, bytes, memo_no);
}

int32_t WriteMemo(MemoState *memo, uint32_t *memo_no, uint32_t offset, const void *data, uint32_t bytes) {
  if (memo == nullptr || memo->handle == 0) return MLX_NO_MEMO_FILE;
  // memo_no is a pointer because growth can move the memo: in the free-list store with 512-byte
  // blocks, 504 data bytes fit one block, 505 do not.
  return StoreFor(memo).write(memo, memo_no, offset, data, bytes);
}

int32_t FreeMemo(MemoState *memo, uint32_t memo_no) {
  if (memo == nullptr || memo->handle == 0) return MLX_NO_MEMO_FILE;
  // Number 0 is left to the store to refuse.
  return StoreFor(memo).free(memo, memo_no);
}

}  // namespace marlix
