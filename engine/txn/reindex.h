// The bulk index rebuild: every key of an index is extracted from its linked
// data file, sorted by an external merge sort through a temporary work file,
// and written as a new, tightly packed B-tree from the bottom up.
//
// Design note.
//  1. Preparation recompiles the key expression against the data file's
//     current fields, sets keyLength and maxKeys, and chooses the fill (keys
//     per node).  A compile that fails puts the old key definition back.
//  2. The work buffer (system variable 33: 0 = 144 KB, at least 48 KB, a
//     multiple of 4 KB) is one allocation registered for Exit.  Its first
//     1024 bytes hold the work file's name; the rest is the work area.
//     Behind the nominal size it carries the merge's selection tree, one
//     word per run.
//  3. Phase 1 (progress 1-19) reads records in blocks straight from the data
//     file, builds keys into sort items (key, record number as 32-bit LE),
//     sorts each run in memory and appends it to the work file, padded to
//     records-per-run items with sentinel items (record number 0).
//  4. Phase 2 (progress 20-89) merges the runs into leaves of `fill` entries,
//     numbering equal keys 0, 1, 2 ... when duplicates are allowed and
//     failing with 8502 otherwise.  Leaves are written in batches from node 1.
//  5. Phase 3 (progress 90-99) builds the upper levels: the last entry of
//     every node of a level moves up into the next level; nodes emptied so
//     drop out of the tree.  The single node of the top level is the root.
//  6. The finish sets root, nextNode = root + 1, keys and freeNode 0, cuts the
//     file behind the root and writes the header.
//  7. The ending, after success and every failure past the handle checks,
//     deletes the work file, frees the buffer, sets the progress to 0 and
//     calls the callback with 0.  The data file is only ever read.
//
// A rebuild that fails before its first node write or cut changes nothing
// on disk and takes the key definition it compiled back.  From that point
// the file carries the "RBLD" mark (index_format.h) until the new tree's
// header is written: a rebuild that fails, is killed or whose thread ends
// there leaves an index that is refused (MLX_INDEX_INCOMPLETE) for reads
// and writes until a rebuild succeeds; a second rebuild gives the same file
// as one that never failed.  While it runs, the index and its data file are
// in use (FileInUse): its progress callback cannot close them, rebuild or
// pack them, or call Exit (MLX_FILE_IN_USE).
#pragma once

#include <cstdint>
#include <cstring>

#include "marlix.h"

