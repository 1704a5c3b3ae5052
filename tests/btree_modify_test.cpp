// Key insertion and deletion: the split at the middle and the new root, the
// successor replacement, merges with the left and the right sibling (and
// none), the no-merge option, freeing every node, the position left after a
// deletion, failed writes that must not lose keys, and a failed split mended
// by the next change.
#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "btree_fixture.h"
#include "engine/index/btree.h"
#include "engine/index/node_io.h"
#include "support/fault_loop.h"
#include "support/fault_services.h"

namespace marlix::test {
namespace {

// 64-byte keys in 512-byte nodes: maxKeys 7.
constexpr uint32_t kWide = 64;

std::string WideKey(int n) {
  char k[kWide + 1];
  std::snprintf(k, sizeof k, "%064d", n);
  return std::string(k, kWide);
}

class ModifyTest : public BtreeTest {
 protected:
  uint32_t WideIndex(const char *name, std::initializer_list<int> keys) {
    uint32_t h = MakeIndex(name, 1, kWide, 512);
    for (int k : keys) EXPECT_EQ(Store(h, WideKey(k), k), 0) << k;
    return h;
  }
  static std::vector<int> Range(int from, int to) {
    std::vector<int> v;
    for (int i = from; i <= to; ++i) v.push_back(i);
    return v;
  }
  uint32_t WideIndex(const char *name, const std::vector<int> &keys) {
    uint32_t h = MakeIndex(name, 1, kWide, 512);
    for (int k : keys) EXPECT_EQ(Store(h, WideKey(k), k), 0) << k;
    return h;
  }

  // The keys of node `node` as numbers, and its leftmost child.
  static std::vector<int> NodeKeys(uint32_t handle, uint32_t node, uint32_t *leftmost = nullptr) {
    IndexControlBlock *icb = Icb(handle);
    EXPECT_EQ(ReadNode(icb, node), 0);
    NodeView v = NodeBufferView(icb);
    std::vector<int> keys;
    for (uint32_t i = 0; i < v.Count(); ++i) {
      keys.push_back(std::stoi(std::string(reinterpret_cast<char *>(v.Key(i)), kWide)));
      EXPECT_EQ(v.RecNo(i), static_cast<uint32_t>(keys.back()));
    }
    if (leftmost) *leftmost = v.LeftChild(0);
    return keys;
  }

