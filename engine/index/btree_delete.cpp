// Deleting keys: DeleteKey with the successor replacement of a key that has
// two subtrees, the removal of an entry, the unlinking of emptied nodes and
// the merge of an underfull node with a sibling.
//
// Rules kept by every deletion:
//   - an entry is removed only where at most one of its two children is
//     non-zero; that child takes the entry's place in front of the next one;
//   - a node left with no entry is unlinked from its parent (or stops being
//     the root) and freed; nothing is rebalanced after that;
//   - a node left with fewer than maxKeys / 2 entries that is not the root is
//     merged with its left sibling when both fit in one node with their
//     separator, else with its right sibling, else left as it is; the merge
//     may leave the parent empty or underfull in turn;
//   - with the no-merge option nothing is merged.
//
// Write order.  A node is freed only after no node of the tree refers to it
// any more: the parent (or the root number) is changed first, and a merged
// sibling is freed after the merged node and the parent are written.  A
// failure in between leaves at most a node that is neither in the tree nor
// on the free chain, or a key visible twice; it never puts a node on the
// free chain that the tree still reaches, and never loses a key.
#include <cstring>

#include "engine/index/btree.h"
#include "engine/index/btree_internal.h"
#include "engine/util/assert.h"
#include "marlix.h"

namespace marlix {
namespace {

// Removes entry `i` from the node image `v`: the non-zero child of the entry
// (the one on its left when both are zero or it has one) goes in front of
// the entries that follow.
void RemoveEntry(NodeView v, uint32_t i) {
  const uint32_t count = v.Count();
  const uint32_t left = v.LeftChild(i);
  const uint32_t survivor = left != 0 ? left : v.RightChild(i);
  v.SetLeftChild(i, survivor);
  std::memmove(v.Entry(i), v.Entry(i + 1), (count - i - 1) * v.Stride());
  v.SetCount(count - 1);
}

// Frees node `node` (its content is not needed: a freed node holds only the
// chain link).
int32_t FreeNodeNumber(IndexControlBlock *icb, uint32_t node) {
  icb->node_tag = node;
  int32_t rc = FreeCurrentNode(icb);
  if (rc != MLX_OK) return rc;
  ++icb->freed_node_count;
  return MLX_OK;
}

// Removes the entry under `cur` and restores the tree rules upwards.  The
// node of the entry must be readable; `keys` is not changed here.
int32_t RemoveAndRebalance(IndexControlBlock *icb, bt::Cursor cur, bool no_merge) {
  uint32_t node = cur.pos.node;
  int32_t rc = bt::ReadTreeNode(icb, node);
  if (rc != MLX_OK) return rc;
  RemoveEntry(NodeBufferView(icb), static_cast<uint32_t>(cur.pos.index));

  const uint32_t key_length = KeyLength(icb);
  const uint32_t max_keys = MaxKeys(icb);
  const uint32_t node_size = NodeSize(icb);
  uint32_t merged_away = 0;  // right node of a merge, freed once unreferenced
  uint8_t mine[ix::kMaxNodeSize];
  uint8_t parent[ix::kMaxNodeSize];

  for (;;) {
    // The node of this level is in the buffer, changed but not written.
    NodeView v = NodeBufferView(icb);
    const uint32_t count = v.Count();
    if (count == 0) {
      const uint32_t kept = v.LeftChild(0);
      if (KeyCount(icb) == 1 || cur.depth == 0) {
        SetRootNode(icb, kept);
      } else {
        const IndexPosition up = cur.path[--cur.depth];
        rc = bt::ReadTreeNode(icb, up.node);
        if (rc != MLX_OK) return rc;
        NodeView p = NodeBufferView(icb);
        if (up.index < 0 || static_cast<uint32_t>(up.index) > p.Count()) return MLX_BAD_NODE_POSITION;
        p.SetLeftChild(static_cast<uint32_t>(up.index), kept);
        rc = WriteNode(icb, up.node);
        if (rc != MLX_OK) return rc;
      }
      if (merged_away != 0) {
        rc = FreeNodeNumber(icb, merged_away);
        if (rc != MLX_OK) return rc;
      }
      return FreeNodeNumber(icb, node);
    }

    rc = WriteNode(icb, node);
    if (rc != MLX_OK) return rc;
    // Keep the node: freeing a node below goes through the node buffer.
    std::memcpy(mine, icb->node, node_size);
    if (merged_away != 0) {
      rc = FreeNodeNumber(icb, merged_away);
      if (rc != MLX_OK) return rc;
      merged_away = 0;
    }
    if (no_merge || count >= max_keys / 2 || cur.depth == 0) return MLX_OK;

    // Underfull: look for a sibling to merge with, left first.
    MARLIX_ASSERT(cur.depth > 0 && cur.depth <= ix::kMaxDepth);
    const IndexPosition up = cur.path[--cur.depth];
    rc = bt::ReadTreeNode(icb, up.node);
    if (rc != MLX_OK) return rc;
    std::memcpy(parent, icb->node, node_size);
    NodeView p{parent, key_length};
    if (up.index < 0 || static_cast<uint32_t>(up.index) > p.Count()) return MLX_BAD_NODE_POSITION;
    const uint32_t i = static_cast<uint32_t>(up.index);

    uint32_t separator = 0;
    uint32_t left_node = 0;
    uint32_t right_node = 0;
    bool sibling_is_left = false;
    bool mergeable = false;
    if (i > 0 && p.LeftChild(i - 1) != 0) {
      rc = bt::ReadTreeNode(icb, p.LeftChild(i - 1));
      if (rc != MLX_OK) return rc;
      if (NodeBufferView(icb).Count() + count + 1 <= max_keys) {
        separator = i - 1;
        left_node = p.LeftChild(i - 1);
        right_node = node;
        sibling_is_left = true;
        mergeable = true;
      }
    }
    if (!mergeable && i < p.Count() && p.RightChild(i) != 0) {
      rc = bt::ReadTreeNode(icb, p.RightChild(i));
      if (rc != MLX_OK) return rc;
      if (NodeBufferView(icb).Count() + count + 1 <= max_keys) {
        separator = i;
        left_node = node;
        right_node = p.RightChild(i);
        mergeable = true;
      }
    }
    if (!mergeable) return MLX_OK;

    // The sibling is in the buffer; the underfull node is in `mine`.
    NodeView lv = sibling_is_left ? NodeBufferView(icb) : NodeView{mine, key_length};
    NodeView rv = sibling_is_left ? NodeView{mine, key_length} : NodeBufferView(icb);
    NodeView out{icb->work, key_length};
    const uint32_t lc = lv.Count();
    const uint32_t rcount = rv.Count();
    std::memcpy(icb->work, lv.base, lv.EndOffset(lc));
    std::memcpy(out.Entry(lc), p.Entry(separator), out.KeyRecNoSize());
    out.SetRightChild(lc, rv.LeftChild(0));
    std::memcpy(out.Entry(lc + 1), rv.Entry(0), rcount * rv.Stride());
    out.SetCount(lc + rcount + 1);
    rc = WriteNodeImage(icb, left_node, icb->work);
    if (rc != MLX_OK) return rc;
    merged_away = right_node;

    // The separator leaves the parent; the merged node stays in front of
    // the entry that followed it.  The parent is then this loop's node.
    RemoveEntry(p, separator);
    InvalidateNodeBuffer(icb);
    std::memcpy(icb->node, parent, node_size);
    node = up.node;
  }
}

}  // namespace

int32_t DeleteKey(IndexControlBlock *icb, const void *key, uint32_t flags) {
  MarkHeaderDirty(icb);
  int32_t rc = WritePendingNodes(icb);
  if (rc != MLX_OK) return rc;
  if (KeyCount(icb) == 0) return MLX_INDEX_EMPTY;
  const bool no_merge = ((flags | LoadFlags(icb)) & kIndexNoMerge) != 0;
  KeyCompare cmp{};
  rc = ResolveCompare(icb, &cmp);
  if (rc != MLX_OK) {
    InvalidateNodeBuffer(icb);
    return rc;
  }

  // The entry: at the current position when its node holds the key (the
  // path that led there still serves), else by a search from the root.
  bt::Cursor cur;
  bool found = false;
  bt::LoadCursor(icb, &cur);
  if (cur.pos.node != 0) {
    rc = bt::ReadTreeNode(icb, cur.pos.node);
    if (rc == MLX_OK) {
      const uint32_t i = bt::FindInNode(icb, cmp, key, &found);
      if (found) cur.pos = IndexPosition{cur.pos.node, static_cast<int32_t>(i), 0};
    } else if (rc != MLX_BAD_NODE_POSITION) {
      return bt::Conclude(icb, cur, rc);
    }
  }
  if (!found) {
    rc = bt::Search(icb, cmp, key, &cur);
    if (rc == MLX_KEY_NOT_FOUND || rc == MLX_TREE_TOO_DEEP) {
      bt::SaveCursor(icb, cur);
      return MLX_KEY_NOT_FOUND;
    }
    if (rc != MLX_OK) return bt::Conclude(icb, cur, rc);
  }

  auto fail = [icb](int32_t code) {
    ClearPosition(icb);
    InvalidateNodeBuffer(icb);
    return code;
  };

  // Two subtrees: the successor (the smallest key of the right subtree)
  // takes the entry's place and is removed from its own node instead.
  NodeView v = NodeBufferView(icb);
  const uint32_t i = static_cast<uint32_t>(cur.pos.index);
  if (v.LeftChild(i) != 0 && v.RightChild(i) != 0) {
    const uint32_t node = cur.pos.node;
    bt::Cursor next = cur;
    rc = bt::StepNext(icb, &next);
    if (rc != MLX_OK) {
      InvalidateNodeBuffer(icb);
      return rc == MLX_END_OF_INDEX ? MLX_BAD_NODE_POSITION : rc;
    }
    uint8_t successor[ix::kMaxKeyLength + ix::kEntryRecNoSize];
    std::memcpy(successor, NodeBufferView(icb).Key(static_cast<uint32_t>(next.pos.index)),
                NodeBufferView(icb).KeyRecNoSize());
    rc = bt::ReadTreeNode(icb, node);
    if (rc != MLX_OK) return fail(rc);
    std::memcpy(NodeBufferView(icb).Key(i), successor, NodeBufferView(icb).KeyRecNoSize());
    rc = WriteNode(icb, node);
    if (rc != MLX_OK) return fail(rc);
    cur = next;
  }

  rc = RemoveAndRebalance(icb, cur, no_merge);
  if (rc != MLX_OK) return fail(rc);
  SetKeyCount(icb, KeyCount(icb) - 1);
  ++icb->deletion_count;
  if ((flags & kDeleteNoReposition) != 0 && cmp.routine == nullptr) {
    ClearPosition(icb);
    return MLX_OK;
  }

  // The position goes between the deleted key's neighbours; the entry now
  // at that place of the node is the current key.
  rc = KeyCount(icb) == 0 ? MLX_INDEX_EMPTY : bt::Search(icb, cmp, key, &cur);
  if (rc == MLX_KEY_NOT_FOUND) {
    bt::SaveCursor(icb, cur);
    NodeView at = NodeBufferView(icb);
    if (static_cast<uint32_t>(cur.pos.index) < at.Count()) {
      bt::TakeCurrentKey(icb, cur);
    } else {
      ClearCurrentKey(icb);
    }
  } else if (rc == MLX_OK) {
    bt::Conclude(icb, cur, rc);
  } else {
    ClearPosition(icb);
    ClearCurrentKey(icb);
    if (rc != MLX_INDEX_EMPTY) InvalidateNodeBuffer(icb);
  }
  return MLX_OK;
}

}  // namespace marlix
