// Storing keys: StoreKey with the split of a full node at its middle and the
// promotion of the middle entry up to a new root.
//
// Write order.  A split changes the split node, a new right node and the
// parent (or a new root).  They reach the disk so that no key is ever out of
// the tree, whatever write fails:
//   1. every new node is allocated before the node it relieves is written,
//      so running out of file offsets (8316) changes no node;
//   2. the new right nodes are written, bottom up, while no node of the tree
//      refers to them yet;
//   3. the highest changed node (the parent that takes the promoted entry
//      without splitting, or the new root) is written: the point of no
//      return, from here `keys` counts the new key;
//   4. the split nodes are cut back to their left halves, top down.  Until a
//      node is cut its upper half is also reachable through the right node
//      (a key visible twice, never lost), and the new key, when it went into
//      a left half, is not reachable yet.
// Each split node's left half is built when the node is read on the way up,
// before the first write, and kept in the control block's node images, so
// step 4 only writes: nothing after the point of no return reads a node.
//
// Pending writes.  The node images a failed StoreKey could not write stay in
// the control block as the index's pending writes (pending_count,
// pending_node, node images), written from the last one down:
//   - after the point of no return, the left halves step 4 did not write
//     (split nodes 0 .. pending_count - 1, still full on disk);
//   - when the write of a parent in step 3 failed, the parent's old image:
//     the write may have reached the disk all the same (a short write), and
//     the old image takes the tree back to where it was (the right nodes
//     written in step 2 are then unreferenced, as after any failure before
//     step 3; a new root that is not the root number is unreferenced too).
// Invariant: with the pending writes written the tree is sound and holds
// exactly the keys `keys` counts.  Pending writes exist only between such a
// failure and the next successful write of them, and only while the header
// is dirty: StoreKey, StoreDuplicate and DeleteKey write them before they
// change anything (failing with the write's code, having changed nothing
// else, when they cannot), so does every header write before it writes the
// header (a header on disk never counts keys its tree does not hold) and the
// undo of Insert and Update before it looks a key up (WritePendingNodes); a
// header read from the file, a zap or a completed rebuild drops them.  Reads
// in between see the tree as it is on disk.
#include <cstring>

#include "engine/index/btree.h"
#include "engine/index/btree_internal.h"
#include "engine/util/assert.h"
#include "marlix.h"

