// Randomized model test: long seeded mixes of StoreKey, DeleteKey (with and
// without the no-merge option), the searches, the steps and header re-reads,
// sent to the engine and to an ordered map that mirrors the index's order.
// Every result, every key and record number returned and the current key are
// compared after each call; after each batch the tree checker runs and a full
// walk is compared with the map.  Small and large nodes, short and long keys,
// with and without duplicate enumerators, in byte, national and integer
// orders.  Set MARLIX_LONG_TESTS for a run ten times as long; MARLIX_SEED
// replaces the fixed seeds.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <string>

#include "btree_fixture.h"
#include "engine/index/btree.h"

namespace marlix::test {
namespace {

struct Config {
  const char *name;
  uint32_t sort;
  uint32_t key_length;
  uint32_t node_size;
  bool dups;
  uint32_t domain;      // distinct key values drawn from
  uint32_t operations;  // in the CI run
};

void PrintTo(const Config &c, std::ostream *os) { *os << c.name; }

// A caller-supplied order for sort type 10: bytes compared from the last to
// the first.  Its largest key is all 0xFF bytes as well, but found through
// the routine (both keys null).
intptr_t MARLIX_CALLBACK ReversedBytes(const void *key1, const void *key2, uint32_t key_length, uint32_t) {
  static const uint8_t kLargest[64] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                       0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                       0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                       0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                       0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  if (key1 == nullptr && key2 == nullptr) return reinterpret_cast<intptr_t>(kLargest);
  const auto *a = static_cast<const uint8_t *>(key1);
  const auto *b = static_cast<const uint8_t *>(key2);
  for (uint32_t i = key_length; i-- > 0;) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  }
  return 0;
}

// The index's order, written independently of the engine.
struct Order {
  uint32_t sort;
  uint32_t key_length;
  bool dups;
  const uint8_t *collate;

  int Compare(const std::string &a, const std::string &b) const {
    const auto *x = reinterpret_cast<const uint8_t *>(a.data());
    const auto *y = reinterpret_cast<const uint8_t *>(b.data());
    if (sort >= 3 && sort <= 6) {
      const uint32_t width = sort <= 4 ? 2 : 4;
      int64_t u = 0, v = 0;
      for (uint32_t i = width; i-- > 0;) {
        u = (u << 8) | x[i];
        v = (v << 8) | y[i];
      }
      if (sort == 3) u = int16_t(u), v = int16_t(v);
      if (sort == 5) u = int32_t(u), v = int32_t(v);
      if (u != v) return u < v ? -1 : 1;
      if (!dups) return 0;
      const int e = (x[width] << 8 | x[width + 1]) - (y[width] << 8 | y[width + 1]);
      return e < 0 ? -1 : (e > 0 ? 1 : 0);
    }
    if (sort == 10) {
      for (uint32_t i = key_length; i-- > 0;) {
        if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
      }
      return 0;
    }
    if (sort == 2) {
      const uint32_t value = dups ? key_length - 2 : key_length;
      for (uint32_t i = 0; i < value; ++i) {
        if (collate[x[i]] != collate[y[i]]) return collate[x[i]] < collate[y[i]] ? -1 : 1;
      }
      if (!dups) return 0;
      const int e = (x[value] << 8 | x[value + 1]) - (y[value] << 8 | y[value + 1]);
      return e < 0 ? -1 : (e > 0 ? 1 : 0);
    }
    const int c = std::memcmp(x, y, key_length);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  bool operator()(const std::string &a, const std::string &b) const { return Compare(a, b) < 0; }
};

class ModelTest : public BtreeTest, public ::testing::WithParamInterface<Config> {
 protected:
  using Model = std::map<std::string, uint32_t, Order>;
  enum class Where { kNone, kOn, kBetween };

  void SetUp() override {
    BtreeTest::SetUp();
    for (int c = 0; c < 256; ++c) collate_[c] = static_cast<uint8_t>(c >= 'a' && c <= 'z' ? c - 32 : c);
    collate_[static_cast<uint8_t>('_')] = 'A';  // a weight shared with 'A' and 'a'
  }

