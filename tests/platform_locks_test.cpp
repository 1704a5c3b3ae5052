// Region locks between processes: conflicts, the per-range rule (unlocking
// one range never frees bytes another held range covers; unlocking a range
// not held fails), in-place type changes, and the bounded wait.
#include <time.h>

#include <string>

#include "engine/platform/services.h"
#include "support/child_process.h"
#include "support/engine_test.h"

namespace marlix {
namespace {

using test::ChildChannel;
using test::ChildProcess;
using test::EngineTest;

// No flag set means an exclusive lock.
constexpr uint32_t kLock = 0;
constexpr uint32_t kShared = MARLIX_LOCK_FLAG_SHARED;
constexpr uint32_t kUnlock = MARLIX_LOCK_FLAG_UNLOCK;
constexpr uint32_t kChangeType = MARLIX_LOCK_FLAG_CHANGE_TYPE;
// As a length from offset 0 it reaches far beyond the 1000 bytes of the test file, since a lock
// may cover bytes that do not exist.
constexpr uint32_t kWhole = 0x7FFFFFFF;
// Deny-none lets the other processes open the file too, so a conflict shows up at the lock and not
// at the open.
constexpr uint32_t kReadWrite = MARLIX_OPEN_READ_WRITE | MARLIX_SHARE_DENY_NONE;

struct Region {
  uint32_t flags;
  uint32_t offset;
  uint32_t length;
};

// In a second process: open "f" and try one lock; the lock's code.
int32_t TryInOtherProcess(Region region, uint32_t timeout_ms = 0) {
  return test::RunInChild([region, timeout_ms] {
    uint32_t handle = 0;
    int32_t rc = svc::OpenFile("f", kReadWrite, &handle);
    // Negated so that a failed open cannot be taken for the result of the lock.
    if (rc != MLX_OK) return -rc;
    rc = svc::LockRegion(handle, region.flags, region.offset, region.length, timeout_ms);
    (void)svc::CloseFile(handle);
    return rc;
  });
}

// The monotonic clock is not moved by changes to the system time, so differences between two calls
// are real waiting time.
int64_t NowMs() {
  struct timespec now {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// The parent's handle stays open through a test and carries its locks, while child processes probe
// the same file from outside.
class PlatformLocksTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    test::WriteTextFile("f", std::string(1000, 'r'));
    ASSERT_EQ(svc::OpenFile("f", kReadWrite, &handle_), MLX_OK);
  }
  // The handle is closed before the base class takes down its part of the setup.
  void TearDown() override {
    (void)svc::CloseFile(handle_);
    EngineTest::TearDown();
  }
  // Timeout 0: a conflict is reported at once instead of being waited for.
  int32_t Lock(uint32_t flags, uint32_t offset, uint32_t length) {
    return svc::LockRegion(handle_, flags, offset, length, 0);
  }
  uint32_t handle_ = 0;
};

TEST_F(PlatformLocksTest, ConflictsBetweenProcesses) {
  // 100+10 covers bytes 100 to 109, so a lock on 109 conflicts, while one starting at 110 or
  // ending at 99 does not.
  struct Case {
    Region mine;
    Region theirs;
    int32_t code;
  } cases[] = {
      {{kLock, 0, kWhole}, {kShared, 10, 5}, MLX_OS_LOCK_VIOLATION},
      {{kShared, 0, kWhole}, {kShared, 10, 5}, MLX_OK},
      {{kShared, 0, kWhole}, {kLock, 10, 5}, MLX_OS_LOCK_VIOLATION},
      {{kLock, 100, 10}, {kLock, 109, 1}, MLX_OS_LOCK_VIOLATION},
      {{kLock, 100, 10}, {kLock, 110, 10}, MLX_OK},  // adjacent, not overlapping
      {{kLock, 100, 10}, {kLock, 90, 10}, MLX_OK},
  };
  for (const Case &c : cases) {
    ASSERT_EQ(Lock(c.mine.flags, c.mine.offset, c.mine.length), MLX_OK);
    EXPECT_EQ(TryInOtherProcess(c.theirs), c.code) << c.mine.offset << "+" << c.mine.length;
    ASSERT_EQ(Lock(kUnlock, c.mine.offset, c.mine.length), MLX_OK);
    // The same attempt now succeeds, so the parent's lock was the only obstacle, and the next case
    // starts without locks.
    EXPECT_EQ(TryInOtherProcess(c.theirs), MLX_OK);
  }
}

// With plain POSIX record locks, unlocking 100+10 would open a hole in the whole-file lock. Each
// range therefore has to be tracked on its own.
TEST_F(PlatformLocksTest, UnlockingARecordRangeKeepsTheWholeFileLock) {
  ASSERT_EQ(Lock(kShared, 0, kWhole), MLX_OK);
  ASSERT_EQ(Lock(kShared, 100, 10), MLX_OK);
  ASSERT_EQ(Lock(kUnlock, 100, 10), MLX_OK);
  // The bytes of the record are still under the whole-file lock.
  EXPECT_EQ(TryInOtherProcess({kLock, 100, 10}), MLX_OS_LOCK_VIOLATION);
  EXPECT_EQ(TryInOtherProcess({kLock, 500, 1}), MLX_OS_LOCK_VIOLATION);
  // The whole-file lock is still a shared one, so another reader gets in.
  EXPECT_EQ(TryInOtherProcess({kShared, 100, 10}), MLX_OK);
  ASSERT_EQ(Lock(kUnlock, 0, kWhole), MLX_OK);
  EXPECT_EQ(TryInOtherProcess({kLock, 100, 10}), MLX_OK);
}

// The reverse order: the large range goes and the small one inside it has to stay, with bytes 0 to
// 99 and those from 110 on free again.
TEST_F(PlatformLocksTest, UnlockingTheWholeFileKeepsARecordRange) {
  ASSERT_EQ(Lock(kLock, 0, kWhole), MLX_OK);
  ASSERT_EQ(Lock(kLock, 100, 10), MLX_OK);
  ASSERT_EQ(Lock(kUnlock, 0, kWhole), MLX_OK);
  EXPECT_EQ(TryInOtherProcess({kShared, 105, 1}), MLX_OS_LOCK_VIOLATION);
  EXPECT_EQ(TryInOtherProcess({kLock, 0, 100}), MLX_OK);
  EXPECT_EQ(TryInOtherProcess({kLock, 110, 100}), MLX_OK);
}

// A plain POSIX lock would turn bytes 100 to 109 into shared ones. Here the stronger of the two
// ranges decides as long as it is held.
TEST_F(PlatformLocksTest, SharedRangeInsideAnExclusiveOneDoesNotWeakenIt) {
  ASSERT_EQ(Lock(kLock, 0, kWhole), MLX_OK);
  ASSERT_EQ(Lock(kShared, 100, 10), MLX_OK);
  EXPECT_EQ(TryInOtherProcess({kShared, 100, 10}), MLX_OS_LOCK_VIOLATION);
  // Unlocking the exclusive range leaves the shared one.
  ASSERT_EQ(Lock(kUnlock, 0, kWhole), MLX_OK);
  EXPECT_EQ(TryInOtherProcess({kShared, 100, 10}), MLX_OK);
  EXPECT_EQ(TryInOtherProcess({kLock, 100, 10}), MLX_OS_LOCK_VIOLATION);
  EXPECT_EQ(TryInOtherProcess({kLock, 0, 100}), MLX_OK);
}

TEST_F(PlatformLocksTest, UnlockingARangeNotHeldFails) {
  EXPECT_EQ(Lock(kUnlock, 0, 10), MLX_OS_NOT_LOCKED);
  ASSERT_EQ(Lock(kLock, 100, 10), MLX_OK);
  // An unlock must name offset and length exactly as locked. The first half, the second half, one
  // byte more and one byte earlier all fail.
  struct Case {
    uint32_t offset;
    uint32_t length;
  } not_held[] = {{100, 5}, {105, 5}, {100, 11}, {99, 10}};
  for (const Case &c : not_held) EXPECT_EQ(Lock(kUnlock, c.offset, c.length), MLX_OS_NOT_LOCKED);
  // None of the failed unlocks released anything.
  EXPECT_EQ(TryInOtherProcess({kShared, 100, 10}), MLX_OS_LOCK_VIOLATION);
  EXPECT_EQ(Lock(kUnlock, 100, 10), MLX_OK);
  EXPECT_EQ(Lock(kUnlock, 100, 10), MLX_OS_NOT_LOCKED);
}

// Equal ranges are not merged: each lock adds one entry and each unlock takes one away.
TEST_F(PlatformLocksTest, RangeLockedTwiceNeedsTwoUnlocks) {
  ASSERT_EQ(Lock(kShared, 100, 10), MLX_OK);
  ASSERT_EQ(Lock(kShared, 100, 10), MLX_OK);
  ASSERT_EQ(Lock(kUnlock, 100, 10), MLX_OK);
  EXPECT_EQ(TryInOtherProcess({kLock, 100, 10}), MLX_OS_LOCK_VIOLATION);
  ASSERT_EQ(Lock(kUnlock, 100, 10), MLX_OK);
  EXPECT_EQ(TryInOtherProcess({kLock, 100, 10}), MLX_OK);
}

TEST_F(PlatformLocksTest, RelockChangesTheTypeInPlace) {
  ASSERT_EQ(Lock(kShared, 0, kWhole), MLX_OK);
  // Without the shared flag, a type change asks for exclusive.
  ASSERT_EQ(Lock(kChangeType, 0, kWhole), MLX_OK);  // to exclusive
  EXPECT_EQ(TryInOtherProcess({kShared, 0, 10}), MLX_OS_LOCK_VIOLATION);
  ASSERT_EQ(Lock(kChangeType | kShared, 0, kWhole), MLX_OK);  // back to shared
  EXPECT_EQ(TryInOtherProcess({kShared, 0, 10}), MLX_OK);
  EXPECT_EQ(TryInOtherProcess({kLock, 0, 10}), MLX_OS_LOCK_VIOLATION);
  // One range held: one unlock frees it.
  ASSERT_EQ(Lock(kUnlock, 0, kWhole), MLX_OK);
  EXPECT_EQ(TryInOtherProcess({kLock, 0, 10}), MLX_OK);
  // A type change needs a held range and does not create one.
  EXPECT_EQ(Lock(kChangeType, 0, kWhole), MLX_OS_NOT_LOCKED);
}

TEST_F(PlatformLocksTest, FailedRelockKeepsTheSharedLock) {
  ASSERT_EQ(Lock(kShared, 0, kWhole), MLX_OK);
  ChildProcess reader([](ChildChannel &channel) {
    uint32_t handle = 0;
    if (svc::OpenFile("f", kReadWrite, &handle) != MLX_OK) return -1;
    int32_t rc = svc::LockRegion(handle, kShared, 0, 10, 0);
    // Reported only after the lock call, so the parent's type change is sure to meet the reader's
    // range.
    channel.Ready();
    channel.WaitForParent();
    (void)svc::CloseFile(handle);
    return rc;
  });
  ASSERT_TRUE(reader.WaitReady());
  EXPECT_EQ(Lock(kChangeType, 0, kWhole), MLX_OS_LOCK_VIOLATION);
  // The child waits for this signal, so joining first would hang.
  reader.Signal();
  // The child returns the code of its own lock, which shows that the conflict was real.
  EXPECT_EQ(reader.Join(), MLX_OK);
  // Still shared: a writer is kept out, a reader is let in.
  EXPECT_EQ(TryInOtherProcess({kLock, 500, 1}), MLX_OS_LOCK_VIOLATION);
  EXPECT_EQ(TryInOtherProcess({kShared, 500, 1}), MLX_OK);
  // With the reader gone the same change succeeds, so the earlier failure left the range usable.
  EXPECT_EQ(Lock(kChangeType, 0, kWhole), MLX_OK);
}

TEST_F(PlatformLocksTest, WaitsUpToTheTimeoutForAConflictToEnd) {
  ChildProcess holder([](ChildChannel &channel) {
    uint32_t handle = 0;
    if (svc::OpenFile("f", kReadWrite, &handle) != MLX_OK) return -1;
    int32_t rc = svc::LockRegion(handle, kLock, 0, kWhole, 0);
    channel.Ready();
    channel.WaitForParent();
    // The pause keeps the lock in place after the signal, so the parent's next request has to wait
    // for it.
    struct timespec pause {
      0, 150 * 1000000L
    };
    nanosleep(&pause, nullptr);
    (void)svc::CloseFile(handle);
    return rc;
  });
  ASSERT_TRUE(holder.WaitReady());
  int64_t start = NowMs();
  EXPECT_EQ(svc::LockRegion(handle_, kLock, 0, 10, 60), MLX_OS_LOCK_VIOLATION);
  // The failure may not come before the full 60 ms have passed.
  EXPECT_GE(NowMs() - start, 60);
  EXPECT_EQ(svc::LockRegion(handle_, kLock, 0, 10, 0), MLX_OS_LOCK_VIOLATION);
  holder.Signal();  // the holder lets go about 150 ms from now
  start = NowMs();
  EXPECT_EQ(svc::LockRegion(handle_, kLock, 0, 10, 5000), MLX_OK);
  // Well below the limit of 5000 ms, so the wait ended because the lock was released.
  EXPECT_LT(NowMs() - start, 4000);
  EXPECT_EQ(holder.Join(), MLX_OK);
}

// POSIX record locks ask for a writable descriptor for an exclusive lock. This service has to
// grant one on a read-only handle as well.
TEST_F(PlatformLocksTest, ReadOnlyHandleTakesAnExclusiveLock) {
  uint32_t reader = 0;
  ASSERT_EQ(svc::OpenFile("f", MARLIX_OPEN_READ_ONLY | MARLIX_SHARE_DENY_NONE, &reader), MLX_OK);
  EXPECT_EQ(svc::LockRegion(reader, kLock, 0, kWhole, 0), MLX_OK);
  EXPECT_EQ(TryInOtherProcess({kShared, 0, 1}), MLX_OS_LOCK_VIOLATION);
  // Its own process's other handle is another opener too.
  EXPECT_EQ(Lock(kShared, 0, 1), MLX_OS_LOCK_VIOLATION);
  EXPECT_EQ(svc::CloseFile(reader), MLX_OK);
  EXPECT_EQ(TryInOtherProcess({kLock, 0, kWhole}), MLX_OK);
}

TEST_F(PlatformLocksTest, ClosingTheHandleDropsItsLocks) {
  ASSERT_EQ(Lock(kLock, 0, kWhole), MLX_OK);
  ASSERT_EQ(Lock(kLock, 10, 10), MLX_OK);
  // Closed without unlocking. The handle is opened again below, so TearDown has one to close.
  ASSERT_EQ(svc::CloseFile(handle_), MLX_OK);
  EXPECT_EQ(TryInOtherProcess({kLock, 0, kWhole}), MLX_OK);
  // A later handle with the same number starts without ranges.
  ASSERT_EQ(svc::OpenFile("f", kReadWrite, &handle_), MLX_OK);
  // If ranges were kept by handle number across the close, this unlock would find the old 10+10
  // and succeed.
  EXPECT_EQ(Lock(kUnlock, 10, 10), MLX_OS_NOT_LOCKED);
}

TEST_F(PlatformLocksTest, BadArgumentsFail) {
  EXPECT_EQ(Lock(kLock, 0, 0), MLX_OS_INVALID_PARAMETER);
  // This number is not the handle of an open file.
  EXPECT_EQ(svc::LockRegion(54321, kLock, 0, 10, 0), MLX_OS_INVALID_HANDLE);
  // The far end of the 32-bit range can be locked.
  EXPECT_EQ(Lock(kLock, 0xFFFFFFFFu, 0xFFFFFFFFu), MLX_OK);
  // Offset plus length is 0x1FFFFFFFE. Computed in 32 bits it would wrap to 0xFFFFFFFE, which lies
  // before the start.
  EXPECT_EQ(Lock(kUnlock, 0xFFFFFFFFu, 0xFFFFFFFFu), MLX_OK);
}

}  // namespace
}  // namespace marlix
