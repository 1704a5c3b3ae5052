// The index tree checker.  A depth-first walk from the root with an explicit
// stack (at most 16 levels), each level remembering its node, the next child
// to visit and the keys that bound its subtree; then a walk of the free
// chain.  A bitmap of `nextNode` bits marks every node met, which catches
// cycles, shared subtrees and free nodes still in the tree.
#include "engine/check/index_check.h"

#ifndef _WIN32
#include <sys/mman.h>
#endif

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "engine/index/btree.h"
#include "engine/index/btree_internal.h"
#include "engine/index/collation.h"
#include "engine/index/index_control_block.h"
#include "engine/index/key_builder.h"
#include "engine/index/node_io.h"
#include "engine/platform/file_map.h"
#include "engine/platform/services.h"
#include "engine/util/byte_compare.h"
#include "marlix.h"

namespace marlix {
namespace {

struct Level {
  uint32_t node;
  uint32_t next_child;             // 0..count: the child to the left of that entry is next
  const uint8_t *low;              // every key of the subtree is above this (null: no bound)
  const uint8_t *high;             // ... and below this; both point into the images of the levels above
  const uint8_t *image;            // the node, checked in place: `copy`, or its bytes in the source's view
  uint8_t copy[ix::kMaxNodeSize];  // the node as read through the handle
};

// What the bytes after the last entry of a node are compared with.
constexpr uint8_t kZeros[ix::kMaxNodeSize] = {};

// A subtree left for another walk: its top node, its bounds and the levels
// above it.
struct SubtreeTask {
  uint32_t node;
  const uint8_t *low;
  const uint8_t *high;
  uint32_t above;
};

class Checker {
 public:
  Checker(IndexControlBlock *icb, TreeCheckReport *report, uint8_t *seen, TreeNodeVisitor visit, void *context,
          NodeSource source)
      : icb_(icb),
        report_(report),
        seen_(seen),
        key_length_(KeyLength(icb)),
        visit_(visit),
        context_(context),
        source_(source) {}

  int32_t Run() {
    int32_t rc = ResolveOrder();
    if (rc != MLX_OK) return rc;
    rc = WalkTree();
    if (rc != MLX_OK) return rc;
    return FinishChecks();
  }

  // The walk in pieces (the parallel check below): the levels down to
  // `cut` walked here, every child below them left in *tasks in the order
  // of the walk; RunTask walks one of them; FinishChecks makes the checks of
  // the whole tree once report_ sums every piece and seen_ marks every node.
  int32_t RunTop(uint32_t cut, std::vector<SubtreeTask> *tasks) {
    int32_t rc = ResolveOrder();
    if (rc != MLX_OK) return rc;
    cut_ = cut;
    tasks_ = tasks;
    rc = WalkTree();
    cut_ = 0;
    return rc;
  }
  int32_t RunTask(const SubtreeTask &task) {
    int32_t rc = ResolveOrder();
    if (rc != MLX_OK) return rc;
    above_ = task.above;
    Level stack[ix::kMaxDepth + 1];
    uint32_t depth = 0;
    rc = Enter(stack, &depth, task.node, task.low, task.high);
    if (rc == MLX_OK) rc = Walk(stack, depth);
    above_ = 0;
    return rc;
  }
  int32_t FinishChecks() {
    if (report_->entries != KeyCount(icb_)) {
      return Fault(MLX_BAD_NODE_POSITION, 0, "the header counts %u keys, the tree holds %u", KeyCount(icb_),
                   report_->entries);
    }
    return WalkFreeChain();
  }

 private:
  int32_t ResolveOrder() {
    if (KeyCount(icb_) != 0 || RootNode(icb_) != 0) {
      int32_t rc = ResolveCompare(icb_, &cmp_);
      if (rc != MLX_OK) return Fault(rc, 0, "keys cannot be compared (sort type without a routine)");
    }
    return MLX_OK;
  }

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

  // The view is only read from (NodeView's pointer is not const).
  NodeView View(const Level &level) const { return NodeView{const_cast<uint8_t *>(level.image), key_length_}; }

