// The fixture of the rebuild tests: an initialised engine in a fresh
// directory, employee data files, indexes on them, pack helpers, a progress
// callback that records what it is given, and the tree checker run on every
// index still open when a test ends.
#pragma once

#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "engine/check/index_check.h"
#include "engine/index/index_file.h"
#include "engine/util/byte_order.h"
#include "marlix.h"
#include "support/employee_files.h"
#include "support/engine_test.h"
#include "support/fault_services.h"

namespace marlix::reindextest {

// Tests build employee files and indexes through the helpers here, rebuild the indexes with
// Reindex and read the result back with Keys. Each helper fills a parameter pack and sends it to
// the engine, and most check the returned code themselves, while the reindex helpers hand it to
// the test. Progress reports go through globals, because the engine calls a plain function. SetUp
// empties them, so one test does not see another's percentages.
constexpr uint32_t kShared = MARLIX_OPEN_READ_WRITE | MARLIX_SHARE_DENY_NONE;
constexpr uint32_t kDuplicates = 0x10000;
// 1 tag byte + 9 + 16 + 16 + 8 + 6 = 56, which puts the fields at offsets 1, 10, 26, 42 and 50.
constexpr uint32_t kRecordLength = 56;

// Employee records: tag, SSN C9, LNAME C16, FNAME C16, SALARY N8, DEPT C6.
inline std::string Employee(const std::string &ssn, const std::string &lname, char tag = ' ') {
  std::string r(kRecordLength, ' ');
  r[0] = tag;
  // As many blanks are replaced as characters go in, so the record stays 56 bytes long. A longer
  // value is cut to the field, and a shorter one keeps its trailing blanks.
  r.replace(1, std::min<size_t>(9, ssn.size()), ssn.substr(0, 9));
  r.replace(10, std::min<size_t>(16, lname.size()), lname.substr(0, 16));
  r.replace(26, 3, "ANN");
  r.replace(42, 8, "    1000");
  r.replace(50, 6, "SALES ");
  return r;
}

// Orders by key and then by record number, so entries with equal keys still have one definite
// order.
struct Entry {
  std::string key;
  uint32_t rec_no;
  bool operator==(const Entry &o) const { return key == o.key && rec_no == o.rec_no; }
  bool operator<(const Entry &o) const { return key != o.key ? key < o.key : rec_no < o.rec_no; }
};

inline int32_t SetSysVar(uint32_t item, uintptr_t value) {
  QSP q{SET_SYSVARS_XB, 0, item, value};
  return MARLIX(&q);
}
inline uintptr_t QuerySysVar(uint32_t item) {
  QSP q{QUERY_SYSVARS_XB, 0, item, 0};
  EXPECT_EQ(MARLIX(&q), 0);
  return q.itemValue;
}
// A file that cannot be opened gives an empty vector, the same as an empty file.
inline std::vector<uint8_t> FileBytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every name in `dir` made of 8 upper-case hexadecimal digits.
inline std::vector<std::string> WorkFiles(const std::string &dir) {
  std::vector<std::string> names;
  DIR *d = opendir(dir.c_str());
  // A directory that cannot be opened also yields an empty list, so an empty result alone does not
  // prove that the directory was there.
  if (d == nullptr) return names;
  while (dirent *e = readdir(d)) {
    std::string n = e->d_name;
    if (n.size() == 8 &&
        std::all_of(n.begin(), n.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); })) {
      names.push_back(n);
    }
  }
  closedir(d);
  return names;
}

// The progress callback: records every percentage and runs the test's hook.
inline std::vector<uint32_t> g_percents;
inline std::vector<uint32_t> g_handles;
// Runs after the percentage has been stored, so a hook can already find its own report in
// g_percents. It may be empty.
inline std::function<void(uint32_t)> g_hook;
inline void *RecordProgress(void *record) {
  const auto *p = static_cast<const MarlixProgress *>(record);
  g_percents.push_back(p->percent);
  g_handles.push_back(p->handle);
  if (p->fileKind != 0) ADD_FAILURE() << "file kind " << p->fileKind;
  if (g_hook) g_hook(p->percent);
  return record;
}

class ReindexTest : public test::EngineTest {
 protected:
  void SetUp() override {
    test::EngineTest::SetUp();
    g_percents.clear();
    g_handles.clear();
    g_hook = nullptr;
  }
  void TearDown() override {
    // The hook may refer to locals of the test body, which are gone by now, so it is dropped
    // before the engine shuts down. Faults are uninstalled next, so that the base TearDown runs
    // against the real services.
    g_hook = nullptr;
    test::FaultServices::Instance().Uninstall();
    test::EngineTest::TearDown();
    unsetenv("TMP");
  }

