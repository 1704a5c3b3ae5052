// Shared fixture of the Insert and Update tests: an initialised engine in a
// fresh directory, an employee data file of 56-byte records, indexes on it,
// transaction lists, and snapshots of the files and key sets that a test
// compares before and after a call.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engine/check/index_check.h"
#include "engine/index/index_file.h"
#include "engine/util/byte_order.h"
#include "marlix.h"
#include "support/employee_files.h"
#include "support/engine_test.h"

namespace marlix::txntest {

inline constexpr uint32_t kShared = MARLIX_OPEN_READ_WRITE | MARLIX_SHARE_DENY_NONE;
inline constexpr uint32_t kByteOrder = 1;
inline constexpr uint32_t kDuplicates = 0x10000;
inline constexpr int32_t kPrevious = INT32_MIN;  // recNo 0x80000000

// Employee records: tag, SSN C9, LNAME C16, FNAME C16, SALARY N8, DEPT C6.
inline constexpr uint32_t kRecordLength = 56;
inline constexpr uint32_t kSsnOffset = 1;
inline constexpr uint32_t kLnameOffset = 10;

inline std::string Employee(const std::string &ssn, const std::string &lname, const std::string &fname = "ANN",
                            char tag = ' ') {
  std::string r(kRecordLength, ' ');
  r[0] = tag;
  r.replace(kSsnOffset, std::min<size_t>(9, ssn.size()), ssn.substr(0, 9));
  r.replace(kLnameOffset, std::min<size_t>(16, lname.size()), lname.substr(0, 16));
  r.replace(26, std::min<size_t>(16, fname.size()), fname.substr(0, 16));
  r.replace(42, 8, "   1000 ");
  r.replace(50, 6, "SALES ");
  return r;
}

// One key of an index with its record number.
struct KeyEntry {
  std::string key;
  uint32_t rec_no;
  bool operator==(const KeyEntry &o) const { return key == o.key && rec_no == o.rec_no; }
};
inline std::ostream &operator<<(std::ostream &os, const KeyEntry &k) {
  os << "{";
  for (unsigned char c : k.key) {
    if (c >= 0x20 && c < 0x7F)
      os << c;
    else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      os << hex;
    }
  }
  return os << " -> " << k.rec_no << "}";
}

// Whether three header date bytes (years since 1900, month, day) are today.
inline bool IsToday(const uint8_t *date) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return date[0] % 100 == local.tm_year % 100 && date[1] == local.tm_mon + 1 && date[2] == local.tm_mday;
}

inline std::vector<uint8_t> FileBytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline int32_t HandleCall(uint32_t func, uint32_t handle) {
  HP hp{func, 0, handle};
  return MARLIX(&hp);
}

inline int32_t SetSysVariable(uint32_t item, uintptr_t value) {
  QSP q{SET_SYSVARS_XB, 0, item, value};
  return MARLIX(&q);
}

inline uintptr_t SysVariable(uint32_t item) {
  QSP q{QUERY_SYSVARS_XB, 0, item, 0};
  EXPECT_EQ(MARLIX(&q), 0);
  return q.itemValue;
}

// A list of AccessPacks chained in vector order (the last one's nextFlag is
// left as the test set it when `keep_last_link` is true).
class PackChain {
 public:
  explicit PackChain(size_t n) : packs_(n), keys_(n, std::vector<uint8_t>(72, 0)) {
    for (size_t i = 0; i < n; ++i) {
      packs_[i] = AP{};
      packs_[i].keyData = keys_[i].data();
    }
  }
  AP &operator[](size_t i) { return packs_[i]; }
  // Names pack i's index, record number and record image.
  void Set(size_t i, uint32_t handle, int32_t rec_no, void *record) {
    packs_[i].handle = handle;
    packs_[i].recNo = rec_no;
    packs_[i].recData = record;
  }
  size_t size() const { return packs_.size(); }
  std::string Key(size_t i, uint32_t length) const {
    return std::string(reinterpret_cast<const char *>(keys_[i].data()), length);
  }
  // Chains the packs, sets func and calls the entry point.
  int32_t Run(uint32_t func, bool keep_last_link = false) {
    for (size_t i = 0; i < packs_.size(); ++i) {
      packs_[i].func = func;
      if (i + 1 < packs_.size())
        packs_[i].nextFlag = &packs_[i + 1];
      else if (!keep_last_link)
        packs_[i].nextFlag = nullptr;
    }
    return MARLIX(&packs_[0]);
  }

