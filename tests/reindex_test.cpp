// REINDEX_XB through the entry point: the shapes of rebuilt trees, fill,
// skip tag, duplicates, a comparison with keys stored one by one, lists of
// packs and the failures of the preparation.
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "reindex_fixture.h"

namespace marlix::reindextest {
namespace {

// ------------------------------------------------------------ tree shapes

TEST_F(ReindexTest, EmptyDataFileGivesAHeaderOnlyIndex) {
  uint32_t data = Employees("emp.dbf");
  uint32_t index = Index("ssn.ix3", "SSN", data, 1);
  // Keys stored before the rebuild are dropped with the old tree.
  std::string key = "123456789";
  AP ap{STORE_KEY_XB, 0, index, 1, nullptr, key.data(), nullptr};
  ASSERT_EQ(Call(&ap), 0);
  ASSERT_EQ(SetSysVar(SYSVAR_PROGRESS_CALLBACK, reinterpret_cast<uintptr_t>(&RecordProgress)), 0);
  ASSERT_EQ(Reindex1(index), 0);
  EXPECT_EQ(g_percents, std::vector<uint32_t>{0});  // finished at once: only the end is reported
  auto bytes = FileBytes("ssn.ix3");
  ASSERT_EQ(bytes.size(), 1024u);
  EXPECT_EQ(Get32Le(bytes, 8), 0u);   // root
  EXPECT_EQ(Get32Le(bytes, 12), 0u);  // keys
  EXPECT_EQ(Get32Le(bytes, 16), 0u);  // free chain
  EXPECT_EQ(Get32Le(bytes, 20), 1u);  // next node
  EXPECT_EQ(Stat(index).keys, 0u);
  EXPECT_EQ(Keys(index).size(), 0u);
}

TEST_F(ReindexTest, TenRecordsMakeOneLeafThatIsTheRoot) {
  uint32_t data = Employees("emp.dbf");
  for (uint32_t i = 10; i >= 1; --i) Add(data, Employee(Ssn(i * 7), "X"));
  uint32_t index = Index("ssn.ix3", "SSN", data, 1);
  ASSERT_EQ(Reindex1(index), 0);
  auto bytes = FileBytes("ssn.ix3");
  ASSERT_EQ(bytes.size(), 1024u + 512u);
  EXPECT_EQ(Get32Le(bytes, 8), 1u);
  EXPECT_EQ(Get32Le(bytes, 12), 10u);
  EXPECT_EQ(Get32Le(bytes, 20), 2u);
  EXPECT_EQ(bytes[1024], 10);
  auto keys = Keys(index);
  ASSERT_EQ(keys.size(), 10u);
  for (uint32_t i = 0; i < 10; ++i) {
    EXPECT_EQ(keys[i].key, Ssn((i + 1) * 7));
    EXPECT_EQ(keys[i].rec_no, 10 - i);
  }
}

TEST_F(ReindexTest, SevenKeysWithThreePerNode) {
  FD field{};
  std::strcpy(field.fieldName, "K");
  field.fieldType = 'C';
  field.fieldLen = 1;
  uint32_t data = Data("k.dbf", &field, 1);
  for (char c : std::string("DAGBFCE")) Add(data, std::string(" ") + c);
  uint32_t index = Index("k.ix3", "K", data, 1);
  // maxKeys is 56 for 1-byte keys in 512-byte nodes; 6 % of it is 3.
  ASSERT_EQ(SetSysVar(SYSVAR_REINDEX_FILL, 6), 0);
  ASSERT_EQ(SetSysVar(SYSVAR_PROGRESS_CALLBACK, reinterpret_cast<uintptr_t>(&RecordProgress)), 0);
  ASSERT_EQ(Reindex1(index), 0);
  // One read (the last, so no report); two leaves expected: after each item
  // 20 + 69 x closed / 2 (at least 21); for each of nodes 1-3 moved up
  // 90 + 9 x node / 2 (at most 99); then the end.
  EXPECT_EQ(g_percents, (std::vector<uint32_t>{21, 21, 54, 54, 54, 89, 89, 94, 99, 99, 0}));
  auto bytes = FileBytes("k.ix3");
  ASSERT_EQ(bytes.size(), 1024u + 4 * 512u);  // the file ends after node 4
  EXPECT_EQ(Get32Le(bytes, 8), 4u);
  EXPECT_EQ(Get32Le(bytes, 12), 7u);
  EXPECT_EQ(Get32Le(bytes, 20), 5u);
  auto node = [&](uint32_t n) { return bytes.data() + 1024 + (n - 1) * 512; };
  auto keys_of = [&](uint32_t n) {
    std::string s;
    for (uint32_t i = 0; i < node(n)[0]; ++i) s += static_cast<char>(node(n)[5 + i * 9]);
    return s;
  };
  EXPECT_EQ(keys_of(1), "AB");
  EXPECT_EQ(keys_of(2), "DE");
  EXPECT_EQ(keys_of(3), "");
  EXPECT_EQ(keys_of(4), "CFG");
  std::vector<uint8_t> root(node(4), node(4) + 512);
  EXPECT_EQ(Get32Le(root, 1), 1u);              // first child
  EXPECT_EQ(Get32Le(root, 5 + 0 * 9 + 5), 2u);  // right of C
  EXPECT_EQ(Get32Le(root, 5 + 1 * 9 + 5), 0u);  // right of F: leaf 3 dropped out
  EXPECT_EQ(Get32Le(root, 5 + 2 * 9 + 5), 0u);  // right of G
  EXPECT_EQ(Get32Le(root, 5 + 0 * 9 + 1), 6u);  // C is record 6
  EXPECT_TRUE(std::all_of(root.begin() + 5 + 3 * 9, root.end(), [](uint8_t b) { return b == 0; }));
  std::string order;
  for (const Entry &e : Keys(index)) order += e.key;
  EXPECT_EQ(order, "ABCDEFG");
}

TEST_F(ReindexTest, FillSettingSetsKeysPerNode) {
  uint32_t data = Employees("emp.dbf");
  for (uint32_t i = 1; i <= 100; ++i) Add(data, Employee(Ssn(i), "X"));
  // SUBSTR(SSN,1,9) is 9 bytes: maxKeys (512 - 5) / 17 = 29.
  uint32_t index = Index("ssn.ix3", "SSN", data, 1);
  struct Case {
    uintptr_t fill;
    uint32_t per_leaf;
  };
  for (Case c : {Case{100, 29}, Case{50, 14}, Case{0, 2}, Case{1, 2}}) {
    SCOPED_TRACE("fill " + std::to_string(c.fill));
    ASSERT_EQ(SetSysVar(SYSVAR_REINDEX_FILL, c.fill), 0);
    ASSERT_EQ(Reindex1(index), 0);
    auto bytes = FileBytes("ssn.ix3");
    // Leaf 1 gave its last entry to the level above.
    EXPECT_EQ(bytes[1024], c.per_leaf - 1);
    uint32_t max_count = 0;
    for (size_t at = 1024; at < bytes.size(); at += 512) max_count = std::max<uint32_t>(max_count, bytes[at]);
    EXPECT_LE(max_count, c.per_leaf);
    EXPECT_EQ(Keys(index).size(), 100u);
    IndexControlBlock *icb = nullptr;
    ASSERT_EQ(FindIndexFile(index, &icb), 0);
    TreeCheckReport report;
    EXPECT_EQ(CheckIndexTree(icb, &report), 0) << report.message;
  }
}

TEST_F(ReindexTest, SkipTagLeavesRecordsOut) {
  uint32_t data = Employees("emp.dbf");
  for (uint32_t i = 1; i <= 20; ++i) Add(data, Employee(Ssn(i), "X", i % 3 == 0 ? '*' : ' '));
  uint32_t index = Index("ssn.ix3", "SSN", data, 1);
  ASSERT_EQ(Reindex1(index), 0);
  EXPECT_EQ(Keys(index).size(), 20u);  // no skip tag: deleted records are indexed too
  ASSERT_EQ(SetSysVar(SYSVAR_SKIP_TAG, '*'), 0);
  ASSERT_EQ(Reindex1(index), 0);
  auto keys = Keys(index);
  ASSERT_EQ(keys.size(), 14u);
  for (const Entry &e : keys) EXPECT_NE(e.rec_no % 3, 0u);
  EXPECT_EQ(Get32Le(FileBytes("ssn.ix3"), 12), 14u);
}

TEST_F(ReindexTest, EqualKeysGetEnumeratorsOrFailAUniqueIndex) {
  uint32_t data = Employees("emp.dbf");
  Add(data, Employee("111", "SMITH"));
  Add(data, Employee("222", "SMITH"));
  Add(data, Employee("333", "SMITH"));
  Add(data, Employee("444", "JONES"));
  uint32_t dups = Index("dup.ix3", "LNAME", data, 1 | kDuplicates);
  ASSERT_EQ(Reindex1(dups), 0);
  auto keys = Keys(dups);
  ASSERT_EQ(keys.size(), 4u);
  const std::string smith = std::string("SMITH") + std::string(11, ' ');
  EXPECT_EQ(keys[1].key, smith + std::string("\0\0", 2));
  EXPECT_EQ(keys[2].key, smith + std::string("\0\1", 2));
  EXPECT_EQ(keys[3].key, smith + std::string("\0\2", 2));
  // The in-memory sort decides the order of equal keys: partitioning
  // S1 S2 S3 J4 around S2 gives J4 S3 | S2 S1, and the right part is then
  // exchanged into S1 S2.
  EXPECT_EQ(keys[1].rec_no, 3u);
  EXPECT_EQ(keys[2].rec_no, 1u);
  EXPECT_EQ(keys[3].rec_no, 2u);

  uint32_t unique = Index("uni.ix3", "LNAME", data, 1);
  EXPECT_CODE(Reindex1(unique), MLX_KEY_EXISTS);
  uint8_t key[72] = {};
  AP ap{GET_CURRENT_KEY_XB, 0, unique, 0, nullptr, key, nullptr};
  ASSERT_EQ(Call(&ap), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(key), 16), smith);
  EXPECT_TRUE(ap.recNo >= 1 && ap.recNo <= 3) << ap.recNo;
  EXPECT_EQ(Stat(unique).progress, 0u);
  // The index is unusable until a rebuild succeeds; close it unchecked.
  indexes_.pop_back();
  EXPECT_EQ(HandleCall(CLOSE_INDEX_XB, unique), 0);
}

TEST_F(ReindexTest, KeysEqualToTheLargestKeyAreIndexed) {
  uint32_t data = Employees("emp.dbf");
  Add(data, Employee("\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", "A"));
  Add(data, Employee("000000001", "B"));
  uint32_t index = Index("ssn.ix3", "SSN", data, 1);
  ASSERT_EQ(Reindex1(index), 0);
  auto keys = Keys(index);
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[1].key, std::string(9, '\xFF'));
  EXPECT_EQ(keys[1].rec_no, 1u);
  EXPECT_EQ(Stat(index).keys, 2u);
}

