// The rebuild's building blocks on their own, over files held in memory:
// the run arithmetic, the quicksort, run generation, the k-way merge with
// duplicate enumerators, and the bottom-up level builder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/index/index_format.h"
#include "engine/txn/reindex.h"

namespace marlix::rebuild {
namespace {

// ------------------------------------------------------------ fixtures

uint8_t g_largest[64];
uint32_t g_key_length = 0;   // value bytes of a key
uint32_t g_full_length = 0;  // with the enumerator when duplicates are allowed

intptr_t MARLIX_CALLBACK ByteCompare(const void *a, const void *b, uint32_t length, uint32_t) {
  if (a == nullptr && b == nullptr) return reinterpret_cast<intptr_t>(g_largest);
  return std::memcmp(a, b, length);
}

// Key = the record's bytes after the tag; a tag of 'S' is the skip tag.
int32_t MARLIX_CALLBACK CopyBuild(uint32_t, const void *record, void *key, uint32_t *key_length, uint32_t *) {
  const auto *r = static_cast<const uint8_t *>(record);
  std::memset(key, 0, g_full_length);
  std::memcpy(key, r + 1, g_key_length);
  *key_length = g_full_length;
  return r[0] == 'S' ? MLX_SKIP_TAG : MLX_OK;
}

class MemoryFiles final : public RebuildFiles {
 public:
  explicit MemoryFiles(uint32_t node_size) : node_size_(node_size) {}
  std::vector<uint8_t> data, work, index;

  int32_t ReadData(uint64_t offset, void *buffer, uint32_t length) override {
    return Read(data, offset, buffer, length);
  }
  int32_t ReadWork(uint64_t offset, void *buffer, uint32_t length) override {
    return Read(work, offset, buffer, length);
  }
  int32_t WriteWork(uint64_t offset, const void *buffer, uint32_t length) override {
    return Write(work, offset, buffer, length);
  }
  int32_t ReadNodes(uint32_t first, void *buffer, uint32_t count) override {
    return Read(index, uint64_t{first - 1} * node_size_, buffer, count * node_size_);
  }
  int32_t WriteNodes(uint32_t first, const void *buffer, uint32_t count) override {
    ++node_writes;
    return Write(index, uint64_t{first - 1} * node_size_, buffer, count * node_size_);
  }
  const uint8_t *Node(uint32_t n) const { return index.data() + size_t{n - 1} * node_size_; }
  uint32_t NodeCount() const { return static_cast<uint32_t>(index.size() / node_size_); }
  uint32_t node_writes = 0;

 private:
  static int32_t Read(const std::vector<uint8_t> &file, uint64_t offset, void *buffer, uint32_t length) {
    if (offset + length > file.size()) return MLX_OS_HANDLE_EOF;
    std::memcpy(buffer, file.data() + offset, length);
    return MLX_OK;
  }
  static int32_t Write(std::vector<uint8_t> &file, uint64_t offset, const void *buffer, uint32_t length) {
    if (file.size() < offset + length) file.resize(offset + length);
    std::memcpy(file.data() + offset, buffer, length);
    return MLX_OK;
  }
  uint32_t node_size_;
};

struct Entry {
  std::string key;
  uint32_t rec_no;
};

// The whole pipeline over records "tag + key" of `keys`, with one field and
// no header; the tree is then walked in key order.
struct Pipeline {
  Pipeline(uint32_t key_length, uint32_t node_size, bool duplicates, uint32_t work_size)
      : files(node_size), progress(nullptr, 7, nullptr), work(work_size + 4 * kMaxRuns) {
    g_key_length = key_length - (duplicates ? 2 : 0);
    g_full_length = key_length;
    std::memset(g_largest, 0xFF, sizeof g_largest);
    rb.key_length = key_length;
    rb.item_size = key_length + 4;
    rb.duplicates = duplicates;
    rb.node_size = node_size;
    rb.max_keys = ix::MaxKeysFor(node_size, key_length);
    rb.fill = rb.max_keys;
    rb.record_length = 1 + g_key_length;
    rb.header_length = 0;
    rb.index_handle = 7;
    rb.build = &CopyBuild;
    rb.order.Init(&ByteCompare, 1, key_length, duplicates, nullptr, 7, false);
    std::memset(rb.sentinel, 0xFF, sizeof rb.sentinel);
    rb.work = work.data();
    rb.work_size = work_size;
    rb.tree = reinterpret_cast<uint32_t *>(work.data() + work_size);
    rb.files = &files;
    rb.progress = &progress;
  }

