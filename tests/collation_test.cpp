// Collation: the built-in orders of sort types 1 to 6 with their
// enumerators, the largest keys, the compare routine looked up per sort type
// (installed, replaced or missing), and the collate table a new index stores.
#include "engine/index/collation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "engine/index/builtin_routines.h"
#include "engine/index/index_file.h"
#include "engine/platform/services.h"
#include "engine/util/byte_compare.h"
#include "marlix.h"
#include "support/engine_test.h"
#include "support/fault_services.h"

namespace marlix::test {
namespace {

// Checks key ordering at two levels: the order functions are called directly on byte arrays, and
// then the same orders are reached through indexes made and opened with request packs. An open
// index is known by its handle, which the fixture turns into the control block that the compare
// and largest-key calls take. Routines are plugged in through system variables numbered by sort
// type, so one setting reaches indexes that are already open. Later tests read the created file's
// header bytes back, or make a service fail and check which error wins. The last test needs no
// engine and compares the in-line byte helpers with the C library.
std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
  std::vector<uint8_t> v;
  for (int b : values) v.push_back(static_cast<uint8_t>(b));
  return v;
}
std::vector<uint8_t> Text(const char *s) { return std::vector<uint8_t>(s, s + std::strlen(s)); }

// Reduces a compare result to -1, 0 or 1, because the tests rely on the sign and not on the size
// of the difference.
int Sign(intptr_t v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

// Weight tables indexed by byte value. SetUp fills both before a test body runs, so case tables
// can hold plain pointers to them.
uint8_t g_cp437[256];
uint8_t g_reversed[256];

class CollationTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // A fatal failure here makes GoogleTest skip the test body, so no test runs with an unfilled
    // table.
    ASSERT_EQ(svc::GetCollateTable(437, 1, g_cp437, 0), MLX_OK);
    // Weights fall as bytes rise: 'A' (65) weighs 190 and 'B' (66) weighs 189, so 'A' sorts after
    // 'B'. A compare that used the bytes themselves would give the opposite answer.
    for (int i = 0; i < 256; ++i) g_reversed[i] = static_cast<uint8_t>(255 - i);
  }

  // Creates and opens a key-only index of `key_length`-byte keys.
  uint32_t MakeIndex(uint32_t sort, uint32_t key_length, const uint8_t *table = nullptr) {
    // Each call takes a new name (c1.ix3, c2.ix3 and so on), so one test can hold several indexes
    // open. GoogleTest builds a new fixture per test, so the count starts again each time.
    std::string name = "c" + std::to_string(++count_) + ".ix3";
    CIP cip{};
    cip.func = CREATE_INDEX_XB;
    cip.filename = name.c_str();
    cip.keyExp = "";
    cip.xbLink = -1;
    // The low byte is the sort type and the next byte the key length: type 5 with 4-byte keys
    // gives 0x0405. The expression is empty, so the length has to be given here.
    cip.sortFunction = sort | (key_length << 8);
    cip.collateTable = table;
    cip.nodeSize = 512;
    // ASSERT cannot be used in a function that returns a value, so a failed create or open is
    // recorded and the test carries on with whatever handle the pack holds.
    EXPECT_EQ(Call(&cip), MLX_OK);
    OP op{};
    op.func = OPEN_INDEX_XB;
    op.filename = name.c_str();
    op.asMode = MARLIX_OPEN_READ_WRITE | MARLIX_SHARE_DENY_NONE;
    op.xbLink = -1;
    EXPECT_EQ(Call(&op), MLX_OK);
    return op.handle;
  }

  // CompareKeys and LargestKey take a control block where BuiltinCompare takes the handle. A
  // failed lookup is only recorded, so the caller may then receive null.
  IndexControlBlock *Block(uint32_t handle) {
    IndexControlBlock *icb = nullptr;
    EXPECT_EQ(FindIndexFile(handle, &icb), MLX_OK);
    return icb;
  }

  int count_ = 0;
};

