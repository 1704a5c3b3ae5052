// Index, key and transaction functions checked only through the entry point
// and the bytes of the files they leave: the outcomes a program sharing these
// files, or a caller of the packs, can see.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/util/byte_order.h"
#include "marlix.h"
#include "support/data_checks.h"
#include "support/engine_test.h"
#include "support/fault_services.h"

namespace marlix::test {
namespace {

// People records: tag, LNAME C10 (offset 0), FNAME C10 (10), SSN C9 (20),
// NUM N8 (29); 38 bytes in all.
constexpr uint32_t kRecordLength = 38;

std::string Person(const std::string &lname, const std::string &fname = "ANN", const std::string &num = "1",
                   char tag = ' ') {
  std::string r(kRecordLength, ' ');
  r[0] = tag;
  r.replace(1, lname.size(), lname);
  r.replace(11, fname.size(), fname);
  r.replace(21, 9, "123456789");
  r.replace(30 + 8 - num.size(), num.size(), num);
  return r;
}

class ConformanceIndexTest : public EngineTest {
 protected:
  uint32_t MakePeople(const char *name = "people.dbf") {
    EXPECT_EQ(CreateData(
                  name, {Field("LNAME", 'C', 10), Field("FNAME", 'C', 10), Field("SSN", 'C', 9), Field("NUM", 'N', 8)}),
              0);
    uint32_t h = 0;
    EXPECT_EQ(OpenData(name, &h), 0);
    return h;
  }
  int32_t AddPerson(uint32_t data, const std::string &record) {
    int32_t rec_no = 0;
    std::string r = record;
    EXPECT_EQ(RecordCall(ADD_RECORD_XB, data, &rec_no, r.data()), 0);
    return rec_no;
  }
  static int32_t CreateIndex(const char *name, const char *exp, int32_t link, uint32_t sort, uint32_t node_size = 512,
                             const uint8_t *collate = nullptr, uint32_t code_page = 0, uint32_t country = 0) {
    CIP cip{};
    cip.func = CREATE_INDEX_XB;
    cip.filename = name;
    cip.keyExp = exp;
    cip.xbLink = link;
    cip.sortFunction = sort;
    cip.codePage = code_page;
    cip.countryCode = country;
    cip.collateTable = collate;
    cip.nodeSize = node_size;
    return MARLIX(&cip);
  }
  static uint32_t OpenIndex(const char *name, int32_t link = -1) {
    OP op{};
    op.func = OPEN_INDEX_XB;
    op.filename = name;
    op.asMode = kReadWriteShared;
    op.xbLink = link;
    EXPECT_EQ(MARLIX(&op), 0) << name;
    return op.handle;
  }
  // A key-only index of `key_length`-byte keys, opened.
  static uint32_t KeyOnlyIndex(const char *name, uint32_t sort, uint32_t key_length, uint32_t node_size = 512) {
    EXPECT_EQ(CreateIndex(name, "", -1, sort | key_length << 8, node_size), 0);
    return OpenIndex(name);
  }
  // One AccessPack call.  The key goes in zero-padded to 64 bytes and comes
  // back cut to its former length, or to the index's key length when it was
  // passed empty.
  static int32_t Key(uint32_t func, uint32_t h, std::string *key, int32_t *rec_no = nullptr, void *record = nullptr) {
    AP ap{};
    ap.func = func;
    ap.handle = h;
    size_t len = key->size();
    key->resize(64, '\0');
    ap.keyData = key->data();
    ap.recData = record;
    ap.recNo = rec_no ? *rec_no : 0;
    int32_t rc = MARLIX(&ap);
    EXPECT_EQ(rc, ap.stat);
    key->resize(len != 0 ? len : StatIndex(h).keyLength);
    if (rec_no) *rec_no = ap.recNo;
    return rc;
  }
  static int32_t Store(uint32_t h, std::string key, int32_t rec_no) { return Key(STORE_KEY_XB, h, &key, &rec_no); }
  static int32_t Delete(uint32_t h, std::string key) { return Key(DELETE_KEY_XB, h, &key); }
  static SIP StatIndex(uint32_t h) {
    SIP sip{};
    sip.func = STAT_INDEX_XB;
    sip.handle = h;
    EXPECT_EQ(MARLIX(&sip), 0);
    return sip;
  }
  static std::string Be16(uint16_t v) { return std::string{char(v >> 8), char(v & 0xFF)}; }
};

// ---------------------------------------------------------------------------
// CreateIndex upper-cases the expression text before compiling it and keeps
// both in the header: the text at 0x15C, the descriptors at 0x30.
TEST_F(ConformanceIndexTest, CreateIndexCompilesTheUpperCasedText) {
  uint32_t data = MakePeople();
  struct Case {
    const char *exp;
    uint32_t sort;
    int32_t code;
    uint32_t key_length;
    std::vector<uint32_t> parts;  // the descriptors, as stored
  } cases[] = {
      {"lname + fname", 1, 0, 20, {'C' | 10u << 8 | 0u << 16, 'C' | 10u << 8 | 10u << 16}},
      {"upper(lname)+fname", 1, 0, 20, {0xC3 | 10u << 8 | 0u << 16, 'C' | 10u << 8 | 10u << 16}},
      {"upper(lname+fname)", 1, 0, 20, {0xC3 | 10u << 8 | 0u << 16, 0xC3 | 10u << 8 | 10u << 16}},
      {"substr(fname,3,4)", 1, 0, 4, {'C' | 4u << 8 | 12u << 16}},
      {"substr(lname,8,4)", 1, MLX_EXPR_SUBSTR_RANGE, 0, {}},
      {"lname nosuch", 1, MLX_EXPR_BAD_FIELD, 0, {}},
      {"(", 1, MLX_BAD_KEY_LENGTH, 0, {}},
      {"ssn+num", 4, MLX_EXPR_TOO_MANY_PARTS, 0, {}},
      {"num", 5, 0, 4, {'N' | 4u << 8 | 29u << 16, 8}},
      {"lname", 0x10001, 0, 12, {'C' | 10u << 8}},
  };
  int n = 0;
  for (const Case &c : cases) {
    std::string name = "x" + std::to_string(n++) + ".ix3";
    SCOPED_TRACE(c.exp);
    ASSERT_EQ(CreateIndex(name.c_str(), c.exp, int32_t(data), c.sort), c.code);
    if (c.code != 0) {
      EXPECT_FALSE(FileExists(name));
      continue;
    }
    std::vector<uint8_t> file = ReadFileBytes(name);
    ASSERT_EQ(file.size(), 1536u);
    EXPECT_EQ(Get32Le(file, 0x18), c.key_length);
    EXPECT_EQ(Get32Le(file, 0x1C), (512 - 5) / (c.key_length + 8));
    EXPECT_EQ(Get32Le(file, 0x2C), (c.sort & 0xFF) == 5 ? 1u : uint32_t(c.parts.size()));
    for (size_t i = 0; i < c.parts.size(); ++i) EXPECT_EQ(Get32Le(file, 0x30 + 4 * i), c.parts[i]) << i;
    std::string stored(reinterpret_cast<const char *>(file.data()) + 0x15C);
    std::string upper = c.exp;
    for (char &ch : upper) ch = char(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(stored, upper);
  }
}

// With several arguments wrong at once, the first check in CreateIndex's
// order decides: data-file link and key length, sort type, node size, then
// the key length against 64.
TEST_F(ConformanceIndexTest, CreateIndexJudgesItsArgumentsInOrder) {
  uint32_t data = MakePeople();
  struct Case {
    const char *what;
    const char *exp;
    int32_t link;
    uint32_t sort;
    uint32_t node_size;
    int32_t code;
  } cases[] = {
      {"no key length, bad sort type, bad node size", "", -1, 7, 100, MLX_BAD_KEY_LENGTH},
      {"bad sort type, bad node size", "", -1, 7 | 4 << 8, 100, MLX_BAD_SORT_TYPE},
      {"unknown link, bad sort type", "LNAME", 999, 7, 100, MLX_HANDLE_UNKNOWN},
      {"key length 65, bad node size", "", -1, 1 | 65 << 8, 100, MLX_BAD_NODE_SIZE},
      {"key length 65", "", -1, 1 | 65 << 8, 512, MLX_BAD_KEY_LENGTH},
      {"key length 64 with duplicates", "", -1, 1 | 64 << 8 | 0x10000, 512, 0},
      {"sort type 0", "", -1, 0 | 4 << 8, 512, 0},
      {"sort type 19", "", -1, 19 | 4 << 8, 512, 0},
      {"sort type 20", "", -1, 20 | 4 << 8, 512, MLX_BAD_SORT_TYPE},
  };
  int n = 0;
  for (const Case &c : cases) {
    std::string name = "c" + std::to_string(n++) + ".ix3";
    EXPECT_EQ(CreateIndex(name.c_str(), c.exp, c.link, c.sort, c.node_size), c.code) << c.what;
  }
  // Bits 8-15 are cleared in the stored word, bits 17-31 kept; a collate
  // table, code page and country are stored only for types 2 and 10-19.
  ASSERT_EQ(CreateIndex("w.ix3", "LNAME", int32_t(data), 1 | 0x0500 | 0x20000 | 0x40000, 512, nullptr, 850, 49), 0);
  std::vector<uint8_t> f = ReadFileBytes("w.ix3");
  EXPECT_EQ(Get32Le(f, 0x28), 1u | 0x20000 | 0x40000);
  EXPECT_EQ(Get32Le(f, 0x20), 0u);
  EXPECT_EQ(Get32Le(f, 0x24), 0u);
  EXPECT_EQ(Get32Le(f, 0x1FC), 0u);
  ASSERT_EQ(CreateIndex("t10.ix3", "LNAME", int32_t(data), 10), 0);
  f = ReadFileBytes("t10.ix3");
  EXPECT_EQ(Get32Le(f, 0x1FC), 256u);
  EXPECT_EQ(Get32Le(f, 0x20), 437u);
  EXPECT_EQ(Get32Le(f, 0x24), 1u);
  EXPECT_EQ(f[0x200 + 'a'], 'A');
}

// CreateIndex writes header and first node in one write; a header flush is
// one 112-byte write at offset 0 and a commit, and nothing when clean.
uint32_t g_write_offset[16];
uint32_t g_write_bytes[16];
int g_writes = 0;
int g_commits = 0;
extern "C" int32_t RecordingWrite(uint32_t handle, uint32_t *count, const void *buffer) {
  off_t at = lseek(int(handle), 0, SEEK_CUR);
  if (g_writes < 16) {
    g_write_offset[g_writes] = uint32_t(at);
    g_write_bytes[g_writes] = *count;
  }
  ++g_writes;
  if (*count == 0) return ftruncate(int(handle), at) == 0 ? 0 : MLX_OS_ACCESS_DENIED;
  ssize_t n = write(int(handle), buffer, *count);
  if (n < 0) return MLX_OS_ACCESS_DENIED;
  *count = uint32_t(n);
  return 0;
}
extern "C" int32_t RecordingCommit(uint32_t handle) {
  ++g_commits;
  return fsync(int(handle)) == 0 ? 0 : MLX_OS_ACCESS_DENIED;
}

TEST_F(ConformanceIndexTest, IndexFileWritesAreWholeImages) {
  ASSERT_EQ(SetVector(VECTOR_WRITE_FILE, reinterpret_cast<uintptr_t>(&RecordingWrite)), 0);
  ASSERT_EQ(SetVector(VECTOR_COMMIT_FILE, reinterpret_cast<uintptr_t>(&RecordingCommit)), 0);
  g_writes = 0;
  ASSERT_EQ(CreateIndex("w.ix3", "", -1, 1 | 4 << 8, 1024), 0);
  ASSERT_EQ(g_writes, 1);
  EXPECT_EQ(g_write_bytes[0], 2048u);
  EXPECT_EQ(g_write_offset[0], 0u);
  uint32_t h = OpenIndex("w.ix3");
  HP hp{};
  hp.func = FLUSH_INDEX_HEADER_XB;
  hp.handle = h;
  g_writes = 0;
  ASSERT_EQ(MARLIX(&hp), 0);
  EXPECT_EQ(g_writes, 0);
  EXPECT_EQ(g_commits, 0);
  ASSERT_EQ(Store(h, "AAAA", 1), 0);
  ASSERT_EQ(g_writes, 1);
  EXPECT_EQ(g_write_bytes[0], 1024u);
  EXPECT_EQ(g_write_offset[0], 1024u);
  g_writes = 0;
  ASSERT_EQ(MARLIX(&hp), 0);
  ASSERT_EQ(g_writes, 1);
  EXPECT_EQ(g_write_bytes[0], 112u);
  EXPECT_EQ(g_write_offset[0], 0u);
  EXPECT_EQ(g_commits, 1);
  hp.func = ZAP_INDEX_HEADER_XB;
  g_writes = 0;
  ASSERT_EQ(MARLIX(&hp), 0);
  ASSERT_EQ(g_writes, 1);
  EXPECT_EQ(g_write_bytes[0], 112u);
  hp.func = CLOSE_INDEX_XB;
  g_writes = 0;
  ASSERT_EQ(MARLIX(&hp), 0);
  EXPECT_EQ(g_writes, 0);
  ASSERT_EQ(SetVector(VECTOR_WRITE_FILE, 0), 0);
  ASSERT_EQ(SetVector(VECTOR_COMMIT_FILE, 0), 0);
}

// The copy gets the source's key definition, order, collate table and node
// size, and no keys.
TEST_F(ConformanceIndexTest, CopyIndexHeaderKeepsTheDefinition) {
  uint32_t data = MakePeople();
  uint8_t table[256];
  for (int i = 0; i < 256; ++i) table[i] = uint8_t(255 - i);
  ASSERT_EQ(CreateIndex("src.ix3", "upper(lname)", int32_t(data), 2 | 0x10000 | 0x40000, 1024, table, 850, 49), 0);
  uint32_t src = OpenIndex("src.ix3", int32_t(data));
  ASSERT_EQ(Store(src, "ABC       " + Be16(0), 1), 0);
  CP cp{};
  cp.func = COPY_INDEX_HEADER_XB;
  cp.handle = int32_t(src);
  cp.filename = "copy.ix3";
  ASSERT_EQ(MARLIX(&cp), 0);
  std::vector<uint8_t> a = ReadFileBytes("src.ix3");
  std::vector<uint8_t> b = ReadFileBytes("copy.ix3");
  ASSERT_EQ(b.size(), 1024u + 1024u);
  EXPECT_EQ(Get32Le(b, 8), 0u);
  EXPECT_EQ(Get32Le(b, 0xC), 0u);
  EXPECT_EQ(Get32Le(b, 0x14), 1u);
  EXPECT_TRUE(std::equal(a.begin() + 0x18, a.begin() + 0x70, b.begin() + 0x18));
  EXPECT_TRUE(std::equal(a.begin() + 0x15C, a.begin() + 0x400, b.begin() + 0x15C));
  EXPECT_EQ(Get32Le(b, 0x20), 850u);
  EXPECT_EQ(Get32Le(b, 0x24), 49u);
  EXPECT_EQ(Get32Le(b, 0x28), 2u | 0x10000 | 0x40000);
}

// BuildKey: without a key builder 8532 comes first, handle 0 next; the
// built-in builder itself looks at the buffers before the handle.
TEST_F(ConformanceIndexTest, BuildKeyJudgesRoutineHandleAndBuffersInOrder) {
  uint32_t data = MakePeople();
  std::string record = Person("ABC");
  std::string key(64, '\0');
  struct Case {
    uint32_t handle;
    bool record;
    bool key;
    bool builder;
    int32_t code;
  } cases[] = {
      {999, false, false, true, MLX_NULL_KEY_BUFFER}, {999, false, true, true, MLX_NULL_RECORD_BUFFER},
      {999, true, true, true, MLX_HANDLE_UNKNOWN},    {data, true, true, true, MLX_WRONG_HANDLE_KIND},
      {0, false, false, true, MLX_HANDLE_UNKNOWN},    {0, false, false, false, MLX_NO_KEY_BUILDER},
  };
  const uintptr_t builder = QuerySystemVariable(SYSVAR_KEY_BUILDER);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.code);
    ASSERT_EQ(SetSysVar(SYSVAR_KEY_BUILDER, c.builder ? builder : 0), 0);
    AP ap{};
    ap.func = BUILD_KEY_XB;
    ap.handle = c.handle;
    ap.recData = c.record ? record.data() : nullptr;
    ap.keyData = c.key ? key.data() : nullptr;
    ap.recNo = 31;
    EXPECT_EQ(MARLIX(&ap), c.code);
    EXPECT_EQ(ap.stat, c.code);
    EXPECT_EQ(ap.recNo, 31);
  }
}

// ---------------------------------------------------------------------------
// Position rules around StoreKey and ZapIndexHeader: a refused equal key
// leaves the position on the stored entry without making it current; a zap
// keeps the current key until the first navigation meets the empty index.
TEST_F(ConformanceIndexTest, PositionAfterARefusedKeyAndAfterAZap) {
  uint32_t h = KeyOnlyIndex("k.ix3", 1, 2);
  for (int i = 1; i <= 3; ++i) ASSERT_EQ(Store(h, std::to_string(i * 10), i), 0);
  std::string cur;
  int32_t rec_no = -1;
  ASSERT_EQ(Key(GET_CURRENT_KEY_XB, h, &cur, &rec_no), 0);
  EXPECT_EQ(cur, "30");
  EXPECT_CODE(Store(h, "10", 5), MLX_KEY_EXISTS);
  cur = "";
  ASSERT_EQ(Key(GET_CURRENT_KEY_XB, h, &cur, &rec_no), 0);
  EXPECT_EQ(cur, "30");
  EXPECT_EQ(rec_no, 3);
  ASSERT_EQ(Key(NEXT_KEY_XB, h, &cur, &rec_no), 0);
  EXPECT_EQ(cur, "20");

  HP hp{};
  hp.func = ZAP_INDEX_HEADER_XB;
  hp.handle = h;
  ASSERT_EQ(MARLIX(&hp), 0);
  cur = "";
  ASSERT_EQ(Key(GET_CURRENT_KEY_XB, h, &cur, &rec_no), 0);
  EXPECT_EQ(cur, "20");
  EXPECT_EQ(StatIndex(h).keyRecNo, 2u);
  for (uint32_t func : {NEXT_KEY_XB, PREV_KEY_XB}) {
    cur = "";
    EXPECT_CODE(Key(func, h, &cur, &rec_no), MLX_INDEX_EMPTY);
    cur = "";
    ASSERT_EQ(Key(GET_CURRENT_KEY_XB, h, &cur, &rec_no), 0);
    EXPECT_EQ(cur, std::string(2, '\0'));
    EXPECT_EQ(rec_no, 0);
  }
}

// Sort type 0 is stored, and only what compares fails: LastKey looks its
// routine up before it looks at the key count; storing into an empty index
// compares nothing; a rebuild of an empty data file needs no comparison.
TEST_F(ConformanceIndexTest, SortTypeZeroFailsOnlyWhatCompares) {
  uint32_t h = KeyOnlyIndex("z.ix3", 0, 2);
  std::string k = "AA";
  EXPECT_CODE(Key(LAST_KEY_XB, h, &k), MLX_BAD_SORT_TYPE);
  k = "AA";
  EXPECT_CODE(Key(EQUAL_KEY_XB, h, &k), MLX_INDEX_EMPTY);
  EXPECT_EQ(Store(h, "AA", 1), 0);
  EXPECT_CODE(Store(h, "BB", 2), MLX_BAD_SORT_TYPE);
  k = "";
  int32_t rec_no = 0;
  ASSERT_EQ(Key(FIRST_KEY_XB, h, &k, &rec_no), 0);
  EXPECT_EQ(k, "AA");
  EXPECT_CODE(Key(NEXT_KEY_XB, h, &k), MLX_END_OF_INDEX);
  EXPECT_CODE(Delete(h, "AA"), MLX_BAD_SORT_TYPE);

  uint32_t data = MakePeople();
  ASSERT_EQ(CreateIndex("z2.ix3", "LNAME", int32_t(data), 0), 0);
  uint32_t z2 = OpenIndex("z2.ix3", int32_t(data));
  AP ap{};
  ap.func = REINDEX_XB;
  ap.handle = z2;
  EXPECT_EQ(MARLIX(&ap), 0);
  EXPECT_EQ(FileSizeOf("z2.ix3"), 1024);
  AddPerson(data, Person("A"));
  EXPECT_EQ(MARLIX(&ap), 1);
  EXPECT_CODE(ap.stat, MLX_BAD_SORT_TYPE);
}

// GetKeyForRecord follows a run of equal values to the record asked for and
// ends at the first different value (8501) or at the end of the index (8503);
// a unique index that holds no key at all answers 8501.
TEST_F(ConformanceIndexTest, GetKeyForRecordFollowsARunOfDuplicates) {
  uint32_t data = MakePeople();
  for (int i = 0; i < 3; ++i) AddPerson(data, Person("SMITH", "F" + std::to_string(i)));
  AddPerson(data, Person("TAYLOR"));
  ASSERT_EQ(CreateIndex("dup.ix3", "LNAME", int32_t(data), 1 | 0x10000), 0);
  uint32_t h = OpenIndex("dup.ix3", int32_t(data));
  for (int i = 0; i < 4; ++i) {
    std::string key = (i < 3 ? std::string("SMITH     ") : std::string("TAYLOR    ")) + Be16(i < 3 ? i : 0);
    ASSERT_EQ(Store(h, key, i + 1), 0);
  }
  std::string record = Person("SMITH", "F1");
  std::string key;
  int32_t rec_no = 2;
  ASSERT_EQ(Key(GET_KEY_FOR_RECORD_XB, h, &key, &rec_no, record.data()), 0);
  EXPECT_EQ(key, "SMITH     " + Be16(1));
  EXPECT_EQ(rec_no, 2);
  ASSERT_EQ(Delete(h, "SMITH     " + Be16(0)), 0);
  for (int r : {2, 3}) {
    rec_no = r;
    record = Person("SMITH", "F" + std::to_string(r - 1));
    ASSERT_EQ(Key(GET_KEY_FOR_RECORD_XB, h, &key, &rec_no, record.data()), 0) << r;
    EXPECT_EQ(key, "SMITH     " + Be16(uint16_t(r - 1)));
  }
  rec_no = 1;
  EXPECT_CODE(Key(GET_KEY_FOR_RECORD_XB, h, &key, &rec_no, record.data()), MLX_KEY_NOT_FOUND);
  record = Person("TAYLOR");
  EXPECT_CODE(Key(GET_KEY_FOR_RECORD_XB, h, &key, &rec_no, record.data()), MLX_END_OF_INDEX);

  ASSERT_EQ(CreateIndex("u.ix3", "LNAME", int32_t(data), 1), 0);
  uint32_t unique = OpenIndex("u.ix3", int32_t(data));
  rec_no = 1;
  EXPECT_CODE(Key(GET_KEY_FOR_RECORD_XB, unique, &key, &rec_no, record.data()), MLX_KEY_NOT_FOUND);
  ASSERT_EQ(CreateIndex("d2.ix3", "LNAME", int32_t(data), 1 | 0x10000), 0);
  uint32_t empty_dups = OpenIndex("d2.ix3", int32_t(data));
  EXPECT_CODE(Key(GET_KEY_FOR_RECORD_XB, empty_dups, &key, &rec_no, record.data()), MLX_INDEX_EMPTY);
}

// A file cut off inside its nodes opens, and the first node read that finds
// too few bytes fails with 38.
TEST_F(ConformanceIndexTest, CutOffIndexFailsItsNodeRead) {
  for (int64_t length : {1024, 1024 + 100}) {
    SCOPED_TRACE(length);
    uint32_t h = KeyOnlyIndex("t.ix3", 1, 4);
    ASSERT_EQ(Store(h, "AAAA", 1), 0);
    HP hp{};
    hp.func = CLOSE_INDEX_XB;
    hp.handle = h;
    ASSERT_EQ(MARLIX(&hp), 0);
    ASSERT_EQ(truncate("t.ix3", length), 0);
    h = OpenIndex("t.ix3");
    std::string key;
    EXPECT_CODE(Key(FIRST_KEY_XB, h, &key), MLX_OS_HANDLE_EOF);
    key = "AAAA";
    EXPECT_CODE(Key(EQUAL_KEY_XB, h, &key), MLX_OS_HANDLE_EOF);
    hp.handle = h;
    ASSERT_EQ(MARLIX(&hp), 0);
    ASSERT_EQ(std::remove("t.ix3"), 0);
  }
}

// A root number of 0 in an index that counts keys is read as node 0 (8508);
// a node whose offset passes the maximum index-file offset is refused with
// 8316 before any file access, and the keys stored before stay.
TEST_F(ConformanceIndexTest, NodeZeroAndTheOffsetLimit) {
  uint32_t h = KeyOnlyIndex("z.ix3", 1, 2);
  ASSERT_EQ(Store(h, "AA", 1), 0);
  HP hp{};
  hp.func = CLOSE_INDEX_XB;
  hp.handle = h;
  ASSERT_EQ(MARLIX(&hp), 0);
  std::vector<uint8_t> f = ReadFileBytes("z.ix3");
  f[8] = 0;  // rootNode 0, keys still 1
  WriteFileBytes("z.ix3", f);
  check_open_files_ = false;  // z.ix3 stays damaged on purpose
  h = OpenIndex("z.ix3");
  for (uint32_t func : {FIRST_KEY_XB, LAST_KEY_XB, EQUAL_KEY_XB, NEXT_KEY_XB, EQUAL_OR_GREATER_KEY_XB}) {
    std::string key = "AA";
    EXPECT_EQ(Key(func, h, &key), MLX_NODE_ZERO_READ) << func;
  }
  EXPECT_CODE(Store(h, "BB", 2), MLX_NODE_ZERO_READ);
  EXPECT_CODE(Delete(h, "AA"), MLX_NODE_ZERO_READ);

  // Only node 1 lies within the limit: the split that needs node 2 fails.
  ASSERT_EQ(SetSysVar(SYSVAR_MAX_INDEX_OFFSET, 1024), 0);
  uint32_t s = KeyOnlyIndex("s.ix3", 1, 64);
  auto key_of = [](int i) { return std::string(63, ' ') + char('0' + i); };
  for (int i = 1; i <= 7; ++i) ASSERT_EQ(Store(s, key_of(i), i), 0);
  EXPECT_CODE(Store(s, key_of(8), 8), MLX_OFFSET_OVERFLOW);
  EXPECT_EQ(FileSizeOf("s.ix3"), 1536);
  std::vector<int32_t> seen;
  std::string key;
  int32_t rec_no = 0;
  for (int32_t rc = Key(FIRST_KEY_XB, s, &key, &rec_no); rc == 0; rc = Key(NEXT_KEY_XB, s, &key, &rec_no)) {
    seen.push_back(rec_no);
  }
  EXPECT_EQ(seen, (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(StatIndex(s).keys, 7u);
}

// With a replacement read service every node read reaches the service: one
// read per level of a descent, none for the node already in the buffer.
// The tree: root node 3 [5], node 1 [1-4], node 2 [6-8].
TEST_F(ConformanceIndexTest, NodeReadsFollowTheNodeBuffer) {
  uint32_t h = KeyOnlyIndex("s.ix3", 1, 64);
  auto key_of = [](int i) { return std::string(63, ' ') + char('0' + i); };
  for (int i = 1; i <= 8; ++i) ASSERT_EQ(Store(h, key_of(i), i), 0);
  HP hp{};
  hp.func = CLOSE_INDEX_XB;
  hp.handle = h;
  ASSERT_EQ(MARLIX(&hp), 0);
  FaultServices &fs = FaultServices::Instance();
  fs.Install({VECTOR_READ_FILE});
  h = OpenIndex("s.ix3");
  struct Step {
    uint32_t func;
    int key;         // key searched (0: none)
    uint32_t reads;  // node reads the step makes
  } steps[] = {
      {FIRST_KEY_XB, 0, 2},                                                   // root, node 1
      {NEXT_KEY_XB, 0, 0},                                                    // 2, 3 and 4 in node 1
      {NEXT_KEY_XB, 0, 0},        {NEXT_KEY_XB, 0, 0},  {NEXT_KEY_XB, 0, 1},  // 5: back up to the root
      {NEXT_KEY_XB, 0, 1},                                                    // 6: down to node 2
      {EQUAL_KEY_XB, 7, 2},                                                   // root, node 2
      {GET_CURRENT_KEY_XB, 0, 0}, {LAST_KEY_XB, 0, 2},                        // root, node 2
      {PREV_KEY_XB, 0, 0},                                                    // 7 and 6 in node 2
      {PREV_KEY_XB, 0, 0},        {EQUAL_KEY_XB, 5, 1},                       // found in the root
  };
  int n = 0;
  for (const Step &s : steps) {
    fs.ResetCounts();
    std::string key = s.key ? key_of(s.key) : std::string();
    ASSERT_EQ(Key(s.func, h, &key), 0) << n;
    EXPECT_EQ(fs.Calls(VECTOR_READ_FILE), s.reads) << n;
    ++n;
  }
  fs.Uninstall();
}

// A left-leaning chain of one-entry nodes, built straight into the file:
// a descent may pass 15 ancestors, the 16th fails with 8507 (DeleteKey
// reports that search as 8501).  The current key survives the failure.
TEST_F(ConformanceIndexTest, DescentDeeperThanFifteenAncestorsFails) {
  for (uint32_t depth : {16u, 17u}) {
    SCOPED_TRACE(depth);
    const bool too_deep = depth == 17;
    const std::string name = "deep" + std::to_string(depth) + ".ix3";
    uint32_t h = KeyOnlyIndex(name.c_str(), 1, 1);
    HP hp{};
    hp.func = CLOSE_INDEX_XB;
    hp.handle = h;
    ASSERT_EQ(MARLIX(&hp), 0);
    std::vector<uint8_t> f = ReadFileBytes(name);
    f.resize(1024 + depth * 512, 0);
    auto put = [&](size_t at, uint32_t v) {
      for (int b = 0; b < 4; ++b) f[at + b] = uint8_t(v >> (8 * b));
    };
    put(0x08, 1);          // root
    put(0x0C, depth);      // keys
    put(0x14, depth + 1);  // nextNode
    for (uint32_t n = 1; n <= depth; ++n) {
      const size_t at = 1024 + (n - 1) * 512;
      f[at] = 1;
      put(at + 1, n < depth ? n + 1 : 0);    // leftmost child: the next node down
      f[at + 5] = uint8_t('a' + depth - n);  // the root holds the largest key
      put(at + 6, n);                        // record number
    }
    WriteFileBytes(name, f);
    h = OpenIndex(name.c_str());
    check_open_files_ = false;  // the 17-level chain is too deep on purpose
    const std::string top(1, 'a' + char(depth - 1));
    std::string key = top;
    int32_t rec_no = 0;
    ASSERT_EQ(Key(EQUAL_KEY_XB, h, &key, &rec_no), 0);
    EXPECT_EQ(rec_no, 1);

    key = "0";
    EXPECT_EQ(Key(EQUAL_KEY_XB, h, &key), too_deep ? MLX_TREE_TOO_DEEP : MLX_KEY_NOT_FOUND);
    std::string current;
    ASSERT_EQ(Key(GET_CURRENT_KEY_XB, h, &current, &rec_no), 0);
    EXPECT_EQ(current, top);
    EXPECT_EQ(rec_no, 1);
    key = "";
    EXPECT_EQ(Key(FIRST_KEY_XB, h, &key, &rec_no), too_deep ? MLX_TREE_TOO_DEEP : 0);
    if (!too_deep) {
      EXPECT_EQ(key, "a");
      EXPECT_EQ(rec_no, int32_t(depth));
    }
    EXPECT_EQ(Store(h, "0", 99), too_deep ? MLX_TREE_TOO_DEEP : 0);
    EXPECT_EQ(StatIndex(h).keys, too_deep ? depth : depth + 1);
    EXPECT_CODE(Delete(h, "1"), MLX_KEY_NOT_FOUND);
  }
}

// ---------------------------------------------------------------------------
// Insert and Update through their lists.
class ConformanceTxnTest : public ConformanceIndexTest {
 protected:
  void SetUp() override {
    ConformanceIndexTest::SetUp();
    data_ = MakePeople();
    ASSERT_EQ(CreateIndex("ln.ix3", "LNAME", int32_t(data_), 1 | 0x10000), 0);
    ASSERT_EQ(CreateIndex("fn.ix3", "FNAME", int32_t(data_), 1), 0);
    ln_ = OpenIndex("ln.ix3", int32_t(data_));
    fn_ = OpenIndex("fn.ix3", int32_t(data_));
  }
  struct Pack {
    AP ap{};
    std::string record;
    std::string key = std::string(64, '\0');
  };
  // Chains the packs and calls `func` on the first.
  static int32_t RunList(uint32_t func, std::vector<Pack> &packs) {
    for (size_t i = 0; i < packs.size(); ++i) {
      packs[i].ap.func = func;
      packs[i].ap.recData = packs[i].record.data();
      packs[i].ap.keyData = packs[i].key.data();
      packs[i].ap.nextFlag = i + 1 < packs.size() ? &packs[i + 1].ap : nullptr;
    }
    return MARLIX(&packs[0].ap);
  }
  static Pack MakePack(uint32_t h, int32_t rec_no, const std::string &record) {
    Pack p;
    p.ap.handle = h;
    p.ap.recNo = rec_no;
    p.record = record;
    return p;
  }
  std::vector<std::pair<std::string, int32_t>> Keys(uint32_t h) {
    std::vector<std::pair<std::string, int32_t>> out;
    std::string key;
    int32_t rec_no = 0;
    for (int32_t rc = Key(FIRST_KEY_XB, h, &key, &rec_no); rc == 0; rc = Key(NEXT_KEY_XB, h, &key, &rec_no)) {
      out.emplace_back(key, rec_no);
      key.clear();
    }
    return out;
  }
  std::string Record(int32_t rec_no) {
    std::string r(kRecordLength, ' ');
    EXPECT_EQ(RecordCall(GET_RECORD_XB, data_, &rec_no, r.data()), 0);
    return r;
  }
  uint32_t data_ = 0, ln_ = 0, fn_ = 0;
};

// A negative recNo names a record without looking at it; after a failure the
// packs behind the failing one are not reached and the recNo values written
// stay.
TEST_F(ConformanceTxnTest, InsertNamesRecordsUncheckedAndStopsAtTheFailure) {
  std::vector<Pack> list = {MakePack(ln_, -99, Person("X"))};
  ASSERT_EQ(RunList(INSERT_XB, list), 0);
  EXPECT_EQ(list[0].ap.recNo, -99);
  auto keys = Keys(ln_);
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0].second, 99);
  EXPECT_EQ(StatRecords(data_), 0u);
  ASSERT_EQ(Delete(ln_, keys[0].first), 0);

  list = {MakePack(fn_, 0, Person("A", "SAME")), MakePack(fn_, 0, Person("B", "SAME")), MakePack(ln_, 0, Person("C"))};
  list[2].ap.stat = 1234;
  EXPECT_EQ(RunList(INSERT_XB, list), 2);
  EXPECT_EQ(list[0].ap.stat, 0);
  EXPECT_CODE(list[1].ap.stat, MLX_KEY_EXISTS);
  EXPECT_EQ(list[2].ap.stat, 1234);
  EXPECT_EQ(list[0].ap.recNo, 1);
  EXPECT_EQ(list[1].ap.recNo, 2);
  EXPECT_EQ(StatRecords(data_), 0u);
  EXPECT_TRUE(Keys(fn_).empty());
  EXPECT_TRUE(Keys(ln_).empty());
}

// Several packs naming one record: the first image that differs from the
// stored record is written; each pack's key comes from its own image.  An
// unchanged key still leaves the built key in keyData.
TEST_F(ConformanceTxnTest, UpdateWritesTheFirstDifferingImage) {
  std::vector<Pack> list = {MakePack(ln_, 0, Person("A", "ONE")), MakePack(fn_, INT32_MIN, Person("A", "ONE"))};
  ASSERT_EQ(RunList(INSERT_XB, list), 0);
  std::vector<Pack> up = {MakePack(ln_, 1, Person("A", "ONE")), MakePack(ln_, 1, Person("B", "ONE")),
                          MakePack(fn_, 1, Person("C", "TWO"))};
  ASSERT_EQ(RunList(UPDATE_XB, up), 0);
  EXPECT_EQ(Record(1), Person("B", "ONE"));
  auto keys = Keys(fn_);
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0].first, "TWO       ");
  keys = Keys(ln_);
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0].first, "B         " + Be16(0));

  up = {MakePack(ln_, 1, Person("B", "ONE", "7"))};
  ASSERT_EQ(RunList(UPDATE_XB, up), 0);
  EXPECT_EQ(up[0].key.substr(0, 12), "B         " + Be16(0));
  EXPECT_EQ(Record(1), Person("B", "ONE", "7"));
}