  // Checks the node image of `level` as a node of the tree bounded by it.
  int32_t CheckNode(Level &level) {
    NodeView v = View(level);
    const uint32_t count = v.Count();
    const uint32_t node = level.node;
    if (count == 0) return Fault(MLX_BAD_NODE_POSITION, node, "node %u of the tree holds no entry", node);
    const uint32_t end = v.EndOffset(count);
    const uint32_t node_size = NodeSize(icb_);
    if (end < node_size && std::memcmp(level.image + end, kZeros, node_size - end) != 0) {
      return Fault(MLX_BAD_NODE_POSITION, node, "node %u has bytes after its entries", node);
    }
    for (uint32_t i = 0; i + 1 < count; ++i) {
      if (cmp_(v.Key(i), v.Key(i + 1)) >= 0) {
        return Fault(MLX_BAD_NODE_POSITION, node, "node %u: entry %u does not sort below entry %u", node, i, i + 1);
      }
    }
    if (level.low != nullptr && cmp_(v.Key(0), level.low) <= 0) {
      return Fault(MLX_BAD_NODE_POSITION, node, "node %u: its first key does not sort above its parent's", node);
    }
    if (level.high != nullptr && cmp_(v.Key(count - 1), level.high) >= 0) {
      return Fault(MLX_BAD_NODE_POSITION, node, "node %u: its last key does not sort below its parent's", node);
    }
    return MLX_OK;
  }

  int32_t ReadChecked(uint32_t node, Level *level) {
    int32_t rc = MLX_OK;
    if (source_.file != nullptr) {
      rc = ViewNodeImage(icb_, node, source_.file, source_.size, &level->image);
    } else {
      rc = ReadNodeImage(icb_, node, level->copy);
      level->image = level->copy;
    }
    if (rc == MLX_BAD_NODE_POSITION) {
      return Fault(rc, node, "node %u holds more than maxKeys %u entries", node, MaxKeys(icb_));
    }
    if (rc != MLX_OK) return Fault(rc, node, "node %u cannot be read", node);
    return MLX_OK;
  }

  // Each node is read once, into the level that holds it while its subtree
  // is walked; the bounds of a child are its parent's entries in place.
  int32_t WalkTree() {
    const uint32_t root = RootNode(icb_);
    if (root == 0) return MLX_OK;
    Level stack[ix::kMaxDepth + 1];
    uint32_t depth = 0;
    int32_t rc = Enter(stack, &depth, root, nullptr, nullptr);
    if (rc != MLX_OK) return rc;
    return Walk(stack, depth);
  }