TEST_F(CollationTest, BuiltinOrders) {
  // With `duplicates` set, the key also carries a two-byte enumerator, high byte first. In byte
  // and national keys it is the last two bytes; in integer keys it directly follows the
  // little-endian integer. So {5, 0, 0, 1, 9} is integer 5, enumerator 1 and an ignored 9, and it
  // sorts below {5, 0, 0, 2, 0} although its last byte is higher.
  struct Case {
    const char *what;
    uint32_t sort_type;
    bool duplicates;
    const uint8_t *table;
    std::vector<uint8_t> a, b;
    int sign;
  } cases[] = {
      {"byte: ABC < ABE", 1, false, nullptr, Text("ABC"), Text("ABE"), -1},
      {"byte: abc > ABC", 1, false, nullptr, Text("abc"), Text("ABC"), 1},
      {"byte: equal", 1, false, nullptr, Text("ABC"), Text("ABC"), 0},
      {"byte: bytes are unsigned", 1, false, nullptr, Bytes({0x80}), Bytes({0x7F}), 1},
      {"byte: enumerator is big-endian", 1, true, nullptr, Bytes({'A', 0x00, 0xFF}), Bytes({'A', 0x01, 0x00}), -1},
      {"byte: key length 0", 1, false, nullptr, {}, {}, 0},
      {"national: abc = ABC", 2, false, g_cp437, Text("abc"), Text("ABC"), 0},
      {"national: abd > ABC", 2, false, g_cp437, Text("abd"), Text("ABC"), 1},
      {"national: weights, not bytes", 2, false, g_reversed, Text("A"), Text("B"), 1},
      {"national: enumerators 0000 < FFFF", 2, true, g_cp437, Bytes({'a', 0, 0}), Bytes({'A', 0xFF, 0xFF}), -1},
      {"national: value decides first", 2, true, g_cp437, Bytes({'b', 0, 0}), Bytes({'A', 0xFF, 0xFF}), 1},
      {"national: equal with duplicates", 2, true, g_cp437, Bytes({'a', 0, 1}), Bytes({'A', 0, 1}), 0},
      {"signed 16: -1 < 1", 3, false, nullptr, Bytes({0xFF, 0xFF}), Bytes({0x01, 0x00}), -1},
      {"unsigned 16: 65535 > 1", 4, false, nullptr, Bytes({0xFF, 0xFF}), Bytes({0x01, 0x00}), 1},
      {"signed 16: little-endian", 3, false, nullptr, Bytes({0x00, 0x01}), Bytes({0xFF, 0x00}), 1},
      {"signed 16: bytes after the integer ignored", 3, false, nullptr, Bytes({5, 0, 0xAA}), Bytes({5, 0, 0xBB}), 0},
      {"signed 16: enumerator after the integer", 3, true, nullptr, Bytes({5, 0, 0, 1, 9}), Bytes({5, 0, 0, 2, 0}), -1},
      {"signed 32: -1 < 1", 5, false, nullptr, Bytes({0xFF, 0xFF, 0xFF, 0xFF}), Bytes({1, 0, 0, 0}), -1},
      {"unsigned 32: 0xFFFFFFFF > 1", 6, false, nullptr, Bytes({0xFF, 0xFF, 0xFF, 0xFF}), Bytes({1, 0, 0, 0}), 1},
      {"signed 32: enumerators 0001 < 8001", 5, true, nullptr, Bytes({7, 0, 0, 0, 0x00, 0x01}),
       Bytes({7, 0, 0, 0, 0x80, 0x01}), -1},
      {"unsigned 32: enumerator unsigned", 6, true, nullptr, Bytes({7, 0, 0, 0, 0xFF, 0xFF}),
       Bytes({7, 0, 0, 0, 0x00, 0x01}), 1},
      {"signed 32: integer before enumerator", 5, true, nullptr, Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}),
       Bytes({0, 0, 0, 0, 0, 0}), -1},
      {"type above 6: byte order", 12, false, nullptr, Text("B"), Text("A"), 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // One length serves both keys and is taken from `a`, so the two keys of a case must be equally
    // long. It includes the enumerator.
    EXPECT_EQ(Sign(BuiltinOrder(c.sort_type, c.duplicates, c.table, c.a.data(), c.b.data(),
                                static_cast<uint32_t>(c.a.size()))),
              c.sign);
    // Swapping the keys must flip the sign; a routine that favoured its first argument on some
    // path would pass the check above and fail here.
    EXPECT_EQ(Sign(BuiltinOrder(c.sort_type, c.duplicates, c.table, c.b.data(), c.a.data(),
                                static_cast<uint32_t>(c.a.size()))),
              -c.sign)
        << "antisymmetric";
  }
}

