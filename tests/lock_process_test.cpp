// Locks between real processes.  The parent creates the files and forks
// children that open them anew, so each process holds its own locks.  A
// child reports through its exit status: 0 when everything it checked held,
// otherwise the number of the check that failed.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "lock_test_util.h"
#include "marlix.h"
#include "support/engine_test.h"

namespace {

using namespace locktest;
using Clock = std::chrono::steady_clock;

// Uses the steady clock, so a change of the system time during a test does not disturb the
// measurement. Fractions of a millisecond are dropped.
int64_t ElapsedMs(Clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

// Opens EMP.DBF with CODE.IX3 and NAME.IX3 in the calling process.
struct Files {
  uint32_t data = 0, code = 0, name = 0;
  // Stops at the first open that fails and returns its code. The data file comes first because
  // both index opens need its handle.
  int32_t Open(uint32_t mode = kSharedOpen) {
    int32_t rc = OpenData("EMP.DBF", &data, mode);
    if (rc == 0) rc = OpenIndex("CODE.IX3", data, &code, mode);
    if (rc == 0) rc = OpenIndex("NAME.IX3", data, &name, mode);
    return rc;
  }
  // The packs name just the indexes; the list functions reach the data file through the link of
  // each index. The links point into the vector's storage, so a caller may move the vector but
  // must not copy it and use the copy.
  std::vector<LP> List(uint32_t func, uint32_t mode) const {
    std::vector<LP> packs = {Pack(func, code, mode), Pack(func, name, mode)};
    Chain(packs);
    return packs;
  }
};

class LockProcessTest : public marlix::test::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(CreateData("EMP.DBF"), 0);
    uint32_t data = 0;
    ASSERT_EQ(OpenData("EMP.DBF", &data), 0);
    ASSERT_EQ(CreateIndex("CODE.IX3", "CODE", data), 0);
    ASSERT_EQ(CreateIndex("NAME.IX3", "NAME", data), 0);
    // The data file was open just to create the indexes. Closed again, it leaves no handle behind
    // for a forked child to inherit.
    ASSERT_EQ(HandleCall(CLOSE_DATA_XB, data), 0);
  }
};

TEST_F(LockProcessTest, ConflictingLockFailsAtOnceOrAfterTheLockWait) {
  Files mine;
  ASSERT_EQ(mine.Open(), 0);
  // Taken before the fork, so the child meets the lock from its first call on.
  ASSERT_EQ(LockCall(LOCK_DATA_XB, mine.data), 0);

  pid_t child = Spawn([] {
    Files theirs;
    if (theirs.Open() != 0) return 1;
    Clock::time_point start = Clock::now();
    if (LockCall(LOCK_DATA_XB, theirs.data, kShared) != MLX_OS_LOCK_VIOLATION) return 2;
    // With no lock wait set, the refusal has to come at once; 200 ms leaves room for a busy
    // machine.
    if (ElapsedMs(start) > 200) return 3;
    SetSysVar(SYSVAR_LOCK_WAIT, 300);
    start = Clock::now();
    if (LockCall(LOCK_DATA_XB, theirs.data) != MLX_OS_LOCK_VIOLATION) return 4;
    int64_t waited = ElapsedMs(start);
    // The wait is 300 ms. The lower bound allows 20 ms for timer rounding, the upper one a slow
    // machine.
    if (waited < 280 || waited > 2000) return 5;
    if (StatData(theirs.data).lockCount != 0) return 6;
    return 0;
  });
  EXPECT_EQ(Join(child), 0);
  EXPECT_EQ(LockCall(UNLOCK_DATA_XB, mine.data), 0);
}

