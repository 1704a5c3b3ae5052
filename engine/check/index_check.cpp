// The index tree checker.  A depth-first walk from the root with an explicit
// stack (at most 16 levels), each level remembering its node, the next child
// to visit and the keys that bound its subtree; then a walk of the free
// chain.  A bitmap of `nextNode` bits marks every node met, which catches
// cycles, shared subtrees and free nodes still in the tree.
#include "engine/check/index_check.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/index/btree.h"
#include "engine/index/btree_internal.h"
#include "engine/index/collation.h"
#include "engine/index/index_control_block.h"
#include "engine/index/key_builder.h"
#include "engine/index/node_io.h"
#include "engine/platform/services.h"
#include "marlix.h"

namespace marlix {
namespace {

struct Level {
  uint32_t node;
  uint32_t next_child;  // 0..count: the child to the left of that entry is next
  bool has_low;
  bool has_high;
  uint8_t low[ix::kMaxKeyLength];   // every key of the subtree is above this
  uint8_t high[ix::kMaxKeyLength];  // ... and below this
};

class Checker {
 public:
  Checker(IndexControlBlock *icb, TreeCheckReport *report, uint8_t *seen, TreeEntryVisitor visit, void *context)
      : icb_(icb), report_(report), seen_(seen), key_length_(KeyLength(icb)), visit_(visit), context_(context) {}

  int32_t Run() {
    if (KeyCount(icb_) != 0 || RootNode(icb_) != 0) {
      int32_t rc = ResolveCompare(icb_, &cmp_);
      if (rc != MLX_OK) return Fault(rc, 0, "keys cannot be compared (sort type without a routine)");
    }
    int32_t rc = WalkTree();
    if (rc != MLX_OK) return rc;
    if (report_->entries != KeyCount(icb_)) {
      return Fault(MLX_BAD_NODE_POSITION, 0, "the header counts %u keys, the tree holds %u", KeyCount(icb_),
                   report_->entries);
    }
    return WalkFreeChain();
  }

 private:
  // Marks `node` as met; fails when it is 0, beyond the file or met before.
  int32_t Visit(uint32_t node, const char *what) {
    if (node == 0 || node >= NextNode(icb_)) {
      return Fault(MLX_BAD_NODE_POSITION, node, "%s %u is not a node below nextNode %u", what, node, NextNode(icb_));
    }
    uint8_t &byte = seen_[node / 8];
    const uint8_t bit = static_cast<uint8_t>(1u << (node % 8));
    if (byte & bit) return Fault(MLX_BAD_NODE_POSITION, node, "%s %u is reached twice", what, node);
    byte |= bit;
    return MLX_OK;
  }

  // Checks the node in the buffer as a node of the tree bounded by `level`.
  int32_t CheckNode(const Level &level) {
    NodeView v = NodeBufferView(icb_);
    const uint32_t count = v.Count();
    const uint32_t node = level.node;
    if (count == 0) return Fault(MLX_BAD_NODE_POSITION, node, "node %u of the tree holds no entry", node);
    const uint32_t end = v.EndOffset(count);
    for (uint32_t b = end; b < NodeSize(icb_); ++b) {
      if (icb_->node[b] != 0) return Fault(MLX_BAD_NODE_POSITION, node, "node %u has bytes after its entries", node);
    }
    for (uint32_t i = 0; i + 1 < count; ++i) {
      if (cmp_(v.Key(i), v.Key(i + 1)) >= 0) {
        return Fault(MLX_BAD_NODE_POSITION, node, "node %u: entry %u does not sort below entry %u", node, i, i + 1);
      }
    }
    if (level.has_low && cmp_(v.Key(0), level.low) <= 0) {
      return Fault(MLX_BAD_NODE_POSITION, node, "node %u: its first key does not sort above its parent's", node);
    }
    if (level.has_high && cmp_(v.Key(count - 1), level.high) >= 0) {
      return Fault(MLX_BAD_NODE_POSITION, node, "node %u: its last key does not sort below its parent's", node);
    }
    return MLX_OK;
  }

  int32_t ReadChecked(uint32_t node) {
    int32_t rc = ReadNode(icb_, node);
    if (rc == MLX_BAD_NODE_POSITION) {
      return Fault(rc, node, "node %u holds more than maxKeys %u entries", node, MaxKeys(icb_));
    }
    if (rc != MLX_OK) return Fault(rc, node, "node %u cannot be read", node);
    return MLX_OK;
  }