  void AddRecord(const std::string &value, char tag = ' ') {
    files.data.push_back(static_cast<uint8_t>(tag));
    std::string v = value;
    v.resize(g_key_length, '\0');
    files.data.insert(files.data.end(), v.begin(), v.end());
    ++rb.record_count;
  }

  int32_t Run() {
    int32_t rc = PlanRuns(rb.work_size, rb.record_length, rb.record_count, rb.item_size, &rb.plan);
    if (rc == MLX_OK) rc = WriteRuns(rb);
    if (rc == MLX_OK) rc = MergeLeaves(rb);
    if (rc == MLX_OK) rc = BuildUpperLevels(rb);
    return rc;
  }

  // Walks the tree from rb.root; returns false (with a message) on a
  // broken rule: a reachable node empty or above max_keys, a node reached
  // twice, a node beyond the file.
  bool Walk(std::vector<Entry> *out, uint32_t *depth, std::string *why) {
    std::vector<bool> seen(files.NodeCount() + 1);
    *depth = 0;
    return rb.root == 0 || Visit(rb.root, 1, &seen, out, depth, why);
  }

  bool Visit(uint32_t n, uint32_t level, std::vector<bool> *seen, std::vector<Entry> *out, uint32_t *depth,
             std::string *why) {
    if (n == 0 || n > files.NodeCount() || (*seen)[n]) {
      *why = "bad or repeated node " + std::to_string(n);
      return false;
    }
    (*seen)[n] = true;
    *depth = std::max(*depth, level);
    const uint8_t *node = files.Node(n);
    const uint32_t count = node[0];
    if (count == 0 || count > rb.max_keys) {
      *why = "node " + std::to_string(n) + " holds " + std::to_string(count);
      return false;
    }
    const uint32_t es = rb.key_length + 8;
    uint32_t left = Get32Le(node + 1);
    for (uint32_t i = 0; i < count; ++i) {
      if (left != 0 && !Visit(left, level + 1, seen, out, depth, why)) return false;
      const uint8_t *e = node + 5 + i * es;
      out->push_back({std::string(reinterpret_cast<const char *>(e), rb.key_length), Get32Le(e + rb.key_length)});
      left = Get32Le(e + rb.key_length + 4);
    }
    if (left != 0 && !Visit(left, level + 1, seen, out, depth, why)) return false;
    for (uint32_t b = 5 + count * es; b < rb.node_size; ++b) {
      if (node[b] != 0) {
        *why = "node " + std::to_string(n) + " has bytes after its last entry";
        return false;
      }
    }
    return true;
  }