TEST_F(LockProcessTest, WaitingLockSucceedsWhenTheHolderLetsGoInTime) {
  Files mine;
  ASSERT_EQ(mine.Open(), 0);
  ASSERT_EQ(LockCall(LOCK_INDEX_XB, mine.code), 0);
  Signal waiting;
  pid_t child = Spawn([&waiting] {
    Files theirs;
    if (theirs.Open() != 0) return 1;
    SetSysVar(SYSVAR_LOCK_WAIT, 5000);
    waiting.Post();
    if (LockCall(LOCK_INDEX_XB, theirs.code) != 0) return 2;
    if (StatIndex(theirs.code).lockCount != 1) return 3;
    return LockCall(UNLOCK_INDEX_XB, theirs.code) == 0 ? 0 : 4;
  });
  ASSERT_TRUE(waiting.Wait());
  // Gives the child time to get from its signal into the lock call. Without the pause the lock
  // could be free before the child asks, and nothing would have waited.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(LockCall(UNLOCK_INDEX_XB, mine.code), 0);
  EXPECT_EQ(Join(child), 0);
}

TEST_F(LockProcessTest, SharedLockAdmitsSharedLocksAndRefusesAnExclusiveOne) {
  Files mine;
  ASSERT_EQ(mine.Open(), 0);
  std::vector<LP> lock = mine.List(LOCK_XB, kShared);
  ASSERT_EQ(MARLIX(lock.data()), 0);

  pid_t child = Spawn([] {
    Files theirs;
    if (theirs.Open() != 0) return 1;
    std::vector<LP> shared = theirs.List(LOCK_XB, kShared);
    if (MARLIX(shared.data()) != 0) return 2;
    // The shared locks have to go first, since a lock call on a file already locked merely nests
    // and keeps the first type.
    std::vector<LP> unlock = theirs.List(UNLOCK_XB, kShared);
    if (MARLIX(unlock.data()) != 0) return 3;
    std::vector<LP> exclusive = theirs.List(LOCK_XB, kExclusive);
    // The list call returns the position of the failing pack counted from 1, here the first index.
    if (MARLIX(exclusive.data()) != 1) return 4;
    if (exclusive[0].stat != MLX_OS_LOCK_VIOLATION) return 5;
    if (StatIndex(theirs.code).lockCount != 0 || StatData(theirs.data).lockCount != 0) return 6;
    return 0;
  });
  EXPECT_EQ(Join(child), 0);
  std::vector<LP> unlock = mine.List(UNLOCK_XB, kShared);
  EXPECT_EQ(MARLIX(unlock.data()), 0);
}