TEST_F(ReindexTest, ShortRecordsWithLongKeysFitTheBuffer) {
  // 5-byte records, 64-byte keys (one field repeated 16 times), the smallest
  // buffer: a read may hold far more records than a run has items.
  FD field{};
  std::strcpy(field.fieldName, "F");
  field.fieldType = 'C';
  field.fieldLen = 4;
  uint32_t data = Data("f.dbf", &field, 1);
  for (uint32_t i = 0; i < 1000; ++i) {
    char b[8];
    std::snprintf(b, sizeof b, "%04u", (i * 37) % 1000);
    Add(data, std::string(" ") + b);
  }
  uint32_t index = Index("f.ix3", "F+F+F+F+F+F+F+F+F+F+F+F+F+F+F+F", data, 1);
  ASSERT_EQ(SetSysVar(SYSVAR_REINDEX_BUFFER_SIZE, 1), 0);
  ASSERT_EQ(Reindex1(index), 0);
  auto keys = Keys(index);
  ASSERT_EQ(keys.size(), 1000u);
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  EXPECT_EQ(Stat(index).keyLength, 64u);
}

// The rebuilt tree holds exactly what storing the keys one by one gives.
TEST_F(ReindexTest, MatchesKeysStoredOneByOne) {
  uint32_t data = Employees("emp.dbf");
  std::mt19937 rng(4242);
  std::vector<std::string> records;
  const char *names[] = {"smith", "Jones", "MILLER", "brown", "Davis", "wilson", "Moore", "TAYLOR"};
  for (uint32_t i = 1; i <= 6000; ++i) {
    std::string lname = std::string(names[rng() % 8]) + static_cast<char>('a' + rng() % 3);
    records.push_back(Employee(Ssn(rng() % 1000000000u), lname));
  }
  // Unique SSNs.
  std::map<std::string, int> seen;
  for (auto &r : records) {
    while (seen.count(r.substr(1, 9))) r.replace(1, 9, Ssn(rng() % 1000000000u));
    seen[r.substr(1, 9)] = 1;
  }
  for (const auto &r : records) Add(data, r);
  struct Case {
    const char *name, *expression;
    uint32_t sort_function, node_size;
    uintptr_t buffer;
  };
  const Case cases[] = {
      {"ssn bytes", "SSN", 1, 512, 0},
      {"ssn bytes, small buffer, big nodes", "SSN", 1, 2048, 1},
      {"name national, duplicates", "SUBSTR(LNAME,1,8)", 2 | kDuplicates, 1024, 1},
      {"salary integer, duplicates", "SALARY", 5 | kDuplicates, 512, 0},
  };
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(SetSysVar(SYSVAR_REINDEX_BUFFER_SIZE, c.buffer), 0);
    std::string a = "a" + std::to_string(n) + ".ix3", b = "b" + std::to_string(n) + ".ix3";
    ++n;
    uint32_t rebuilt = Index(a, c.expression, data, c.sort_function, c.node_size);
    ASSERT_EQ(Reindex1(rebuilt), 0);
    uint32_t stored = Index(b, c.expression, data, c.sort_function, c.node_size);
    const uint32_t length = Stat(stored).keyLength;
    const bool dup = (c.sort_function & kDuplicates) != 0;
    const SIP stored_sip = Stat(stored);
    // Equal values (equal under the order: collate weights, or the integer)
    // get rising enumerators in record order.
    auto value_of = [&](const std::string &key) {
      std::string v = key.substr(0, length - (dup ? 2 : 0));
      if ((c.sort_function & 0xFF) == 2) {
        for (auto &ch : v) ch = static_cast<char>(stored_sip.collateTable[static_cast<uint8_t>(ch)]);
      } else if ((c.sort_function & 0xFF) == 5) {
        v = v.substr(0, 4);
      }
      return v;
    };
    std::map<std::string, uint32_t> next_enum;
    for (uint32_t r = 1; r <= records.size(); ++r) {
      std::string key(72, '\0');
      AP bk{BUILD_KEY_XB, 0, stored, 0, records[r - 1].data(), key.data(), nullptr};
      ASSERT_EQ(Call(&bk), 0);
      if (dup) {
        const uint32_t e = next_enum[value_of(key)]++;
        key[length - 2] = static_cast<char>(e >> 8);
        key[length - 1] = static_cast<char>(e & 0xFF);
      }
      AP sk{STORE_KEY_XB, 0, stored, static_cast<int32_t>(r), nullptr, key.data(), nullptr};
      ASSERT_EQ(Call(&sk), 0) << "record " << r;
    }
    auto ka = Keys(rebuilt);
    auto kb = Keys(stored);
    ASSERT_EQ(ka.size(), records.size());
    ASSERT_EQ(kb.size(), records.size());
    if (!dup) {
      EXPECT_TRUE(ka == kb);
    } else {
      // The same values in the same order; within a value the records may be
      // numbered in another order, so compare the groups as sets.
      auto groups = [&](const std::vector<Entry> &keys) {
        std::vector<std::vector<uint32_t>> out;
        std::string last;
        for (const Entry &e : keys) {
          std::string value = value_of(e.key);
          if (out.empty() || value != last) out.emplace_back();
          out.back().push_back(e.rec_no);
          last = value;
        }
        for (auto &g : out) std::sort(g.begin(), g.end());
        return out;
      };
      EXPECT_TRUE(groups(ka) == groups(kb));
      // Enumerators count 0, 1, 2 ... within each group.
      std::string last;
      uint32_t expect = 0;
      for (const Entry &e : ka) {
        std::string value = value_of(e.key);
        expect = value == last ? expect + 1 : 0;
        last = value;
        uint32_t got = (static_cast<uint8_t>(e.key[length - 2]) << 8) | static_cast<uint8_t>(e.key[length - 1]);
        ASSERT_EQ(got, expect);
      }
    }
    const SIP sip = Stat(rebuilt);
    EXPECT_EQ(sip.keys, records.size());
    EXPECT_EQ(sip.progress, 0u);
  }
}