// The routine's arguments do not include a sort type, so it has to find it from the handle. The
// bytes FF FF against 01 00 show this: they are -1 against 1 in the type 3 index and 65535 against
// 1 in the type 4 index, so the same call gives opposite signs.
TEST_F(CollationTest, BuiltinRoutineFindsTheIndexByHandle) {
  // Byte order reports the difference of the first differing bytes.
  EXPECT_EQ(BuiltinCompare("ABC", "ABE", 3, 0), 'C' - 'E');
  uint32_t signed16 = MakeIndex(3, 2);
  uint32_t unsigned16 = MakeIndex(4, 2);
  const uint8_t minus_one[] = {0xFF, 0xFF};
  const uint8_t one[] = {0x01, 0x00};
  EXPECT_LT(BuiltinCompare(minus_one, one, 2, signed16), 0);
  EXPECT_GT(BuiltinCompare(minus_one, one, 2, unsigned16), 0);
  int result = 0;
  // CompareKeys is given no length and returns a status; the order itself comes back through
  // `result`.
  ASSERT_EQ(CompareKeys(Block(signed16), minus_one, one, &result), MLX_OK);
  EXPECT_LT(result, 0);
  ASSERT_EQ(CompareKeys(Block(unsigned16), minus_one, one, &result), MLX_OK);
  EXPECT_GT(result, 0);

  // A national index with the default table: case does not matter.
  uint32_t national = MakeIndex(2, 3);
  ASSERT_EQ(CompareKeys(Block(national), "abc", "ABC", &result), MLX_OK);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(BuiltinCompare("abc", "ABC", 3, national), 0);
}

TEST_F(CollationTest, LargestKeys) {
  static const uint8_t zeros[256] = {};
  // Byte 0xFF weighs only 0x10 here, so filling the key with FF would not give the largest one.
  // The heaviest byte has to be found from the table, and 0x41 and 0x42 tie at 0xF0.
  uint8_t heavy[256] = {};
  heavy[255] = 0x10;
  heavy[0x41] = 0xF0;
  heavy[0x42] = 0xF0;  // shares the highest weight: the higher byte value wins
  struct Case {
    // `prefix` is what must be readable at the returned address, and it can be longer than the
    // key: the 10-byte case reads 64 bytes of FF, and the 4-byte signed 32 case reads two FF bytes
    // past the integer. A buffer cut to the key length would break these cases.
    const char *what;
    uint32_t sort_type;
    bool duplicates;
    const uint8_t *table;
    uint32_t key_length;
    std::vector<uint8_t> prefix;
  } cases[] = {
      {"byte", 1, false, nullptr, 10, std::vector<uint8_t>(64, 0xFF)},
      {"unsigned 16", 4, false, nullptr, 2, std::vector<uint8_t>(64, 0xFF)},
      {"unsigned 32", 6, true, nullptr, 6, std::vector<uint8_t>(64, 0xFF)},
      {"signed 16", 3, true, nullptr, 4, Bytes({0xFF, 0x7F, 0xFF, 0xFF})},
      {"signed 32", 5, false, nullptr, 4, Bytes({0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF})},
      {"national, weight of 255 is FF", 2, false, g_cp437, 5, std::vector<uint8_t>(64, 0xFF)},
      {"national, weight of 255 is 0", 2, false, zeros, 5, std::vector<uint8_t>(64, 0xFF)},
      {"national, heaviest byte", 2, false, heavy, 4, Bytes({0x42, 0x42, 0x42, 0x42})},
      {"national, heaviest byte and FF FF", 2, true, heavy, 5, Bytes({0x42, 0x42, 0x42, 0xFF, 0xFF})},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const uint8_t *key = BuiltinLargestKey(c.sort_type, c.duplicates, c.table, c.key_length);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(key, key + c.prefix.size()), c.prefix);
  }
  // The largest signed 16-bit key compares at or above every stored key.
  const uint8_t *top = BuiltinLargestKey(3, true, nullptr, 4);
  for (int v : {0x7FFF, 0, -1, -32768}) {
    // Builds the integer low byte first with the highest enumerator: -32768 becomes 00 80 FF FF.
    // 0x7FFF becomes FF 7F FF FF, which is the largest key itself, hence "at or below" and not
    // "below".
    uint8_t key[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), 0xFF, 0xFF};
    EXPECT_LE(BuiltinOrder(3, true, nullptr, key, top, 4), 0) << v;
  }
  // Through the routine of an open index: both keys null.
  uint32_t index = MakeIndex(5, 4);
  // Two null keys ask the routine for its largest key, and the address comes back in the integer
  // result. LargestKey must report that same address, not a copy.
  auto *address = reinterpret_cast<const uint8_t *>(BuiltinCompare(nullptr, nullptr, 4, index));
  EXPECT_EQ(std::vector<uint8_t>(address, address + 4), Bytes({0xFF, 0xFF, 0xFF, 0x7F}));
  const uint8_t *largest = nullptr;
  ASSERT_EQ(LargestKey(Block(index), &largest), MLX_OK);
  EXPECT_EQ(largest, address);
}

