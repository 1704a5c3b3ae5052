// Many processes on the same data file and its two indexes, each bracketing
// its work with list locks.  Correct locking keeps every header re-read and
// written at the right moments, so no record or key of another process is
// overwritten and every tree stays sound.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/check/index_check.h"
#include "engine/index/index_control_block.h"
#include "engine/index/index_file.h"
#include "lock_test_util.h"
#include "marlix.h"
#include "support/engine_test.h"

namespace {

using namespace locktest;

constexpr uint32_t kProcesses = 4;
constexpr uint32_t kRounds = 500;
// Long enough for any holder to finish a round.
constexpr uintptr_t kLockWaitMs = 60000;

struct Files {
  uint32_t data = 0, code = 0, name = 0;
  int32_t Open() {
    int32_t rc = OpenData("EMP.DBF", &data);
    if (rc == 0) rc = OpenIndex("CODE.IX3", data, &code);
    if (rc == 0) rc = OpenIndex("NAME.IX3", data, &name);
    return rc;
  }
  std::vector<LP> List(uint32_t func, uint32_t mode) const {
    std::vector<LP> packs = {Pack(func, code, mode), Pack(func, name, mode)};
    Chain(packs);
    return packs;
  }
};

// The record of writer `writer`, round `round`: codes never repeat.
std::string WriterRecord(uint32_t writer, uint32_t round) { return Record(writer * 100000 + round + 1); }

// One writer: `rounds` times Lock (exclusive, both indexes and their data
// file), Insert of one record with both keys, Unlock.
int WriteRounds(uint32_t writer, uint32_t rounds) {
  Files files;
  if (files.Open() != 0) return 1;
  SetSysVar(SYSVAR_LOCK_WAIT, kLockWaitMs);
  std::vector<LP> lock = files.List(LOCK_XB, kExclusive);
  std::vector<LP> unlock = files.List(UNLOCK_XB, kExclusive);
  for (uint32_t round = 0; round < rounds; ++round) {
    if (MARLIX(lock.data()) != 0) return 2;
    if (InsertBoth(files.code, files.name, WriterRecord(writer, round)) != 0) return 3;
    if (MARLIX(unlock.data()) != 0) return 4;
  }
  return 0;
}

marlix::IndexControlBlock *Block(uint32_t index_handle) {
  marlix::IndexControlBlock *icb = nullptr;
  return marlix::FindIndexFile(index_handle, &icb) == 0 ? icb : nullptr;
}

// Walks `index` from its first key: the keys ascend strictly and their number
// is the key count in the header image.  Returns the number walked, or -1.
int64_t WalkKeys(uint32_t index) {
  char key[64] = {};
  std::string previous;
  AP ap{};
  ap.func = FIRST_KEY_XB;
  ap.handle = index;
  ap.keyData = key;
  int64_t count = 0;
  uint32_t key_length = StatIndex(index).keyLength;
  for (int32_t rc = MARLIX(&ap); rc != MLX_END_OF_INDEX; rc = MARLIX(&ap)) {
    if (rc == MLX_INDEX_EMPTY && count == 0) break;
    if (rc != 0) return -1;
    std::string current(key, key_length);
    if (count > 0 && !(previous < current)) return -1;
    previous = current;
    ++count;
    ap.func = NEXT_KEY_XB;
  }
  return count == static_cast<int64_t>(StatIndex(index).keys) ? count : -1;
}

class LockTortureTest : public marlix::test::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(CreateData("EMP.DBF"), 0);
    uint32_t data = 0;
    ASSERT_EQ(OpenData("EMP.DBF", &data), 0);
    ASSERT_EQ(CreateIndex("CODE.IX3", "CODE", data), 0);
    ASSERT_EQ(CreateIndex("NAME.IX3", "NAME", data), 0);
    ASSERT_EQ(HandleCall(CLOSE_DATA_XB, data), 0);
  }

  std::string TempBase() const override { return FastTempBase(); }
};