// While this process flips its lock between exclusive and shared, another
// keeps trying to take the file exclusively.  A conversion done as unlock
// plus lock would let it in now and then; a conversion in one step never does.
TEST_F(LockProcessTest, RelockConvertsWithoutAWindowForAnotherProcess) {
  Files mine;
  ASSERT_EQ(mine.Open(), 0);
  ASSERT_EQ(LockCall(LOCK_DATA_XB, mine.data), 0);

  // The flag is mapped shared before the fork so that both processes see one object. An ordinary
  // variable would be copied into the child, and its loop would not see the change.
  auto *done = static_cast<std::atomic<int> *>(
      mmap(nullptr, sizeof(std::atomic<int>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(done, MAP_FAILED);
  new (done) std::atomic<int>(0);
  Signal started;
  pid_t child = Spawn([done, &started] {
    Files theirs;
    if (theirs.Open() != 0) return 1;
    // One refused attempt before the signal shows that the lock is held and that the child is
    // contending when the conversions start.
    if (LockCall(LOCK_DATA_XB, theirs.data) != MLX_OS_LOCK_VIOLATION) return 3;
    started.Post();
    while (done->load() == 0) {
      if (LockCall(LOCK_DATA_XB, theirs.data) == 0) return 2;
    }
    return 0;
  });
  ASSERT_TRUE(started.Wait());
  for (int i = 0; i < 3000; ++i) {
    ASSERT_EQ(LockCall(RELOCK_DATA_XB, mine.data, kShared), 0);
    ASSERT_EQ(LockCall(RELOCK_DATA_XB, mine.data, kExclusive), 0);
  }
  // Has to come before the join, as the child loops until it sees this value.
  done->store(1);
  EXPECT_EQ(Join(child), 0) << "the other process got the lock during a conversion";
  EXPECT_EQ(LockCall(UNLOCK_DATA_XB, mine.data), 0);
  munmap(done, sizeof(std::atomic<int>));
}

TEST_F(LockProcessTest, RecordsAddedElsewhereAreSeenAfterTheFirstLock) {
  Files mine;
  ASSERT_EQ(mine.Open(), 0);
  ASSERT_EQ(StatData(mine.data).records, 0u);

  pid_t child = Spawn([] {
    Files theirs;
    if (theirs.Open() != 0) return 1;
    std::vector<LP> lock = theirs.List(LOCK_XB, kExclusive);
    if (MARLIX(lock.data()) != 0) return 2;
    for (uint32_t i = 1; i <= 5; ++i) {
      int32_t rec_no = 0;
      if (AddRecord(theirs.data, Record(i), &rec_no) != 0) return 3;
      // A record is the tag byte, then CODE, then NAME; the two keys are cut out of it at those
      // offsets.
      if (StoreKey(theirs.code, Record(i).substr(1, kCodeLength), rec_no) != 0) return 4;
      if (StoreKey(theirs.name, Record(i).substr(1 + kCodeLength, kNameLength), rec_no) != 0) return 5;
    }
    // Releasing the exclusive locks writes the changed headers to disk, where the parent's first
    // lock picks them up.
    std::vector<LP> unlock = theirs.List(UNLOCK_XB, kExclusive);
    return MARLIX(unlock.data()) == 0 ? 0 : 6;
  });
  ASSERT_EQ(Join(child), 0);

  EXPECT_EQ(StatData(mine.data).records, 0u) << "no re-read without a lock";
  std::vector<LP> lock = mine.List(LOCK_XB, kShared);
  ASSERT_EQ(MARLIX(lock.data()), 0);
  EXPECT_EQ(StatData(mine.data).records, 5u);
  EXPECT_EQ(StatIndex(mine.code).keys, 5u);
  EXPECT_EQ(StatIndex(mine.name).keys, 5u);

  std::string key = Record(5).substr(1, kCodeLength);
  AP ap{};
  ap.func = EQUAL_KEY_XB;
  ap.handle = mine.code;
  ap.keyData = key.data();
  EXPECT_EQ(MARLIX(&ap), 0);
  EXPECT_EQ(ap.recNo, 5);
  std::string record(kRecordLength, '\0');
  AP get{};
  get.func = GET_RECORD_XB;
  get.handle = mine.data;
  get.recNo = 5;
  get.recData = record.data();
  EXPECT_EQ(MARLIX(&get), 0);
  EXPECT_EQ(record, Record(5));
  std::vector<LP> unlock = mine.List(UNLOCK_XB, kShared);
  EXPECT_EQ(MARLIX(unlock.data()), 0);
}

TEST_F(LockProcessTest, SharingModesRefuseWhatTheyDeny) {
  struct Case {
    uint32_t first;
    uint32_t second;
    int32_t expected;
  };
  // The order within a case matters: the parent opens with the first mode and keeps the file open
  // while the child tries the second.
  const Case cases[] = {
      {0x42, 0x42, 0},                         // deny none both ways
      {0x22, 0x40, 0},                         // deny write admits a reader
      {0x22, 0x42, MLX_OS_SHARING_VIOLATION},  // ... but not a writer
      {0x12, 0x40, MLX_OS_SHARING_VIOLATION},  // deny read and write admits nobody
      {0x42, 0x22, MLX_OS_SHARING_VIOLATION},  // nor may a later open deny what an earlier one does
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.first << " then " << c.second);
    uint32_t mine = 0;
    ASSERT_EQ(OpenData("EMP.DBF", &mine, c.first), 0);
    int32_t expected = c.expected;
    uint32_t second = c.second;
    pid_t child = Spawn([expected, second] {
      uint32_t theirs = 0;
      int32_t rc = OpenData("EMP.DBF", &theirs, second);
      return rc == expected ? 0 : 1;
    });
    EXPECT_EQ(Join(child), 0);
    EXPECT_EQ(HandleCall(CLOSE_DATA_XB, mine), 0);
  }
}

}  // namespace