  // A key of the configuration: a value from a small domain (so that keys
  // collide), an enumerator from 0..3 when duplicates are allowed, and for
  // the integer orders trailing bytes that take no part in the order.
  std::string RandomKey(const Config &c, std::mt19937 &rng) {
    std::string k(c.key_length, '\0');
    uint32_t v = rng() % c.domain;
    if (c.sort >= 3 && c.sort <= 6) {
      const uint32_t width = c.sort <= 4 ? 2 : 4;
      uint32_t x = c.sort == 3 || c.sort == 5 ? v * 2654435761u : v * 40503u;
      std::memcpy(k.data(), &x, width);
      if (c.dups) k[width] = 0, k[width + 1] = static_cast<char>(rng() % 4);
      for (uint32_t i = width + (c.dups ? 2 : 0); i < c.key_length; ++i) k[i] = static_cast<char>(rng());
      return k;
    }
    const uint32_t value = c.dups ? c.key_length - 2 : c.key_length;
    static const char kLetters[] = "aAbB_cC";
    std::mt19937 value_rng(v);
    for (uint32_t i = 0; i < value; ++i) {
      if (c.sort == 2) {
        k[i] = kLetters[value_rng() % 7];
      } else {
        const uint32_t r = value_rng() % 6;
        k[i] = static_cast<char>(r == 0 ? 0x00 : r == 1 ? 0xFF : 'a' + r);
      }
    }
    if (c.sort == 2 && value > 3) k[value - 1] = static_cast<char>(rng() % 2 ? 'z' : 'Z');
    if (c.dups) k[value] = 0, k[value + 1] = static_cast<char>(rng() % 4);
    return k;
  }

  void Run(const Config &c, uint32_t seed, uint32_t operations);

