// Phase 2 of the rebuild: the k-way merge of the sorted runs into the leaf
// level, with duplicate enumerators.
//
// Work area during the merge:
//
//   [run states: 8 bytes per run][selection start key, 128][previous key, 128]
//   [node buffers: whole nodes in 2/3 of the rest][merge input: run buffers]
//
// A run state is two 32-bit counters: the position of the run's current
// item in its buffer and in the run.  The merge input, rounded down to 256
// bytes, is split evenly among the runs; each buffer holds at most one run.
//
// Selection: the next item is the smallest current item over all runs, and
// between equal keys the earlier run's.  A run whose current item is a
// sentinel (record number 0) or that is used up takes no part.  The choice
// is kept in a tree of losers (rb.tree, one word per run), so an item costs
// about log2(runs) comparisons instead of one per run; the outcome is the
// same as scanning the runs in order.  A key equal to the largest key of the
// order is selected like any other, since only the record number marks a
// sentinel.
#include <algorithm>
#include <cstring>

#include "engine/index/index_format.h"
#include "engine/txn/reindex.h"

namespace marlix::rebuild {

namespace {

template <typename Cmp>
class Merger {
 public:
  Merger(Rebuild &rb, Cmp cmp) : rb_(rb), cmp_(cmp) {}

  int32_t Run();

 private:
  // The current item of run `r`, or null when the run takes no part.
  const uint8_t *Current(uint32_t r) const {
    if (RunPos(r) >= rb_.plan.records_per_run) return nullptr;
    const uint8_t *item = input_ + static_cast<size_t>(r) * share_ + static_cast<size_t>(BufPos(r)) * rb_.item_size;
    return Get32Le(item + rb_.key_length) == 0 ? nullptr : item;
  }
  // True when run a's current item goes before run b's.
  bool Beats(uint32_t a, uint32_t b) const {
    const uint8_t *ia = Current(a);
    const uint8_t *ib = Current(b);
    if (ia == nullptr || ib == nullptr) return ib == nullptr && (ia != nullptr || a < b);
    int c = cmp_(ia, ib);
    return c != 0 ? c < 0 : a < b;
  }
  uint32_t BuildTree(uint32_t node);
  void Replay(uint32_t winner);
  int32_t Advance(uint32_t r);
  int32_t Fill(uint32_t r);
  int32_t PlaceItem(const uint8_t *item);
  int32_t CloseLeaf();
  int32_t WriteBatch(uint32_t count);

  uint32_t BufPos(uint32_t r) const { return Get32Le(states_ + 8 * r); }
  uint32_t RunPos(uint32_t r) const { return Get32Le(states_ + 8 * r + 4); }
  void SetPos(uint32_t r, uint32_t buf, uint32_t run) {
    Put32Le(states_ + 8 * r, buf);
    Put32Le(states_ + 8 * r + 4, run);
  }