// The routines are plain function pointers without a context argument, so the handle they receive
// is passed to the test through a global.
uint32_t g_handle_seen = 0;
intptr_t MARLIX_CALLBACK Reversed(const void *a, const void *b, uint32_t length, uint32_t handle) {
  // Static because the address is returned and read after the call has ended.
  static uint8_t largest[64] = {};  // all zero: the top of the reversed order
  g_handle_seen = handle;
  // This test must come before memcmp, which may not be given null pointers.
  if (a == nullptr && b == nullptr) return reinterpret_cast<intptr_t>(largest);
  return -std::memcmp(a, b, length);
}
intptr_t MARLIX_CALLBACK NoLargest(const void *a, const void *b, uint32_t length, uint32_t) {
  // Zero is a null address here, meaning there is no largest key; LargestKey must turn it into
  // MLX_BAD_SORT_TYPE and not hand out null.
  if (a == nullptr && b == nullptr) return 0;
  return std::memcmp(a, b, length);
}

// The number of a system variable from this range is the sort type it serves, so variable 10 holds
// the routine of type 10. The indexes are opened once at the top and only the variables change
// afterwards, which shows that the routine is looked up at compare time and not fixed when the
// index is opened.
TEST_F(CollationTest, RoutinesArePerSortTypeAndReplaceable) {
  uint32_t bytes = MakeIndex(1, 3);
  uint32_t caller = MakeIndex(10, 3);
  uint32_t type0 = MakeIndex(0, 3);
  int result = 0;
  const uint8_t *largest = nullptr;

  // A caller sort type without its routine cannot compare; creating and
  // opening such an index works.
  EXPECT_EQ(CompareKeys(Block(caller), "ABC", "ABD", &result), MLX_BAD_SORT_TYPE);
  EXPECT_EQ(LargestKey(Block(caller), &largest), MLX_BAD_SORT_TYPE);
  EXPECT_EQ(CompareKeys(Block(type0), "ABC", "ABD", &result), MLX_BAD_SORT_TYPE);
  EXPECT_EQ(LargestKey(Block(type0), &largest), MLX_BAD_SORT_TYPE);

  ASSERT_EQ(SetSystemVariable(10, reinterpret_cast<uintptr_t>(&Reversed)), MLX_OK);
  ASSERT_EQ(CompareKeys(Block(caller), "ABC", "ABD", &result), MLX_OK);
  EXPECT_GT(result, 0);
  EXPECT_EQ(g_handle_seen, caller) << "the routine receives the real handle";
  ASSERT_EQ(LargestKey(Block(caller), &largest), MLX_OK);
  // A zero byte shows that the answer came from Reversed; the built-in largest key for byte order
  // starts with FF.
  EXPECT_EQ(largest[0], 0);

  // Replacing the routine of type 1 changes every type-1 index at once.
  ASSERT_EQ(CompareKeys(Block(bytes), "ABC", "ABD", &result), MLX_OK);
  EXPECT_LT(result, 0);
  ASSERT_EQ(SetSystemVariable(1, reinterpret_cast<uintptr_t>(&Reversed)), MLX_OK);
  ASSERT_EQ(CompareKeys(Block(bytes), "ABC", "ABD", &result), MLX_OK);
  EXPECT_GT(result, 0);
  EXPECT_EQ(g_handle_seen, bytes);
  // The built-in routine is put back by its address, like any caller's routine. Setting 0 does not
  // restore it: further down, that leaves type 1 with no routine.
  ASSERT_EQ(SetSystemVariable(1, reinterpret_cast<uintptr_t>(&BuiltinCompare)), MLX_OK);
  ASSERT_EQ(CompareKeys(Block(bytes), "ABC", "ABD", &result), MLX_OK);
  EXPECT_LT(result, 0);

  // A routine that gives no largest key.
  ASSERT_EQ(SetSystemVariable(10, reinterpret_cast<uintptr_t>(&NoLargest)), MLX_OK);
  EXPECT_EQ(LargestKey(Block(caller), &largest), MLX_BAD_SORT_TYPE);
  // Clearing the built-in's own slot stops its type too.
  ASSERT_EQ(SetSystemVariable(1, 0), MLX_OK);
  EXPECT_EQ(CompareKeys(Block(bytes), "ABC", "ABD", &result), MLX_BAD_SORT_TYPE);
}

