// Phase 3 of the rebuild: the levels above the leaves, bottom-up.
//
// A level is a range of consecutive node numbers.  While it has more than
// one node, the level above gets the numbers after the level's last node:
// the last entry of every node of the level, in order, moves up into the
// open parent node.  The child to the left of a moved entry is the node it
// came from, or, when that node has just lost its only entry, that node's
// own first child, so emptied nodes drop out of the tree (they stay in the
// file, unreferenced).  A full parent is closed with the right child of its
// last entry pointing at the next parent; that entry moves up at the next
// level, which takes the placeholder away again.  The level's last parent is
// closed with no child right of its last entry.
//
// Work area: the open parent node, then a chunk buffer of up to 16 KB through
// which the level's nodes are read and written back.
#include <algorithm>
#include <cstring>

#include "engine/index/index_format.h"
#include "engine/txn/reindex.h"

namespace marlix::rebuild {

namespace {

class LevelBuilder {
 public:
  explicit LevelBuilder(Rebuild &rb) : rb_(rb) {}

  int32_t Run();

 private:
  int32_t BuildLevel(uint32_t first, uint32_t last, uint32_t *parent_last);
  int32_t Append(const uint8_t *entry, uint32_t left_child);
  NodeView Parent() const { return NodeView{parent_, rb_.key_length}; }

  Rebuild &rb_;
  uint8_t *parent_ = nullptr;
  uint8_t *chunk_ = nullptr;
  uint32_t chunk_nodes_ = 0;
  uint32_t parent_node_ = 0;
  uint32_t parent_entries_ = 0;
  uint32_t expected_leaves_ = 1;
};

// Appends the moved entry (key and record number) to the open parent,
// closing and writing the parent first when it is full.
int32_t LevelBuilder::Append(const uint8_t *entry, uint32_t left_child) {
  NodeView parent = Parent();
  if (parent_entries_ == rb_.fill) {
    parent.SetCount(parent_entries_);
    parent.SetRightChild(parent_entries_ - 1, parent_node_ + 1);
    int32_t rc = rb_.files->WriteNodes(parent_node_, parent_, 1);
    if (rc != MLX_OK) return rc;
    ++parent_node_;
    parent_entries_ = 0;
    std::memset(parent_, 0, rb_.node_size);
  }
  parent.SetLeftChild(parent_entries_, left_child);
  std::memcpy(parent.Entry(parent_entries_), entry, parent.KeyRecNoSize());
  parent.SetRightChild(parent_entries_, 0);
  ++parent_entries_;
  return MLX_OK;
}

int32_t LevelBuilder::BuildLevel(uint32_t first, uint32_t last, uint32_t *parent_last) {
  const uint32_t node_size = rb_.node_size;
  const uint32_t key_length = rb_.key_length;
  parent_node_ = last + 1;
  parent_entries_ = 0;
  std::memset(parent_, 0, node_size);
  for (uint32_t chunk_first = first; chunk_first <= last;) {
    const uint32_t count = std::min(chunk_nodes_, last - chunk_first + 1);
    int32_t rc = rb_.files->ReadNodes(chunk_first, chunk_, count);
    if (rc != MLX_OK) return rc;
    for (uint32_t k = 0; k < count; ++k) {
      const uint32_t node_no = chunk_first + k;
      const uint32_t quotient =
          std::clamp<uint32_t>(static_cast<uint32_t>(uint64_t{9} * node_no / expected_leaves_), 1, 9);
      rb_.progress->Report(90 + quotient);
      uint8_t *node = chunk_ + static_cast<size_t>(k) * node_size;
      NodeView view{node, key_length};
      uint32_t entries = view.Count();
      // A node read back must hold what this rebuild wrote; a count beyond
      // the node is treated as no entry rather than read past the node.
      if (entries == 0 || entries > rb_.max_keys) continue;
      --entries;
      uint8_t *entry = view.Entry(entries);
      uint8_t moved[ix::kMaxKeyLength + ix::kEntryRecNoSize];
      std::memcpy(moved, entry, view.KeyRecNoSize());
      std::memset(entry, 0, node_size - static_cast<size_t>(entry - node));
      view.SetCount(entries);
      const uint32_t left_child = entries == 0 ? view.LeftChild(0) : node_no;
      rc = Append(moved, left_child);
      if (rc != MLX_OK) return rc;
    }
    rc = rb_.files->WriteNodes(chunk_first, chunk_, count);
    if (rc != MLX_OK) return rc;
    chunk_first += count;
  }
  // The last parent: no child right of its last entry.
  NodeView parent = Parent();
  parent.SetCount(parent_entries_);
  if (parent_entries_ > 0) {
    uint8_t *tail = parent.RightChildField(parent_entries_ - 1);
    std::memset(tail, 0, node_size - static_cast<size_t>(tail - parent_));
  }
  int32_t rc = rb_.files->WriteNodes(parent_node_, parent_, 1);
  if (rc != MLX_OK) return rc;
  *parent_last = parent_node_;
  return MLX_OK;
}

int32_t LevelBuilder::Run() {
  rb_.root = 0;
  if (rb_.leaves == 0) return MLX_OK;
  parent_ = rb_.work;
  chunk_ = rb_.work + rb_.node_size;
  chunk_nodes_ = std::max(1u, std::min(kLevelChunkSize, rb_.work_size - rb_.node_size) / rb_.node_size);
  expected_leaves_ = std::max(1u, rb_.keys / rb_.fill);
  rb_.progress->Set(90);
  uint32_t first = 1;
  uint32_t last = rb_.leaves;
  while (last > first) {
    uint32_t parent_last = 0;
    int32_t rc = BuildLevel(first, last, &parent_last);
    if (rc != MLX_OK) return rc;
    first = last + 1;
    last = parent_last;
  }
  rb_.root = first;
  return MLX_OK;
}

}  // namespace

int32_t BuildUpperLevels(Rebuild &rb) {
  LevelBuilder builder(rb);
  return builder.Run();
}

}  // namespace marlix::rebuild