namespace marlix {

struct IndexControlBlock;

// Rebuilds the index of `handle` from its linked data file.  Requires the
// engine mutex.  Returns 0 or the error code: 8306 / 8308 for the index or
// its data handle, 8317 when either file is in use by a running operation
// (nothing changed, no callback), 8601, 8531, 8523, 8532,
// 8533, 8551, 8552, 8553, 8502 (current key and record set to the duplicate),
// 8554, 8316, 38, the key builder's or compiler's code, or the platform's.
[[nodiscard]] int32_t ReindexIndex(uint32_t handle);

// Rebuilds the indexes of a list of AccessPacks chained through nextFlag, in
// order; each pack's stat receives 0 or its code.  Returns 0, or the 1-based
// position of the first failing pack (indexes before it stay rebuilt).  A
// 257th pack gets 8309 and the result 257; a pack whose nextFlag is the
// invalid link gets 8397 after its index was rebuilt.
[[nodiscard]] int32_t ReindexList(AP *first);

namespace rebuild {

// ------------------------------------------------------------ sizes
inline constexpr uint32_t kDefaultBufferSize = 147456;  // 144 KB
inline constexpr uint32_t kMinBufferSize = 49152;       // 48 KB
inline constexpr uint32_t kBufferGranule = 4096;
inline constexpr uint32_t kNameAreaSize = 1024;  // work file name at the buffer's start
inline constexpr uint32_t kSortGranule = 256;
inline constexpr uint32_t kMaxRuns = 65535;
inline constexpr uint32_t kKeySlotSize = 128;
inline constexpr uint32_t kLevelChunkSize = 16384;
inline constexpr uint32_t kMaxLevels = 16;  // a descent passes at most 15 ancestors
inline constexpr uint32_t kRecNoSize = 4;

// The work buffer's size for system variable 33's value.
[[nodiscard]] uint32_t WorkBufferSize(uintptr_t setting);

// Keys per node: maxKeys, or maxKeys x percent / 100 when percent is below
// 100, but at least 2 (a fill of 1 would never let the levels shrink).
[[nodiscard]] uint32_t FillFor(uint32_t max_keys, uintptr_t percent);

// The fill raised, as far as max_keys allows, until `keys` keys make a tree
// of at most kMaxLevels levels (a deeper tree could not be searched).
[[nodiscard]] uint32_t FillForDepth(uint32_t fill, uint32_t max_keys, uint32_t keys);

// ------------------------------------------------------------ key order
// Byte order over `n` bytes, eight at a time (the sign of memcmp).
inline int CompareBytes(const uint8_t *a, const uint8_t *b, uint32_t n) {
  for (; n >= 8; n -= 8, a += 8, b += 8) {
    uint64_t x, y;
    std::memcpy(&x, a, 8);
    std::memcpy(&y, b, 8);
    if (x != y) return __builtin_bswap64(x) < __builtin_bswap64(y) ? -1 : 1;
  }
  for (; n > 0; --n, ++a, ++b) {
    if (*a != *b) return *a < *b ? -1 : 1;
  }
  return 0;
}

// National order over `n` bytes: the first difference of weights.  Bytes
// that are equal have equal weights, so eight bytes at a time are skipped
// while they are equal and the weights are looked up from the first
// differing byte on.
inline int CompareWeights(const uint8_t *a, const uint8_t *b, uint32_t n, const uint8_t *w) {
  uint32_t i = 0;
  while (i + 8 <= n) {
    uint64_t x, y;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    if (x == y) {
      i += 8;
      continue;
    }
    const uint32_t p = i + static_cast<uint32_t>(__builtin_ctzll(x ^ y)) / 8;
    const int d = static_cast<int>(w[a[p]]) - static_cast<int>(w[b[p]]);
    if (d != 0) return d;
    i = p + 1;
  }
  for (; i < n; ++i) {
    const int d = static_cast<int>(w[a[i]]) - static_cast<int>(w[b[i]]);
    if (d != 0) return d;
  }
  return 0;
}

// How two keys of the index compare: through the compare routine of its sort
// type, or, when that is the engine's built-in routine, by the same rule
// computed in place (bytes and collate weights here, the integer orders
// through the built-in order itself).
class KeyOrder {
 public:
  // `routine` is the compare routine installed for the sort type (not null);
  // `collate` the index's 256-byte collate table.
  void Init(MarlixCompareFn routine, uint32_t sort_type, uint32_t key_length, bool duplicates, const uint8_t *collate,
            uint32_t handle, bool builtin);
  // Negative, 0 or positive as `a` sorts below, equal to or above `b`.
  [[nodiscard]] int Compare(const uint8_t *a, const uint8_t *b) const;
  [[nodiscard]] uint32_t key_length() const { return key_length_; }
  // Calls `fn` with a comparison object of the same result as Compare,
  // tailored to this order so that a sort's inner loop inlines it.
  template <typename Fn>
  void Visit(Fn &&fn) const {
    if (mode_ == Mode::kBytes) {
      const uint32_t n = key_length_;
      fn([n](const uint8_t *a, const uint8_t *b) { return CompareBytes(a, b, n); });
    } else if (mode_ == Mode::kWeights) {
      const uint8_t *w = collate_;
      const uint32_t n = value_length_;
      const uint32_t e = duplicates_ ? key_length_ - value_length_ : 0;
      fn([w, n, e](const uint8_t *a, const uint8_t *b) {
        const int d = CompareWeights(a, b, n, w);
        return d != 0 || e == 0 ? d : CompareBytes(a + n, b + n, e);
      });
    } else {
      fn([this](const uint8_t *a, const uint8_t *b) { return Compare(a, b); });
    }
  }

