// Search and navigation on small indexes: the position rules of every
// positioning function, the end and beginning of the index, the empty index,
// the re-position setting, LastKey's largest key, and damaged trees.
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "btree_fixture.h"
#include "engine/index/btree.h"
#include "engine/index/node_io.h"
#include "engine/platform/services.h"

namespace marlix::test {
namespace {

// Drives the engine through its call codes against small index files and checks the result code,
// the key buffer, the record number and the current key. The first tests are tables of steps that
// share one position, so a step's expected result depends on the steps before it, and reopening
// the index starts a fresh position. Later tests build trees with ordinary stores, then change
// bytes through the control block or in the closed file, and require that calls still return. The
// last ones record comparisons and repeat the position rules on a tree with several levels. A null
// pointer here marks an expectation that is skipped, as opposed to "", which demands zero bytes.
constexpr const char *kAny = nullptr;

// One call and what must hold after it. The result code is checked in every step. A negative rec
// skips the record check, so the -7 in the tables is no expectation.
struct Step {
  uint32_t func;
  const char *in;  // key passed in keyData (2 characters), or "" for zeros
  int32_t rc;
  const char *out;      // keyData afterwards (kAny: not checked)
  int32_t rec;          // recNo afterwards (-1: not checked)
  // For "" the record must be 0 too; for a real key only the key text is compared.
  const char *current;  // GetCurrentKey afterwards: key, "" = zero key and record 0, kAny
};

struct Scenario {
  const char *name;
  std::vector<Step> steps;
};

// Gives the tests three two-byte keys with records 1 to 3. Run compares exactly two bytes, so keys
// of another length would not fit. Run also replaces handle_, so a handle copied before a Run is
// stale afterwards.
class NavigationTest : public BtreeTest {
 protected:
  void SetUp() override {
    BtreeTest::SetUp();
    handle_ = MakeIndex("nav.ix3", 1, 2, 512);
    ASSERT_EQ(Store(handle_, "10", 1), 0);
    ASSERT_EQ(Store(handle_, "20", 2), 0);
    ASSERT_EQ(Store(handle_, "30", 3), 0);
    ASSERT_EQ(CallHandle(FLUSH_INDEX_HEADER_XB, handle_), 0);
  }

  // Runs the steps from the state right after OpenIndex.
  void Run(const Scenario &s) {
    // Closing and reopening drops the position and current key of the scenario before. The index
    // stays open when Run returns, so a test can go on from the last step. A failed ASSERT here
    // leaves Run only, not the test that called it.
    ASSERT_EQ(CallHandle(CLOSE_INDEX_XB, handle_), 0);
    handle_ = OpenIndex("nav.ix3");
    for (size_t n = 0; n < s.steps.size(); ++n) {
      const Step &st = s.steps[n];
      SCOPED_TRACE(std::string(s.name) + ", step " + std::to_string(n + 1));
      char key[2] = {0, 0};
      // Copies two characters without a terminator. With "" the buffer stays zero, which matters
      // once the navigation setting makes NextKey and PrevKey look at the passed key.
      if (st.in[0] != 0) std::memcpy(key, st.in, 2);
      int32_t rec = -7;
      EXPECT_EQ(KeyCall(st.func, handle_, key, &rec), st.rc);
      if (st.out) {
        EXPECT_EQ(std::string(key, 2), st.out[0] ? std::string(st.out, 2) : std::string(2, '\0'));
      }
      if (st.rec >= 0) {
        EXPECT_EQ(rec, st.rec);
      }
      if (st.current) {
        // The filler is neither a stored key nor zero, so an expected zero key proves that the
        // call wrote the buffer.
        char cur[2] = {'x', 'x'};
        int32_t cur_rec = -7;
        EXPECT_EQ(KeyCall(GET_CURRENT_KEY_XB, handle_, cur, &cur_rec), 0);
        if (st.current[0] == 0) {
          EXPECT_EQ(std::string(cur, 2), std::string(2, '\0'));
          EXPECT_EQ(cur_rec, 0);
        } else {
          EXPECT_EQ(std::string(cur, 2), st.current);
        }
      }
    }
  }

