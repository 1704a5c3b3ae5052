// Shared pieces of the B-tree code (search, navigation, insertion, deletion,
// key-and-record access): a cursor that is worked on locally and committed to
// the control block only when an operation has a defined position to leave,
// the tree-node read with its damage checks, and the primitive moves.
//
// Cursor invariants (the same as the control block's position and path):
// `path[0..depth)` are the ancestors of `pos.node`, root first, each the
// position just before the entry whose left child was followed.  A cursor
// with pos.between 1 has a zero child to the left of pos.index, except in
// the transient states inside the step functions.
#pragma once

#include <cstdint>

#include "engine/index/collation.h"
#include "engine/index/index_control_block.h"
#include "engine/index/node_io.h"

namespace marlix::bt {

struct Cursor {
  IndexPosition pos{};
  uint32_t depth = 0;
  IndexPosition path[ix::kMaxDepth]{};
};

// Copies the control block's position and path into `cur`, or the cursor
// into the control block (a damaged path count is treated as no position).
void LoadCursor(const IndexControlBlock *icb, Cursor *cur);
void SaveCursor(IndexControlBlock *icb, const Cursor &cur);

// Reads node `node` of the tree into the node buffer.  Beyond ReadNode's
// checks a tree node must lie below nextNode and hold at least one entry;
// either fault is MLX_BAD_NODE_POSITION.  On failure the tag is 0.
[[nodiscard]] int32_t ReadTreeNode(IndexControlBlock *icb, uint32_t node);

// Finds `key` from the root.  0: found, cursor on the entry.  8501: not
// found, cursor just before the first greater entry of the node where the
// descent ended (zero child to its left).  8505: empty index.  8507: more
// than 15 ancestors, cursor where the descent stopped.  Read codes.
// Counts one search.
[[nodiscard]] int32_t Search(IndexControlBlock *icb, const KeyCompare &cmp, const void *key, Cursor *cur);

// Step forward / back from the cursor (no re-position look-up).
// 0: cursor on the entry reached (its node is in the buffer).
// StepNext 8503: nothing after; the cursor is placed on the last key.
// StepPrev 8504: nothing before, or no position; cursor on the first key.
// 8505 empty index, 8507 too deep, 8510 a position that does not fit its node.
[[nodiscard]] int32_t StepNext(IndexControlBlock *icb, Cursor *cur);
[[nodiscard]] int32_t StepPrev(IndexControlBlock *icb, Cursor *cur);

// Places the cursor on the first / last key of a non-empty index.
[[nodiscard]] int32_t PositionOnFirst(IndexControlBlock *icb, Cursor *cur);
[[nodiscard]] int32_t PositionOnLast(IndexControlBlock *icb, Cursor *cur);

// Leaves the control block as an operation that ended with `rc` must:
//   0           cursor saved; the entry under it becomes the current key
//               (the cursor's node must be in the buffer);
//   8501, 8507  cursor saved, current key kept;
//   8503        cursor saved (on the last key), current key kept;
//   8504        cursor saved (on the first key), current key cleared;
//   8505        position and current key cleared;
//   anything else: position left as it was, node-buffer tag cleared.
// Returns rc.
int32_t Conclude(IndexControlBlock *icb, const Cursor &cur, int32_t rc);

// Makes the entry under a saved cursor the current key (node in buffer).
void TakeCurrentKey(IndexControlBlock *icb, const Cursor &cur);

// Copies the current key into `key` (keyLength bytes) and its record number.
void CopyCurrentKey(const IndexControlBlock *icb, void *key, uint32_t *rec_no);

// Lower bound inside the node in the buffer: the first entry comparing at or
// above `key` (count when none).  *found is set when that entry is equal.
uint32_t FindInNode(const IndexControlBlock *icb, const KeyCompare &cmp, const void *key, bool *found);

}  // namespace marlix::bt