  MemoryFiles files;
  Progress progress;
  std::vector<uint8_t> work;
  Rebuild rb;
};

// ------------------------------------------------------------ run arithmetic

TEST(ReindexPlanTest, DividesTheWorkAreaAsDocumented) {
  struct Case {
    const char *name;
    uint32_t work_area, record_length, record_count, item_size;
    int32_t rc;
    RunPlan expected;
  };
  const Case cases[] = {
      // The default buffer (144 KB less the name area), 56-byte records, 8-byte keys.
      {"default buffer", 146432, 56, 1000000, 12, MLX_OK, {97536, 870, 8127, 9, 7830, 128}},
      // Fewer records than one read holds: one run of exactly the records.
      {"small file", 146432, 56, 10, 12, MLX_OK, {97536, 10, 10, 1, 10, 1}},
      // Short records, long keys: a read could hold 7808 records but a run only
      // 458 items, so a read takes 458 records and a run is one read.
      {"short records, long keys", 47104, 2, 100000, 68, MLX_OK, {31232, 458, 458, 1, 458, 219}},
      // Not even one item beside the pivot slot.
      {"sort area too small", 300, 10, 100, 68, MLX_REINDEX_BUFFER_TOO_SMALL, {}},
      // A record longer than half the sort area.
      {"record too long", 47104, 40000, 100, 12, MLX_REINDEX_BUFFER_TOO_SMALL, {}},
      // Runs of two records: 65535 runs are allowed, 65536 are not.
      {"most runs", 600, 128, 131070, 68, MLX_OK, {256, 1, 2, 2, 2, 65535}},
      {"too many runs", 600, 128, 131072, 68, MLX_REINDEX_TOO_MANY_RUNS, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    RunPlan plan{};
    ASSERT_EQ(PlanRuns(c.work_area, c.record_length, c.record_count, c.item_size, &plan), c.rc);
    if (c.rc != MLX_OK) continue;
    EXPECT_EQ(plan.sort_area, c.expected.sort_area);
    EXPECT_EQ(plan.records_per_read, c.expected.records_per_read);
    EXPECT_EQ(plan.items_per_run, c.expected.items_per_run);
    EXPECT_EQ(plan.reads_per_run, c.expected.reads_per_run);
    EXPECT_EQ(plan.records_per_run, c.expected.records_per_run);
    EXPECT_EQ(plan.runs, c.expected.runs);
  }
}

TEST(ReindexPlanTest, BufferSizeAndFill) {
  EXPECT_EQ(WorkBufferSize(0), 147456u);
  EXPECT_EQ(WorkBufferSize(1000), 49152u);
  EXPECT_EQ(WorkBufferSize(16 * 1024 * 1024 + 4095), 16u * 1024 * 1024);
  EXPECT_EQ(WorkBufferSize(100000), 98304u);
  EXPECT_EQ(WorkBufferSize(0xFFFFFFFFu), 0xFFFFF000u);
  // Fill: maxKeys, or the percentage of it, but never below 2.
  EXPECT_EQ(FillFor(28, 100), 28u);
  EXPECT_EQ(FillFor(28, 250), 28u);
  EXPECT_EQ(FillFor(28, 50), 14u);
  EXPECT_EQ(FillFor(7, 50), 3u);
  EXPECT_EQ(FillFor(28, 0), 2u);
  EXPECT_EQ(FillFor(28, 3), 2u);
  // A fill of 2 over a million keys would need 20 levels; it is raised
  // until the tree fits in 16.
  EXPECT_EQ(FillForDepth(2, 28, 1000), 2u);
  EXPECT_EQ(FillForDepth(2, 28, 1000000), 3u);
  EXPECT_EQ(FillForDepth(14, 28, 1000000), 14u);
}

// ------------------------------------------------------------ quicksort

TEST(ReindexSortTest, FollowsTheDocumentedPartitioning) {
  // Five items with two key values: the pivot choice and the exchanges fix
  // the order of equal keys, which the duplicate enumerators later show.
  KeyOrder order;
  order.Init(&ByteCompare, 1, 1, false, nullptr, 0, false);
  const char keys[] = {'B', 'A', 'B', 'A', 'A'};
  std::vector<uint8_t> slots(6 * 5);
  for (uint32_t i = 0; i < 5; ++i) {
    slots[(i + 1) * 5] = static_cast<uint8_t>(keys[i]);
    Put32Le(&slots[(i + 1) * 5 + 1], i + 1);
  }
  SortItems(order, slots.data(), 5, 5);
  std::vector<uint32_t> rec_nos;
  for (uint32_t i = 1; i <= 5; ++i) rec_nos.push_back(Get32Le(&slots[i * 5 + 1]));
  EXPECT_EQ(rec_nos, (std::vector<uint32_t>{4, 2, 5, 1, 3}));
}

TEST(ReindexSortTest, SortsAnyInputAndKeepsEveryItem) {
  KeyOrder order;
  order.Init(&ByteCompare, 1, 3, false, nullptr, 0, false);
  std::mt19937 rng(12345);
  for (uint32_t n : {1u, 2u, 3u, 17u, 1000u, 20000u}) {
    for (uint32_t alphabet : {1u, 2u, 26u}) {
      SCOPED_TRACE("n=" + std::to_string(n) + " alphabet=" + std::to_string(alphabet));
      std::vector<uint8_t> slots(size_t{n + 1} * 7);
      std::multimap<std::string, uint32_t> model;
      for (uint32_t i = 1; i <= n; ++i) {
        uint8_t *s = &slots[size_t{i} * 7];
        for (int b = 0; b < 3; ++b) s[b] = static_cast<uint8_t>('a' + rng() % alphabet);
        Put32Le(s + 3, i);
        model.emplace(std::string(reinterpret_cast<char *>(s), 3), i);
      }
      SortItems(order, slots.data(), 7, n);
      std::multimap<std::string, uint32_t> after;
      for (uint32_t i = 1; i <= n; ++i) {
        const uint8_t *s = &slots[size_t{i} * 7];
        if (i > 1) {
          ASSERT_LE(std::memcmp(s - 7, s, 3), 0) << "at item " << i;
        }
        after.emplace(std::string(reinterpret_cast<const char *>(s), 3), Get32Le(s + 3));
      }
      std::vector<std::pair<std::string, uint32_t>> a(model.begin(), model.end()), b(after.begin(), after.end());
      std::sort(a.begin(), a.end());
      std::sort(b.begin(), b.end());
      EXPECT_EQ(a, b);
    }
  }
}

// ------------------------------------------------------------ merge and levels

TEST(ReindexPipelineTest, SevenKeysWithThreePerNode) {
  Pipeline p(1, 512, false, 47104);
  for (char c : std::string("GFEDCBA")) p.AddRecord(std::string(1, c));
  p.rb.fill = 3;
  ASSERT_EQ(p.Run(), MLX_OK);
  EXPECT_EQ(p.rb.keys, 7u);
  EXPECT_EQ(p.rb.leaves, 3u);
  ASSERT_EQ(p.rb.root, 4u);
  ASSERT_EQ(p.files.NodeCount(), 4u);
  auto keys_of = [&](uint32_t n) {
    std::string s;
    const uint8_t *node = p.files.Node(n);
    for (uint32_t i = 0; i < node[0]; ++i) s += static_cast<char>(node[5 + i * 9]);
    return s;
  };
  EXPECT_EQ(keys_of(1), "AB");
  EXPECT_EQ(keys_of(2), "DE");
  EXPECT_EQ(keys_of(3), "");
  EXPECT_EQ(keys_of(4), "CFG");
  const uint8_t *root = p.files.Node(4);
  EXPECT_EQ(Get32Le(root + 1), 1u);              // first child
  EXPECT_EQ(Get32Le(root + 5 + 0 * 9 + 5), 2u);  // right of C
  EXPECT_EQ(Get32Le(root + 5 + 1 * 9 + 5), 0u);  // right of F: leaf 3 dropped out
  EXPECT_EQ(Get32Le(root + 5 + 2 * 9 + 5), 0u);  // right of G
  EXPECT_EQ(Get32Le(root + 5 + 0 * 9 + 1), 5u);  // records G, F, ... A are 1 to 7
  EXPECT_EQ(Get32Le(root + 5 + 2 * 9 + 1), 1u);
}

TEST(ReindexPipelineTest, TreeHoldsEveryKeyInOrderForAnyShape) {
  std::mt19937 rng(777);
  struct Shape {
    uint32_t records, key_length, node_size, work_size, fill;
    bool duplicates;
    uint32_t alphabet;
  };
  const Shape shapes[] = {
      {1, 4, 512, 47104, 0, false, 26},     {2, 4, 512, 47104, 2, false, 26},     {3, 4, 512, 47104, 2, true, 1},
      {1000, 6, 512, 47104, 2, true, 3},    {5000, 10, 512, 47104, 0, false, 26}, {5000, 10, 512, 47104, 5, true, 4},
      {20000, 8, 1024, 6000, 0, false, 26}, {20000, 8, 2048, 12000, 3, true, 2},  {30000, 64, 512, 47104, 7, false, 26},
      {4000, 3, 2048, 6000, 0, true, 26},
  };
  for (const Shape &s : shapes) {
    SCOPED_TRACE("records=" + std::to_string(s.records) + " key=" + std::to_string(s.key_length) +
                 " node=" + std::to_string(s.node_size) + " work=" + std::to_string(s.work_size) +
                 " fill=" + std::to_string(s.fill));
    Pipeline p(s.key_length, s.node_size, s.duplicates, s.work_size);
    if (s.fill != 0) p.rb.fill = s.fill;
    std::vector<std::string> values;
    std::set<std::string> unique;
    [[maybe_unused]] uint32_t skipped = 0;
    for (uint32_t i = 0; i < s.records; ++i) {
      std::string v(g_key_length, 'a');
      for (auto &ch : v) ch = static_cast<char>('a' + rng() % s.alphabet);
      if (!s.duplicates) {
        // Unique keys: the record number spelled into the tail.
        std::string num = std::to_string(i);
        v.replace(v.size() - std::min(v.size(), num.size()), std::min(v.size(), num.size()),
                  num.substr(num.size() - std::min(v.size(), num.size())));
        if (!unique.insert(v).second) continue;
      }
      const bool skip = rng() % 10 == 0;
      skipped += skip;
      p.AddRecord(v, skip ? 'S' : ' ');
      if (!skip) values.push_back(v);
    }
    ASSERT_EQ(p.Run(), MLX_OK);
    EXPECT_EQ(p.rb.keys, values.size());
    std::vector<Entry> entries;
    uint32_t depth = 0;
    std::string why;
    ASSERT_TRUE(p.Walk(&entries, &depth, &why)) << why;
    ASSERT_EQ(entries.size(), values.size());
    EXPECT_LE(depth, kMaxLevels);
    // Every key once, in strictly ascending order (enumerators included),
    // with enumerators counting 0, 1, 2 ... within a value.
    std::vector<std::string> value_parts;
    for (size_t i = 0; i < entries.size(); ++i) {
      const std::string &k = entries[i].key;
      if (i > 0) {
        ASSERT_LT(entries[i - 1].key, k) << "at entry " << i;
      }
      value_parts.push_back(k.substr(0, g_key_length));
      if (s.duplicates) {
        const uint16_t e = Get16Be(reinterpret_cast<const uint8_t *>(k.data()) + g_key_length);
        const bool first = i == 0 || value_parts[i - 1] != value_parts[i];
        const uint16_t prev =
            first ? 0 : Get16Be(reinterpret_cast<const uint8_t *>(entries[i - 1].key.data()) + g_key_length);
        EXPECT_EQ(e, first ? 0 : prev + 1) << "at entry " << i;
      }
      // The record number points at a record carrying this key.
      const uint32_t r = entries[i].rec_no;
      ASSERT_GE(r, 1u);
      ASSERT_LE(r, p.rb.record_count);
      const char *rec = reinterpret_cast<const char *>(p.files.data.data()) + size_t{r - 1} * p.rb.record_length;
      EXPECT_EQ(std::string(rec + 1, g_key_length), value_parts[i]);
      EXPECT_NE(rec[0], 'S');
    }
    std::sort(values.begin(), values.end());
    EXPECT_EQ(value_parts, values);
  }
}

TEST(ReindexPipelineTest, EqualKeysOfEarlierRunsComeFirst) {
  // Six records, runs of two: the equal keys of runs 1, 2 and 3 are numbered
  // in run order; within a run the quicksort decides.
  Pipeline p(3, 512, true, 4096);
  for (int i = 0; i < 6; ++i) p.AddRecord("K");
  ASSERT_EQ(PlanRuns(p.rb.work_size, p.rb.record_length, p.rb.record_count, p.rb.item_size, &p.rb.plan), MLX_OK);
  // Force runs of two records.
  p.rb.plan.records_per_read = 2;
  p.rb.plan.reads_per_run = 1;
  p.rb.plan.records_per_run = 2;
  p.rb.plan.runs = 3;
  ASSERT_EQ(WriteRuns(p.rb), MLX_OK);
  ASSERT_EQ(MergeLeaves(p.rb), MLX_OK);
  ASSERT_EQ(BuildUpperLevels(p.rb), MLX_OK);
  std::vector<Entry> entries;
  uint32_t depth = 0;
  std::string why;
  ASSERT_TRUE(p.Walk(&entries, &depth, &why)) << why;
  std::vector<uint32_t> recs;
  for (const Entry &e : entries) recs.push_back(e.rec_no);
  // The quicksort of two equal items exchanges them.
  EXPECT_EQ(recs, (std::vector<uint32_t>{2, 1, 4, 3, 6, 5}));
}

TEST(ReindexPipelineTest, KeysEqualToTheLargestKeyArePlaced) {
  Pipeline p(4, 512, false, 47104);
  p.AddRecord(std::string(4, '\xFF'));
  p.AddRecord("ABCD");
  ASSERT_EQ(p.Run(), MLX_OK);
  std::vector<Entry> entries;
  uint32_t depth = 0;
  std::string why;
  ASSERT_TRUE(p.Walk(&entries, &depth, &why)) << why;
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1].key, std::string(4, '\xFF'));
  EXPECT_EQ(entries[1].rec_no, 1u);