// ------------------------------------------------------------ lists and errors

TEST_F(ReindexTest, ListStopsAtTheFirstFailingPack) {
  uint32_t data = Employees("emp.dbf");
  Add(data, Employee("111", "SMITH"));
  Add(data, Employee("222", "SMITH"));
  uint32_t first = Index("ssn.ix3", "SSN", data, 1);
  uint32_t second = Index("name.ix3", "LNAME", data, 1);
  uint32_t third = Index("name2.ix3", "LNAME", data, 1 | kDuplicates);
  std::vector<int32_t> stats;
  EXPECT_EQ(Reindex({first, second, third}, &stats), 2);
  EXPECT_EQ(stats[0], 0);
  EXPECT_CODE(stats[1], MLX_KEY_EXISTS);
  EXPECT_EQ(stats[2], -1);  // never reached
  EXPECT_EQ(Keys(first).size(), 2u);
  EXPECT_EQ(Keys(third).size(), 0u);
  indexes_ = {first, third};
}

TEST_F(ReindexTest, ListLinksAndLength) {
  uint32_t data = Employees("emp.dbf");
  Add(data, Employee("111", "A"));
  uint32_t index = Index("ssn.ix3", "SSN", data, 1);
  std::vector<AP> packs(257);
  for (size_t i = 0; i < packs.size(); ++i) {
    packs[i] = AP{REINDEX_XB, -1, index, 0, nullptr, nullptr, i + 1 < packs.size() ? &packs[i + 1] : nullptr};
  }
  EXPECT_EQ(Call(packs.data()), 257);
  EXPECT_EQ(packs[255].stat, 0);
  EXPECT_CODE(packs[256].stat, MLX_TOO_MANY_PACKS);
  // An invalid link ends the list with 8397 at the pack holding it.
  AP one{REINDEX_XB, -1, index, 0, nullptr, nullptr, static_cast<AP *>(MARLIX_BAD_LINK)};
  EXPECT_EQ(Call(&one), 1);
  EXPECT_CODE(one.stat, MLX_BAD_LIST_LINK);
}