// With commit after every pack, Update leaves no header dirty.
TEST_F(ConformanceTxnTest, UpdateCommitsEachPack) {
  std::vector<Pack> list = {MakePack(ln_, 0, Person("A", "ONE")), MakePack(fn_, INT32_MIN, Person("A", "ONE"))};
  ASSERT_EQ(RunList(INSERT_XB, list), 0);
  ASSERT_EQ(SetSysVar(SYSVAR_COMMIT_EACH_PACK, 1), 0);
  std::vector<Pack> up = {MakePack(ln_, 1, Person("Q", "ONE"))};
  ASSERT_EQ(RunList(UPDATE_XB, up), 0);
  EXPECT_EQ(StatIndex(ln_).flags & 1, 0u);
  EXPECT_EQ(StatFlags(data_) & 1, 0u);
  std::vector<uint8_t> ix = ReadFileBytes("ln.ix3");
  EXPECT_EQ(Get32Le(ix, 0xC), 1u);
  std::vector<uint8_t> dbf = ReadFileBytes("people.dbf");
  EXPECT_EQ(Get32Le(dbf, 4), 1u);
  EXPECT_EQ(Record(1), Person("Q", "ONE"));
}

// Update removes an old key without merging nodes: the node it leaves
// underfull stays as it is, where a plain DeleteKey merges it.
TEST_F(ConformanceTxnTest, UpdateRemovesOldKeysWithoutMerging) {
  // 37-byte keys: 11 entries per 512-byte node; the 12th key splits the
  // root into node 1 (6 keys), root node 3 (1 key) and node 2 (5 keys).
  ASSERT_EQ(CreateIndex("all.ix3", "LNAME+FNAME+SSN+NUM", int32_t(data_), 1), 0);
  uint32_t all = OpenIndex("all.ix3", int32_t(data_));
  std::vector<std::string> keys;
  for (int i = 1; i <= 12; ++i) {
    char name[11];
    std::snprintf(name, sizeof name, "L%02d", i);
    std::vector<Pack> one = {MakePack(all, 0, Person(name))};
    ASSERT_EQ(RunList(INSERT_XB, one), 0);
    keys.push_back(one[0].key.substr(0, 37));
  }
  HP hp{};
  hp.func = FLUSH_INDEX_HEADER_XB;
  hp.handle = all;
  auto node_count = [](const std::vector<uint8_t> &f, uint32_t n) { return f[1024 + (n - 1) * 512]; };
  ASSERT_EQ(MARLIX(&hp), 0);
  std::vector<uint8_t> f = ReadFileBytes("all.ix3");
  ASSERT_EQ(Get32Le(f, 8), 3u);
  ASSERT_EQ(node_count(f, 1), 6);
  ASSERT_EQ(node_count(f, 2), 5);
  ASSERT_EQ(Delete(all, keys[0]), 0);  // node 1 down to 5: not below half

  // Record 12 moves to the front: its old key leaves node 2 with 4 entries
  // (mergeable with node 1's 5), its new key goes into node 1.
  std::vector<Pack> up = {MakePack(all, 12, Person("A00"))};
  ASSERT_EQ(RunList(UPDATE_XB, up), 0);
  ASSERT_EQ(MARLIX(&hp), 0);
  f = ReadFileBytes("all.ix3");
  EXPECT_EQ(Get32Le(f, 8), 3u);
  EXPECT_EQ(node_count(f, 1), 6);
  EXPECT_EQ(node_count(f, 2), 4);
  EXPECT_EQ(node_count(f, 3), 1);
  EXPECT_EQ(StatIndex(all).flags & 0x800, 0u);

  // A plain deletion from the underfull node merges it into its sibling and
  // the root goes.
  ASSERT_EQ(Delete(all, keys[10]), 0);
  ASSERT_EQ(MARLIX(&hp), 0);
  f = ReadFileBytes("all.ix3");
  EXPECT_EQ(Get32Le(f, 8), 1u);
  EXPECT_EQ(node_count(f, 1), 10);
  EXPECT_EQ(StatIndex(all).keys, 10u);
}