  uint32_t handle_ = 0;
};

TEST_F(NavigationTest, FollowsThePositionRulesOfEveryFunction) {
  // A miss leaves the position between its neighbours: after 25, next gives 30 and prev gives 20.
  // Running off an end leaves it on the outermost entry instead: after 35, prev gives 20 and not
  // 30; after 05, next gives 20 and not 10. The current key differs between the ends: going past
  // the end keeps 30, while going before the beginning clears it.
  const std::vector<Scenario> scenarios = {
      {"exact match", {{EQUAL_KEY_XB, "20", 0, "20", 2, "20"}}},
      {"exact miss then next",
       {{EQUAL_KEY_XB, "25", MLX_KEY_NOT_FOUND, "25", -7, ""}, {NEXT_KEY_XB, "", 0, "30", 3, "30"}}},
      {"exact miss then prev",
       {{EQUAL_KEY_XB, "25", MLX_KEY_NOT_FOUND, "25", -7, kAny}, {PREV_KEY_XB, "", 0, "20", 2, "20"}}},
      {"equal or greater", {{EQUAL_OR_GREATER_KEY_XB, "25", 0, "30", 3, "30"}}},
      {"equal or greater, equal", {{EQUAL_OR_GREATER_KEY_XB, "20", 0, "20", 2, "20"}}},
      {"equal or lesser", {{EQUAL_OR_LESSER_KEY_XB, "25", 0, "20", 2, "20"}}},
      {"equal or greater beyond the end",
       {{EQUAL_OR_GREATER_KEY_XB, "35", MLX_END_OF_INDEX, "35", -7, kAny}, {PREV_KEY_XB, "", 0, "20", 2, "20"}}},
      {"equal or lesser before the beginning",
       {{EQUAL_OR_LESSER_KEY_XB, "05", MLX_BEGINNING_OF_INDEX, "05", -7, ""}, {NEXT_KEY_XB, "", 0, "20", 2, "20"}}},
      {"next at the end",
       {{LAST_KEY_XB, "", 0, "30", 3, "30"},
        {NEXT_KEY_XB, "", MLX_END_OF_INDEX, "", -7, "30"},
        {NEXT_KEY_XB, "", MLX_END_OF_INDEX, "", -7, "30"},
        {PREV_KEY_XB, "", 0, "20", 2, "20"}}},
      {"prev at the beginning",
       {{FIRST_KEY_XB, "", 0, "10", 1, "10"},
        {PREV_KEY_XB, "", MLX_BEGINNING_OF_INDEX, "", -7, ""},
        {NEXT_KEY_XB, "", 0, "20", 2, "20"}}},
      {"next right after open", {{NEXT_KEY_XB, "", 0, "10", 1, "10"}, {NEXT_KEY_XB, "", 0, "20", 2, "20"}}},
      {"prev right after open",
       {{PREV_KEY_XB, "", MLX_BEGINNING_OF_INDEX, "", -7, ""}, {NEXT_KEY_XB, "", 0, "20", 2, "20"}}},
      {"walk back from the last key",
       {{LAST_KEY_XB, "", 0, "30", 3, kAny},
        {PREV_KEY_XB, "", 0, "20", 2, kAny},
        {PREV_KEY_XB, "", 0, "10", 1, kAny},
        {PREV_KEY_XB, "", MLX_BEGINNING_OF_INDEX, "", -7, ""}}},
      {"a failed search keeps the current key",
       {{EQUAL_KEY_XB, "30", 0, "30", 3, "30"},
        {EQUAL_KEY_XB, "15", MLX_KEY_NOT_FOUND, "15", -7, "30"},
        {NEXT_KEY_XB, "", 0, "20", 2, "20"}}},
  };
  for (const Scenario &s : scenarios) Run(s);
}

TEST_F(NavigationTest, RepositionSettingStepsFromThePassedKey) {
  ASSERT_EQ(SetSystemVariable(SYSVAR_NAVIGATION_FLAGS, 1), 0);
  // The stored position is gone after a header re-read; the key passed decides.
  ASSERT_EQ(Store(handle_, "00", 9), 0);
  // Store and delete cancel out, so the index again holds just 10, 20 and 30 for the steps below.
  ASSERT_EQ(Delete(handle_, "00"), 0);
  // The flush must come before the re-read, so that the header changes made by the store and the
  // delete are on disk when it is read back.
  ASSERT_EQ(CallHandle(FLUSH_INDEX_HEADER_XB, handle_), 0);
  ASSERT_EQ(CallHandle(READ_INDEX_HEADER_XB, handle_), 0);
  // The second step tells the two modes apart: from the stored position at 30, prev would give 20,
  // but from the passed 20 it gives 10. The passed key must exist: 25 is refused and the current
  // key stays 10.
  Run({"re-position",
       {{NEXT_KEY_XB, "20", 0, "30", 3, "30"},
        {PREV_KEY_XB, "20", 0, "10", 1, "10"},
        {NEXT_KEY_XB, "25", MLX_KEY_NOT_FOUND, "25", -7, "10"},
        {EQUAL_OR_GREATER_KEY_XB, "25", 0, "30", 3, "30"},
        // A first byte of 0 steps from the stored position.
        {PREV_KEY_XB, "", 0, "20", 2, "20"}}});
  ASSERT_EQ(CallHandle(READ_INDEX_HEADER_XB, handle_), 0);
  // A fresh position would make next return 10, as it does right after open, so 30 shows that the
  // passed 20 decided.
  Run({"after a header re-read", {{NEXT_KEY_XB, "20", 0, "30", 3, "30"}}});
}

TEST_F(NavigationTest, HeaderReReadClearsThePositionButKeepsTheCurrentKey) {
  // Run leaves the index open and positioned on 20, which is the state the re-read below acts on.
  Run({"position", {{EQUAL_KEY_XB, "20", 0, "20", 2, "20"}}});
  ASSERT_EQ(CallHandle(READ_INDEX_HEADER_XB, handle_), 0);
  char cur[2];
  int32_t rec = 0;
  ASSERT_EQ(KeyCall(GET_CURRENT_KEY_XB, handle_, cur, &rec), 0);
  EXPECT_EQ(std::string(cur, 2), "20");
  EXPECT_EQ(rec, 2);
  // The buffer still holds 20, yet the answer is 10, the first key: the position has gone back to
  // its state after open, and the passed key does not count here.
  ASSERT_EQ(KeyCall(NEXT_KEY_XB, handle_, cur, &rec), 0);
  EXPECT_EQ(std::string(cur, 2), "10");
}

TEST_F(BtreeTest, EmptyIndexAnswers8505AndClearsThePosition) {
  uint32_t h = MakeIndex("empty.ix3", 1, 4, 512);
  const uint32_t funcs[] = {
      FIRST_KEY_XB,           LAST_KEY_XB,  NEXT_KEY_XB, PREV_KEY_XB, EQUAL_KEY_XB, EQUAL_OR_GREATER_KEY_XB,
      EQUAL_OR_LESSER_KEY_XB, DELETE_KEY_XB};
  for (uint32_t f : funcs) {
    char key[4] = {'A', 'B', 'C', 'D'};
    EXPECT_EQ(KeyCall(f, h, key), MLX_INDEX_EMPTY) << f;
    // Only FirstKey is checked for clearing the buffer. The letters put in before the call make
    // sure that a zero was written.
    if (f == FIRST_KEY_XB) {
      EXPECT_EQ(key[0], 0);
    }
  }
  ASSERT_EQ(Store(h, "KEY1", 1), 0);
  // Removing the only key reaches the empty state by another route than a new index, and must give
  // the same code.
  ASSERT_EQ(Delete(h, "KEY1"), 0);
  char key[4];
  EXPECT_EQ(KeyCall(NEXT_KEY_XB, h, key), MLX_INDEX_EMPTY);
  // Starts at a non-zero value, so the 0 expected below has to come from the call.
  int32_t rec = 5;
  EXPECT_EQ(KeyCall(GET_CURRENT_KEY_XB, h, key, &rec), 0);
  EXPECT_EQ(rec, 0);
  EXPECT_EQ(std::string(key, 4), std::string(4, '\0'));
}

TEST_F(BtreeTest, NullBuffersAndWrongHandlesAreRefused) {
  uint32_t h = MakeIndex("args.ix3", 1, 4, 512);
  for (uint32_t f :
       {FIRST_KEY_XB, EQUAL_KEY_XB, NEXT_KEY_XB, PREV_KEY_XB, LAST_KEY_XB, STORE_KEY_XB, DELETE_KEY_XB,
        GET_CURRENT_KEY_XB, GET_KEY_FOR_RECORD_XB, EQUAL_OR_GREATER_KEY_XB, EQUAL_OR_LESSER_KEY_XB, GET_FIRST_XB,
        GET_EQUAL_XB, GET_NEXT_XB, GET_PREV_XB, GET_LAST_XB, GET_EQUAL_OR_GREATER_XB, GET_EQUAL_OR_LESSER_XB}) {
    // Just one argument is wrong in each of these two calls, so the expected code can have only
    // one cause.
    EXPECT_EQ(KeyCall(f, h, nullptr), MLX_NULL_KEY_BUFFER) << f;
    char key[4] = {'A', 'A', 'A', 'A'};
    EXPECT_EQ(KeyCall(f, 12345, key), MLX_HANDLE_UNKNOWN) << f;
  }
  char key[4] = {'A', 'A', 'A', 'A'};
  // Unlike the functions in the next loop, this one reports the missing record buffer although the
  // index is empty.
  EXPECT_EQ(KeyCall(GET_KEY_FOR_RECORD_XB, h, key, nullptr, nullptr), MLX_NULL_RECORD_BUFFER);
  // The key-and-record functions look at the record buffer only after the
  // key step, which fails first on this empty index.
  for (uint32_t f : {GET_FIRST_XB, GET_EQUAL_XB, GET_NEXT_XB, GET_PREV_XB, GET_LAST_XB, GET_EQUAL_OR_GREATER_XB,
                     GET_EQUAL_OR_LESSER_XB}) {
    EXPECT_EQ(KeyCall(f, h, key, nullptr, nullptr), MLX_INDEX_EMPTY) << f;
  }
}

// LastKey looks for the largest key of the order, which may itself be stored.
TEST_F(BtreeTest, LastKeyFindsTheLargestKeyOfEachOrder) {
  struct Case {
    uint32_t sort;
    std::vector<std::vector<uint8_t>> keys;  // stored in this order
    std::vector<uint8_t> last;
  };
  // Orders 3 and 4 take the low byte first: the bytes 00 80 are 0x8000, which is 32768 unsigned
  // but -32768 signed. So FF FF wins in order 4, while in order 3 it is -1 and loses to 01 00. The
  // largest key is stored in different places of the sequence, so the last one stored is not
  // simply the answer.
  const std::vector<Case> cases = {
      {4, {{0x01, 0x00}, {0xFF, 0xFF}, {0x00, 0x80}}, {0xFF, 0xFF}},  // unsigned 16: 0xFFFF stored
      {3, {{0xFF, 0xFF}, {0xFF, 0x7F}, {0x00, 0x80}}, {0xFF, 0x7F}},  // signed 16: 0x7FFF is the largest
      {3, {{0xFF, 0xFF}, {0x01, 0x00}}, {0x01, 0x00}},                // signed 16: 1 above -1
      {1, {{'A', 'B'}, {0xFF, 0xFF}, {'Z', 'Z'}}, {0xFF, 0xFF}},
      {1, {{'A', 'B'}, {'Z', 'Z'}, {'M', 'A'}}, {'Z', 'Z'}},
  };
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(n);
    std::string name = "last" + std::to_string(n++) + ".ix3";
    uint32_t h = MakeIndex(name.c_str(), c.sort, 2, 512);
    int32_t rec = 1;
    // Copies the key because the call takes a writable buffer and the cases are const.
    for (auto k : c.keys) {
      ASSERT_EQ(KeyCall(STORE_KEY_XB, h, k.data(), &rec), 0);
      ++rec;
    }
    uint8_t key[2] = {0, 0};
    int32_t got = 0;
    ASSERT_EQ(KeyCall(LAST_KEY_XB, h, key, &got), 0);
    EXPECT_EQ(std::vector<uint8_t>(key, key + 2), c.last);
    ASSERT_EQ(CallHandle(CLOSE_INDEX_XB, h), 0);
  }
}

TEST_F(BtreeTest, SortTypeWithoutRoutineFailsOnceSomethingIsCompared) {
  uint32_t h = MakeIndex("t10.ix3", 10, 4, 512);
  EXPECT_EQ(Store(h, "AAAA", 1), 0);  // nothing to compare yet
  char key[4] = {'B', 'B', 'B', 'B'};
  // With one entry in the tree a store has to compare, so the missing routine shows up here and
  // not at the first store.
  EXPECT_EQ(KeyCall(STORE_KEY_XB, h, key), MLX_BAD_SORT_TYPE);
  EXPECT_EQ(KeyCall(EQUAL_KEY_XB, h, key), MLX_BAD_SORT_TYPE);
  // LastKey fails as well because it searches for the largest key of the order and so compares on
  // its way.
  EXPECT_EQ(KeyCall(LAST_KEY_XB, h, key), MLX_BAD_SORT_TYPE);
  EXPECT_EQ(KeyCall(FIRST_KEY_XB, h, key), 0);  // stepping compares nothing
  EXPECT_EQ(std::string(key, 4), "AAAA");
}

// A prefix padded with zero bytes finds the first key that starts with it.
TEST_F(BtreeTest, PrefixSearchFindsTheFirstKeyWithThePrefix) {
  uint32_t h = MakeIndex("prefix.ix3", 1, 10, 512);
  int rec = 1;
  for (const char *k : {"SMITHERS  ", "JONES     ", "SMITH     ", "SMALL     ", "TAYLOR    "}) {
    ASSERT_EQ(Store(h, k, rec++), 0);
  }
  // A zero byte sorts below a blank, so this key lies just before every key starting with SMI.
  // SMALL is below it, since A comes before I, and "SMITH     " comes before SMITHERS because a
  // blank sorts below E.
  char key[10] = {'S', 'M', 'I', 0, 0, 0, 0, 0, 0, 0};
  ASSERT_EQ(KeyCall(EQUAL_OR_GREATER_KEY_XB, h, key), 0);
  EXPECT_EQ(std::string(key, 10), "SMITH     ");
}

// Damaged nodes end the operation with a code: no read past a buffer, no
// endless loop.
TEST_F(BtreeTest, DamagedTreesEndWithAnErrorCode) {
  struct Damage {
    const char *name;
    // Only 0xFFFFFFFF has a meaning of its own: it clears the root number in the header. With
    // another value the change goes to the first child of the root, whatever the number.
    uint32_t node;    // node to change
    uint32_t offset;  // offset in the node
    // When empty, and the header is not the target, the number of the root is filled in at run
    // time, which makes the cycle.
    std::vector<uint8_t> bytes;
  };
  // 1..40 with maxKeys 7 give a root with children.
  const std::vector<Damage> damages = {
      {"count above maxKeys", 0, 0, {200}},
      {"child number 0 for a root", 0xFFFFFFFF, 0, {}},
      {"child beyond nextNode", 0, 1, {0x00, 0x10, 0x00, 0x00}},
      {"child pointing at the root (cycle)", 0, 1, {}},
      {"empty node in the tree", 0, 0, {0}},
  };
  for (const Damage &d : damages) {
    SCOPED_TRACE(d.name);
    std::string name = std::string("dmg") + std::to_string(&d - damages.data()) + ".ix3";
    uint32_t h = MakeIndex(name.c_str(), 1, 60, 512);
    // With 60-byte keys an entry takes 68 bytes, so seven end at 1 + 7 * 68 = 477 and an eighth
    // would need 545 of the 512 bytes. Forty keys therefore cannot fit in the root alone. The
    // leading zeros make byte order equal to number order.
    for (int i = 1; i <= 40; ++i) {
      char k[61];
      std::snprintf(k, sizeof k, "%060d", i);
      ASSERT_EQ(Store(h, std::string(k, 60), i), 0);
    }
    IndexControlBlock *icb = Icb(h);
    const uint32_t root = RootNode(icb);
    if (d.node == 0xFFFFFFFF) {
      SetHeaderWord(icb, ix::kRootNodeOffset, 0);
    } else {
      // Change the first child of the root.
      ASSERT_EQ(ReadNode(icb, root), 0);
      // The first child lies on the way to the smallest key, so a walk from FirstKey has to meet
      // the damage.
      const uint32_t child = NodeBufferView(icb).LeftChild(0);
      ASSERT_NE(child, 0u);
      std::vector<uint8_t> bytes = d.bytes;
      // The number is stored low byte first.
      if (bytes.empty()) bytes = {uint8_t(root), uint8_t(root >> 8), uint8_t(root >> 16), uint8_t(root >> 24)};
      // Drops the note of which node is buffered before raw bytes go into icb->work; otherwise the
      // damaged child could be taken for the root read above. The child number has to be fetched
      // before this.
      icb->node_tag = 0;
      uint32_t offset = 0;
      ASSERT_EQ(NodeOffset(icb, child, &offset), 0);
      ASSERT_EQ(svc::ReadAt(icb->handle, offset, icb->work, NodeSize(icb)), 0);
      std::memcpy(icb->work + d.offset, bytes.data(), bytes.size());
      ASSERT_EQ(svc::WriteAt(icb->handle, offset, icb->work, NodeSize(icb)), 0);
    }
    TreeCheckReport report;
    EXPECT_NE(CheckIndexTree(icb, &report), 0);
    EXPECT_NE(report.message[0], 0);
    // Every operation ends, each with some code for the damaged part.
    char key[60];
    std::memset(key, '0', 60);
    int32_t rc = KeyCall(FIRST_KEY_XB, h, key);
    // A walk over 40 keys ends long before 1000 steps, so reaching the guard means that the walk
    // is going in circles.
    int guard = 0;
    while (rc == 0 && guard++ < 1000) rc = KeyCall(NEXT_KEY_XB, h, key);
    // A normal end of index would mean that the walk passed the damaged node without noticing it.
    EXPECT_NE(rc, MLX_END_OF_INDEX);
    EXPECT_LT(guard, 1000);
    (void)KeyCall(LAST_KEY_XB, h, key);
    // Ten different keys of one repeated digit, six times each. The results are ignored, since a
    // store may or may not reach the damaged part.
    for (int i = 0; i < 60; ++i) (void)Store(h, std::string(60, char('0' + i % 10)), i + 100);
    // The stores must not have hidden the damage from the checker.
    EXPECT_NE(CheckIndexTree(icb, &report), 0);
    // Both words are cleared together so that the header describes an empty index, and the close,
    // which has to return 0, is not handed a root that leads into the damaged tree.
    SetHeaderWord(icb, ix::kKeysOffset, 0);
    SetHeaderWord(icb, ix::kRootNodeOffset, 0);
    ASSERT_EQ(CallHandle(CLOSE_INDEX_XB, h), 0);
  }
}

// Random damage to node bytes (counts, child numbers, keys) never makes an
// operation read past a buffer or run without end: each call returns some
// code, and the checker reports the damage it meets.
TEST_F(BtreeTest, RandomDamageNeverOverrunsOrHangs) {
#if defined(MARLIX_VERIFY)
  GTEST_SKIP() << "the verify build stops at the first damaged node the engine writes back";
#endif
  for (uint32_t seed = 1; seed <= 300; ++seed) {
    SCOPED_TRACE(seed);
    // Seeding with the loop number makes a failing round repeatable from the trace alone.
    std::mt19937 rng(seed);
    const std::string name = "fuzz" + std::to_string(seed) + ".ix3";
    uint32_t h = MakeIndex(name.c_str(), 1, 60, 512);
    for (int i = 0; i < 150; ++i) {
      char k[61];
      std::snprintf(k, sizeof k, "%060u", static_cast<unsigned>(rng() % 100000));
      (void)Store(h, std::string(k, 60), i + 1);
    }
    // Node numbers start at 1 and NextNode is the first unused one, so this is the number of
    // nodes. It has to be taken while the handle is still open.
    const uint32_t nodes = NextNode(Icb(h)) - 1;
    ASSERT_EQ(CallHandle(CLOSE_INDEX_XB, h), 0);
    {
      // Opening for both input and output keeps the contents; output alone would truncate the
      // file. The enclosing block closes the stream, and so writes out its buffer, before the
      // index is opened again.
      std::fstream f(name, std::ios::in | std::ios::out | std::ios::binary);
      // The bound is drawn anew before every round. Round 0 passes with any draw and d = 4 with
      // none, so one to four places are changed.
      for (int d = 0; d < 1 + static_cast<int>(rng() % 4); ++d) {
        const uint32_t node = 1 + rng() % nodes;
        const uint32_t kind = rng() % 3;
        uint32_t offset = 0;
        uint8_t bytes[4] = {static_cast<uint8_t>(rng()), 0, 0, 0};
        uint32_t length = 1;
        if (kind == 0) {
          offset = 0;  // entry count
        } else if (kind == 1) {
          // a child number: small (other nodes, the root, 0) or far beyond the file
          offset = 1 + (rng() % 7) * 68;
          // Half of the draws stay within 0 to nodes + 1, where a wrong number still looks
          // plausible and can form a cycle or a shared child.
          const uint32_t child = rng() % 2 ? rng() % (nodes + 2) : rng();
          std::memcpy(bytes, &child, 4);
          length = 4;
        } else {
          // The range 5 to 404 stays inside the node but crosses later entries, so it can also hit
          // a child number, such as the one at 69 to 72.
          offset = 5 + rng() % 400;  // a key or record byte
        }
        // The nodes follow a header of 1024 bytes: byte 1 of node 3 is at 1024 + 2 * 512 + 1 =
        // 2049.
        f.seekp(1024 + (node - 1) * 512 + offset);
        f.write(reinterpret_cast<const char *>(bytes), length);
      }
    }
    h = OpenIndex(name.c_str());
    // The checker's result is ignored, because a changed byte may do no harm, for example in a
    // record number.
    TreeCheckReport report;
    (void)CheckIndexTree(Icb(h), &report);
    for (int op = 0; op < 200; ++op) {
      char k[61];
      std::snprintf(k, sizeof k, "%060u", static_cast<unsigned>(rng() % 100000));
      std::string key(k, 60);
      int32_t rec = op + 1000;
      // The codes returned do not matter in this loop; the test is that all 200 calls come back.
      static const uint32_t kFuncs[] = {
          STORE_KEY_XB, DELETE_KEY_XB, EQUAL_KEY_XB, EQUAL_OR_GREATER_KEY_XB, EQUAL_OR_LESSER_KEY_XB, NEXT_KEY_XB,
          PREV_KEY_XB,  FIRST_KEY_XB,  LAST_KEY_XB};
      (void)KeyCall(kFuncs[rng() % 9], h, key.data(), &rec);
    }
    (void)CheckIndexTree(Icb(h), &report);
    // Without the dirty mark the close has no changed header to write back for the damaged index.
    ClearFlagBits(Icb(h), kIndexHeaderDirty);
    ASSERT_EQ(CallHandle(CLOSE_INDEX_XB, h), 0);
  }
}

// An installed compare routine sees the search as a scan: entries of the node
// in order from the first, each against the key searched, up to the first
// one not below it.
std::vector<std::string> g_compared;

// Logs each comparison as "entry?searched key", so the test can check both the order and the
// number of calls.
intptr_t MARLIX_CALLBACK RecordingCompare(const void *key1, const void *key2, uint32_t key_length, uint32_t) {
  static const uint8_t kLargest[2] = {0xFF, 0xFF};
  // Two null pointers ask for the largest key, which is returned as an address and so must be
  // static. This has to come before the logging, which reads both keys.
  if (key1 == nullptr && key2 == nullptr) return reinterpret_cast<intptr_t>(kLargest);
  g_compared.emplace_back(static_cast<const char *>(key1), key_length);
  g_compared.back() += "?" + std::string(static_cast<const char *>(key2), key_length);
  return std::memcmp(key1, key2, key_length);
}

TEST_F(BtreeTest, SearchComparesTheEntriesOfANodeFromTheFirst) {
  ASSERT_EQ(SetSystemVariable(10, reinterpret_cast<uintptr_t>(&RecordingCompare)), 0);
  uint32_t h = MakeIndex("scan.ix3", 10, 2, 512);
  int32_t rec = 1;
  // Seven two-byte keys fit easily in one node of 512 bytes, so every search below is a scan of
  // that single node.
  for (const char *k : {"10", "20", "30", "40", "50", "60", "70"}) ASSERT_EQ(Store(h, k, rec++), 0);
  struct Case {
    uint32_t func;
    const char *key;
    int32_t rc;
    std::vector<std::string> calls;
  };
  // The cases share one index and depend on their order: the 15 stored by the fourth appears in
  // the lists of the fifth. A scan stops at the first entry not below the key, so 05 needs one
  // comparison and 15 stops at 20. Deleting 70 takes eight comparisons to find it and seven more
  // over the entries left, all below 70.
  const std::vector<Case> cases = {
      {EQUAL_KEY_XB, "30", 0, {"10?30", "20?30", "30?30"}},
      {EQUAL_KEY_XB, "05", MLX_KEY_NOT_FOUND, {"10?05"}},
      {EQUAL_OR_GREATER_KEY_XB, "25", 0, {"10?25", "20?25", "30?25"}},
      {STORE_KEY_XB, "15", 0, {"10?15", "20?15"}},
      {DELETE_KEY_XB,
       "70",
       0,  // the current node first, then the search for the new position
       {"10?70", "15?70", "20?70", "30?70", "40?70", "50?70", "60?70", "70?70", "10?70", "15?70", "20?70", "30?70",
        "40?70", "50?70", "60?70"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.func) + " " + c.key);
    // Cleared right before the call, so comparisons from building the index or from the case
    // before do not count.
    g_compared.clear();
    char key[2] = {c.key[0], c.key[1]};
    int32_t r = 99;
    EXPECT_EQ(KeyCall(c.func, h, key, &r), c.rc);
    EXPECT_EQ(g_compared, c.calls);
  }
  ASSERT_EQ(CallHandle(CLOSE_INDEX_XB, h), 0);
}

// The position rules hold across levels: a tree of 60 keys in nodes of at
// most 7 entries, its keys 10, 20, ... 600; key 0 stands for a zero key.
TEST_F(BtreeTest, PositionRulesHoldAcrossLevels) {
  auto text = [](int v) {
    char k[65];
    std::snprintf(k, sizeof k, "%064d", v);
    return std::string(k, 64);
  };
  uint32_t h = MakeIndex("deep.ix3", 1, 64, 512);
  for (int i = 1; i <= 60; ++i) ASSERT_EQ(Store(h, text(i * 10), i), 0);
  IndexControlBlock *icb = Icb(h);
  ASSERT_EQ(ReadNode(icb, RootNode(icb)), 0);
  NodeView root = NodeBufferView(icb);
  ASSERT_NE(root.LeftChild(0), 0u);
  ASSERT_NE(root.RightChild(0), 0u);
  // Which key ends up in the root depends on how nodes were split, so it is read from the tree.
  // With children on both sides, the neighbours inner - 10 and inner + 10 lie in the subtrees.
  const int inner = std::stoi(std::string(reinterpret_cast<const char *>(root.Key(0)), 64));
  icb->node_tag = 0;
  ASSERT_EQ(CallHandle(FLUSH_INDEX_HEADER_XB, h), 0);

  struct Move {
    uint32_t func;
    int in;  // key passed (0: zero key)
    int32_t rc;
    // A negative value skips this check; the steps after a delete show the position instead.
    int current;  // GetCurrentKey afterwards (0: zero key and record 0)
  };
  struct Path {
    const char *name;
    std::vector<Move> moves;
  };
  // The paths share one file, so each that deletes the inner key stores it again and leaves 60
  // keys for the next. They stand last, because inner is only known to be in the root before the
  // first delete. After a delete the position lies in the gap: next gives inner + 10, prev gives
  // inner - 10.
  const std::vector<Path> paths = {
      {"inner key, then its right subtree",
       {{EQUAL_KEY_XB, inner, 0, inner}, {NEXT_KEY_XB, 0, 0, inner + 10}, {PREV_KEY_XB, 0, 0, inner}}},
      {"inner key, then its left subtree", {{EQUAL_KEY_XB, inner, 0, inner}, {PREV_KEY_XB, 0, 0, inner - 10}}},
      {"miss next to an inner key",
       {{EQUAL_KEY_XB, inner + 5, MLX_KEY_NOT_FOUND, 0},
        {NEXT_KEY_XB, 0, 0, inner + 10},
        {EQUAL_KEY_XB, inner - 5, MLX_KEY_NOT_FOUND, inner + 10},
        {PREV_KEY_XB, 0, 0, inner - 10},
        {EQUAL_OR_GREATER_KEY_XB, inner - 5, 0, inner},
        {EQUAL_OR_LESSER_KEY_XB, inner + 5, 0, inner}}},
      {"end of the index",
       {{LAST_KEY_XB, 0, 0, 600},
        {NEXT_KEY_XB, 0, MLX_END_OF_INDEX, 600},
        {NEXT_KEY_XB, 0, MLX_END_OF_INDEX, 600},
        {PREV_KEY_XB, 0, 0, 590}}},
      {"beyond the end", {{EQUAL_OR_GREATER_KEY_XB, 605, MLX_END_OF_INDEX, 0}, {PREV_KEY_XB, 0, 0, 590}}},
      {"beginning of the index",
       {{FIRST_KEY_XB, 0, 0, 10}, {PREV_KEY_XB, 0, MLX_BEGINNING_OF_INDEX, 0}, {NEXT_KEY_XB, 0, 0, 20}}},
      {"before the beginning", {{EQUAL_OR_LESSER_KEY_XB, 5, MLX_BEGINNING_OF_INDEX, 0}, {NEXT_KEY_XB, 0, 0, 20}}},
      {"prev right after open", {{PREV_KEY_XB, 0, MLX_BEGINNING_OF_INDEX, 0}, {NEXT_KEY_XB, 0, 0, 20}}},
      {"next right after open", {{NEXT_KEY_XB, 0, 0, 10}}},
      {"delete the inner key, then next",
       {{DELETE_KEY_XB, inner, 0, -1}, {NEXT_KEY_XB, 0, 0, inner + 10}, {STORE_KEY_XB, inner, 0, inner}}},
      {"delete the inner key, then prev",
       {{DELETE_KEY_XB, inner, 0, -1},
        {PREV_KEY_XB, 0, 0, inner - 10},
        {STORE_KEY_XB, inner, 0, inner},
        {NEXT_KEY_XB, 0, 0, inner + 10}}},
  };
  for (const Path &p : paths) {
    SCOPED_TRACE(p.name);
    ASSERT_EQ(CallHandle(FLUSH_INDEX_HEADER_XB, h), 0);
    ASSERT_EQ(CallHandle(CLOSE_INDEX_XB, h), 0);
    // Each path starts from the position right after open. The control block read above belongs to
    // the first handle and must not be used from here on.
    h = OpenIndex("deep.ix3");
    for (const Move &m : p.moves) {
      SCOPED_TRACE(std::to_string(m.func) + " " + std::to_string(m.in));
      std::string key = m.in != 0 ? text(m.in) : std::string(64, '\0');
      // Matters for the store, which gives the inner key its old record back: key 10 * i belongs
      // to record i.
      int32_t rec = m.in / 10;
      ASSERT_EQ(KeyCall(m.func, h, key.data(), &rec), m.rc);
      if (m.current < 0) continue;  // DeleteKey: checked by the steps that follow
      std::string got(64, 'x');
      int32_t got_rec = -1;
      ASSERT_EQ(KeyCall(GET_CURRENT_KEY_XB, h, got.data(), &got_rec), 0);
      EXPECT_EQ(got, m.current != 0 ? text(m.current) : std::string(64, '\0'));
      // The same rule gives the expected record, 60 for key 600 and 0 for the zero key.
      EXPECT_EQ(got_rec, m.current / 10);
    }
  }
  // Comes after the paths that delete and store again, so it looks at the tree those changes left
  // behind.
  ExpectSound(h);
}

}  // namespace
}  // namespace marlix::test