  int32_t WalkTree() {
    const uint32_t root = RootNode(icb_);
    if (root == 0) return MLX_OK;
    Level stack[ix::kMaxDepth + 1];
    uint32_t depth = 0;
    int32_t rc = Enter(stack, &depth, root, nullptr, nullptr);
    if (rc != MLX_OK) return rc;
    while (depth > 0) {
      Level &top = stack[depth - 1];
      rc = ReadChecked(top.node);
      if (rc != MLX_OK) return rc;
      NodeView v = NodeBufferView(icb_);
      const uint32_t count = v.Count();
      if (top.next_child > count) {
        --depth;
        continue;
      }
      const uint32_t i = top.next_child++;
      const uint32_t child = v.LeftChild(i);
      if (child == 0) continue;
      // Bounds of the child left of entry i: entry i - 1 (or the parent's
      // low bound) and entry i (or the parent's high bound).
      uint8_t low[ix::kMaxKeyLength];
      uint8_t high[ix::kMaxKeyLength];
      const uint8_t *low_ptr = nullptr;
      const uint8_t *high_ptr = nullptr;
      if (i > 0) {
        std::memcpy(low, v.Key(i - 1), key_length_);
        low_ptr = low;
      } else if (top.has_low) {
        low_ptr = top.low;
      }
      if (i < count) {
        std::memcpy(high, v.Key(i), key_length_);
        high_ptr = high;
      } else if (top.has_high) {
        high_ptr = top.high;
      }
      if (depth > ix::kMaxDepth) {
        return Fault(MLX_TREE_TOO_DEEP, child, "node %u lies deeper than 16 levels", child);
      }
      rc = Enter(stack, &depth, child, low_ptr, high_ptr);
      if (rc != MLX_OK) return rc;
    }
    return MLX_OK;
  }

  int32_t Enter(Level *stack, uint32_t *depth, uint32_t node, const uint8_t *low, const uint8_t *high) {
    int32_t rc = Visit(node, "node");
    if (rc != MLX_OK) return rc;
    Level &level = stack[*depth];
    level.node = node;
    level.next_child = 0;
    level.has_low = low != nullptr;
    level.has_high = high != nullptr;
    if (low) std::memmove(level.low, low, key_length_);
    if (high) std::memmove(level.high, high, key_length_);
    rc = ReadChecked(node);
    if (rc != MLX_OK) return rc;
    rc = CheckNode(level);
    if (rc != MLX_OK) return rc;
    ++*depth;
    ++report_->reachable_nodes;
    NodeView v = NodeBufferView(icb_);
    report_->entries += v.Count();
    if (visit_ != nullptr) {
      for (uint32_t i = 0; i < v.Count(); ++i) visit_(context_, v.Key(i), v.RecNo(i));
    }
    if (*depth > report_->depth) report_->depth = *depth;
    return MLX_OK;
  }

  // Free nodes are read straight from the file: their first byte is part of
  // the chain link, not an entry count.
  int32_t WalkFreeChain() {
    const uint32_t node_size = NodeSize(icb_);
    uint8_t image[ix::kMaxNodeSize];
    for (uint32_t node = FreeNodeHead(icb_); node != 0;) {
      int32_t rc = Visit(node, "free node");
      if (rc != MLX_OK) return rc;
      uint32_t offset = 0;
      rc = NodeOffset(icb_, node, &offset);
      if (rc == MLX_OK) rc = svc::ReadAt(icb_->handle, offset, image, node_size);
      if (rc != MLX_OK) return Fault(rc, node, "free node %u cannot be read", node);
      for (uint32_t b = 4; b < node_size; ++b) {
        if (image[b] != 0) return Fault(MLX_BAD_NODE_POSITION, node, "free node %u is not cleared", node);
      }
      ++report_->free_nodes;
      node = Get32Le(image);
    }
    return MLX_OK;
  }

  // The format is checked like printf's at every call (clang and GCC).
  __attribute__((format(printf, 4, 5))) int32_t Fault(int32_t rc, uint32_t node, const char *format, ...) {
    report_->bad_node = node;
    va_list args;
    va_start(args, format);
    std::vsnprintf(report_->message, sizeof report_->message, format, args);
    va_end(args);
    return rc;
  }