  Rebuild &rb_;
  Cmp cmp_;
  uint8_t *states_ = nullptr;
  uint8_t *start_key_ = nullptr;
  uint8_t *previous_key_ = nullptr;
  bool have_previous_ = false;
  uint32_t duplicate_count_ = 0;
  uint8_t *nodes_ = nullptr;
  uint32_t node_count_ = 0;  // node buffers
  uint8_t *input_ = nullptr;
  uint32_t share_ = 0;       // bytes of one run buffer
  uint32_t per_buffer_ = 0;  // items of one run buffer
  uint32_t runs_ = 0;
  uint32_t winner_ = 0;
  // The leaf being filled: batch_first_ + leaf_index_ is its node number.
  uint32_t batch_first_ = 1;
  uint32_t leaf_index_ = 0;
  uint32_t leaf_entries_ = 0;
  uint32_t leaves_closed_ = 0;
  uint32_t expected_leaves_ = 1;
};

template <typename Cmp>
uint32_t Merger<Cmp>::BuildTree(uint32_t node) {
  if (node >= runs_) return node - runs_;
  const uint32_t a = BuildTree(2 * node);
  const uint32_t b = BuildTree(2 * node + 1);
  if (Beats(a, b)) {
    rb_.tree[node] = b;
    return a;
  }
  rb_.tree[node] = a;
  return b;
}

template <typename Cmp>
void Merger<Cmp>::Replay(uint32_t winner) {
  for (uint32_t node = (winner + runs_) / 2; node >= 1; node /= 2) {
    if (Beats(rb_.tree[node], winner)) std::swap(rb_.tree[node], winner);
  }
  winner_ = winner;
}

template <typename Cmp>
int32_t Merger<Cmp>::Fill(uint32_t r) {
  const uint32_t run_pos = RunPos(r);
  const uint32_t count = std::min(per_buffer_, rb_.plan.records_per_run - run_pos);
  const uint64_t offset = (uint64_t{r} * rb_.plan.records_per_run + run_pos) * rb_.item_size;
  SetPos(r, 0, run_pos);
  return rb_.files->ReadWork(offset, input_ + static_cast<size_t>(r) * share_, count * rb_.item_size);
}

template <typename Cmp>
int32_t Merger<Cmp>::Advance(uint32_t r) {
  const uint32_t buf_pos = BufPos(r) + 1;
  const uint32_t run_pos = RunPos(r) + 1;
  SetPos(r, buf_pos, run_pos);
  if (run_pos >= rb_.plan.records_per_run || buf_pos < per_buffer_) return MLX_OK;
  return Fill(r);
}

template <typename Cmp>
int32_t Merger<Cmp>::WriteBatch(uint32_t count) {
  if (count == 0) return MLX_OK;
  int32_t rc = rb_.files->WriteNodes(batch_first_, nodes_, count);
  if (rc != MLX_OK) return rc;
  batch_first_ += count;
  leaf_index_ = 0;
  return MLX_OK;
}

template <typename Cmp>
int32_t Merger<Cmp>::CloseLeaf() {
  NodeView leaf{nodes_ + static_cast<size_t>(leaf_index_) * rb_.node_size, rb_.key_length};
  leaf.SetCount(leaf_entries_);
  leaf.SetLeftChild(0, 0);
  leaf_entries_ = 0;
  ++leaves_closed_;
  if (++leaf_index_ == node_count_) return WriteBatch(node_count_);
  return MLX_OK;
}

template <typename Cmp>
int32_t Merger<Cmp>::PlaceItem(const uint8_t *item) {
  const uint32_t key_length = rb_.key_length;
  const uint32_t rec_no = Get32Le(item + key_length);
  if (leaf_entries_ == 0) {
    std::memset(nodes_ + static_cast<size_t>(leaf_index_) * rb_.node_size, 0, rb_.node_size);
  }
  NodeView leaf{nodes_ + static_cast<size_t>(leaf_index_) * rb_.node_size, key_length};
  uint8_t *entry = leaf.Key(leaf_entries_);
  std::memcpy(entry, item, key_length);
  leaf.SetRecNo(leaf_entries_, rec_no);
  leaf.SetRightChild(leaf_entries_, 0);
  ++leaf_entries_;

  // The first item has no predecessor: it cannot be a duplicate, whatever
  // its key (the selection start is no key of the index).
  if (have_previous_ && cmp_(item, previous_key_) == 0) {
    if (!rb_.duplicates) {
      std::memcpy(rb_.duplicate_key, item, key_length);
      rb_.duplicate_rec_no = rec_no;
      return MLX_KEY_EXISTS;
    }
    if (duplicate_count_ == 0xFFFF) return MLX_ENUMERATOR_EXHAUSTED;
    ++duplicate_count_;
    Put16Be(entry + key_length - ix::kEnumeratorSize, static_cast<uint16_t>(duplicate_count_));
  } else {
    duplicate_count_ = 0;
  }
  // The previous key keeps the enumerator bytes the key was built with.
  std::memcpy(previous_key_, item, key_length);
  have_previous_ = true;

  if (leaf_entries_ == rb_.fill) {
    int32_t rc = CloseLeaf();
    if (rc != MLX_OK) return rc;
  }
  const uint32_t quotient =
      std::clamp<uint32_t>(static_cast<uint32_t>(uint64_t{69} * leaves_closed_ / expected_leaves_), 1, 69);
  rb_.progress->Report(20 + quotient);
  return MLX_OK;
}

template <typename Cmp>
int32_t Merger<Cmp>::Run() {
  runs_ = rb_.plan.runs;
  const uint64_t fixed = uint64_t{8} * runs_ + 2 * kKeySlotSize;
  if (runs_ == 0 || fixed >= rb_.work_size) return MLX_REINDEX_MERGE_BUFFER_TOO_SMALL;
  states_ = rb_.work;
  start_key_ = states_ + 8 * static_cast<size_t>(runs_);
  previous_key_ = start_key_ + kKeySlotSize;
  const uint32_t rest = rb_.work_size - static_cast<uint32_t>(fixed);
  node_count_ = static_cast<uint32_t>(uint64_t{rest} * 2 / 3) / rb_.node_size;
  nodes_ = previous_key_ + kKeySlotSize;
  const uint32_t input_bytes = (rest - node_count_ * rb_.node_size) / kSortGranule * kSortGranule;
  input_ = nodes_ + static_cast<size_t>(node_count_) * rb_.node_size;
  share_ = input_bytes / runs_;
  per_buffer_ = std::min(share_ / rb_.item_size, rb_.plan.records_per_run);
  if (node_count_ == 0 || per_buffer_ == 0) return MLX_REINDEX_MERGE_BUFFER_TOO_SMALL;

  // Node buffers are cleared one by one as leaves start in them.
  std::memset(states_, 0, static_cast<size_t>(nodes_ - states_));
  std::memcpy(start_key_, rb_.sentinel, rb_.key_length);
  std::memcpy(previous_key_, rb_.sentinel, rb_.key_length);
  expected_leaves_ = std::max(1u, rb_.keys / rb_.fill);
  rb_.progress->Set(20);

  for (uint32_t r = 0; r < runs_; ++r) {
    int32_t rc = Fill(r);
    if (rc != MLX_OK) return rc;
  }
  winner_ = runs_ == 1 ? 0 : BuildTree(1);
  for (;;) {
    const uint8_t *item = Current(winner_);
    if (item == nullptr) break;
    int32_t rc = PlaceItem(item);
    if (rc != MLX_OK) return rc;
    rc = Advance(winner_);
    if (rc != MLX_OK) return rc;
    if (runs_ > 1) Replay(winner_);
  }
  if (leaf_entries_ > 0) {
    NodeView{nodes_ + static_cast<size_t>(leaf_index_) * rb_.node_size, rb_.key_length}.SetCount(leaf_entries_);
    ++leaf_index_;
    ++leaves_closed_;
    leaf_entries_ = 0;
  }
  int32_t rc = WriteBatch(leaf_index_);
  if (rc != MLX_OK) return rc;
  rb_.leaves = batch_first_ - 1;
  return MLX_OK;
}

}  // namespace

int32_t MergeLeaves(Rebuild &rb) {
  rb.leaves = 0;
  int32_t rc = MLX_OK;
  rb.order.Visit([&](auto cmp) {
    Merger<decltype(cmp)> merger(rb, cmp);
    rc = merger.Run();
  });
  return rc;
}

}  // namespace marlix::rebuild