TEST_F(ReindexTest, PreparationFailures) {
  uint32_t data = Employees("emp.dbf");
  for (uint32_t i = 1; i <= 50; ++i) Add(data, Employee(Ssn(i), "X"));
  uint32_t index = Index("ssn.ix3", "SSN", data, 1);
  uint32_t type10 = Index("t10.ix3", "SSN", data, 10);
  static const char kNoExpression[160] = "";
  uint32_t bare = Index("bare.ix3", kNoExpression, -1, 0x0801);
  ASSERT_EQ(SetSysVar(SYSVAR_PROGRESS_CALLBACK, reinterpret_cast<uintptr_t>(&RecordProgress)), 0);
  struct Case {
    const char *name;
    uint32_t handle;
    uint32_t item;
    uintptr_t value;
    int32_t code;
    std::vector<uint32_t> percents;  // what the callback saw; none when the handle checks fail
  };
  const std::string long_dir(1015, 'd');
  const uintptr_t compiler = QuerySysVar(SYSVAR_KEY_COMPILER);
  const uintptr_t builder = QuerySysVar(SYSVAR_KEY_BUILDER);
  const Case cases[] = {
      {"unknown handle", 999, 0, 0, MLX_HANDLE_UNKNOWN, {}},
      {"a data handle", data, 0, 0, MLX_WRONG_HANDLE_KIND, {}},
      // No data file: straight to the ending, the rebuild never starts.
      {"no linked data file", bare, 0, 0, MLX_NO_LINKED_DATA_FILE, {0}},
      // The preparation shows 1 in the progress byte only; the callback hears
      // of the end.
      {"no compiler", index, SYSVAR_KEY_COMPILER, 0, MLX_NO_KEY_COMPILER, {0}},
      {"no key builder", index, SYSVAR_KEY_BUILDER, 0, MLX_NO_KEY_BUILDER, {0}},
      {"no compare routine for type 10", type10, 0, 0, MLX_BAD_SORT_TYPE, {0}},
      {"data offsets beyond the limit", index, SYSVAR_MAX_DATA_OFFSET, 100, MLX_OFFSET_OVERFLOW, {0}},
      // The work file's name must fit the 1024 bytes where Exit finds it.
      {"work directory too long",
       index,
       SYSVAR_REINDEX_DIRECTORY,
       reinterpret_cast<uintptr_t>(long_dir.c_str()),
       MLX_OS_FILENAME_TOO_LONG,
       {0}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    if (c.item != 0) {
      ASSERT_EQ(SetSysVar(c.item, c.value), 0);
    }
    g_percents.clear();
    EXPECT_EQ(Reindex1(c.handle), c.code);
    EXPECT_EQ(g_percents, c.percents);
    if (c.handle != 999 && c.handle != data) {
      EXPECT_EQ(Stat(c.handle).progress, 0u);
    }
    ASSERT_EQ(SetSysVar(SYSVAR_KEY_COMPILER, compiler), 0);
    ASSERT_EQ(SetSysVar(SYSVAR_KEY_BUILDER, builder), 0);
    ASSERT_EQ(SetSysVar(SYSVAR_MAX_DATA_OFFSET, 0x7FEFFFFF), 0);
    ASSERT_EQ(SetSysVar(SYSVAR_REINDEX_DIRECTORY, 0), 0);
    EXPECT_TRUE(WorkFiles(".").empty());
  }
  // After all that the index rebuilds and keeps its key definition.
  ASSERT_EQ(Reindex1(index), 0);
  EXPECT_EQ(Keys(index).size(), 50u);
  indexes_ = {index};
}

// A key compiler that notes the progress byte the index shows while the
// rebuild prepares, then compiles as usual.
inline MarlixKeyCompileFn g_real_compiler = nullptr;
inline uint32_t g_progress_while_compiling = 0;
int32_t MARLIX_CALLBACK NotingCompiler(void *dcb, void *icb, uint32_t *key_length) {
  SIP sip{};
  sip.func = STAT_INDEX_XB;
  sip.handle = static_cast<IndexControlBlock *>(icb)->handle;
  g_progress_while_compiling = MARLIX(&sip) == 0 ? sip.progress : 0xFFFF;
  return g_real_compiler(dcb, icb, key_length);
}

TEST_F(ReindexTest, PreparationShowsOneInTheProgressByte) {
  uint32_t data = Employees("emp.dbf");
  for (uint32_t i = 1; i <= 20; ++i) Add(data, Employee(Ssn(i), "X"));
  uint32_t index = Index("ssn.ix3", "SSN", data, 1);
  const uintptr_t compiler = QuerySysVar(SYSVAR_KEY_COMPILER);
  g_real_compiler = reinterpret_cast<MarlixKeyCompileFn>(compiler);
  g_progress_while_compiling = 0;
  ASSERT_EQ(SetSysVar(SYSVAR_KEY_COMPILER, reinterpret_cast<uintptr_t>(&NotingCompiler)), 0);
  ASSERT_EQ(SetSysVar(SYSVAR_PROGRESS_CALLBACK, reinterpret_cast<uintptr_t>(&RecordProgress)), 0);
  ASSERT_EQ(Reindex1(index), 0);
  ASSERT_EQ(SetSysVar(SYSVAR_KEY_COMPILER, compiler), 0);
  EXPECT_EQ(g_progress_while_compiling, 1u);
  ASSERT_FALSE(g_percents.empty());
  EXPECT_GE(g_percents.front(), 21u);  // twenty records: one read, so the first report is the merge's
  EXPECT_EQ(g_percents.back(), 0u);
  EXPECT_EQ(Stat(index).progress, 0u);
  EXPECT_EQ(Keys(index).size(), 20u);
}

TEST_F(ReindexTest, FailedCompileKeepsTheKeyDefinition) {
  uint32_t data = Employees("emp.dbf");
  Add(data, Employee("111", "A"));
  uint32_t index = Index("ssn.ix3", "SSN", data, 1);
  ASSERT_EQ(Reindex1(index), 0);
  // Reopen the index against a data file without an SSN field.
  FD field{};
  std::strcpy(field.fieldName, "OTHER");
  field.fieldType = 'C';
  field.fieldLen = 4;
  uint32_t other = Data("other.dbf", &field, 1);
  OP op{OPEN_INDEX_XB, 0, 0, "ssn.ix3", kShared, static_cast<int32_t>(other)};
  ASSERT_EQ(Call(&op), 0);
  EXPECT_CODE(Reindex1(op.handle), MLX_EXPR_BAD_FIELD);
  const SIP sip = Stat(op.handle);
  EXPECT_EQ(sip.keyLength, 9u);
  IndexControlBlock *icb = nullptr;
  ASSERT_EQ(FindIndexFile(op.handle, &icb), 0);
  EXPECT_EQ(PartCount(icb), 1u);
  EXPECT_EQ(HandleCall(CLOSE_INDEX_XB, op.handle), 0);
}

}  // namespace
}  // namespace marlix::reindextest