// Under national order a second spelling of a stored value is a duplicate;
// its key takes the stored spelling of the highest enumerator, plus one.
TEST_F(ConformanceTxnTest, InsertTakesTheStoredSpellingForTheNextEnumerator) {
  ASSERT_EQ(CreateIndex("nat.ix3", "LNAME", int32_t(data_), 2 | 0x10000, 512, nullptr, 437, 1), 0);
  uint32_t nat = OpenIndex("nat.ix3", int32_t(data_));
  std::vector<Pack> list = {MakePack(nat, 0, Person("abc"))};
  ASSERT_EQ(RunList(INSERT_XB, list), 0);
  list = {MakePack(nat, 0, Person("ABC"))};
  ASSERT_EQ(RunList(INSERT_XB, list), 0);
  EXPECT_EQ(list[0].key.substr(0, 12), "abc       " + Be16(1));
  auto keys = Keys(nat);
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[1].first, "abc       " + Be16(1));
}

// ---------------------------------------------------------------------------
// Reindex.
// The rebuilt tree, node by node, built here the way the rebuild lays it out
// from the sorted keys: full leaves from node 1 on, then each level above
// takes the last entry of every node below it.
struct ModelNode {
  uint32_t first_child = 0;
  std::vector<std::pair<std::string, uint32_t>> entries;  // key, record
  std::vector<uint32_t> right;                            // right child of each entry
};
std::vector<ModelNode> ModelRebuild(const std::vector<std::pair<std::string, uint32_t>> &sorted, uint32_t fill,
                                    uint32_t *root) {
  std::vector<ModelNode> nodes(1);  // nodes[0] unused
  for (size_t i = 0; i < sorted.size(); i += fill) {
    ModelNode n;
    for (size_t j = i; j < std::min(sorted.size(), i + fill); ++j) {
      n.entries.push_back(sorted[j]);
      n.right.push_back(0);
    }
    nodes.push_back(n);
  }
  uint32_t first = 1, last = uint32_t(nodes.size() - 1);
  while (last > first) {
    uint32_t parent = last + 1;
    nodes.emplace_back();
    for (uint32_t c = first; c <= last; ++c) {
      ModelNode &child = nodes[c];
      if (child.entries.empty()) continue;
      auto entry = child.entries.back();
      child.entries.pop_back();
      child.right.pop_back();
      uint32_t left = child.entries.empty() ? child.first_child : c;
      if (nodes[parent].entries.size() == fill) {
        nodes[parent].right.back() = parent + 1;
        ++parent;
        nodes.emplace_back();
      }
      ModelNode &p = nodes[parent];
      if (p.entries.empty())
        p.first_child = left;
      else
        p.right.back() = left;
      p.entries.push_back(entry);
      p.right.push_back(0);
    }
    nodes[parent].right.back() = 0;
    first = last + 1;
    last = parent;
  }
  *root = sorted.empty() ? 0 : last;
  return nodes;
}