  IndexControlBlock *icb_;
  TreeCheckReport *report_;
  uint8_t *seen_;
  uint32_t key_length_;
  TreeEntryVisitor visit_;
  void *context_;
  KeyCompare cmp_{};
};

}  // namespace

int32_t CheckIndexTree(IndexControlBlock *icb, TreeCheckReport *report) {
  return CheckIndexTree(icb, report, nullptr, nullptr);
}

int32_t CheckIndexTree(IndexControlBlock *icb, TreeCheckReport *report, TreeEntryVisitor visit, void *context) {
  TreeCheckReport local;
  TreeCheckReport *out = report != nullptr ? report : &local;
  *out = TreeCheckReport{};
  const uint32_t bytes = NextNode(icb) / 8 + 1;
  void *seen = nullptr;
  int32_t rc = svc::AllocateMemory(bytes, &seen);
  if (rc != MLX_OK) return rc;
  rc = Checker(icb, out, static_cast<uint8_t *>(seen), visit, context).Run();
  InvalidateNodeBuffer(icb);
  (void)svc::FreeMemory(seen);
  return rc;
}

namespace check {
namespace {

constexpr uint8_t kOneKey = 1;
constexpr uint8_t kManyKeys = 2;

std::string Code(int32_t rc) { return std::to_string(rc); }

}  // namespace

void IndexChecker::Add(const std::string &text) {
  ++findings_;
  report_->Add("%s: %s", label_.c_str(), text.c_str());
}

void IndexChecker::Take(void *context, const uint8_t *key, uint32_t rec_no) {
  auto *self = static_cast<IndexChecker *>(context);
  if (rec_no == 0 || rec_no > self->records_) {
    if (self->beyond_++ == 0) self->beyond_first_ = rec_no;
    return;
  }
  uint8_t &st = self->state_[rec_no];
  if ((st & 3) == 0) {
    std::memcpy(self->keys_.data() + static_cast<size_t>(rec_no) * self->key_length_, key, self->key_length_);
    st = kOneKey;
  } else {
    st = kManyKeys;
  }
}

bool IndexChecker::Tree(uint32_t records, uint32_t counted, TreeCheckReport *tree) {
  key_length_ = KeyLength(icb_);
  value_length_ = key_length_ - (DuplicatesAllowed(icb_) && key_length_ > 2 ? 2 : 0);
  records_ = records;
  counted_ = counted;
  keys_.assign((static_cast<size_t>(records) + 1) * key_length_, 0);
  state_.assign(static_cast<size_t>(records) + 1, 0);
  built_.assign(ix::kMaxKeyLength, 0);
  // What the engine found at open: a header a crash left stale, or an
  // unfinished rebuild (whose nodes it then refuses to read).
  if (icb_->refusal == MLX_INDEX_INCOMPLETE) {
    Add("the index is an unfinished rebuild (" + Code(MLX_INDEX_INCOMPLETE) + ")");
    keys_.clear();
    state_.clear();
    return false;
  }
  if (icb_->refusal != MLX_OK) {
    Add("the file holds more nodes than its header counts: the engine refuses writes (" + Code(icb_->refusal) + ")");
  }
  TreeCheckReport local;
  TreeCheckReport *out = tree != nullptr ? tree : &local;
  const int32_t rc = CheckIndexTree(icb_, out, &IndexChecker::Take, this);
  if (rc != MLX_OK) {
    Add(std::string("tree: ") + (out->message[0] != 0 ? out->message : "cannot be checked") + " (code " + Code(rc) +
        ")");
    keys_.clear();
    state_.clear();
    return false;
  }
  sound_ = true;
  if (beyond_ > 0) {
    Add(std::to_string(beyond_) + " keys name records the data file does not hold (first: record " +
        std::to_string(beyond_first_) + " of " + std::to_string(records) + ")");
  }
  return true;
}

void IndexChecker::Record(uint32_t rec_no, const uint8_t *record) {
  if (!sound_ || rec_no == 0 || rec_no > records_) return;
  uint8_t &st = state_[rec_no];
  const bool deleted = record[0] == 0x2A;
  int32_t rc = BuildKeyForRecord(icb_, record, built_.data());
  if (rc != MLX_OK && rc != MLX_SKIP_TAG) {
    Add("record " + std::to_string(rec_no) + ": its key cannot be built (code " + Code(rc) + ")");
    return;
  }
  const uint8_t *stored = keys_.data() + static_cast<size_t>(rec_no) * key_length_;
  if ((st & 3) == kManyKeys) {
    Add("record " + std::to_string(rec_no) + " has more than one key");
    return;
  }
  if ((st & 3) == kOneKey) {
    if (std::memcmp(stored, built_.data(), value_length_) != 0) {
      Add("record " + std::to_string(rec_no) + ": its key in the index is not the key of the record");
    }
    return;
  }
  if (deleted) return;
  if (!DuplicatesAllowed(icb_)) {
    // A unique index holds one record of each key value.
    uint32_t holder = 0;
    rc = EqualKey(icb_, built_.data(), &holder);
    InvalidateNodeBuffer(icb_);
    if (rc == MLX_OK && holder != rec_no && holder >= 1 && holder <= records_) return;
  }
  Add("record " + std::to_string(rec_no) + (rec_no > counted_ ? " (beyond the header's count)" : "") +
      " has no key in the index");
}

void IndexChecker::Finish() {}

}  // namespace check
}  // namespace marlix