// Storing needs the order only when there is another key to compare with, so the missing routine
// shows up at the second key and not at the first.
TEST_F(CollationTest, CallerTypeIndexStoresItsFirstKeyWithoutARoutine) {
  uint32_t caller = MakeIndex(10, 4);
  AP ap{};
  ap.func = STORE_KEY_XB;
  ap.handle = caller;
  ap.recNo = 1;
  char key[] = "KEY1";
  ap.keyData = key;
  EXPECT_EQ(Call(&ap), MLX_OK) << "nothing to compare in an empty index";
  ap.recNo = 2;
  // The pack holds a pointer to `key`, so overwriting the buffer changes the key of the next call.
  std::memcpy(key, "KEY2", 4);
  EXPECT_EQ(Call(&ap), MLX_BAD_SORT_TYPE);
}

TEST_F(CollationTest, NationalOrderMakesCaseVariantsTheSameKey) {
  uint32_t national = MakeIndex(2, 3);
  AP ap{};
  ap.func = STORE_KEY_XB;
  ap.handle = national;
  ap.recNo = 1;
  char key[] = "abc";
  ap.keyData = key;
  ASSERT_EQ(Call(&ap), MLX_OK);
  std::memcpy(key, "ABC", 3);
  ap.recNo = 2;
  EXPECT_EQ(Call(&ap), MLX_KEY_EXISTS);
  uint32_t bytes = MakeIndex(1, 3);
  // The pack still carries "ABC" and record number 2. Both stores below use that record number, so
  // it is the key alone that decides whether an entry already exists.
  ap.handle = bytes;
  ASSERT_EQ(Call(&ap), MLX_OK);
  std::memcpy(key, "abc", 3);
  EXPECT_EQ(Call(&ap), MLX_OK) << "byte order tells them apart";
}

