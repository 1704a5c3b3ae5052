// Phase 1 of the rebuild: the key order, the run arithmetic, the in-memory
// quicksort and the generation of sorted runs on the work file.
#include <algorithm>
#include <cstring>

#include "engine/index/collation.h"
#include "engine/index/index_format.h"
#include "engine/txn/reindex.h"

namespace marlix::rebuild {

// ------------------------------------------------------------ key order

void KeyOrder::Init(MarlixCompareFn routine, uint32_t sort_type, uint32_t key_length, bool duplicates,
                    const uint8_t *collate, uint32_t handle, bool builtin) {
  routine_ = routine;
  key_length_ = key_length;
  duplicates_ = duplicates;
  value_length_ = duplicates && key_length >= ix::kEnumeratorSize ? key_length - ix::kEnumeratorSize : key_length;
  handle_ = handle;
  collate_ = collate;
  mode_ = Mode::kRoutine;
  if (builtin) {
    // The built-in routine orders type 1 (and any type above the integer
    // types) by bytes, type 2 by collate weights with the enumerator last.
    if (sort_type == ix::kSortByte || sort_type > ix::kSortUnsigned32) {
      mode_ = Mode::kBytes;
    } else if (sort_type == ix::kSortNational && collate != nullptr) {
      mode_ = Mode::kWeights;
    } else {
      mode_ = Mode::kBuiltin;
      sort_type_ = sort_type;
    }
  }
}

int KeyOrder::Compare(const uint8_t *a, const uint8_t *b) const {
  switch (mode_) {
    case Mode::kBytes:
      return CompareBytes(a, b, key_length_);
    case Mode::kWeights: {
      const int d = CompareWeights(a, b, value_length_, collate_);
      if (d != 0 || !duplicates_ || value_length_ == key_length_) return d;
      // The enumerator is big-endian, so its bytes compare as the number.
      return CompareBytes(a + value_length_, b + value_length_, ix::kEnumeratorSize);
    }
    case Mode::kBuiltin:
      return BuiltinOrder(sort_type_, duplicates_, collate_, a, b, key_length_);
    case Mode::kRoutine:
      break;
  }
  intptr_t r = routine_(a, b, key_length_, handle_);
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

// ------------------------------------------------------------ run arithmetic

int32_t PlanRuns(uint32_t work_area, uint32_t record_length, uint32_t record_count, uint32_t item_size, RunPlan *plan) {
  *plan = RunPlan{};
  if (record_length == 0 || item_size == 0 || record_count == 0) return MLX_REINDEX_BUFFER_TOO_SMALL;
  const uint32_t sort_area = static_cast<uint32_t>(uint64_t{work_area} * 2 / 3) / kSortGranule * kSortGranule;
  const uint32_t slots = sort_area / item_size;
  if (slots < 2) return MLX_REINDEX_BUFFER_TOO_SMALL;
  const uint32_t items_per_run = std::min(slots - 1, record_count);
  // No more records per read than fit in one run: with short records and
  // long keys a read may hold more records than the sort area has slots.
  const uint32_t records_per_read = std::min({(sort_area / 2) / record_length, record_count, items_per_run});
  if (records_per_read == 0) return MLX_REINDEX_BUFFER_TOO_SMALL;
  const uint32_t reads_per_run = items_per_run / records_per_read;
  if (reads_per_run == 0) return MLX_REINDEX_BUFFER_TOO_SMALL;
  const uint32_t records_per_run = reads_per_run * records_per_read;
  const uint64_t runs = (uint64_t{record_count} + records_per_run - 1) / records_per_run;
  plan->sort_area = sort_area;
  plan->records_per_read = records_per_read;
  plan->items_per_run = items_per_run;
  plan->reads_per_run = reads_per_run;
  plan->records_per_run = records_per_run;
  plan->runs = static_cast<uint32_t>(std::min<uint64_t>(runs, 0xFFFFFFFF));
  if (runs > kMaxRuns) return MLX_REINDEX_TOO_MANY_RUNS;
  return MLX_OK;
}

// ------------------------------------------------------------ quicksort

namespace {

// Copies one item of `n` bytes (5 to 68) between distinct slots, in
// overlapping fixed-size pieces rather than through a call.
inline void CopyItem(uint8_t *dst, const uint8_t *src, uint32_t n) {
  if (n >= 16) {
    uint32_t i = 0;
    for (; i + 16 <= n; i += 16) std::memcpy(dst + i, src + i, 16);
    if (i < n) std::memcpy(dst + n - 16, src + n - 16, 16);
  } else if (n >= 8) {
    uint64_t head, tail;
    std::memcpy(&head, src, 8);
    std::memcpy(&tail, src + n - 8, 8);
    std::memcpy(dst, &head, 8);
    std::memcpy(dst + n - 8, &tail, 8);
  } else {
    uint32_t head, tail;
    std::memcpy(&head, src, 4);
    std::memcpy(&tail, src + n - 4, 4);
    std::memcpy(dst, &head, 4);
    std::memcpy(dst + n - 4, &tail, 4);
  }
}

template <typename Less3>
void Quicksort(Less3 cmp, uint8_t *slots, uint32_t item_size, uint32_t n) {
  struct Range {
    int64_t lo, hi;
  };
  // The larger part is pushed and the smaller continued with, so the stack
  // never holds more ranges than the item count has bits.
  Range stack[72];
  uint32_t top = 0;
  uint8_t swap[ix::kMaxKeyLength + kRecNoSize];
  uint8_t *const pivot = slots;  // slot 0
  const ptrdiff_t step = item_size;
  auto exchange = [&](uint8_t *a, uint8_t *b) {
    CopyItem(swap, a, item_size);
    CopyItem(a, b, item_size);
    CopyItem(b, swap, item_size);
  };
  stack[top++] = Range{1, n};
  while (top > 0) {
    Range r = stack[--top];
    for (;;) {
      const int64_t lo = r.lo;
      const int64_t hi = r.hi;
      uint8_t *const first = slots + lo * step;
      uint8_t *const last = slots + hi * step;
      if (hi == lo + 1) {
        // Two items: the pivot is the first, so the partitioning exchanges
        // them exactly when the second does not compare above it.
        if (cmp(last, first) <= 0) exchange(first, last);
        break;
      }
      CopyItem(pivot, slots + ((lo + hi) / 2) * step, item_size);
      uint8_t *i = first;
      uint8_t *j = last;
      while (i <= j) {
        // The bounds keep a compare routine that is not a consistent order
        // from walking off the range.
        while (i < last && cmp(i, pivot) < 0) i += step;
        while (j > first && cmp(j, pivot) > 0) j -= step;
        if (i <= j) {
          if (i != j) exchange(i, j);
          i += step;
          j -= step;
        }
      }
      const int64_t ii = (i - slots) / step;
      const int64_t jj = (j - slots) / step;
      Range left{lo, jj};
      Range right{ii, hi};
      const int64_t left_size = jj - lo + 1;
      const int64_t right_size = hi - ii + 1;
      Range smaller = left_size <= right_size ? left : right;
      Range larger = left_size <= right_size ? right : left;
      const int64_t smaller_size = std::min(left_size, right_size);
      const int64_t larger_size = std::max(left_size, right_size);
      if (larger_size > 1) stack[top++] = larger;
      if (smaller_size < 2) break;
      r = smaller;
    }
  }
}

}  // namespace

void SortItems(const KeyOrder &order, uint8_t *slots, uint32_t item_size, uint32_t n) {
  if (n < 2) return;
  order.Visit([&](auto cmp) { Quicksort(cmp, slots, item_size, n); });
}

// ------------------------------------------------------------ phase 1

namespace {

// Builds the key of `record` into `key`: 0, MLX_SKIP_TAG or the builder's code.
int32_t BuildKey(const Rebuild &rb, const uint8_t *record, uint8_t *key) {
  if (rb.fast_parts != 0) {
    uint8_t *out = key;
    for (uint32_t p = 0; p < rb.fast_parts; ++p) {
      std::memcpy(out, record + rb.fast_offset[p], rb.fast_length[p]);
      out += rb.fast_length[p];
    }
    if (rb.duplicates) {
      out[0] = 0;
      out[1] = 0;
    }
    return rb.skip_tag != 0 && record[0] == rb.skip_tag ? MLX_SKIP_TAG : MLX_OK;
  }
  uint32_t key_length = 0;
  uint32_t sort_function = 0;
  return rb.build(rb.index_handle, record, key, &key_length, &sort_function);
}

}  // namespace

int32_t WriteRuns(Rebuild &rb) {
  const RunPlan &plan = rb.plan;
  const uint32_t item_size = rb.item_size;
  uint8_t *slots = rb.work;
  uint8_t *read_area = rb.work + plan.sort_area;
  uint32_t records_read = 0;
  uint64_t work_offset = 0;
  const uint32_t run_bytes = plan.records_per_run * item_size;
  rb.keys = 0;
  for (uint32_t run = 0; run < plan.runs; ++run) {
    uint32_t gathered = 0;
    for (uint32_t read = 0; read < plan.reads_per_run && records_read < rb.record_count; ++read) {
      const uint32_t count = std::min(plan.records_per_read, rb.record_count - records_read);
      const uint64_t offset = rb.header_length + uint64_t{records_read} * rb.record_length;
      int32_t rc = rb.files->ReadData(offset, read_area, count * rb.record_length);
      if (rc != MLX_OK) return rc;
      for (uint32_t k = 0; k < count; ++k) {
        uint8_t *slot = slots + static_cast<size_t>(gathered + 1) * item_size;
        rc = BuildKey(rb, read_area + static_cast<size_t>(k) * rb.record_length, slot);
        if (rc == MLX_SKIP_TAG) continue;
        if (rc != MLX_OK) return rc;
        Put32Le(slot + rb.key_length, records_read + k + 1);
        ++gathered;
      }
      records_read += count;
      if (records_read < rb.record_count) {
        const uint32_t percent = static_cast<uint32_t>(uint64_t{19} * records_read / rb.record_count);
        rb.progress->Report(std::max(1u, percent));
      }
    }
    SortItems(rb.order, slots, item_size, gathered);
    for (uint32_t g = gathered + 1; g <= plan.records_per_run; ++g) {
      uint8_t *slot = slots + static_cast<size_t>(g) * item_size;
      std::memcpy(slot, rb.sentinel, rb.key_length);
      Put32Le(slot + rb.key_length, 0);
    }
    int32_t rc = rb.files->WriteWork(work_offset, slots + item_size, run_bytes);
    if (rc != MLX_OK) return rc;
    work_offset += run_bytes;
    rb.keys += gathered;
  }
  return MLX_OK;
}

}  // namespace marlix::rebuild