  static std::vector<int> Numbers(const std::vector<std::string> &keys) {
    std::vector<int> v;
    for (const std::string &k : keys) v.push_back(std::stoi(k));
    return v;
  }
};

TEST_F(ModifyTest, FirstKeyTakesNodeOne) {
  uint32_t h = WideIndex("one.ix3", {1});
  IndexControlBlock *icb = Icb(h);
  EXPECT_EQ(RootNode(icb), 1u);
  EXPECT_EQ(NextNode(icb), 2u);
  EXPECT_EQ(KeyCount(icb), 1u);
  EXPECT_TRUE(HeaderDirty(icb));
}

TEST_F(ModifyTest, SplitsAFullRootAtItsMiddle) {
  uint32_t h = WideIndex("split.ix3", {1, 2, 3, 4, 5, 6, 7});
  EXPECT_EQ(RootNode(Icb(h)), 1u);
  ASSERT_EQ(Store(h, WideKey(8), 8), 0);
  ASSERT_EQ(CallHandle(FLUSH_INDEX_HEADER_XB, h), 0);
  // On disk: root 3 over node 1 (1-4) and node 2 (6-8), nextNode 4.
  const std::string file = ReadTextFile("split.ix3");
  ASSERT_EQ(file.size(), 1024u + 3 * 512);
  auto word = [&](size_t at) { return Get32Le(reinterpret_cast<const uint8_t *>(file.data()) + at); };
  EXPECT_EQ(word(ix::kRootNodeOffset), 3u);
  EXPECT_EQ(word(ix::kKeysOffset), 8u);
  EXPECT_EQ(word(ix::kNextNodeOffset), 4u);
  EXPECT_EQ(word(ix::kFreeNodeOffset), 0u);
  uint32_t leftmost = 99;
  EXPECT_EQ(NodeKeys(h, 1, &leftmost), (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(leftmost, 0u);
  EXPECT_EQ(NodeKeys(h, 2, &leftmost), (std::vector<int>{6, 7, 8}));
  EXPECT_EQ(leftmost, 0u);
  EXPECT_EQ(NodeKeys(h, 3, &leftmost), (std::vector<int>{5}));
  EXPECT_EQ(leftmost, 1u);
  ASSERT_EQ(ReadNode(Icb(h), 3), 0);
  EXPECT_EQ(NodeBufferView(Icb(h)).RightChild(0), 2u);
  // Bytes after the last entry are zero in every node written.
  for (uint32_t node = 1; node <= 3; ++node) {
    const size_t base = 1024 + (node - 1) * 512;
    const size_t end = base + 5 + static_cast<uint8_t>(file[base]) * (kWide + 8);
    EXPECT_EQ(file.find_first_not_of('\0', end), node == 3 ? std::string::npos : base + 512) << node;
  }
  // The stored key is the position and the current key after a split.
  std::string k(kWide, '\0');
  int32_t rec = 0;
  ASSERT_EQ(KeyCall(GET_CURRENT_KEY_XB, h, k.data(), &rec), 0);
  EXPECT_EQ(rec, 8);
  EXPECT_EQ(KeyCall(PREV_KEY_XB, h, k.data(), &rec), 0);
  EXPECT_EQ(rec, 7);
  ExpectSound(h);
}

TEST_F(ModifyTest, RefusesAnEqualKeyAndKeepsTheCount) {
  uint32_t h = MakeIndex("dup.ix3", 1, 4, 512);
  ASSERT_EQ(Store(h, "ABCD", 0), 0);  // record 0 is fine without a data file
  ASSERT_EQ(Store(h, "WXYZ", 2), 0);
  ASSERT_EQ(CallHandle(FLUSH_INDEX_HEADER_XB, h), 0);
  EXPECT_EQ(Store(h, "ABCD", 3), MLX_KEY_EXISTS);
  EXPECT_EQ(KeyCount(Icb(h)), 2u);
  EXPECT_TRUE(HeaderDirty(Icb(h)));  // marked before the search, also on failure
  // The position is on the equal entry; the current key is still WXYZ.
  std::string k(4, '\0');
  int32_t rec = 0;
  ASSERT_EQ(KeyCall(GET_CURRENT_KEY_XB, h, k.data(), &rec), 0);
  EXPECT_EQ(k, "WXYZ");
  ASSERT_EQ(KeyCall(NEXT_KEY_XB, h, k.data(), &rec), 0);
  EXPECT_EQ(k, "WXYZ");
}

TEST_F(ModifyTest, DeletingEveryKeyPutsEveryNodeOnTheFreeChain) {
  std::vector<int> keys = Range(1, 300);
  std::mt19937 rng(7);
  std::shuffle(keys.begin(), keys.end(), rng);
  uint32_t h = WideIndex("all.ix3", keys);
  ExpectSound(h);
  std::shuffle(keys.begin(), keys.end(), rng);
  for (size_t i = 0; i < keys.size(); ++i) {
    ASSERT_EQ(Delete(h, WideKey(keys[i])), 0) << keys[i];
    if (i % 25 == 0) ExpectSound(h);
  }
  IndexControlBlock *icb = Icb(h);
  EXPECT_EQ(RootNode(icb), 0u);
  EXPECT_EQ(KeyCount(icb), 0u);
  TreeCheckReport report;
  ExpectSound(h, &report);
  EXPECT_EQ(report.free_nodes, NextNode(icb) - 1);
  const uint32_t last_freed = FreeNodeHead(icb);
  const uint32_t next_node = NextNode(icb);
  ASSERT_EQ(Store(h, WideKey(5), 5), 0);
  EXPECT_EQ(RootNode(icb), last_freed);
  EXPECT_EQ(NextNode(icb), next_node);
  ExpectSound(h);
}

TEST_F(ModifyTest, InnerKeyWithTwoSubtreesIsReplacedByItsSuccessor) {
  uint32_t h = WideIndex("inner.ix3", Range(1, 11));  // root 3: [5] over [1-4] and [6-11]
  ASSERT_EQ(NodeKeys(h, 3), (std::vector<int>{5}));
  // Found in the root like any other key; the steps go into its subtrees.
  std::string k = WideKey(5);
  int32_t rec = 0;
  ASSERT_EQ(KeyCall(EQUAL_KEY_XB, h, k.data(), &rec), 0);
  EXPECT_EQ(rec, 5);
  ASSERT_EQ(KeyCall(NEXT_KEY_XB, h, k.data(), &rec), 0);
  EXPECT_EQ(rec, 6);
  k = WideKey(5);
  ASSERT_EQ(KeyCall(EQUAL_KEY_XB, h, k.data(), &rec), 0);
  ASSERT_EQ(KeyCall(PREV_KEY_XB, h, k.data(), &rec), 0);
  EXPECT_EQ(rec, 4);
  ASSERT_EQ(Delete(h, WideKey(5)), 0);
  EXPECT_EQ(NodeKeys(h, 3), (std::vector<int>{6}));
  EXPECT_EQ(NodeKeys(h, 2), (std::vector<int>{7, 8, 9, 10, 11}));
  EXPECT_EQ(Numbers(Walk(h, kWide)), (std::vector<int>{1, 2, 3, 4, 6, 7, 8, 9, 10, 11}));
  ExpectSound(h);
}

TEST_F(ModifyTest, UnderfullNodeMergesLeftThenRightElseStays) {
  struct Case {
    const char *name;
    std::vector<int> stored;
    std::vector<int> deleted;
    uint32_t flags;
    uint32_t root;
    std::map<uint32_t, std::vector<int>> nodes;  // node -> keys
    std::vector<uint32_t> free_chain;
  };
  const std::vector<Case> cases = {
      {"left sibling", Range(1, 8), {8}, 0, 1, {{1, {1, 2, 3, 4, 5, 6, 7}}}, {3, 2}},
      {"right sibling", Range(1, 8), {1, 2}, 0, 1, {{1, {3, 4, 5, 6, 7, 8}}}, {3, 2}},
      {"neither fits", Range(1, 11), {1, 2}, 0, 3, {{3, {5}}, {1, {3, 4}}, {2, {6, 7, 8, 9, 10, 11}}}, {}},
      {"no-merge option", Range(1, 8), {8}, kDeleteNoMerge, 3, {{3, {5}}, {1, {1, 2, 3, 4}}, {2, {6, 7}}}, {}},
  };
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string name = "merge" + std::to_string(n++) + ".ix3";
    uint32_t h = WideIndex(name.c_str(), c.stored);
    for (int k : c.deleted) {
      std::string key = WideKey(k);
      ASSERT_EQ(DeleteKey(Icb(h), key.data(), c.flags), 0);
    }
    IndexControlBlock *icb = Icb(h);
    EXPECT_EQ(RootNode(icb), c.root);
    for (const auto &[node, keys] : c.nodes) EXPECT_EQ(NodeKeys(h, node), keys) << node;
    std::vector<uint32_t> chain;
    for (uint32_t f = FreeNodeHead(icb); f != 0 && chain.size() < 10;) {
      chain.push_back(f);
      std::string bytes = ReadTextFile(name);
      f = Get32Le(reinterpret_cast<const uint8_t *>(bytes.data()) + 1024 + (f - 1) * 512);
    }
    EXPECT_EQ(chain, c.free_chain);
    ExpectSound(h);
    ASSERT_EQ(CallHandle(CLOSE_INDEX_XB, h), 0);
  }
}

TEST_F(ModifyTest, ControlBlockNoMergeFlagAlsoPreventsMerging) {
  uint32_t h = WideIndex("flag.ix3", Range(1, 8));
  SetFlagBits(Icb(h), kIndexNoMerge);
  ASSERT_EQ(Delete(h, WideKey(8)), 0);
  ClearFlagBits(Icb(h), kIndexNoMerge);
  EXPECT_EQ(NodeKeys(h, 2), (std::vector<int>{6, 7}));
}

TEST_F(ModifyTest, DeleteAtTheCurrentPositionNeedsNoNewDescent) {
  uint32_t h = WideIndex("short.ix3", Range(1, 40));
  IndexControlBlock *icb = Icb(h);
  std::string k = WideKey(17);
  int32_t rec = 0;
  ASSERT_EQ(KeyCall(EQUAL_KEY_XB, h, k.data(), &rec), 0);
  const uint32_t searches = icb->search_count;
  ASSERT_EQ(Delete(h, WideKey(17)), 0);
  EXPECT_EQ(icb->search_count, searches + 1);  // only the search that places the position
  EXPECT_EQ(icb->deletion_count, 1u);
  ExpectSound(h);
}

TEST_F(ModifyTest, PositionAfterDeleteLiesBetweenTheNeighbours) {
  // 1..40 stored in order: a tree of three levels whose inner nodes hold keys.
  struct Case {
    int deleted;
    int next;  // NextKey afterwards (0: 8503)
    int prev;  // PrevKey afterwards (0: 8504)
  };
  const Case cases[] = {{17, 18, 16}, {1, 2, 0}, {40, 0, 39}, {20, 21, 19}, {5, 6, 4}, {33, 34, 32}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.deleted);
    uint32_t h = WideIndex("between.ix3", Range(1, 40));
    ASSERT_EQ(Delete(h, WideKey(c.deleted)), 0);
    // The current key is the follower when it shares the node, else zero.
    std::string cur(kWide, 'x');
    int32_t cur_rec = -1;
    ASSERT_EQ(KeyCall(GET_CURRENT_KEY_XB, h, cur.data(), &cur_rec), 0);
    EXPECT_TRUE(cur_rec == c.next || (cur_rec == 0 && cur == std::string(kWide, '\0'))) << cur_rec;
    std::string k(kWide, '\0');
    int32_t rec = 0;
    EXPECT_EQ(KeyCall(NEXT_KEY_XB, h, k.data(), &rec), c.next ? 0 : MLX_END_OF_INDEX);
    if (c.next) {
      EXPECT_EQ(rec, c.next);
    }
    // Again from between the neighbours, backwards.
    ASSERT_EQ(Store(h, WideKey(c.deleted), c.deleted), 0);
    ASSERT_EQ(Delete(h, WideKey(c.deleted)), 0);
    EXPECT_EQ(KeyCall(PREV_KEY_XB, h, k.data(), &rec), c.prev ? 0 : MLX_BEGINNING_OF_INDEX);
    if (c.prev) {
      EXPECT_EQ(rec, c.prev);
    }
    // A key that is not stored: 8501, keys unchanged, position between.
    EXPECT_EQ(Delete(h, WideKey(c.deleted)), MLX_KEY_NOT_FOUND);
    EXPECT_EQ(KeyCount(Icb(h)), 39u);
    EXPECT_EQ(KeyCall(NEXT_KEY_XB, h, k.data(), &rec), c.next ? 0 : MLX_END_OF_INDEX);
    if (c.next) {
      EXPECT_EQ(rec, c.next);
    }
    ExpectSound(h);
    ASSERT_EQ(CallHandle(CLOSE_INDEX_XB, h), 0);
    ASSERT_EQ(std::remove("between.ix3"), 0);
  }
}

// A write that fails in the middle of a split or a merge stops the operation
// with its code; every key stored before is still found, and the one being
// deleted is the only one that may be gone.
TEST_F(ModifyTest, FailedWritesNeverLoseKeys) {
  for (bool deleting : {false, true}) {
    SCOPED_TRACE(deleting ? "delete" : "store");
    std::vector<int> keys, first;
    std::set<int> present;
    uint32_t h = 0;
    int victim = 0;
    auto build = [&](uint32_t) {
      keys = Range(1, 400);
      std::mt19937 rng(11);
      std::shuffle(keys.begin(), keys.end(), rng);
      first.assign(keys.begin(), keys.begin() + 200);
      h = WideIndex("fault.ix3", first);
      present = std::set<int>(first.begin(), first.end());
      victim = 0;
    };
    auto run = [&] {
      int32_t rc = 0;
      for (size_t i = 0; i < 40 && rc == 0; ++i) {
        if (deleting) {
          victim = first[i];
          rc = Delete(h, WideKey(victim));
          if (rc == 0) present.erase(victim);
        } else {
          rc = Store(h, WideKey(keys[200 + i]), keys[200 + i]);
          if (rc == 0) present.insert(keys[200 + i]);
        }
      }
      return rc;
    };
    auto check = [&](uint32_t, bool fired, int32_t rc) {
      if (fired) {
        EXPECT_EQ(rc, MLX_OS_DISK_FULL);
      }
      std::vector<int> walked = Numbers(Walk(h, kWide));
      std::set<int> found(walked.begin(), walked.end());
      for (int k : present) {
        if (k != victim) {
          EXPECT_TRUE(found.count(k)) << "lost key " << k;
        }
      }
      if (!fired) ExpectSound(h);
      ClearFlagBits(Icb(h), kIndexHeaderDirty);  // the file is thrown away
      ASSERT_EQ(CallHandle(CLOSE_INDEX_XB, h), 0);
      ASSERT_EQ(std::remove("fault.ix3"), 0);
    };
    EXPECT_TRUE(RunFaultLoop({VECTOR_WRITE_FILE, MLX_OS_DISK_FULL}, build, run, check).stopped);
  }
}

// A store that splits two levels (the leaf and its parent; the root takes
// the promoted entry) or three (up to a new root) and meets a fault at any
// service call it makes: the next change of the index (a DeleteKey of a key
// that is not stored) or the next header write first makes the node writes
// the failed split still needs, and the tree is then sound and holds either the old keys or the old
// keys and the new one, as `keys` says.  While the fault keeps failing those
// writes fail with it and stay pending.  The new key goes to the end (into
// the right half) or into the left half of the leaf.
TEST_F(ModifyTest, FailedSplitIsMendedByTheNextChange) {
  struct Case {
    const char *name;
    uint32_t splits;
    bool new_root;
    std::vector<int> old_keys;  // even keys in order, up to the store that splits so
    int last = 0;               // that store's key
  };
  Case cases[] = {{"two levels into the root", 2, false, {}}, {"three levels to a new root", 3, true, {}}};
  {
    uint32_t h = MakeIndex("scan.ix3", 1, kWide, 512);
    std::vector<int> stored;
    for (int n = 2; (cases[0].last == 0 || cases[1].last == 0) && n < 100000; n += 2) {
      const uint32_t splits = Icb(h)->split_count;
      const uint32_t root = RootNode(Icb(h));
      ASSERT_EQ(Store(h, WideKey(n), n), 0);
      for (Case &c : cases) {
        if (c.last == 0 && Icb(h)->split_count - splits == c.splits && (RootNode(Icb(h)) != root) == c.new_root) {
          c.old_keys = stored;
          c.last = n;
        }
      }
      stored.push_back(n);
    }
    ASSERT_NE(cases[0].last, 0);
    ASSERT_NE(cases[1].last, 0);
    ASSERT_EQ(CallHandle(CLOSE_INDEX_XB, h), 0);
    ASSERT_EQ(std::remove("scan.ix3"), 0);
  }
  struct Kind {
    const char *name;
    uint32_t slot;
    FaultServices::Effect effect;
    bool from_then_on;
  };
  const Kind kinds[] = {
      {"write", VECTOR_WRITE_FILE, FaultServices::Effect::kFail, false},
      {"write, short", VECTOR_WRITE_FILE, FaultServices::Effect::kShortCount, false},
      {"read", VECTOR_READ_FILE, FaultServices::Effect::kFail, false},
      {"seek", VECTOR_SEEK_FILE, FaultServices::Effect::kFail, false},
      {"write, from then on", VECTOR_WRITE_FILE, FaultServices::Effect::kFail, true},
  };
  // What makes the pending writes, and its result when nothing fails.
  struct Mender {
    const char *name;
    std::function<int32_t(uint32_t)> call;
    int32_t result;
  };
  const Mender menders[] = {
      {"delete", [this](uint32_t h) { return Delete(h, WideKey(1)); }, MLX_KEY_NOT_FOUND},
      {"flush", [this](uint32_t h) { return CallHandle(FLUSH_INDEX_HEADER_XB, h); }, 0},
  };
  uint32_t round = 0;
  for (const Case &c : cases) {
    const std::vector<int> &old_keys = c.old_keys;
    // The leaf the new key goes to holds the seven largest keys.
    const int into_left_half = old_keys[old_keys.size() - 7] + 1;
    for (int new_key : {c.last, into_left_half}) {
      for (const Kind &kind : kinds) {
        // Five kinds a round: each kind meets both menders.
        const Mender &mender = menders[round++ % 2];
        SCOPED_TRACE(std::string(c.name) + ", " + kind.name + ", new key " + std::to_string(new_key) + ", " +
                     mender.name);
        uint32_t h = 0;
        uint32_t splits_before = 0;
        int32_t mend_while_failing = 0;
        auto build = [&](uint32_t) {
          h = WideIndex("split.ix3", old_keys);
          splits_before = Icb(h)->split_count;
        };
        auto run = [&] {
          const int32_t rc = Store(h, WideKey(new_key), new_key);
          mend_while_failing = kind.from_then_on ? mender.call(h) : mender.result;
          return rc;
        };
        uint32_t points = 0;
        auto check = [&](uint32_t n, bool fired, int32_t rc) {
          SCOPED_TRACE("call " + std::to_string(n) + ", result " + std::to_string(rc));
          if (!fired) {
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(Icb(h)->split_count - splits_before, c.splits);
          } else {
            ++points;
            // Nothing pending: the mender's own result; else the fault.
            if (mend_while_failing != mender.result) {
              EXPECT_EQ(mend_while_failing, 1117);
            }
          }
          EXPECT_EQ(mender.call(h), mender.result);
          EXPECT_EQ(Icb(h)->pending_count, 0u);
          ExpectSound(h);
          std::vector<int> walked = Numbers(Walk(h, kWide));
          std::vector<int> with_new = old_keys;
          with_new.insert(std::lower_bound(with_new.begin(), with_new.end(), new_key), new_key);
          // A success may have met a read fault only in the search for the
          // stored key's place.
          if (rc == 0) {
            EXPECT_EQ(walked, with_new);
          } else {
            EXPECT_TRUE(walked == old_keys || walked == with_new) << walked.size() << " keys";
          }
          EXPECT_EQ(KeyCount(Icb(h)), walked.size());
          ClearFlagBits(Icb(h), kIndexHeaderDirty);  // the file is thrown away
          ASSERT_EQ(CallHandle(CLOSE_INDEX_XB, h), 0);
          ASSERT_EQ(std::remove("split.ix3"), 0);
        };
        EXPECT_TRUE(RunFaultLoop({kind.slot, 1117, kind.effect, kind.from_then_on}, build, run, check).stopped);
        EXPECT_GT(points, 0u);
      }
    }
  }
}

// A read that fails in the middle of a step leaves the position where it was:
// the same step tried again returns the key it would have returned.
TEST_F(ModifyTest, FailedReadLeavesThePositionForARetry) {
  uint32_t h = WideIndex("retry.ix3", Range(1, 60));
  FaultServices &faults = FaultServices::Instance();
  faults.Install();
  for (uint32_t func : {NEXT_KEY_XB, PREV_KEY_XB}) {
    SCOPED_TRACE(func);
    std::string k(kWide, '\0');
    int32_t rec = 0;
    ASSERT_EQ(KeyCall(func == NEXT_KEY_XB ? FIRST_KEY_XB : LAST_KEY_XB, h, k.data(), &rec), 0);
    std::vector<int> seen{rec};
    uint32_t failures = 0;
    for (int guard = 0; guard < 200; ++guard) {
      faults.Arm(VECTOR_READ_FILE, 1, MLX_OS_INVALID_HANDLE);
      int32_t rc = KeyCall(func, h, k.data(), &rec);
      faults.Disarm();
      if (rc == MLX_OS_INVALID_HANDLE) {
        ++failures;
        rc = KeyCall(func, h, k.data(), &rec);
      }
      if (rc != 0) {
        EXPECT_EQ(rc, func == NEXT_KEY_XB ? MLX_END_OF_INDEX : MLX_BEGINNING_OF_INDEX);
        break;
      }
      seen.push_back(rec);
    }
    std::vector<int> expected = Range(1, 60);
    if (func == PREV_KEY_XB) std::reverse(expected.begin(), expected.end());
    EXPECT_EQ(seen, expected);
    EXPECT_GT(failures, 5u);  // the steps across nodes did meet the fault
  }
  faults.Uninstall();
}

}  // namespace
}  // namespace marlix::test
