// Stepping through an index in key order: the cursor primitives, FirstKey,
// NextKey, PrevKey and GetCurrentKey.
//
// A step forward from an entry goes to the smallest key of its right subtree,
// or, when that is empty, to the next entry of the node; past a node's last
// entry it climbs the path to the first ancestor with an entry left.  A step
// back mirrors this with the largest key of the left subtree.  Each step reads
// at most one node per level, and a node still in the node buffer costs
// nothing, so walking a leaf is free of file access.
#include <cstring>

#include "engine/index/btree.h"
#include "engine/index/btree_internal.h"
#include "engine/state/sysvars.h"
#include "marlix.h"

namespace marlix {
namespace bt {

void LoadCursor(const IndexControlBlock *icb, Cursor *cur) {
  cur->pos = icb->position;
  cur->depth = icb->path_count;
  if (cur->depth > ix::kMaxDepth) {
    cur->pos = IndexPosition{};
    cur->depth = 0;
  }
  for (uint32_t k = 0; k < cur->depth; ++k) cur->path[k] = icb->path[k];
}

void SaveCursor(IndexControlBlock *icb, const Cursor &cur) {
  icb->position = cur.pos;
  icb->path_count = cur.depth;
  for (uint32_t k = 0; k < cur.depth; ++k) icb->path[k] = cur.path[k];
}

int32_t ReadTreeNode(IndexControlBlock *icb, uint32_t node) {
  if (node != 0 && node == icb->node_tag) {
    ++icb->node_read_count;
    ++icb->node_hit_count;
    return MLX_OK;
  }
  if (node >= NextNode(icb)) {
    // A child or root number beyond the file's nodes: damage, not a read.
    if (node == 0) return ReadNode(icb, node);
    icb->node_tag = 0;
    return MLX_BAD_NODE_POSITION;
  }
  int32_t rc = ReadNode(icb, node);
  if (rc != MLX_OK) return rc;
  if (icb->node[ix::kNodeCountOffset] == 0) {
    // Every node of the tree holds an entry; an empty one cannot be walked.
    icb->node_tag = 0;
    return MLX_BAD_NODE_POSITION;
  }
  return MLX_OK;
}

namespace {

int32_t Push(Cursor *cur, uint32_t node, int32_t index) {
  if (cur->depth >= ix::kMaxDepth) return MLX_TREE_TOO_DEEP;
  cur->path[cur->depth++] = IndexPosition{node, index, 1};
  return MLX_OK;
}

// From `node` down through leftmost children; lands on entry 0 of the deepest
// node.  On 8507 the cursor is on entry 0 of the node where it stopped.
int32_t DescendLeftmost(IndexControlBlock *icb, Cursor *cur, uint32_t node) {
  for (;;) {
    int32_t rc = ReadTreeNode(icb, node);
    if (rc != MLX_OK) return rc;
    cur->pos = IndexPosition{node, 0, 0};
    uint32_t child = NodeBufferView(icb).LeftChild(0);
    if (child == 0) return MLX_OK;
    rc = Push(cur, node, 0);
    if (rc != MLX_OK) return rc;
    node = child;
  }
}

// From `node` down through rightmost children; lands on the last entry.
int32_t DescendRightmost(IndexControlBlock *icb, Cursor *cur, uint32_t node) {
  for (;;) {
    int32_t rc = ReadTreeNode(icb, node);
    if (rc != MLX_OK) return rc;
    NodeView v = NodeBufferView(icb);
    const uint32_t count = v.Count();
    cur->pos = IndexPosition{node, static_cast<int32_t>(count) - 1, 0};
    uint32_t child = v.LeftChild(count);
    if (child == 0) return MLX_OK;
    rc = Push(cur, node, static_cast<int32_t>(count));
    if (rc != MLX_OK) return rc;
    node = child;
  }
}

}  // namespace

int32_t PositionOnFirst(IndexControlBlock *icb, Cursor *cur) {
  cur->depth = 0;
  cur->pos = IndexPosition{};
  return DescendLeftmost(icb, cur, RootNode(icb));
}

int32_t PositionOnLast(IndexControlBlock *icb, Cursor *cur) {
  cur->depth = 0;
  cur->pos = IndexPosition{};
  return DescendRightmost(icb, cur, RootNode(icb));
}

int32_t StepNext(IndexControlBlock *icb, Cursor *cur) {
  if (KeyCount(icb) == 0) return MLX_INDEX_EMPTY;
  if (cur->pos.node == 0) return PositionOnFirst(icb, cur);

  int32_t rc = ReadTreeNode(icb, cur->pos.node);
  if (rc != MLX_OK) return rc;
  if (cur->pos.between == 0) {
    const int32_t i = cur->pos.index;
    if (i < 0 || i >= static_cast<int32_t>(NodeBufferView(icb).Count())) return MLX_BAD_NODE_POSITION;
    const uint32_t child = NodeBufferView(icb).RightChild(static_cast<uint32_t>(i));
    if (child != 0) {
      rc = Push(cur, cur->pos.node, i + 1);
      if (rc != MLX_OK) return rc;
      return DescendLeftmost(icb, cur, child);
    }
    cur->pos = IndexPosition{cur->pos.node, i + 1, 1};
  }
  // Just before entry pos.index: that entry, or climb when past the last one.
  for (;;) {
    const int32_t count = static_cast<int32_t>(NodeBufferView(icb).Count());
    if (cur->pos.index < 0 || cur->pos.index > count) return MLX_BAD_NODE_POSITION;
    if (cur->pos.index < count) {
      cur->pos.between = 0;
      return MLX_OK;
    }
    if (cur->depth == 0) {
      rc = PositionOnLast(icb, cur);
      return rc == MLX_OK ? MLX_END_OF_INDEX : rc;
    }
    cur->pos = cur->path[--cur->depth];
    rc = ReadTreeNode(icb, cur->pos.node);
    if (rc != MLX_OK) return rc;
  }
}

int32_t StepPrev(IndexControlBlock *icb, Cursor *cur) {
  if (KeyCount(icb) == 0) return MLX_INDEX_EMPTY;
  if (cur->pos.node == 0) {
    int32_t rc = PositionOnFirst(icb, cur);
    return rc == MLX_OK ? MLX_BEGINNING_OF_INDEX : rc;
  }
  int32_t rc = ReadTreeNode(icb, cur->pos.node);
  if (rc != MLX_OK) return rc;
  // `after`: the position lies just after entry `after` (-1: before entry 0).
  int32_t after = cur->pos.index - 1;
  if (cur->pos.between == 0) {
    const int32_t i = cur->pos.index;
    if (i < 0 || i >= static_cast<int32_t>(NodeBufferView(icb).Count())) return MLX_BAD_NODE_POSITION;
    const uint32_t child = NodeBufferView(icb).LeftChild(static_cast<uint32_t>(i));
    if (child != 0) {
      rc = Push(cur, cur->pos.node, i);
      if (rc != MLX_OK) return rc;
      return DescendRightmost(icb, cur, child);
    }
  }
  for (;;) {
    const int32_t count = static_cast<int32_t>(NodeBufferView(icb).Count());
    if (after < -1 || after >= count) return MLX_BAD_NODE_POSITION;
    if (after >= 0) {
      cur->pos = IndexPosition{cur->pos.node, after, 0};
      return MLX_OK;
    }
    if (cur->depth == 0) {
      rc = PositionOnFirst(icb, cur);
      return rc == MLX_OK ? MLX_BEGINNING_OF_INDEX : rc;
    }
    cur->pos = cur->path[--cur->depth];
    rc = ReadTreeNode(icb, cur->pos.node);
    if (rc != MLX_OK) return rc;
    after = cur->pos.index - 1;
  }
}

void TakeCurrentKey(IndexControlBlock *icb, const Cursor &cur) {
  NodeView v = NodeBufferView(icb);
  const uint32_t i = static_cast<uint32_t>(cur.pos.index);
  std::memcpy(icb->current_key, v.Key(i), KeyLength(icb));
  icb->current_rec_no = v.RecNo(i);
}

int32_t Conclude(IndexControlBlock *icb, const Cursor &cur, int32_t rc) {
  switch (rc) {
    case MLX_OK:
      SaveCursor(icb, cur);
      TakeCurrentKey(icb, cur);
      break;
    case MLX_KEY_NOT_FOUND:
    case MLX_TREE_TOO_DEEP:
    case MLX_END_OF_INDEX:
      SaveCursor(icb, cur);
      break;
    case MLX_BEGINNING_OF_INDEX:
      SaveCursor(icb, cur);
      ClearCurrentKey(icb);
      break;
    case MLX_INDEX_EMPTY:
      ClearPosition(icb);
      ClearCurrentKey(icb);
      break;
    case MLX_BAD_NODE_POSITION:
      // A position that no longer fits its node (or a damaged node) would
      // fail every later step the same way: the next one starts afresh.
      ClearPosition(icb);
      InvalidateNodeBuffer(icb);
      break;
    default:
      InvalidateNodeBuffer(icb);
      break;
  }
  return rc;
}

void CopyCurrentKey(const IndexControlBlock *icb, void *key, uint32_t *rec_no) {
  std::memcpy(key, icb->current_key, KeyLength(icb));
  *rec_no = icb->current_rec_no;
}

namespace {

// The re-position look-up of NextKey and PrevKey: with bit 0 of system
// variable 42 set and a key whose first byte is not 0, the step starts at
// the stored entry equal to `key`.  Returns 0 (cursor ready) or the search's
// status.
int32_t StartingPoint(IndexControlBlock *icb, const void *key, bool use_reposition, Cursor *cur) {
  if (use_reposition && (SysVar(SYSVAR_NAVIGATION_FLAGS) & 1) != 0 && static_cast<const uint8_t *>(key)[0] != 0) {
    if (KeyCount(icb) == 0) return MLX_INDEX_EMPTY;
    KeyCompare cmp{};
    int32_t rc = ResolveCompare(icb, &cmp);
    if (rc != MLX_OK) return rc;
    return Search(icb, cmp, key, cur);
  }
  LoadCursor(icb, cur);
  ++icb->search_count;
  return MLX_OK;
}

int32_t Step(IndexControlBlock *icb, void *key, uint32_t *rec_no, bool use_reposition, bool forward) {
  Cursor cur;
  int32_t rc = StartingPoint(icb, key, use_reposition, &cur);
  if (rc != MLX_OK) return Conclude(icb, cur, rc);
  rc = Conclude(icb, cur, forward ? StepNext(icb, &cur) : StepPrev(icb, &cur));
  if (rc == MLX_OK) CopyCurrentKey(icb, key, rec_no);
  return rc;
}

}  // namespace
}  // namespace bt

int32_t FirstKey(IndexControlBlock *icb, void *key, uint32_t *rec_no) {
  ClearPosition(icb);
  ClearCurrentKey(icb);
  static_cast<uint8_t *>(key)[0] = 0;
  bt::Cursor cur;
  int32_t rc = bt::Conclude(icb, cur, bt::StepNext(icb, &cur));
  if (rc == MLX_OK) bt::CopyCurrentKey(icb, key, rec_no);
  return rc;
}

int32_t NextKey(IndexControlBlock *icb, void *key, uint32_t *rec_no, bool use_reposition) {
  return bt::Step(icb, key, rec_no, use_reposition, true);
}

int32_t PrevKey(IndexControlBlock *icb, void *key, uint32_t *rec_no, bool use_reposition) {
  return bt::Step(icb, key, rec_no, use_reposition, false);
}

int32_t GetCurrentKey(const IndexControlBlock *icb, void *key, uint32_t *rec_no) {
  bt::CopyCurrentKey(icb, key, rec_no);
  return MLX_OK;
}

}  // namespace marlix