namespace marlix {
namespace {

// One entry as it travels up: key, record number and right child in node
// layout, plus the child that goes in front of it.
struct PendingEntry {
  uint8_t bytes[ix::kMaxKeyLength + ix::kEntryOverhead];
  uint32_t left_child;
};

// Builds into `image` (room for maxKeys + 1 entries) the node `source` with
// `entry` inserted at `index`.
void InsertInto(const NodeView &source, uint8_t *image, uint32_t index, const PendingEntry &entry) {
  NodeView out{image, source.key_length};
  const uint32_t count = source.Count();
  const uint32_t stride = source.Stride();
  std::memcpy(image, source.base, source.EndOffset(index));
  std::memcpy(out.Entry(index), entry.bytes, stride);
  std::memcpy(out.Entry(index + 1), source.Entry(index), (count - index) * stride);
  out.SetLeftChild(index, entry.left_child);
  out.SetCount(count + 1);
}

// Inserts the entry into the node of the buffer in place (it has room).
void InsertInPlace(NodeView v, uint32_t index, const PendingEntry &entry) {
  const uint32_t count = v.Count();
  const uint32_t stride = v.Stride();
  std::memmove(v.Entry(index + 1), v.Entry(index), (count - index) * stride);
  std::memcpy(v.Entry(index), entry.bytes, stride);
  v.SetLeftChild(index, entry.left_child);
  v.SetCount(count + 1);
}

// Writes the pending writes, the last one first; each one written leaves the
// list.  Returns 0 or the first failing write's code (those not written stay
// pending).
int32_t WriteImages(IndexControlBlock *icb) {
  const uint32_t key_length = KeyLength(icb);
  while (icb->pending_count > 0) {
    const uint32_t k = icb->pending_count - 1;
    NodeView image{PendingImage(icb, k), key_length};
    std::memcpy(icb->work, image.base, image.EndOffset(image.Count()));
    int32_t rc = WriteNodeImage(icb, icb->pending_node[k], icb->work);
    if (rc != MLX_OK) return rc;
    icb->pending_count = k;
  }
  return MLX_OK;
}

// The write of `node`, the parent that took `index` in the node buffer in
// step 3, failed: its old image (the buffer without that entry) becomes the
// one pending write.
void KeepOldImage(IndexControlBlock *icb, uint32_t node, uint32_t index) {
  const uint32_t node_size = NodeSize(icb);
  MARLIX_ASSERT(node_size <= kMaxSplits * LeftHalfSize(node_size));
  NodeView old{PendingImage(icb, 0), KeyLength(icb)};
  std::memcpy(old.base, icb->node, node_size);
  const uint32_t count = old.Count();
  MARLIX_ASSERT(index < count);
  // The entry's left child is the split node, which the place held before.
  std::memmove(old.Entry(index), old.Entry(index + 1), (count - index - 1) * old.Stride());
  old.SetCount(count - 1);
  icb->pending_node[0] = node;
  icb->pending_count = 1;
}

// Stores the first key of an empty index in a node of its own.
int32_t StoreFirstKey(IndexControlBlock *icb, const void *key, uint32_t rec_no) {
  uint32_t node = 0;
  int32_t rc = AllocateNode(icb, &node);
  if (rc != MLX_OK) return rc;
  NodeView v = NodeBufferView(icb);
  v.SetCount(1);
  std::memcpy(v.Key(0), key, v.key_length);
  v.SetRecNo(0, rec_no);
  rc = WriteNode(icb, node);
  if (rc != MLX_OK) return rc;
  SetRootNode(icb, node);
  SetKeyCount(icb, 1);
  ++icb->insertion_count;
  bt::Cursor cur;
  cur.pos = IndexPosition{node, 0, 0};
  bt::SaveCursor(icb, cur);
  bt::TakeCurrentKey(icb, cur);
  return MLX_OK;
}

}  // namespace

namespace {
int32_t StoreInGap(IndexControlBlock *icb, const KeyCompare &cmp, const void *key, uint32_t rec_no, bt::Cursor cur);
}  // namespace

int32_t WritePendingNodes(IndexControlBlock *icb) {
  if (icb->pending_count == 0) return MLX_OK;
  int32_t rc = WriteImages(icb);
  if (rc != MLX_OK) return rc;
  // A position taken in the tree before may name an entry that moved.
  ClearPosition(icb);
  return MLX_OK;
}

int32_t StoreKey(IndexControlBlock *icb, const void *key, uint32_t rec_no) {
  MarkHeaderDirty(icb);
  int32_t rc = WritePendingNodes(icb);
  if (rc != MLX_OK) return rc;
  const bool linked = icb->xb_link != -1;
  if (KeyCount(icb) == 0) {
    // Checked before a node is taken, so that a refused key leaks none.
    if (rec_no == 0 && linked) return MLX_BAD_RECORD_NUMBER;
    rc = StoreFirstKey(icb, key, rec_no);
    if (rc != MLX_OK) InvalidateNodeBuffer(icb);
    return rc;
  }

  KeyCompare cmp{};
  rc = ResolveCompare(icb, &cmp);
  if (rc != MLX_OK) {
    InvalidateNodeBuffer(icb);
    return rc;
  }
  bt::Cursor cur;
  rc = bt::Search(icb, cmp, key, &cur);
  if (rc == MLX_OK) {
    // The equal entry is the position; the current key stays.
    bt::SaveCursor(icb, cur);
    return MLX_KEY_EXISTS;
  }
  if (rc != MLX_KEY_NOT_FOUND) return bt::Conclude(icb, cur, rc);
  return StoreInGap(icb, cmp, key, rec_no, cur);
}

namespace {

// The part of StoreKey after a search that ended in `cur` without finding
// `key`: the entry goes in there, splitting full nodes up to a new root.
int32_t StoreInGap(IndexControlBlock *icb, const KeyCompare &cmp, const void *key, uint32_t rec_no, bt::Cursor cur) {
  const bool linked = icb->xb_link != -1;
  int32_t rc = MLX_OK;
  if (rec_no == 0 && linked) {
    // Refused after the search: the position stays where the key would go.
    bt::Conclude(icb, cur, MLX_KEY_NOT_FOUND);
    return MLX_BAD_RECORD_NUMBER;
  }

  const uint32_t key_length = KeyLength(icb);
  const uint32_t max_keys = MaxKeys(icb);
  PendingEntry entry{};
  std::memcpy(entry.bytes, key, key_length);
  Put32Le(entry.bytes + key_length, rec_no);
  uint32_t splits = 0;
  uint32_t node = cur.pos.node;
  uint32_t index = static_cast<uint32_t>(cur.pos.index);
  uint32_t depth = cur.depth;

  // The tree changes from the first write on: a failure leaves no position.
  auto fail = [icb](int32_t code) {
    ClearPosition(icb);
    InvalidateNodeBuffer(icb);
    return code;
  };

  for (;;) {
    rc = bt::ReadTreeNode(icb, node);
    if (rc != MLX_OK) return fail(rc);
    NodeView v = NodeBufferView(icb);
    const uint32_t count = v.Count();
    if (index > count) return fail(MLX_BAD_NODE_POSITION);
    if (count < max_keys) {
      InsertInPlace(v, index, entry);
      rc = WriteNode(icb, node);
      if (rc != MLX_OK) {
        if (splits > 0) KeepOldImage(icb, node, index);
        return fail(rc);
      }
      break;
    }
    // Split: entry m of the node with the new entry goes up, the entries
    // after it go to a new right node, the node keeps those before it.
    InsertInto(v, icb->work, index, entry);
    NodeView full{icb->work, key_length};
    const uint32_t total = count + 1;
    const uint32_t m = total / 2;
    MARLIX_ASSERT(m + 1 < total && splits < kMaxSplits);
    // The left half the node is cut back to in step 4, kept from now on.
    MARLIX_ASSERT(full.EndOffset(m) <= LeftHalfSize(NodeSize(icb)));
    NodeView half{PendingImage(icb, splits), key_length};
    std::memcpy(half.base, icb->work, full.EndOffset(m));
    half.SetCount(m);
    icb->pending_node[splits++] = node;

    uint32_t right = 0;
    rc = AllocateNode(icb, &right);
    if (rc != MLX_OK) return fail(rc);
    NodeView r = NodeBufferView(icb);
    r.SetCount(total - m - 1);
    r.SetLeftChild(0, full.RightChild(m));
    std::memcpy(r.Entry(0), full.Entry(m + 1), (total - m - 1) * full.Stride());
    rc = WriteNode(icb, right);
    if (rc != MLX_OK) return fail(rc);
    ++icb->split_count;

    std::memcpy(entry.bytes, full.Entry(m), full.Stride());
    Put32Le(entry.bytes + key_length + ix::kEntryRecNoSize, right);
    entry.left_child = node;

    if (depth == 0) {
      uint32_t root = 0;
      rc = AllocateNode(icb, &root);
      if (rc != MLX_OK) return fail(rc);
      NodeView t = NodeBufferView(icb);
      InsertInPlace(t, 0, entry);
      rc = WriteNode(icb, root);
      if (rc != MLX_OK) return fail(rc);
      SetRootNode(icb, root);
      break;
    }
    --depth;
    node = cur.path[depth].node;
    index = static_cast<uint32_t>(cur.path[depth].index);
  }

  // The key is in the tree.
  SetKeyCount(icb, KeyCount(icb) + 1);
  ++icb->insertion_count;
  if (splits == 0) {
    cur.pos.between = 0;
    bt::SaveCursor(icb, cur);
    bt::TakeCurrentKey(icb, cur);
    return MLX_OK;
  }
  // Step 4.
  icb->pending_count = splits;
  rc = WriteImages(icb);
  if (rc != MLX_OK) return fail(rc);
  // The key moved during the splits: find its place again.
  rc = bt::Search(icb, cmp, key, &cur);
  if (rc == MLX_OK) {
    bt::Conclude(icb, cur, rc);
    return MLX_OK;
  }
  // Stored, but not found again (a read failed): no position, and the
  // stored key is the current key all the same.
  ClearPosition(icb);
  InvalidateNodeBuffer(icb);
  std::memcpy(icb->current_key, key, key_length);
  icb->current_rec_no = rec_no;
  return MLX_OK;
}

}  // namespace

int32_t StoreDuplicate(IndexControlBlock *icb, void *key, uint32_t rec_no, bool *store_tried) {
  *store_tried = false;
  const uint32_t key_length = KeyLength(icb);
  if (key_length <= 2) return MLX_BAD_KEY_LENGTH;
  int32_t rc = WritePendingNodes(icb);
  if (rc != MLX_OK) return rc;
  uint8_t *enumerator = static_cast<uint8_t *>(key) + key_length - 2;
  enumerator[0] = enumerator[1] = 0xFF;
  // EqualKey of the highest enumerator, keeping the place of the gap.
  KeyCompare cmp{};
  bt::Cursor gap;
  rc = KeyCount(icb) == 0 ? MLX_INDEX_EMPTY : ResolveCompare(icb, &cmp);
  if (rc == MLX_OK) rc = bt::Search(icb, cmp, key, &gap);
  rc = bt::Conclude(icb, gap, rc);
  if (rc == MLX_OK) return MLX_ENUMERATOR_EXHAUSTED;
  if (rc != MLX_KEY_NOT_FOUND) return rc;
  // The entry before the gap is the value's highest enumerator.
  uint32_t found = 0;
  rc = PrevKey(icb, key, &found, /*use_reposition=*/false);
  if (rc != MLX_OK) return rc;
  const uint32_t highest = static_cast<uint32_t>(enumerator[0]) << 8 | enumerator[1];
  if (highest == 0xFFFF) return MLX_ENUMERATOR_EXHAUSTED;
  enumerator[0] = static_cast<uint8_t>((highest + 1) >> 8);
  enumerator[1] = static_cast<uint8_t>(highest + 1);
  // Nothing lies between the highest entry and the gap, so the next
  // enumerator's search would end in the same gap: under the built-in order
  // the entry goes there at once.  An installed routine sees StoreKey's own
  // search.
  *store_tried = true;
  if (cmp.routine != nullptr) return StoreKey(icb, key, rec_no);
  MarkHeaderDirty(icb);
  return StoreInGap(icb, cmp, key, rec_no, gap);
}

}  // namespace marlix