TEST_F(CollationTest, NewIndexCollateTable) {
  // The sort value packs length and type as in MakeIndex, so 0x0302 is type 2 with 3-byte keys.
  // Code page and country are settled separately: with 850 and 0 given, 850 is kept and the
  // country becomes the current 1. Byte order drops all three values even when the pack supplies
  // them.
  struct Case {
    const char *what;
    uint32_t sort;
    uint32_t code_page, country;
    const uint8_t *table;
    uint32_t stored_page, stored_country;
    const uint8_t *stored_table;  // null: expect no table at all
  } cases[] = {
      {"national, current settings", 0x0302, 0xFFFFFFFFu, 0xFFFFFFFFu, nullptr, 437, 1, g_cp437},
      {"national, zeros mean current", 0x0302, 0, 0, nullptr, 437, 1, g_cp437},
      {"national, table given", 0x0302, 850, 49, g_reversed, 850, 49, g_reversed},
      {"caller type keeps a table too", 0x030C, 850, 0, g_reversed, 850, 1, g_reversed},
      {"byte order stores none", 0x0301, 850, 49, g_reversed, 0, 0, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Removes the previous case's file, so the bytes read back can only come from this create.
    std::remove("t.ix3");
    CIP cip{};
    cip.func = CREATE_INDEX_XB;
    cip.filename = "t.ix3";
    cip.keyExp = "";
    cip.xbLink = -1;
    cip.sortFunction = c.sort;
    cip.codePage = c.code_page;
    cip.countryCode = c.country;
    cip.collateTable = c.table;
    cip.nodeSize = 1024;
    ASSERT_EQ(Call(&cip), MLX_OK);
    std::string file = ReadTextFile("t.ix3");
    uint32_t page = 0, country = 0, length = 0;
    // Header fields: code page at 0x20, country at 0x24, table length at 0x1FC, and the table
    // itself from 0x200. Without a table the length is 0 and its 256 bytes are zero.
    std::memcpy(&page, file.data() + 0x20, 4);
    std::memcpy(&country, file.data() + 0x24, 4);
    std::memcpy(&length, file.data() + 0x1FC, 4);
    EXPECT_EQ(page, c.stored_page);
    EXPECT_EQ(country, c.stored_country);
    EXPECT_EQ(length, c.stored_table != nullptr ? 256u : 0u);
    std::string expected = c.stored_table != nullptr ? std::string(reinterpret_cast<const char *>(c.stored_table), 256)
                                                     : std::string(256, '\0');
    EXPECT_EQ(file.substr(0x200, 256), expected);
  }
  // The ANSI bit asks the services for the ANSI set.
  uint8_t ansi[256];
  ASSERT_EQ(svc::GetCollateTable(1252, 1, ansi, 1), MLX_OK);
  std::remove("t.ix3");
  CIP cip{};
  cip.func = CREATE_INDEX_XB;
  cip.filename = "t.ix3";
  cip.keyExp = "";
  cip.xbLink = -1;
  // Type 2 and key length 3 as before, plus the ANSI bit 0x20000. The pack names no code page, so
  // the current ANSI one is stored.
  cip.sortFunction = 0x20302;
  cip.nodeSize = 512;
  ASSERT_EQ(Call(&cip), MLX_OK);
  std::string file = ReadTextFile("t.ix3");
  EXPECT_EQ(file.substr(0x200, 256), std::string(reinterpret_cast<const char *>(ansi), 256));
  // Puts the code page together low byte first: E4 04 is 0x04E4, or 1252.
  EXPECT_EQ(static_cast<uint8_t>(file[0x20]) | (static_cast<uint8_t>(file[0x21]) << 8), 1252);
}

// The pack leaves code page, country and table at zero, so creating the index has to ask both
// services. Each one fails in turn; its code must come back unchanged, and the missing file shows
// that the queries run before anything is created.
TEST_F(CollationTest, CollateServiceFailureCreatesNoFile) {
  FaultServices &faults = FaultServices::Instance();
  faults.Install();
  for (uint32_t slot : {VECTOR_GET_COUNTRY_INFO, VECTOR_GET_COLLATE_TABLE}) {
    SCOPED_TRACE(slot);
    faults.Arm(slot, 1, MLX_OS_INVALID_PARAMETER);
    CIP cip{};
    cip.func = CREATE_INDEX_XB;
    cip.filename = "t.ix3";
    cip.keyExp = "";
    cip.xbLink = -1;
    cip.sortFunction = 0x0302;
    cip.nodeSize = 512;
    EXPECT_EQ(Call(&cip), MLX_OS_INVALID_PARAMETER);
    EXPECT_FALSE(FileExists("t.ix3"));
    faults.Disarm();
  }
}

// CreateIndex settles the code page, country and collate table right after
// the sort type, so a failing system query decides the result before the
// node size, the file name and the expression text are looked at; an order
// that needs no table (or a pack that names everything) asks nothing.
TEST_F(CollationTest, CollateQueriesComeBeforeNodeSizeNameAndExpression) {
  static const uint8_t kTable[256] = {};
  // These strings must outlive `cases`, which keeps only their c_str() pointers.
  const std::string long_name(5000, 'a');
  const std::string long_expr(160, 'A');
  // Most cases hold a second error besides the failing service, and the code returned tells which
  // was met first. In the last two the service is armed as well, yet the node size error comes
  // back, which proves that the service was not called.
  struct Case {
    const char *what;
    uint32_t sort;
    uint32_t node_size;
    const char *name;
    const char *expr;
    bool names_everything;  // code page, country and table given in the pack
    int32_t code;
  } cases[] = {
      {"bad node size", 0x0302, 4096, "t.ix3", "", false, MLX_OS_ACCESS_DENIED},
      {"name too long", 0x0302, 512, long_name.c_str(), "", false, MLX_OS_ACCESS_DENIED},
      {"no name", 0x0302, 512, nullptr, "", false, MLX_OS_ACCESS_DENIED},
      {"expression not terminated", 0x0302, 512, "t.ix3", long_expr.c_str(), false, MLX_OS_ACCESS_DENIED},
      {"caller order, bad node size", 0x030A, 0, "t.ix3", "", false, MLX_OS_ACCESS_DENIED},
      {"byte order asks nothing", 0x0301, 4096, "t.ix3", "", false, MLX_BAD_NODE_SIZE},
      {"everything given asks nothing", 0x0302, 4096, "t.ix3", "", true, MLX_BAD_NODE_SIZE},
  };
  FaultServices &faults = FaultServices::Instance();
  faults.Install();
  for (uint32_t slot : {VECTOR_GET_COUNTRY_INFO, VECTOR_GET_COLLATE_TABLE}) {
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(c.what) + (slot == VECTOR_GET_COUNTRY_INFO ? " (country)" : " (collate)"));
      faults.Arm(slot, 1, MLX_OS_ACCESS_DENIED, true);
      CIP cip{};
      cip.func = CREATE_INDEX_XB;
      cip.filename = c.name;
      cip.keyExp = c.expr;
      cip.xbLink = -1;
      cip.sortFunction = c.sort;
      cip.nodeSize = c.node_size;
      if (c.names_everything) {
        cip.codePage = 850;
        cip.countryCode = 49;
        cip.collateTable = kTable;
      }
      EXPECT_EQ(Call(&cip), c.code);
      EXPECT_EQ(cip.stat, c.code);
      EXPECT_FALSE(FileExists("t.ix3"));
      // Needed above all after the cases that ask nothing: their fault has not fired and would
      // otherwise still be armed for the next one.
      faults.Disarm();
    }
  }
}