TEST_F(ConformanceIndexTest, RebuildLaysTheTreeOutBottomUp) {
  // The smallest work buffer, so that 5000 records make several sorted runs
  // for the merge.
  ASSERT_EQ(SetSysVar(SYSVAR_REINDEX_BUFFER_SIZE, 1), 0);
  for (uint32_t node_size : {512u, 2048u}) {
    const uint32_t max_keys = (node_size - 5) / 18;
    for (uint32_t percent : {11u, 15u, 100u}) {
      for (uint32_t count : {1u, 3u, 7u, 10u, 27u, 28u, 29u, 50u, 100u, 300u, 5000u}) {
        const std::string label =
            std::to_string(node_size) + "_" + std::to_string(percent) + "_" + std::to_string(count);
        SCOPED_TRACE(label);
        const std::string dname = "r" + label + ".dbf";
        const std::string iname = "r" + label + ".ix3";
        uint32_t data = MakePeople(dname.c_str());
        std::vector<std::pair<std::string, uint32_t>> sorted;
        for (uint32_t i = 0; i < count; ++i) {
          char name[11];
          std::snprintf(name, sizeof name, "K%05u", (i * 7919u) % 100000u);
          AddPerson(data, Person(name));
          sorted.emplace_back(std::string(name) + std::string(10 - std::strlen(name), ' '), i + 1);
        }
        std::sort(sorted.begin(), sorted.end());
        ASSERT_EQ(CreateIndex(iname.c_str(), "LNAME", int32_t(data), 1, node_size), 0);
        uint32_t h = OpenIndex(iname.c_str(), int32_t(data));
        ASSERT_EQ(SetSysVar(SYSVAR_REINDEX_FILL, percent), 0);
        AP ap{};
        ap.func = REINDEX_XB;
        ap.handle = h;
        ASSERT_EQ(MARLIX(&ap), 0);
        const uint32_t fill = percent < 100 ? max_keys * percent / 100 : max_keys;
        uint32_t root = 0;
        std::vector<ModelNode> model = ModelRebuild(sorted, fill, &root);
        std::vector<uint8_t> f = ReadFileBytes(iname);
        EXPECT_EQ(Get32Le(f, 8), root);
        EXPECT_EQ(Get32Le(f, 0xC), count);
        EXPECT_EQ(Get32Le(f, 0x10), 0u);
        EXPECT_EQ(Get32Le(f, 0x14), root + 1);
        ASSERT_EQ(f.size(), 1024u + root * node_size);
        for (uint32_t n = 1; n <= root; ++n) {
          std::vector<uint8_t> want(node_size, 0);
          const ModelNode &m = model[n];
          want[0] = uint8_t(m.entries.size());
          for (int b = 0; b < 4; ++b) want[1 + b] = uint8_t(m.first_child >> (8 * b));
          for (size_t e = 0; e < m.entries.size(); ++e) {
            size_t at = 5 + e * 18;
            std::memcpy(&want[at], m.entries[e].first.data(), 10);
            for (int b = 0; b < 4; ++b) want[at + 10 + b] = uint8_t(m.entries[e].second >> (8 * b));
            for (int b = 0; b < 4; ++b) want[at + 14 + b] = uint8_t(m.right[e] >> (8 * b));
          }
          const size_t at = 1024 + size_t(n - 1) * node_size;
          std::vector<uint8_t> got(f.begin() + at, f.begin() + at + node_size);
          ASSERT_EQ(got, want) << "node " << n;
        }
        HP hp{};
        hp.func = CLOSE_INDEX_XB;
        hp.handle = h;
        ASSERT_EQ(MARLIX(&hp), 0);
        ASSERT_EQ(CloseData(data), 0);
      }
    }
  }
}