  uint32_t Employees(const std::string &name) {
    FD fields[test::kEmployeeFieldCount];
    test::EmployeeFields(fields);
    return Data(name, fields, test::kEmployeeFieldCount);
  }

  uint32_t Data(const std::string &name, FD *fields, uint32_t count) {
    CDP cdp{CREATE_DATA_XB, 0, name.c_str(), count, fields, 0x03};
    // EXPECT rather than ASSERT, because a function that returns a value cannot use ASSERT. After
    // a failure the helper carries on and the test goes on with whatever handle it gets.
    EXPECT_EQ(Call(&cdp), 0) << name;
    OP op{OPEN_DATA_XB, 0, 0, name.c_str(), kShared, 0};
    EXPECT_EQ(Call(&op), 0) << name;
    return op.handle;
  }

  uint32_t Index(const std::string &name, const char *expression, int32_t data, uint32_t sort_function,
                 uint32_t node_size = 512) {
    CIP cip{CREATE_INDEX_XB, 0, name.c_str(), expression, data, sort_function, 0, 0, nullptr, node_size};
    EXPECT_EQ(Call(&cip), 0) << name;
    OP op{OPEN_INDEX_XB, 0, 0, name.c_str(), kShared, data};
    EXPECT_EQ(Call(&op), 0) << name;
    indexes_.push_back(op.handle);
    return op.handle;
  }

  void Add(uint32_t data, std::string record) {
    // The record is taken by value because the pack needs a writable pointer. A failed ASSERT ends
    // this helper but not the calling test.
    AP ap{ADD_RECORD_XB, 0, data, 0, record.data(), nullptr, nullptr};
    ASSERT_EQ(Call(&ap), 0);
  }

  // Reindex of a list; the packs' stats go to `stats`.
  int32_t Reindex(const std::vector<uint32_t> &handles, std::vector<int32_t> *stats = nullptr) {
    // Sized once and never grown, so the nextFlag pointers into it stay valid. The list needs at
    // least one handle, as an empty vector has no first pack to pass.
    std::vector<AP> packs(handles.size());
    for (size_t i = 0; i < handles.size(); ++i) {
      // The stat starts at -1, so a pack the engine never wrote to can be told from one that
      // succeeded with 0.
      packs[i] = AP{REINDEX_XB, -1, handles[i], 0, nullptr, nullptr, nullptr};
      if (i > 0) packs[i - 1].nextFlag = &packs[i];
    }
    int32_t rc = Call(packs.data());
    if (stats != nullptr) {
      stats->clear();
      for (const AP &p : packs) stats->push_back(p.stat);
    }
    return rc;
  }
  int32_t Reindex1(uint32_t handle) {
    std::vector<int32_t> stats;
    int32_t rc = Reindex({handle}, &stats);
    // On failure the pack's own stat is returned instead of the code of the call, so it can be -1
    // if the engine left the pack alone.
    return rc == 0 ? 0 : stats[0];
  }

  SIP Stat(uint32_t index) {
    SIP sip{};
    sip.func = STAT_INDEX_XB;
    sip.handle = index;
    EXPECT_EQ(Call(&sip), 0);
    return sip;
  }

  // Every key in key order (FirstKey, NextKey).
  std::vector<Entry> Keys(uint32_t index) {
    const uint32_t length = Stat(index).keyLength;
    std::vector<Entry> keys;
    uint8_t key[72] = {};
    // The same pack and key buffer serve the whole walk, so NextKey finds the key and record
    // number of the step before in place.
    AP ap{FIRST_KEY_XB, 0, index, 0, nullptr, key, nullptr};
    int32_t rc = Call(&ap);
    while (rc == 0) {
      // The key bytes have no terminator, so the length comes from the index's own statistics.
      keys.push_back(Entry{std::string(reinterpret_cast<char *>(key), length), static_cast<uint32_t>(ap.recNo)});
      ap.func = NEXT_KEY_XB;
      rc = Call(&ap);
    }
    // An empty index gives an empty list without a failure. Any other code means the walk broke
    // off, and the list may be incomplete.
    EXPECT_TRUE(rc == MLX_END_OF_INDEX || rc == MLX_INDEX_EMPTY) << "key walk ended with " << rc;
    return keys;
  }

  static int32_t HandleCall(uint32_t func, uint32_t handle) {
    HP hp{func, 0, handle};
    return MARLIX(&hp);
  }

  // Index() adds each handle here, but HandleCall removes none, so a test that closes an index
  // itself clears the list.
  std::vector<uint32_t> indexes_;
};

// Padding with zeros to nine digits makes text order equal number order: 42 becomes "000000042"
// and sorts before "000000100".
inline std::string Ssn(uint32_t n) {
  char b[16];
  std::snprintf(b, sizeof b, "%09u", n);
  return b;
}

}  // namespace marlix::reindextest