// The in-line byte order of keys (engine/util/byte_compare.h) against the C
// library's, for every key length: a difference at each position, in each
// direction, bytes on both sides of 0x7F/0x80, and equal keys; the copy
// writes exactly its bytes.
TEST(KeyBytesTest, InLineOrderAndCopyAgreeWithTheCLibrary) {
  // Applied to memcmp alone, which promises only a sign. CompareBytes is checked unreduced, so it
  // must return exactly -1, 0 or 1.
  const auto sign = [](int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); };
  for (size_t n = 0; n <= ix::kMaxKeyLength; ++n) {
    SCOPED_TRACE(n);
    std::vector<uint8_t> a(n), b(n);
    // The step 37 is odd, so values repeat only after 256 positions (11, 48, 85 and so on). A byte
    // read from the wrong place therefore shows up as a difference.
    for (size_t i = 0; i < n; ++i) a[i] = b[i] = static_cast<uint8_t>(i * 37 + 11);
    EXPECT_EQ(CompareBytes(a.data(), b.data(), n), 0);
    EXPECT_TRUE(EqualBytes(a.data(), b.data(), n));
    for (size_t j = 0; j < n; ++j) {
      // 7F against 80 catches a signed compare, and FE against 01 puts the larger byte first. In
      // the other three pairs the tail set below points the wrong way: with n = 4, j = 1 and 41
      // against 42, the keys are 0B 41 FF FF and 0B 42 00 00, and the answer must still be -1.
      for (auto [x, y] : {std::pair<uint8_t, uint8_t>{0x00, 0xFF}, {0x7F, 0x80}, {0x41, 0x42}, {0xFE, 0x01}}) {
        std::vector<uint8_t> p = a, q = a;
        p[j] = x;
        q[j] = y;
        // Bytes after the first difference must not decide.
        for (size_t k = j + 1; k < n; ++k) p[k] = 0xFF, q[k] = 0x00;
        EXPECT_EQ(CompareBytes(p.data(), q.data(), n), sign(std::memcmp(p.data(), q.data(), n))) << j;
        EXPECT_EQ(CompareBytes(q.data(), p.data(), n), sign(std::memcmp(q.data(), p.data(), n))) << j;
        EXPECT_FALSE(EqualBytes(p.data(), q.data(), n)) << j;
      }
    }
    // One guard byte stands on each side of the destination, so a copy that writes too far either
    // way changes an EE. With n = 0 the two guards are neighbours and nothing may be written.
    std::vector<uint8_t> out(n + 2, 0xEE);
    CopyBytes(out.data() + 1, a.data(), n);
    EXPECT_EQ(out.front(), 0xEE);
    EXPECT_EQ(out.back(), 0xEE);
    EXPECT_TRUE(std::equal(a.begin(), a.end(), out.begin() + 1));
  }
}

}  // namespace
}  // namespace marlix::test