  // Walks on from the `depth` levels on `stack` until none is left.
  int32_t Walk(Level *stack, uint32_t depth) {
    int32_t rc = MLX_OK;
    while (depth > 0) {
      Level &top = stack[depth - 1];
      NodeView v = View(top);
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
      const uint8_t *low = i > 0 ? v.Key(i - 1) : top.low;
      const uint8_t *high = i < count ? v.Key(i) : top.high;
      if (depth + above_ > ix::kMaxDepth) {
        return Fault(MLX_TREE_TOO_DEEP, child, "node %u lies deeper than 16 levels", child);
      }
      if (cut_ != 0 && depth == cut_) {
        tasks_->push_back(SubtreeTask{child, low, high, depth});
        continue;
      }
      rc = Enter(stack, &depth, child, low, high);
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
    level.low = low;
    level.high = high;
    rc = ReadChecked(node, &level);
    if (rc != MLX_OK) return rc;
    rc = CheckNode(level);
    if (rc != MLX_OK) return rc;
    ++*depth;
    ++report_->reachable_nodes;
    NodeView v = View(level);
    report_->entries += v.Count();
    if (visit_ != nullptr) visit_(context_, v.Entry(0), v.Count());
    if (*depth + above_ > report_->depth) report_->depth = *depth + above_;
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
  TreeNodeVisitor visit_;
  void *context_;
  NodeSource source_;
  uint32_t cut_ = 0;  // RunTop: the depth whose children become tasks
  std::vector<SubtreeTask> *tasks_ = nullptr;
  uint32_t above_ = 0;  // RunTask: the levels above the task's node
  KeyCompare cmp_{};
};

}  // namespace

int32_t CheckIndexTree(IndexControlBlock *icb, TreeCheckReport *report) {
  return CheckIndexTree(icb, report, nullptr, nullptr);
}

int32_t CheckIndexTree(IndexControlBlock *icb, TreeCheckReport *report, TreeNodeVisitor visit, void *context,
                       NodeSource source) {
  TreeCheckReport local;
  TreeCheckReport *out = report != nullptr ? report : &local;
  *out = TreeCheckReport{};
  const uint32_t bytes = NextNode(icb) / 8 + 1;
  void *seen = nullptr;
  int32_t rc = svc::AllocateMemory(bytes, &seen);
  if (rc != MLX_OK) return rc;
  rc = Checker(icb, out, static_cast<uint8_t *>(seen), visit, context, source).Run();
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

void IndexChecker::AddHead(const std::string &text) { head_.push_back(label_ + ": " + text); }

std::string IndexChecker::RecordText(size_t i) const {
  const RecordFinding &f = records_found_[i];
  const std::string record = label_ + ": record " + std::to_string(f.rec_no);
  switch (f.kind) {
    case Kind::kCannotBuild:
      return record + ": its key cannot be built (code " + Code(f.detail) + ")";
    case Kind::kManyKeys:
      return record + " has more than one key";
    case Kind::kWrongKey:
      return record + ": its key in the index is not the key of the record";
    case Kind::kNoKey:
    case Kind::kNoKeyUnlessHeld:
      break;
  }
  return record + (f.rec_no > counted_ ? " (beyond the header's count)" : "") + " has no key in the index";
}

void IndexChecker::Take(void *context, const uint8_t *entries, uint32_t count) {
  auto *take = static_cast<TakeContext *>(context);
  IndexChecker *self = take->checker;
  const uint32_t stride = self->key_length_ + ix::kEntryOverhead;
  const uint8_t *slots = self->slots_.get();
  // The slots of a node's records lie anywhere in the table: they are asked
  // for now and written when the walk has met the next node.
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t rec_no = Get32Le(entries + static_cast<size_t>(i) * stride + self->key_length_);
    if (rec_no <= self->records_) __builtin_prefetch(slots + static_cast<size_t>(rec_no) * self->slot_size_, 1);
  }
  self->TakeEntries(take, take->pending, take->pending_count);
  std::memcpy(take->pending, entries, static_cast<size_t>(count) * stride);
  take->pending_count = count;
}

void IndexChecker::TakeEntries(TakeContext *take, const uint8_t *entries, uint32_t count) {
  const uint32_t stride = key_length_ + ix::kEntryOverhead;
  uint8_t *slots = slots_.get();
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t *key = entries + static_cast<size_t>(i) * stride;
    const uint32_t rec_no = Get32Le(key + key_length_);
    if (rec_no == 0 || rec_no > records_) {
      if (take->beyond++ == 0) take->beyond_first = rec_no;
      continue;
    }
    uint8_t *slot = slots + static_cast<size_t>(rec_no) * slot_size_;
    if (take->shared) {
      // The walk that claims the slot first writes the key; another one
      // meeting the record marks it.
      std::atomic_ref<uint8_t> state(slot[0]);
      uint8_t expected = 0;
      if (state.load(std::memory_order_relaxed) == 0 &&
          state.compare_exchange_strong(expected, kOneKey, std::memory_order_relaxed)) {
        CopyBytes(slot + 1, key, value_length_);
      } else {
        state.store(kManyKeys, std::memory_order_relaxed);
      }
    } else if (slot[0] == 0) {
      CopyBytes(slot + 1, key, value_length_);
      slot[0] = kOneKey;
    } else {
      slot[0] = kManyKeys;
    }
  }
}

// Subtrees below this depth go to the walkers of the parallel tree check.
constexpr uint32_t kTopLevels = 2;

bool IndexChecker::TreeApart(NodeSource source, uint32_t walkers, TreeCheckReport *out) {
  const size_t bytes = NextNode(icb_) / 8 + 1;
  std::vector<uint8_t> seen(bytes, 0);
  TreeCheckReport top_report;
  TakeContext top_take;
  top_take.checker = this;
  top_take.shared = true;
  std::vector<SubtreeTask> tasks;
  if (Checker(icb_, &top_report, seen.data(), &Take, &top_take, source).RunTop(kTopLevels, &tasks) != MLX_OK) {
    return false;
  }
  TakeEntries(&top_take, top_take.pending, top_take.pending_count);
  if (top_take.beyond != 0) return false;

  struct Walker {
    std::vector<uint8_t> seen;
    TreeCheckReport report;
    TakeContext take;
    int32_t rc = MLX_OK;
  };
  std::vector<Walker> walks(walkers);
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  auto walk = [&](Walker *w) {
    w->seen.assign(bytes, 0);
    w->take.checker = this;
    w->take.shared = true;
    Checker checker(icb_, &w->report, w->seen.data(), &Take, &w->take, source);
    for (size_t t = next++; t < tasks.size() && !failed.load(std::memory_order_relaxed); t = next++) {
      w->rc = checker.RunTask(tasks[t]);
      if (w->rc != MLX_OK) {
        failed = true;
        return;
      }
    }
    TakeEntries(&w->take, w->take.pending, w->take.pending_count);
  };
  std::vector<std::thread> threads;
  for (uint32_t w = 1; w < walkers; ++w) {
    try {
      threads.emplace_back(walk, &walks[w]);
    } catch (...) {
      break;  // fewer walkers
    }
  }
  walk(&walks[0]);
  for (std::thread &t : threads) t.join();
  if (failed) return false;

  // The pieces put together: no node met by two walks, every count summed.
  for (Walker &w : walks) {
    if (w.seen.empty()) continue;  // a walker that never started
    if (w.take.beyond != 0) return false;
    for (size_t b = 0; b < bytes; ++b) {
      if ((seen[b] & w.seen[b]) != 0) return false;
      seen[b] |= w.seen[b];
    }
    top_report.reachable_nodes += w.report.reachable_nodes;
    top_report.entries += w.report.entries;
    top_report.depth = std::max(top_report.depth, w.report.depth);
  }
  if (Checker(icb_, &top_report, seen.data(), nullptr, nullptr, source).FinishChecks() != MLX_OK) return false;
  InvalidateNodeBuffer(icb_);
  *out = top_report;
  return true;
}

void IndexChecker::AllocateSlots(size_t bytes) {
#ifdef _WIN32
  slots_.reset(static_cast<uint8_t *>(std::malloc(bytes == 0 ? 1 : bytes)));
  if (slots_ == nullptr) throw std::bad_alloc();
#else
  constexpr size_t kPiece = size_t{2} << 20;
  const size_t rounded = (bytes + kPiece - 1) / kPiece * kPiece;
  slots_.reset(static_cast<uint8_t *>(std::aligned_alloc(kPiece, rounded == 0 ? kPiece : rounded)));
  if (slots_ == nullptr) throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
  (void)madvise(slots_.get(), rounded, MADV_HUGEPAGE);
#endif
#endif
  std::memset(slots_.get(), 0, bytes);
  slots_bytes_ = bytes;
}

bool IndexChecker::Prepare(uint32_t records, uint32_t counted) {
  key_length_ = KeyLength(icb_);
  value_length_ = key_length_ - (DuplicatesAllowed(icb_) && key_length_ > 2 ? 2 : 0);
  records_ = records;
  counted_ = counted;
  // What the engine found at open: a header a crash left stale, or an
  // unfinished rebuild (whose nodes it then refuses to read).
  if (icb_->refusal == MLX_INDEX_INCOMPLETE) {
    AddHead("the index is an unfinished rebuild (" + Code(MLX_INDEX_INCOMPLETE) + ")");
    return false;
  }
  if (icb_->refusal != MLX_OK) {
    AddHead("the file holds more nodes than its header counts: the engine refuses writes (" + Code(icb_->refusal) +
            ")");
  }
  checkable_ = true;
  // The built-in key build is prepared once; any other routine (or
  // descriptors the build refuses) goes through BuildKeyForRecord per record.
  prepared_ok_ = PrepareKeyForRecord(icb_, &prepared_) == MLX_OK;
  KeyCompare compare{};
  const bool order_in_line = ResolveCompare(icb_, &compare) != MLX_OK || compare.routine == nullptr;
  apart_ = svc::MapInForce() && prepared_ok_ && !prepared_.CallsService() && order_in_line;
  return true;
}

bool IndexChecker::Tree(TreeCheckReport *tree, uint32_t walkers) {
  if (!checkable_) return false;
  slot_size_ = 1 + value_length_;
  AllocateSlots((static_cast<size_t>(records_) + 1) * slot_size_);
  TreeCheckReport local;
  TreeCheckReport *out = tree != nullptr ? tree : &local;
  // Apart from the engine the nodes are checked in place in a map of the
  // file (the built-in services are in force: the file holds what the
  // index's handle reads).
  NodeSource source;
  if (apart_ && index_file_.Open(icb_->file_name, nullptr) == 0 && index_file_.Map()) {
    source = NodeSource{index_file_.Mapped(), index_file_.Size()};
  }
  int32_t rc = MLX_OK;
  if (apart_ && source.file != nullptr && walkers > 1 && TreeApart(source, walkers, out)) {
    take_ = TakeContext{};
  } else {
    // One walk, from a clean table.
    if (apart_ && source.file != nullptr && walkers > 1) std::memset(slots_.get(), 0, slots_bytes_);
    take_ = TakeContext{};
    take_.checker = this;
    rc = CheckIndexTree(icb_, out, &IndexChecker::Take, &take_, source);
    if (rc == MLX_OK) TakeEntries(&take_, take_.pending, take_.pending_count);
    beyond_ = take_.beyond;
    beyond_first_ = take_.beyond_first;
  }
  if (rc != MLX_OK) {
    AddHead(std::string("tree: ") + (out->message[0] != 0 ? out->message : "cannot be checked") + " (code " + Code(rc) +
            ")");
    slots_.reset();
    slots_bytes_ = 0;
    return false;
  }
  sound_ = true;
  if (beyond_ > 0) {
    AddHead(Counted(beyond_, "key names a record", "keys name records") +
            " the data file does not hold (first: record " + std::to_string(beyond_first_) + " of " +
            std::to_string(records_) + ")");
  }
  return true;
}

void IndexChecker::RecordIn(RecordPart *part, uint32_t rec_no, const uint8_t *record) const {
  if (!sound_ || rec_no == 0 || rec_no > records_) return;
  const uint8_t *slot = slots_.get() + static_cast<size_t>(rec_no) * slot_size_;
  const bool deleted = record[0] == 0x2A;
  uint8_t *built = part->built;
  int32_t rc = prepared_ok_ ? BuildPreparedKey(prepared_, record, built) : BuildKeyForRecord(icb_, record, built);
  if (rc != MLX_OK && rc != MLX_SKIP_TAG) {
    part->found.push_back({rec_no, Kind::kCannotBuild, rc});
    return;
  }
  if (slot[0] == kManyKeys) {
    part->found.push_back({rec_no, Kind::kManyKeys, 0});
    return;
  }
  if (slot[0] == kOneKey) {
    if (!EqualBytes(slot + 1, built, value_length_)) part->found.push_back({rec_no, Kind::kWrongKey, 0});
    return;
  }
  if (deleted) return;
  if (DuplicatesAllowed(icb_)) {
    part->found.push_back({rec_no, Kind::kNoKey, 0});
    return;
  }
  // A unique index holds one record of each key value: Finish looks the
  // key up.
  const size_t at = part->held_keys.size() / ix::kMaxKeyLength;
  part->held_keys.insert(part->held_keys.end(), built, built + ix::kMaxKeyLength);
  part->found.push_back({rec_no, Kind::kNoKeyUnlessHeld, static_cast<int32_t>(at)});
}

void IndexChecker::AddPart(RecordPart &&part) {
  const auto base = static_cast<int32_t>(held_keys_.size() / ix::kMaxKeyLength);
  for (RecordFinding f : part.found) {
    if (f.kind == Kind::kNoKeyUnlessHeld) f.detail += base;
    records_found_.push_back(f);
  }
  held_keys_.insert(held_keys_.end(), part.held_keys.begin(), part.held_keys.end());
  part = RecordPart{};
}

void IndexChecker::Finish() {
  AddPart(std::move(own_));
  size_t kept = 0;
  for (size_t i = 0; i < records_found_.size(); ++i) {
    RecordFinding f = records_found_[i];
    if (f.kind == Kind::kNoKeyUnlessHeld) {
      uint32_t holder = 0;
      const int32_t rc = EqualKey(icb_, held_keys_.data() + static_cast<size_t>(f.detail) * ix::kMaxKeyLength, &holder);
      InvalidateNodeBuffer(icb_);
      if (rc == MLX_OK && holder != f.rec_no && holder >= 1 && holder <= records_) continue;
      f.kind = Kind::kNoKey;
    }
    records_found_[kept++] = f;
  }
  records_found_.resize(kept);
  held_keys_.clear();
  held_keys_.shrink_to_fit();
}

}  // namespace check
}  // namespace marlix