  uint8_t collate_[256];
};

void ModelTest::Run(const Config &c, uint32_t seed, uint32_t operations) {
  SCOPED_TRACE(std::string(c.name) + ", seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  const std::string name = std::string("model_") + std::to_string(seed) + ".ix3";
  if (c.sort == 10) {
    ASSERT_EQ(SetSystemVariable(10, reinterpret_cast<uintptr_t>(&ReversedBytes)), 0);
  }
  uint32_t h = MakeIndex(name.c_str(), c.sort, c.key_length, c.node_size, c.dups, c.sort == 2 ? collate_ : nullptr);
  IndexControlBlock *icb = Icb(h);
  const Order order{c.sort, c.key_length, c.dups, collate_};
  Model model(order);
  Where where = Where::kNone;
  std::string at;  // the key of an kOn / kBetween position
  std::string current(c.key_length, '\0');
  uint32_t current_rec = 0;
  const std::string zero(c.key_length, '\0');

  // Where the model cursor would step to (nullopt: nothing there).
  auto next_of = [&]() -> Model::iterator {
    if (where == Where::kNone) return model.begin();
    return where == Where::kOn ? model.upper_bound(at) : model.lower_bound(at);
  };
  auto prev_of = [&]() -> Model::iterator {
    auto it = where == Where::kOn ? model.lower_bound(at) : model.lower_bound(at);
    return it == model.begin() ? model.end() : std::prev(it);
  };
  auto land = [&](Model::iterator it) {
    where = Where::kOn;
    at = it->first;
    current = it->first;
    current_rec = it->second;
  };

  std::string key;
  uint32_t rec = 0;
  uint32_t next_rec = 1;
  const uint32_t batch = 500;
  for (uint32_t n = 1; n <= operations; ++n) {
    // Grow for a while, then shrink, so that splits, merges and emptied
    // nodes all happen, and the index now and then becomes empty.
    const bool growing = (n / 4000) % 2 == 0;
    const uint32_t pick = rng() % 100;
    key = RandomKey(c, rng);
    if (!model.empty() && rng() % 2 == 0 && pick >= 60) {
      auto it = model.lower_bound(key);  // a stored key, so that deletes hit
      if (it == model.end()) it = model.begin();
      key = it->first;
    }
    std::string out = key;
    int32_t rc = 0;
    int32_t want = 0;
    const uint32_t store_share = growing ? 45 : 25;
    if (pick < store_share) {
      const uint32_t r = next_rec++;
      rc = StoreKey(icb, key.data(), r);
      auto it = model.find(key);
      if (it != model.end()) {
        want = MLX_KEY_EXISTS;
        where = Where::kOn;
        at = it->first;
      } else {
        it = model.emplace(key, r).first;
        land(it);
      }
    } else if (pick < 60) {
      const bool no_merge = rng() % 5 == 0;
      rc = DeleteKey(icb, key.data(), no_merge ? kDeleteNoMerge : 0);
      auto it = model.find(key);
      if (model.empty()) {
        want = MLX_INDEX_EMPTY;
      } else if (it == model.end()) {
        want = MLX_KEY_NOT_FOUND;
        where = Where::kBetween;
        at = key;
      } else {
        auto follower = std::next(it);
        const std::string follower_key = follower == model.end() ? zero : follower->first;
        const uint32_t follower_rec = follower == model.end() ? 0 : follower->second;
        model.erase(it);
        where = model.empty() ? Where::kNone : Where::kBetween;
        at = key;
        // The entry now at that place of the node, or nothing there.
        uint32_t got_rec = 0;
        std::string got(c.key_length, '\0');
        ASSERT_EQ(GetCurrentKey(icb, got.data(), &got_rec), 0);
        const bool follower_there = got == follower_key && got_rec == follower_rec;
        ASSERT_TRUE(follower_there || (got == zero && got_rec == 0)) << "op " << n;
        current = got;
        current_rec = got_rec;
      }
    } else if (pick < 68) {
      rc = EqualKey(icb, out.data(), &rec);
      auto it = model.find(key);
      if (model.empty()) {
        want = MLX_INDEX_EMPTY;
      } else if (it == model.end()) {
        want = MLX_KEY_NOT_FOUND;
        where = Where::kBetween;
        at = key;
      } else {
        land(it);
        if (rc == 0) {
          EXPECT_EQ(rec, it->second);
        }
      }
      ASSERT_EQ(out, key) << "EqualKey rewrote keyData, op " << n;
    } else if (pick < 76) {
      const bool greater = pick < 72;
      rc = greater ? EqualOrGreaterKey(icb, out.data(), &rec) : EqualOrLesserKey(icb, out.data(), &rec);
      auto it = model.find(key);
      std::string expect_out = key;
      if (model.empty()) {
        want = MLX_INDEX_EMPTY;
      } else if (it != model.end()) {
        land(it);
      } else {
        where = Where::kBetween;
        at = key;
        auto to = greater ? next_of() : prev_of();
        if (to == model.end()) {
          // No such key: on the last key with the current key kept, or on
          // the first key with the current key cleared.
          want = greater ? MLX_END_OF_INDEX : MLX_BEGINNING_OF_INDEX;
          where = Where::kOn;
          at = greater ? std::prev(model.end())->first : model.begin()->first;
          if (!greater) current = zero, current_rec = 0;
        } else {
          land(to);
          expect_out = to->first;
        }
      }
      if (rc == 0) {
        ASSERT_EQ(out, expect_out) << "op " << n;
        EXPECT_EQ(rec, model.find(out)->second);
      }
    } else if (pick < 88 || pick >= 96) {
      const bool forward = pick < 82;
      rc = forward ? NextKey(icb, out.data(), &rec) : PrevKey(icb, out.data(), &rec);
      if (model.empty()) {
        want = MLX_INDEX_EMPTY;
      } else if (forward) {
        auto to = next_of();
        if (to == model.end()) {
          want = MLX_END_OF_INDEX;
          where = Where::kOn;
          at = std::prev(model.end())->first;
        } else {
          land(to);
        }
      } else {
        auto to = where == Where::kNone ? model.end() : prev_of();
        if (to == model.end()) {
          want = MLX_BEGINNING_OF_INDEX;
          land(model.begin());
          current = zero;
          current_rec = 0;
        } else {
          land(to);
        }
      }
      if (rc == 0) {
        ASSERT_EQ(out, current) << "op " << n;
        EXPECT_EQ(rec, current_rec);
      }
    } else if (pick < 92) {
      const bool first = pick < 90;
      rc = first ? FirstKey(icb, out.data(), &rec) : LastKey(icb, out.data(), &rec);
      if (model.empty()) {
        want = MLX_INDEX_EMPTY;
      } else {
        land(first ? model.begin() : std::prev(model.end()));
        if (rc == 0) {
          ASSERT_EQ(out, current) << "op " << n;
        }
      }
    } else {
      // A header round trip clears the position, keeps the current key.
      ASSERT_EQ(CallHandle(FLUSH_INDEX_HEADER_XB, h), 0);
      ASSERT_EQ(CallHandle(READ_INDEX_HEADER_XB, h), 0);
      where = Where::kNone;
      continue;
    }
    if (want == MLX_INDEX_EMPTY) {
      where = Where::kNone;
      if (!(pick >= store_share && pick < 60)) current = zero, current_rec = 0;
    }
    ASSERT_EQ(rc, want) << "op " << n << " pick " << pick;
    std::string got(c.key_length, 'x');
    uint32_t got_rec = 0;
    ASSERT_EQ(GetCurrentKey(icb, got.data(), &got_rec), 0);
    ASSERT_EQ(got, current) << "current key, op " << n << " pick " << pick;
    ASSERT_EQ(got_rec, current_rec) << "current record, op " << n;
    ASSERT_EQ(KeyCount(icb), model.size());

    if (n % batch == 0 || n == operations) {
      TreeCheckReport report;
      ASSERT_EQ(CheckIndexTree(icb, &report), 0) << report.message << " after op " << n;
      // A full walk in key order equals the model.
      std::string k(c.key_length, '\0');
      uint32_t r = 0;
      auto it = model.begin();
      int32_t s = FirstKey(icb, k.data(), &r);
      for (; s == 0; s = NextKey(icb, k.data(), &r, false), ++it) {
        ASSERT_NE(it, model.end());
        ASSERT_EQ(k, it->first);
        ASSERT_EQ(r, it->second);
      }
      ASSERT_EQ(it, model.end());
      ASSERT_EQ(s, model.empty() ? MLX_INDEX_EMPTY : MLX_END_OF_INDEX);
      // The walk moved the position: follow it in the model.
      if (model.empty()) {
        where = Where::kNone;
        current = zero, current_rec = 0;
      } else {
        where = Where::kOn;
        at = std::prev(model.end())->first;
        current = at;
        current_rec = std::prev(model.end())->second;
      }
    }
  }
  ASSERT_EQ(CallHandle(CLOSE_INDEX_XB, h), 0);
}

uint32_t Scale() { return std::getenv("MARLIX_LONG_TESTS") ? 10 : 1; }

TEST_P(ModelTest, AgreesWithAnOrderedMap) {
  const Config &c = GetParam();
  uint32_t seed = 20260101 + c.sort * 100 + c.key_length;
  if (const char *s = std::getenv("MARLIX_SEED")) seed = static_cast<uint32_t>(std::strtoul(s, nullptr, 10));
  Run(c, seed, c.operations * Scale());
}

const Config kConfigs[] = {
    {"bytes, 512-byte nodes, 60-byte keys", 1, 60, 512, false, 3000, 60000},
    {"bytes, 2048-byte nodes, 4-byte keys", 1, 4, 2048, false, 40000, 60000},
    {"bytes with duplicates, 1024-byte nodes", 1, 12, 1024, true, 1500, 40000},
    {"national with duplicates, 512-byte nodes", 2, 20, 512, true, 800, 40000},
    {"national, 2048-byte nodes, 64-byte keys", 2, 64, 2048, false, 3000, 30000},
    {"signed 16-bit", 3, 2, 512, false, 5000, 30000},
    {"unsigned 16-bit with duplicates", 4, 6, 1024, true, 3000, 30000},
    {"signed 32-bit with duplicates, trailing bytes", 5, 9, 512, true, 3000, 30000},
    {"unsigned 32-bit, 2048-byte nodes", 6, 4, 2048, false, 30000, 30000},
    {"caller-supplied order, 1024-byte nodes", 10, 6, 1024, false, 4000, 30000},
};

INSTANTIATE_TEST_SUITE_P(Orders, ModelTest, ::testing::ValuesIn(kConfigs),
                         [](const ::testing::TestParamInfo<Config> &info) {
                           return "Config" + std::to_string(info.index);
                         });

}  // namespace
}  // namespace marlix::test