// The rebuild compiles the stored expression again against the data file the
// index is open with: new key length, maxKeys and descriptors on disk.
TEST_F(ConformanceIndexTest, RebuildCompilesAgainstTheLinkedDataFile) {
  uint32_t a = MakePeople("a.dbf");
  ASSERT_EQ(CreateIndex("a.ix3", "LNAME+SSN", int32_t(a), 1 | 0x10000), 0);
  ASSERT_EQ(CreateData("b.dbf", {Field("SSN", 'C', 4), Field("LNAME", 'C', 20)}), 0);
  uint32_t b = 0;
  ASSERT_EQ(OpenData("b.dbf", &b), 0);
  std::string rec = " 1234" + std::string("SMITH") + std::string(15, ' ');
  int32_t rec_no = 0;
  ASSERT_EQ(RecordCall(ADD_RECORD_XB, b, &rec_no, rec.data()), 0);
  uint32_t h = OpenIndex("a.ix3", int32_t(b));
  AP ap{};
  ap.func = REINDEX_XB;
  ap.handle = h;
  ASSERT_EQ(MARLIX(&ap), 0);
  std::vector<uint8_t> f = ReadFileBytes("a.ix3");
  EXPECT_EQ(Get32Le(f, 0x18), 26u);
  EXPECT_EQ(Get32Le(f, 0x1C), (512u - 5) / 34);
  EXPECT_EQ(Get32Le(f, 0x2C), 2u);
  EXPECT_EQ(Get32Le(f, 0x30), 'C' | 20u << 8 | 4u << 16);
  EXPECT_EQ(Get32Le(f, 0x34), 'C' | 4u << 8 | 0u << 16);
  EXPECT_EQ(StatIndex(h).keyLength, 26u);
  std::string key;
  ASSERT_EQ(Key(FIRST_KEY_XB, h, &key, &rec_no), 0);
  EXPECT_EQ(key, "SMITH" + std::string(15, ' ') + "1234" + Be16(0));
}

}  // namespace
}  // namespace marlix::test
