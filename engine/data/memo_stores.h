// The memo stores, one per memo file layout.  The memo operations declared in
// memo_state.h (ReadMemoSize, ReadMemo, StoreMemo, WriteMemo, FreeMemo) pass
// each call to the store of the open file's layout (memo_dispatch.cpp); the
// layout was chosen once, when the memo file was opened.
//
// Every store takes the contracts of memo_state.h; where a layout has no
// free list (dBASE III, FoxPro: memo_store_append.cpp) they differ so:
// - a memo's size is its text up to the end mark (dBASE III: a 0x1A before
//   0x1A, 0x00 or the end of the file) or the length of its block header
//   (FoxPro); a memo that runs past the end of the file, or whose end mark
//   is missing, gives MLX_MEMO_DAMAGED, and so does a next free block
//   beyond the end of the file or a FoxPro file shorter than its header;
// - AddMemo appends; UpdateMemo rewrites in place while the new text fits the
//   blocks the memo has and appends a new copy otherwise (the old one stays
//   as it is); shortening frees nothing; DeleteMemo checks the memo and
//   succeeds without a write;
// - dBASE III text that would hold an end mark (or end in 0x1A) is refused
//   with MLX_MEMO_TEXT_HOLDS_END_MARK, as it could not be read back whole;
// - a FoxPro memo number inside the 512-byte header gives MLX_NOT_A_MEMO_BLOCK.
// Requires the engine mutex held.
#pragma once

#include <cstdint>

#include "engine/data/memo_state.h"

namespace marlix {

struct MemoStoreOps {
  int32_t (*read_size)(MemoState *memo, uint32_t memo_no, uint32_t *bytes);
  int32_t (*read)(MemoState *memo, uint32_t memo_no, uint32_t offset, void *data, uint32_t *bytes);
  int32_t (*store)(MemoState *memo, const void *data, uint32_t bytes, uint32_t *memo_no);
  int32_t (*write)(MemoState *memo, uint32_t *memo_no, uint32_t offset, const void *data, uint32_t bytes);
  int32_t (*free)(MemoState *memo, uint32_t memo_no);
};

// memo_store.cpp: block headers and a free list.
extern const MemoStoreOps kFreeListStore;
// memo_store_append.cpp: the layouts without a free list.
extern const MemoStoreOps kDbase3Store;
extern const MemoStoreOps kFoxProStore;

}  // namespace marlix