 private:
  std::vector<AP> packs_;
  std::vector<std::vector<uint8_t>> keys_;
};

class TxnTest : public test::EngineTest {
 protected:
  // Creates and opens an employee data file.
  uint32_t OpenEmployees(const std::string &name) {
    FD fields[test::kEmployeeFieldCount];
    test::EmployeeFields(fields);
    CDP cdp{CREATE_DATA_XB, 0, name.c_str(), test::kEmployeeFieldCount, fields, 0x03};
    EXPECT_EQ(MARLIX(&cdp), 0) << name;
    OP op{OPEN_DATA_XB, 0, 0, name.c_str(), kShared, 0};
    EXPECT_EQ(MARLIX(&op), 0) << name;
    data_[name] = op.handle;
    return op.handle;
  }

  // Creates and opens an index on data file `data` (or -1).
  uint32_t OpenIndex(const std::string &name, const char *expression, int32_t data, uint32_t sort_function,
                     uint32_t node_size = 512) {
    CIP cip{CREATE_INDEX_XB, 0, name.c_str(), expression, data, sort_function, 0, 0, nullptr, node_size};
    EXPECT_EQ(MARLIX(&cip), 0) << name;
    OP op{OPEN_INDEX_XB, 0, 0, name.c_str(), kShared, data};
    EXPECT_EQ(MARLIX(&op), 0) << name;
    indexes_[name] = op.handle;
    return op.handle;
  }

  // Adds records without keys (AddRecord); returns the last record number.
  int32_t AddRecord(uint32_t data, std::string record) {
    AP ap{ADD_RECORD_XB, 0, data, 0, record.data(), nullptr, nullptr};
    EXPECT_EQ(MARLIX(&ap), 0);
    return ap.recNo;
  }

  std::string GetRecord(uint32_t data, int32_t rec_no) {
    std::string record(kRecordLength, '\0');
    AP ap{GET_RECORD_XB, 0, data, rec_no, record.data(), nullptr, nullptr};
    EXPECT_EQ(MARLIX(&ap), 0) << "record " << rec_no;
    return record;
  }

  // Stores a key directly (StoreKey).
  int32_t StoreKey(uint32_t index, std::string key, int32_t rec_no) {
    AP ap{STORE_KEY_XB, 0, index, rec_no, nullptr, key.data(), nullptr};
    return MARLIX(&ap);
  }

  // Inserts one record with its keys in every index of `indexes`, in order.
  int32_t InsertRecord(const std::vector<uint32_t> &indexes, std::string record) {
    PackChain chain(indexes.size());
    for (size_t i = 0; i < indexes.size(); ++i) {
      chain[i].handle = indexes[i];
      chain[i].recNo = i == 0 ? 0 : kPrevious;
      chain[i].recData = record.data();
    }
    int32_t result = chain.Run(INSERT_XB);
    EXPECT_EQ(result, 0) << "stat " << chain[0].stat;
    return chain[0].recNo;
  }