  // The first key placed is no duplicate of anything, even when it equals
  // the largest key: with duplicates it gets enumerator 0.
  Pipeline d(4, 512, true, 47104);
  d.AddRecord(std::string(2, '\xFF'));
  d.AddRecord(std::string(2, '\xFF'));
  ASSERT_EQ(d.Run(), MLX_OK);
  entries.clear();
  ASSERT_TRUE(d.Walk(&entries, &depth, &why)) << why;
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].key, std::string("\xFF\xFF\0\0", 4));
  EXPECT_EQ(entries[1].key, std::string("\xFF\xFF\0\x01", 4));
}

TEST(ReindexPipelineTest, MergeFailures) {
  {
    SCOPED_TRACE("duplicate in a unique index");
    Pipeline p(2, 512, false, 47104);
    p.AddRecord("AB");
    p.AddRecord("ZZ");
    p.AddRecord("AB");
    EXPECT_EQ(p.Run(), MLX_KEY_EXISTS);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(p.rb.duplicate_key), 2), "AB");
    EXPECT_TRUE(p.rb.duplicate_rec_no == 1 || p.rb.duplicate_rec_no == 3);
  }
  {
    SCOPED_TRACE("65537 equal keys exhaust the enumerator");
    Pipeline p(3, 2048, true, 1 << 20);
    for (int i = 0; i < 65537; ++i) p.AddRecord("Q");
    EXPECT_EQ(p.Run(), MLX_ENUMERATOR_EXHAUSTED);
    Pipeline q(3, 2048, true, 1 << 20);
    for (int i = 0; i < 65536; ++i) q.AddRecord("Q");
    EXPECT_EQ(q.Run(), MLX_OK);
  }
  {
    SCOPED_TRACE("merge input too small for every run");
    Pipeline p(8, 512, false, 2048);
    for (int i = 0; i < 20000; ++i) p.AddRecord(std::to_string(100000 + i));
    ASSERT_EQ(PlanRuns(p.rb.work_size, p.rb.record_length, p.rb.record_count, p.rb.item_size, &p.rb.plan), MLX_OK);
    ASSERT_GT(p.rb.plan.runs, 50u);
    ASSERT_EQ(WriteRuns(p.rb), MLX_OK);
    EXPECT_EQ(MergeLeaves(p.rb), MLX_REINDEX_MERGE_BUFFER_TOO_SMALL);
  }
}

TEST(ReindexPipelineTest, ProgressRisesThroughThePhases) {
  static std::vector<uint32_t> seen;
  seen.clear();
  struct Cb {
    static void *Record(void *r) {
      seen.push_back(static_cast<MarlixProgress *>(r)->percent);
      return r;
    }
  };
  Pipeline p(6, 512, false, 8192);
  p.progress = Progress(nullptr, 9, &Cb::Record);
  for (int i = 0; i < 3000; ++i) p.AddRecord(std::to_string(500000 + (i * 7919) % 3000));
  ASSERT_EQ(p.Run(), MLX_OK);
  ASSERT_FALSE(seen.empty());
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_GE(seen.front(), 1u);
  EXPECT_LE(seen.back(), 99u);
  auto has = [&](uint32_t lo, uint32_t hi) {
    return std::any_of(seen.begin(), seen.end(), [&](uint32_t v) { return v >= lo && v <= hi; });
  };
  EXPECT_TRUE(has(1, 19));
  EXPECT_TRUE(has(20, 89));
  EXPECT_TRUE(has(90, 99));
}

}  // namespace
}  // namespace marlix::rebuild