 private:
  enum class Mode { kRoutine, kBytes, kWeights, kBuiltin };
  Mode mode_ = Mode::kRoutine;
  MarlixCompareFn routine_ = nullptr;
  uint32_t key_length_ = 0;
  uint32_t value_length_ = 0;  // key bytes before the enumerator
  bool duplicates_ = false;
  uint32_t handle_ = 0;
  uint32_t sort_type_ = 0;
  const uint8_t *collate_ = nullptr;
};

// ------------------------------------------------------------ run arithmetic
// The division of the work area for phase 1.
struct RunPlan {
  uint32_t sort_area;  // bytes: slot 0 is the pivot, items from slot 1
  uint32_t records_per_read;
  uint32_t items_per_run;
  uint32_t reads_per_run;
  uint32_t records_per_run;  // items in every run on the work file
  uint32_t runs;
};

// Divides a work area of `work_area` bytes for records of `record_length`
// bytes, `record_count` (> 0) records and sort items of `item_size` bytes.
// No more records are read at a time than fit in one run.
// Returns 0, MLX_REINDEX_BUFFER_TOO_SMALL or MLX_REINDEX_TOO_MANY_RUNS.
[[nodiscard]] int32_t PlanRuns(uint32_t work_area, uint32_t record_length, uint32_t record_count, uint32_t item_size,
                               RunPlan *plan);

// Sorts items 1..n of `slots` (slot i at slots + i x item_size; slot 0 is the
// pivot scratch) by their first key_length bytes: the non-stable quicksort
// with the middle item as pivot, the smaller part first and the larger on an
// explicit stack.
void SortItems(const KeyOrder &order, uint8_t *slots, uint32_t item_size, uint32_t n);

// ------------------------------------------------------------ the phases
// The files a rebuild reads and writes.  The engine's implementation goes
// through the platform services with the offset checks; tests substitute
// files in memory.  Each returns 0 or an error code.
class RebuildFiles {
 public:
  virtual ~RebuildFiles() = default;
  // `length` bytes of the data file at `offset`; short read: 38.
  [[nodiscard]] virtual int32_t ReadData(uint64_t offset, void *buffer, uint32_t length) = 0;
  // The work file; short read: 38.
  [[nodiscard]] virtual int32_t ReadWork(uint64_t offset, void *buffer, uint32_t length) = 0;
  [[nodiscard]] virtual int32_t WriteWork(uint64_t offset, const void *buffer, uint32_t length) = 0;
  // `count` consecutive nodes of the index file starting at node `first` (> 0).
  [[nodiscard]] virtual int32_t ReadNodes(uint32_t first, void *buffer, uint32_t count) = 0;
  [[nodiscard]] virtual int32_t WriteNodes(uint32_t first, const void *buffer, uint32_t count) = 0;
};

// Stores the percentage in the index's progress and hands it to the callback.
// Set stores it only: the start of the rebuild (1), of the merge (20) and of
// the upper levels (90) show in the progress byte; the callback hears of
// the reads, the items placed, the nodes moved up and the end.
class Progress {
 public:
  Progress(IndexControlBlock *icb, uint32_t handle, MarlixProgressFn callback);
  // A rebuild that ends without its final report (its thread ended inside
  // a callback) leaves the stored progress at 0; the callback is not called.
  ~Progress();
  Progress(const Progress &) = default;
  Progress &operator=(const Progress &) = default;
  void Report(uint32_t percent);
  void Set(uint32_t percent);
  [[nodiscard]] uint32_t last() const { return last_; }

 private:
  IndexControlBlock *icb_;
  MarlixProgressFn callback_;
  MarlixProgress record_{};
  uint32_t last_ = 0xFFFFFFFF;
};

// Everything the three phases share.
struct Rebuild {
  // Settings (filled by the driver or a test).
  KeyOrder order;
  uint32_t key_length = 0;
  uint32_t item_size = 0;  // key_length + 4
  bool duplicates = false;
  uint32_t node_size = 0;
  uint32_t max_keys = 0;
  uint32_t fill = 0;
  uint32_t record_count = 0;
  uint32_t record_length = 0;
  uint32_t header_length = 0;
  uint32_t index_handle = 0;
  MarlixKeyBuildFn build = nullptr;  // the key-build routine of system variable 20
  // When the built-in builder copies plain pieces, the pieces to copy
  // (record offset, length); fast_parts 0 = call `build`.
  uint32_t fast_parts = 0;
  uint32_t fast_offset[16] = {};
  uint32_t fast_length[16] = {};
  uint8_t skip_tag = 0;       // system variable 36 (fast path only)
  uint8_t sentinel[64] = {};  // the largest key of the order
  RunPlan plan{};
  uint8_t *work = nullptr;  // the work area
  uint32_t work_size = 0;
  uint32_t *tree = nullptr;  // plan.runs words for the selection tree
  RebuildFiles *files = nullptr;
  Progress *progress = nullptr;
  // Results.
  uint32_t keys = 0;    // keys gathered in phase 1
  uint32_t leaves = 0;  // node number of the last leaf
  uint32_t root = 0;
  // The duplicate that failed a unique index (8502).
  uint8_t duplicate_key[64] = {};
  uint32_t duplicate_rec_no = 0;
};

// Phase 1: writes rb.plan.runs sorted runs to the work file; sets rb.keys.
// Returns 0, the key builder's code (not 8610), or the files' codes.
[[nodiscard]] int32_t WriteRuns(Rebuild &rb);

// Phase 2: merges the runs into leaves from node 1; sets rb.leaves.
// Returns 0, MLX_REINDEX_MERGE_BUFFER_TOO_SMALL, MLX_KEY_EXISTS (with
// rb.duplicate_key / duplicate_rec_no), MLX_ENUMERATOR_EXHAUSTED, or the
// files' codes.
[[nodiscard]] int32_t MergeLeaves(Rebuild &rb);

// Phase 3: builds the levels above leaves 1..rb.leaves; sets rb.root (0 when
// there is no leaf).  Returns 0 or the files' codes.
[[nodiscard]] int32_t BuildUpperLevels(Rebuild &rb);

}  // namespace rebuild
}  // namespace marlix
