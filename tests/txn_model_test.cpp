// A seeded random mix of Insert and Update lists, sent to the engine and to a
// plain model of the records and both key sets, compared after every call.
// SSNs come from a small space, so that many lists collide with a stored key
// (or with each other) and must be undone as a whole.
#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tests/txn_fixture.h"

namespace marlix::txntest {
namespace {

struct Model {
  std::vector<std::string> records;           // record n at [n - 1]
  std::map<std::string, uint32_t> ssn;        // unique SSN index
  std::multimap<std::string, uint32_t> name;  // name index (value bytes, no enumerator)
};

std::string Ssn(const std::string &r) { return r.substr(1, 9); }
std::string NameKey(const std::string &r) { return r.substr(10, 4) + r.substr(6, 4); }

class TxnModelTest : public TxnTest {
 protected:
  void SetUp() override {
    TxnTest::SetUp();
    data_ = OpenEmployees("emp.dbf");
    ssn_ = OpenIndex("ssn.ix3", "SSN", static_cast<int32_t>(data_), kByteOrder);
    name_ = OpenIndex("name.ix3", "SUBSTR(LNAME,1,4)+SUBSTR(SSN,6,4)", static_cast<int32_t>(data_),
                      kByteOrder | kDuplicates);
  }

  std::string RandomRecord(std::mt19937 &random) {
    static const char *const kNames[] = {"AB", "ABLE", "BAKER", "BOND", "CHU"};
    const uint32_t ssn = 100000000 + random() % 600;  // collisions are common
    return Employee(std::to_string(ssn), kNames[random() % 5], "F" + std::to_string(random() % 100));
  }

  void Compare(const Model &model, const std::string &context) {
    ASSERT_EQ(StatData(data_).records, model.records.size()) << context;
    for (size_t i = 0; i < model.records.size(); ++i) {
      ASSERT_EQ(GetRecord(data_, static_cast<int32_t>(i + 1)), model.records[i]) << context << ", record " << i + 1;
    }
    std::vector<KeyEntry> ssn_keys;
    for (const auto &[key, rec] : model.ssn) ssn_keys.push_back({key, rec});
    ASSERT_EQ(Keys(ssn_), ssn_keys) << context;
    // Name keys: the value bytes with their records, and enumerators that
    // are distinct within each value.
    std::multimap<std::string, uint32_t> names;
    std::set<std::string> full_keys;
    for (const KeyEntry &k : Keys(name_)) {
      names.emplace(k.key.substr(0, 8), k.rec_no);
      ASSERT_TRUE(full_keys.insert(k.key).second) << context;
    }
    auto sorted = [](const std::multimap<std::string, uint32_t> &m) {
      std::set<std::pair<std::string, uint32_t>> s(m.begin(), m.end());
      return s;
    };
    ASSERT_EQ(sorted(names), sorted(model.name)) << context;
  }

  uint32_t data_ = 0, ssn_ = 0, name_ = 0;
};

TEST_F(TxnModelTest, RandomListsMatchTheModel) {
  const uint32_t seed = 20261222;
  std::mt19937 random(seed);
  Model model;
  int failures = 0;
  for (int step = 0; step < 1500; ++step) {
    const std::string context = "seed " + std::to_string(seed) + ", step " + std::to_string(step);
    const bool insert = model.records.empty() || random() % 2 == 0;
    const uint32_t records = 1 + random() % 3;
    std::vector<std::string> images;
    PackChain chain(2 * records);
    Model next = model;
    int32_t expected = 0;
    if (insert) {
      // Each new record: its SSN pack (recNo 0), then its name pack.
      for (uint32_t r = 0; r < records; ++r) images.push_back(RandomRecord(random));
      for (uint32_t r = 0; r < records && expected == 0; ++r) {
        next.records.push_back(images[r]);
        const uint32_t rec = static_cast<uint32_t>(next.records.size());
        if (!next.ssn.emplace(Ssn(images[r]), rec).second) expected = static_cast<int32_t>(2 * r + 1);
        next.name.emplace(NameKey(images[r]), rec);
      }
      for (uint32_t r = 0; r < records; ++r) {
        chain[2 * r].handle = ssn_;
        chain[2 * r].recData = images[r].data();
        chain[2 * r + 1].handle = name_;
        chain[2 * r + 1].recNo = kPrevious;
        chain[2 * r + 1].recData = images[r].data();
      }
    } else {
      // Distinct existing records, each with a new image in both indexes.
      std::vector<uint32_t> targets;
      while (targets.size() < records && targets.size() < model.records.size()) {
        const uint32_t rec = 1 + random() % static_cast<uint32_t>(model.records.size());
        if (std::find(targets.begin(), targets.end(), rec) == targets.end()) targets.push_back(rec);
      }
      for (uint32_t rec : targets) {
        std::string image = model.records[rec - 1];
        switch (random() % 3) {
          case 0:
            image = RandomRecord(random);
            break;  // new SSN and name
          case 1:
            image.replace(26, 16, std::string(16, 'X'));
            break;  // a non-key field
          default:
            image.replace(1, 9, Ssn(RandomRecord(random)));  // a new SSN
        }
        images.push_back(image);
      }
      chain = PackChain(2 * targets.size());
      for (size_t t = 0; t < targets.size() && expected == 0; ++t) {
        const uint32_t rec = targets[t];
        const std::string &old = model.records[rec - 1];
        const std::string &image = images[t];
        if (Ssn(old) != Ssn(image)) {
          next.ssn.erase(Ssn(old));
          if (!next.ssn.emplace(Ssn(image), rec).second) expected = static_cast<int32_t>(2 * t + 1);
        }
        if (expected == 0 && NameKey(old) != NameKey(image)) {
          auto range = next.name.equal_range(NameKey(old));
          for (auto it = range.first; it != range.second; ++it) {
            if (it->second == rec) {
              next.name.erase(it);
              break;
            }
          }
          next.name.emplace(NameKey(image), rec);
        }
        next.records[rec - 1] = image;
      }
      for (size_t t = 0; t < targets.size(); ++t) {
        for (int k = 0; k < 2; ++k) {
          chain[2 * t + k].handle = k == 0 ? ssn_ : name_;
          chain[2 * t + k].recNo = static_cast<int32_t>(targets[t]);
          chain[2 * t + k].recData = images[t].data();
        }
      }
    }
    const int32_t result = chain.Run(insert ? INSERT_XB : UPDATE_XB);
    ASSERT_EQ(result, expected) << context << (insert ? " insert" : " update");
    if (expected != 0) {
      ASSERT_EQ(chain[expected - 1].stat, MLX_KEY_EXISTS) << context;
      ++failures;
    } else {
      model = next;
    }
    Compare(model, context);
    if (step % 100 == 99) ExpectTreesSound(context);
    if (HasFatalFailure()) return;
  }
  // The mix must really have exercised both outcomes.
  EXPECT_GT(failures, 100);
  EXPECT_GT(model.records.size(), 300u);
}

}  // namespace
}  // namespace marlix::txntest