  // Every key of an index in key order (FirstKey, NextKey).
  std::vector<KeyEntry> Keys(uint32_t index) {
    SIP sip{};
    sip.func = STAT_INDEX_XB;
    sip.handle = index;
    EXPECT_EQ(MARLIX(&sip), 0);
    std::vector<KeyEntry> keys;
    uint8_t key[72] = {};
    AP ap{FIRST_KEY_XB, 0, index, 0, nullptr, key, nullptr};
    int32_t rc = MARLIX(&ap);
    while (rc == 0) {
      keys.push_back(
          KeyEntry{std::string(reinterpret_cast<char *>(key), sip.keyLength), static_cast<uint32_t>(ap.recNo)});
      ap.func = NEXT_KEY_XB;
      rc = MARLIX(&ap);
    }
    EXPECT_TRUE(rc == MLX_END_OF_INDEX || rc == MLX_INDEX_EMPTY) << "key walk ended with " << rc;
    EXPECT_EQ(keys.size(), sip.keys) << "key count in the header image";
    return keys;
  }

  SDP StatData(uint32_t data) {
    SDP sdp{};
    sdp.func = STAT_DATA_XB;
    sdp.handle = data;
    EXPECT_EQ(MARLIX(&sdp), 0);
    return sdp;
  }
  SIP StatIndex(uint32_t index) {
    SIP sip{};
    sip.func = STAT_INDEX_XB;
    sip.handle = index;
    EXPECT_EQ(MARLIX(&sip), 0);
    return sip;
  }

  // Writes every header (data and index) so that the files on disk are
  // complete.  Returns false when a write failed.
  bool FlushAll() {
    bool ok = true;
    for (const auto &[name, handle] : data_) ok = HandleCall(FLUSH_DATA_HEADER_XB, handle) == 0 && ok;
    for (const auto &[name, handle] : indexes_) ok = HandleCall(FLUSH_INDEX_HEADER_XB, handle) == 0 && ok;
    return ok;
  }

  // The data files' bytes (after a header flush) and every index's key set.
  struct Snapshot {
    std::map<std::string, std::vector<uint8_t>> data_files;
    std::map<std::string, std::vector<KeyEntry>> keys;
  };
  Snapshot Take() {
    Snapshot s;
    EXPECT_TRUE(FlushAll());
    for (const auto &[name, handle] : data_) s.data_files[name] = FileBytes(name);
    for (const auto &[name, handle] : indexes_) s.keys[name] = Keys(handle);
    return s;
  }
  void ExpectSame(const Snapshot &before, const std::string &context) {
    Snapshot now = Take();
    for (const auto &[name, bytes] : before.data_files) {
      // A header write stamps the date of the last change (bytes 1 to 3):
      // an undo may have put today's date there; every other byte is the same.
      std::vector<uint8_t> after = now.data_files[name];
      if (after.size() >= 4 && bytes.size() >= 4 &&
          !std::equal(bytes.begin() + 1, bytes.begin() + 4, after.begin() + 1)) {
        EXPECT_TRUE(IsToday(after.data() + 1)) << context << ": data file " << name << " has a strange date";
        std::copy(bytes.begin() + 1, bytes.begin() + 4, after.begin() + 1);
      }
      size_t first_difference = 0;
      while (first_difference < bytes.size() && first_difference < after.size() &&
             bytes[first_difference] == after[first_difference]) {
        ++first_difference;
      }
      EXPECT_TRUE(after == bytes) << context << ": data file " << name << " changed (" << bytes.size() << " -> "
                                  << after.size() << " bytes, first difference at " << first_difference << ")";
    }
    for (const auto &[name, keys] : before.keys) {
      EXPECT_EQ(now.keys[name], keys) << context << ": key set of " << name;
    }
  }
  void ExpectTreesSound(const std::string &context) {
    for (const auto &[name, handle] : indexes_) {
      IndexControlBlock *icb = nullptr;
      ASSERT_EQ(FindIndexFile(handle, &icb), 0);
      TreeCheckReport report;
      EXPECT_EQ(CheckIndexTree(icb, &report), 0) << context << ": " << name << ": " << report.message;
    }
  }

  std::map<std::string, uint32_t> data_;
  std::map<std::string, uint32_t> indexes_;
};

}  // namespace marlix::txntest