TEST_F(LockTortureTest, FourWritersLoseNoRecordAndNoKey) {
  std::vector<pid_t> writers;
  for (uint32_t w = 0; w < kProcesses; ++w) writers.push_back(Spawn([w] { return WriteRounds(w, kRounds); }));
  for (pid_t pid : writers) EXPECT_EQ(Join(pid), 0);

  Files files;
  ASSERT_EQ(files.Open(), 0);
  const uint32_t total = kProcesses * kRounds;
  EXPECT_EQ(DiskRecordCount("EMP.DBF"), total);
  EXPECT_EQ(StatData(files.data).records, total);
  EXPECT_EQ(StatIndex(files.code).keys, total);
  EXPECT_EQ(StatIndex(files.name).keys, total);

  // Every record is one that a writer inserted, once, and both indexes lead
  // to it by its keys.
  std::set<std::string> expected;
  for (uint32_t w = 0; w < kProcesses; ++w) {
    for (uint32_t r = 0; r < kRounds; ++r) expected.insert(WriterRecord(w, r));
  }
  std::set<std::string> seen;
  for (uint32_t rec_no = 1; rec_no <= total; ++rec_no) {
    std::string record(kRecordLength, '\0');
    AP get{};
    get.func = GET_RECORD_XB;
    get.handle = files.data;
    get.recNo = static_cast<int32_t>(rec_no);
    get.recData = record.data();
    ASSERT_EQ(MARLIX(&get), 0) << rec_no;
    ASSERT_TRUE(expected.count(record)) << "record " << rec_no << " was not written by any writer";
    ASSERT_TRUE(seen.insert(record).second) << "record " << rec_no << " appears twice";
    struct {
      uint32_t index;
      std::string key;
    } keys[2] = {{files.code, record.substr(1, kCodeLength)},
                 {files.name, record.substr(1 + kCodeLength, kNameLength)}};
    for (auto &k : keys) {
      AP find{};
      find.func = EQUAL_KEY_XB;
      find.handle = k.index;
      find.keyData = k.key.data();
      ASSERT_EQ(MARLIX(&find), 0) << "record " << rec_no << " has no key " << k.key;
      EXPECT_EQ(find.recNo, static_cast<int32_t>(rec_no));
    }
  }
  for (uint32_t index : {files.code, files.name}) {
    marlix::TreeCheckReport report;
    EXPECT_EQ(marlix::CheckIndexTree(Block(index), &report), 0) << report.message;
    EXPECT_EQ(report.entries, total);
    EXPECT_EQ(WalkKeys(index), static_cast<int64_t>(total));
  }
}

TEST_F(LockTortureTest, ReadersUnderSharedLocksAlwaysSeeAConsistentTree) {
  constexpr uint32_t kReaders = 3;
  auto *done = static_cast<std::atomic<int> *>(
      mmap(nullptr, sizeof(std::atomic<int>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(done, MAP_FAILED);
  new (done) std::atomic<int>(0);

  pid_t writer = Spawn([done] {
    int rc = WriteRounds(0, kRounds);
    done->store(1);
    return rc;
  });
  std::vector<pid_t> readers;
  for (uint32_t r = 0; r < kReaders; ++r) {
    readers.push_back(Spawn([done] {
      Files files;
      if (files.Open() != 0) return 1;
      SetSysVar(SYSVAR_LOCK_WAIT, kLockWaitMs);
      std::vector<LP> lock = files.List(LOCK_XB, kShared);
      std::vector<LP> unlock = files.List(UNLOCK_XB, kShared);
      uint32_t scans = 0;
      int64_t last = 0;
      for (bool final_scan = false; !final_scan;) {
        final_scan = done->load() != 0;
        if (MARLIX(lock.data()) != 0) return 2;
        int64_t codes = WalkKeys(files.code);
        int64_t names = WalkKeys(files.name);
        if (codes < last || codes != names) return 3;
        if (StatData(files.data).records != static_cast<uint32_t>(codes)) return 4;
        for (uint32_t index : {files.code, files.name}) {
          if (marlix::CheckIndexTree(Block(index), nullptr) != 0) return 5;
        }
        if (MARLIX(unlock.data()) != 0) return 6;
        last = codes;
        ++scans;
        // Leave the writer room between scans.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      return last == kRounds && scans > 1 ? 0 : 7;
    }));
  }
  EXPECT_EQ(Join(writer), 0);
  for (pid_t pid : readers) EXPECT_EQ(Join(pid), 0);
  munmap(done, sizeof(std::atomic<int>));
}

}  // namespace
