// Locks within one process.  Two opens of one file hold their locks apart,
// exactly as two processes would, so a second handle stands in for "another
// program" here; tests/lock_process_test.cpp repeats the essentials with
// real processes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/platform/services.h"
#include "lock_test_util.h"
#include "marlix.h"
#include "support/engine_test.h"
#include "support/result_codes.h"

namespace {

using namespace locktest;

// ------------------------------------------------ service replacements

struct ServiceCall {
  uint32_t handle;
  uint32_t flags;
  uint32_t offset;
  uint32_t length;
};
// Filled by RecordingLockRegion in call order. Tests clear it between steps, so that the counts
// and indexes they check belong to one call.
std::vector<ServiceCall> g_lock_calls;

// Notes the arguments and then takes the lock for real, so tests can look at the ranges and still
// rely on conflicts between handles.
int32_t RecordingLockRegion(uint32_t handle, uint32_t flags, uint32_t offset, uint32_t length, uint32_t timeout_ms) {
  g_lock_calls.push_back({handle, flags, offset, length});
  // Asks for the built-in function by number, because the installed vector is this very function
  // and a call through it would not end.
  auto builtin = reinterpret_cast<MarlixLockRegionFn>(marlix::svc::BuiltinService(VECTOR_LOCK_REGION));
  return builtin(handle, flags, offset, length, timeout_ms);
}

// Fails every write while armed, with disk full.
bool g_fail_writes = false;
// While armed it returns before anything is written. Disarmed it passes the call on, so a test can
// let the same operation succeed on a retry without changing the vector.
int32_t FailingWrite(uint32_t handle, uint32_t *count, const void *buffer) {
  if (g_fail_writes) return MLX_OS_DISK_FULL;
  auto builtin = reinterpret_cast<MarlixWriteFileFn>(marlix::svc::BuiltinService(VECTOR_WRITE_FILE));
  return builtin(handle, count, buffer);
}

// ------------------------------------------------ fixture

// EMP.DBF with CODE.IX3 and NAME.IX3, each opened twice (handles a and b),
// so that the b handles can play the other program.
class LockTest : public marlix::test::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(CreateData("EMP.DBF"), 0);
    ASSERT_EQ(OpenData("EMP.DBF", &data_), 0);
    ASSERT_EQ(CreateIndex("CODE.IX3", "CODE", data_), 0);
    ASSERT_EQ(CreateIndex("NAME.IX3", "NAME", data_), 0);
    ASSERT_EQ(OpenIndex("CODE.IX3", data_, &code_), 0);
    ASSERT_EQ(OpenIndex("NAME.IX3", data_, &name_), 0);
    // The b indexes are linked to the second data handle, so a list call on them locks data_b_ and
    // not data_.
    ASSERT_EQ(OpenData("EMP.DBF", &data_b_), 0);
    ASSERT_EQ(OpenIndex("CODE.IX3", data_b_, &code_b_), 0);
    ASSERT_EQ(OpenIndex("NAME.IX3", data_b_, &name_b_), 0);
  }
  void TearDown() override {
    // The replacements and their globals outlast a test, so they are reset before the base class
    // tears down.
    SetVector(VECTOR_LOCK_REGION, 0);
    SetVector(VECTOR_WRITE_FILE, 0);
    g_fail_writes = false;
    g_lock_calls.clear();
    EngineTest::TearDown();
  }

  // Adds `n` records through handle `data` and writes the header.
  void AddFlushed(uint32_t data, uint32_t n) {
    for (uint32_t i = 1; i <= n; ++i) ASSERT_EQ(AddRecord(data, Record(i)), 0);
    // The records are added without a lock, which leaves the header changed in memory. A first
    // lock is refused in that state, so it is written out here.
    ASSERT_EQ(HandleCall(FLUSH_DATA_HEADER_XB, data), 0);
  }

  uint32_t data_ = 0, code_ = 0, name_ = 0;
  uint32_t data_b_ = 0, code_b_ = 0, name_b_ = 0;
};

// One whole-file lock kind: index (LockIndex ...) or data (LockData ...).
struct Kind {
  const char *name;
  uint32_t lock, unlock, relock;
  bool data;
};
// Tests of rules common to both kinds loop over this table and pick their handles by `data`.
const Kind kKinds[] = {
    {"index", LOCK_INDEX_XB, UNLOCK_INDEX_XB, RELOCK_INDEX_XB, false},
    {"data", LOCK_DATA_XB, UNLOCK_DATA_XB, RELOCK_DATA_XB, true},
};

uint32_t LockCount(const Kind &kind, uint32_t handle) {
  return kind.data ? StatData(handle).lockCount : StatIndex(handle).lockCount;
}
uint32_t Flags(const Kind &kind, uint32_t handle) {
  return kind.data ? StatData(handle).flags : StatIndex(handle).flags;
}

constexpr uint32_t kDirtyBit = 0x1;
constexpr uint32_t kLockedBit = 0x2;
constexpr uint32_t kSharedBit = 0x4;

// ------------------------------------------------ whole-file locks

TEST_F(LockTest, NestedLocksReleaseTheFileOnlyAtTheLastUnlock) {
  for (const Kind &kind : kKinds) {
    SCOPED_TRACE(kind.name);
    uint32_t a = kind.data ? data_ : code_;
    uint32_t b = kind.data ? data_b_ : code_b_;
    // The second call raises the count to 2 and the first unlock lowers it to 1. The file itself
    // stays locked, which the refused request through the other handle confirms.
    ASSERT_EQ(LockCall(kind.lock, a), 0);
    ASSERT_EQ(LockCall(kind.lock, a), 0);
    EXPECT_EQ(LockCount(kind, a), 2u);
    EXPECT_EQ(LockCall(kind.unlock, a), 0);
    EXPECT_EQ(LockCount(kind, a), 1u);
    EXPECT_EQ(Flags(kind, a) & (kLockedBit | kSharedBit), kLockedBit);
    EXPECT_EQ(LockCall(kind.lock, b, kShared), MLX_OS_LOCK_VIOLATION) << "still locked after one unlock";
    EXPECT_EQ(LockCall(kind.unlock, a), 0);
    EXPECT_EQ(LockCount(kind, a), 0u);
    EXPECT_EQ(Flags(kind, a) & (kLockedBit | kSharedBit), 0u);
    EXPECT_EQ(LockCall(kind.lock, b), 0) << "released by the last unlock";
    EXPECT_EQ(LockCall(kind.unlock, b), 0);
  }
}

TEST_F(LockTest, NestedLockKeepsTheTypeOfTheFirst) {
  for (const Kind &kind : kKinds) {
    SCOPED_TRACE(kind.name);
    uint32_t a = kind.data ? data_ : code_;
    uint32_t b = kind.data ? data_b_ : code_b_;
    ASSERT_EQ(LockCall(kind.lock, a, kShared), 0);
    EXPECT_EQ(Flags(kind, a) & (kLockedBit | kSharedBit), kLockedBit | kSharedBit);
    ASSERT_EQ(LockCall(kind.lock, a, kExclusive), 0);
    // The flag shows what the engine believes; the shared lock through the other handle below
    // shows that the range in the file is shared as well.
    EXPECT_NE(Flags(kind, a) & kSharedBit, 0u);
    EXPECT_EQ(LockCall(kind.lock, b, kShared), 0) << "the nested request did not make it exclusive";
    EXPECT_EQ(LockCall(kind.unlock, b), 0);
    EXPECT_EQ(LockCall(kind.unlock, a), 0);
    EXPECT_EQ(LockCall(kind.unlock, a), 0);
  }
}

TEST_F(LockTest, SharedLocksAdmitSharedAndRefuseExclusive) {
  for (const Kind &kind : kKinds) {
    SCOPED_TRACE(kind.name);
    uint32_t a = kind.data ? data_ : code_;
    uint32_t b = kind.data ? data_b_ : code_b_;
    ASSERT_EQ(LockCall(kind.lock, a, kShared), 0);
    EXPECT_EQ(LockCall(kind.lock, b, kShared), 0);
    EXPECT_EQ(LockCall(kind.unlock, b), 0);
    // The pack is sent directly so that both the return value and its stat field can be checked.
    LP pack = Pack(kind.lock, b, kExclusive);
    EXPECT_CODE(MARLIX(&pack), MLX_OS_LOCK_VIOLATION);
    EXPECT_CODE(pack.stat, MLX_OS_LOCK_VIOLATION);
    EXPECT_EQ(LockCount(kind, b), 0u);
    EXPECT_EQ(Flags(kind, b) & kLockedBit, 0u);
    EXPECT_EQ(LockCall(kind.unlock, a), 0);
  }
}

TEST_F(LockTest, FirstLockOnADirtyHeaderFailsAndIsUndone) {
  // Both changes are made without a lock, so their counts are in memory and not yet on disk.
  ASSERT_EQ(AddRecord(data_, Record(1)), 0);
  ASSERT_EQ(StoreKey(code_, Record(1).substr(1, kCodeLength), 1), 0);
  for (const Kind &kind : kKinds) {
    SCOPED_TRACE(kind.name);
    uint32_t a = kind.data ? data_ : code_;
    uint32_t b = kind.data ? data_b_ : code_b_;
    ASSERT_NE(Flags(kind, a) & kDirtyBit, 0u);
    // A first lock re-reads the header from disk, which would discard the unwritten counts, so it
    // is refused while they are pending.
    EXPECT_CODE(LockCall(kind.lock, a), MLX_HEADER_DIRTY);
    EXPECT_EQ(LockCount(kind, a), 0u);
    EXPECT_EQ(Flags(kind, a) & (kLockedBit | kSharedBit), 0u);
    EXPECT_EQ(LockCall(kind.lock, b), 0) << "the failed lock gave its range back";
    EXPECT_EQ(LockCall(kind.unlock, b), 0);
  }
}

TEST_F(LockTest, FirstLockOnAShortHeaderFailsAndIsUndone) {
  // Another program cut the files below their headers.
  check_open_files_ = false;  // they stay cut on purpose
  ASSERT_EQ(truncate("EMP.DBF", 20), 0);
  ASSERT_EQ(truncate("CODE.IX3", 600), 0);
  for (const Kind &kind : kKinds) {
    SCOPED_TRACE(kind.name);
    uint32_t a = kind.data ? data_ : code_;
    uint32_t b = kind.data ? data_b_ : code_b_;
    EXPECT_CODE(LockCall(kind.lock, a, kShared), MLX_OS_HANDLE_EOF);
    EXPECT_EQ(LockCount(kind, a), 0u);
    EXPECT_EQ(Flags(kind, a) & (kLockedBit | kSharedBit), 0u);
    // Reaching the header read means that the range was granted. If the shared lock of the first
    // handle had stayed behind, this exclusive request would have ended in a lock violation.
    EXPECT_EQ(LockCall(kind.lock, b), MLX_OS_HANDLE_EOF) << "an exclusive lock was free to take";
  }
}

TEST_F(LockTest, FirstLockSeesWhatAnotherHandleWroteUnderItsLock) {
  // The b handles were opened while the files were empty, and they keep those counts until a first
  // lock.
  EXPECT_EQ(StatData(data_b_).records, 0u);
  ASSERT_EQ(LockCall(LOCK_DATA_XB, data_), 0);
  ASSERT_EQ(LockCall(LOCK_INDEX_XB, code_), 0);
  for (uint32_t i = 1; i <= 3; ++i) {
    int32_t rec_no = 0;
    ASSERT_EQ(AddRecord(data_, Record(i), &rec_no), 0);
    ASSERT_EQ(StoreKey(code_, Record(i).substr(1, kCodeLength), rec_no), 0);
  }
  // The exclusive unlocks write the headers. Without them the counts on disk would still be zero
  // when the other handle locks.
  ASSERT_EQ(LockCall(UNLOCK_INDEX_XB, code_), 0);
  ASSERT_EQ(LockCall(UNLOCK_DATA_XB, data_), 0);

  EXPECT_EQ(StatData(data_b_).records, 0u) << "nothing is re-read without a lock";
  ASSERT_EQ(LockCall(LOCK_DATA_XB, data_b_, kShared), 0);
  ASSERT_EQ(LockCall(LOCK_INDEX_XB, code_b_, kShared), 0);
  EXPECT_EQ(StatData(data_b_).records, 3u);
  EXPECT_EQ(StatIndex(code_b_).keys, 3u);
  EXPECT_EQ(LockCall(UNLOCK_INDEX_XB, code_b_), 0);
  EXPECT_EQ(LockCall(UNLOCK_DATA_XB, data_b_), 0);
}

TEST_F(LockTest, ExclusiveUnlockWritesTheHeaderSharedUnlockDoesNot) {
  ASSERT_EQ(LockCall(LOCK_DATA_XB, data_), 0);
  ASSERT_EQ(AddRecord(data_, Record(1)), 0);
  // Adding a record changes the header in memory; the count on disk waits for the unlock.
  EXPECT_EQ(DiskRecordCount("EMP.DBF"), 0u);
  ASSERT_EQ(LockCall(UNLOCK_DATA_XB, data_), 0);
  EXPECT_EQ(DiskRecordCount("EMP.DBF"), 1u);
  EXPECT_EQ(StatData(data_).flags & kDirtyBit, 0u);

  // Changing a file under a shared lock is the caller's mistake; the unlock
  // leaves the header to the next header write.
  ASSERT_EQ(LockCall(LOCK_DATA_XB, data_, kShared), 0);
  ASSERT_EQ(AddRecord(data_, Record(2)), 0);
  ASSERT_EQ(LockCall(UNLOCK_DATA_XB, data_), 0);
  // The disk still has the count from the first unlock, and the dirty bit records that a write is
  // owed.
  EXPECT_EQ(DiskRecordCount("EMP.DBF"), 1u);
  EXPECT_NE(StatData(data_).flags & kDirtyBit, 0u);
}

TEST_F(LockTest, RelockWithoutAWholeFileLockFails) {
  for (const Kind &kind : kKinds) {
    SCOPED_TRACE(kind.name);
    uint32_t a = kind.data ? data_ : code_;
    LP pack = Pack(kind.relock, a, kShared);
    EXPECT_CODE(MARLIX(&pack), MLX_RELOCK_WITHOUT_LOCK);
    EXPECT_CODE(pack.stat, MLX_RELOCK_WITHOUT_LOCK);
    EXPECT_EQ(LockCount(kind, a), 0u);
  }
}

TEST_F(LockTest, RelockToSharedWritesAChangedHeaderFirst) {
  // Locked twice so that the check of the count below can tell an unchanged 2 from a count reset
  // to 1.
  ASSERT_EQ(LockCall(LOCK_INDEX_XB, code_), 0);
  ASSERT_EQ(LockCall(LOCK_INDEX_XB, code_), 0);
  ASSERT_EQ(StoreKey(code_, "00000001", 1), 0);
  EXPECT_EQ(DiskKeyCount("CODE.IX3"), 0u);
  // The header has to reach the disk before the lock becomes shared, because from then on another
  // handle may lock the file and read it.
  ASSERT_EQ(LockCall(RELOCK_INDEX_XB, code_, kShared), 0);
  EXPECT_EQ(DiskKeyCount("CODE.IX3"), 1u);
  SIP sip = StatIndex(code_);
  EXPECT_EQ(sip.flags & (kDirtyBit | kLockedBit | kSharedBit), kLockedBit | kSharedBit);
  EXPECT_EQ(sip.lockCount, 2u) << "a relock does not change the count";

  ASSERT_EQ(LockCall(LOCK_INDEX_XB, code_b_, kShared), 0);
  EXPECT_EQ(StatIndex(code_b_).keys, 1u);
  // The other handle's shared lock stands in the way of an exclusive one. The conversion must fail
  // without giving up the shared lock already held.
  EXPECT_CODE(LockCall(RELOCK_INDEX_XB, code_, kExclusive), MLX_OS_LOCK_VIOLATION);
  EXPECT_NE(StatIndex(code_).flags & kSharedBit, 0u) << "a refused conversion keeps the shared lock";
  EXPECT_EQ(LockCall(UNLOCK_INDEX_XB, code_b_), 0);
  EXPECT_EQ(LockCall(RELOCK_INDEX_XB, code_, kExclusive), 0);
  EXPECT_EQ(StatIndex(code_).flags & kSharedBit, 0u);
  EXPECT_CODE(LockCall(LOCK_INDEX_XB, code_b_, kShared), MLX_OS_LOCK_VIOLATION);
}

TEST_F(LockTest, RelockDataToExclusiveThenUnlockWritesTheHeader) {
  ASSERT_EQ(LockCall(LOCK_DATA_XB, data_, kShared), 0);
  ASSERT_EQ(LockCall(RELOCK_DATA_XB, data_, kExclusive), 0);
  // The cleared shared flag is what makes the later unlock write the header, as it would after a
  // lock taken exclusively from the start.
  EXPECT_EQ(StatData(data_).flags & (kLockedBit | kSharedBit), kLockedBit);
  ASSERT_EQ(AddRecord(data_, Record(1)), 0);
  ASSERT_EQ(AddRecord(data_, Record(2)), 0);
  ASSERT_EQ(LockCall(UNLOCK_DATA_XB, data_), 0);
  EXPECT_EQ(DiskRecordCount("EMP.DBF"), 2u);
  EXPECT_EQ(StatData(data_).lockCount, 0u);
}

TEST_F(LockTest, RelockToSharedStaysExclusiveWhenTheHeaderCannotBeWritten) {
  ASSERT_EQ(LockCall(LOCK_DATA_XB, data_), 0);
  ASSERT_EQ(AddRecord(data_, Record(1)), 0);
  // Installed after the record was added, so the first write to fail is the one of the header.
  SetVector(VECTOR_WRITE_FILE, reinterpret_cast<uintptr_t>(&FailingWrite));
  g_fail_writes = true;
  EXPECT_CODE(LockCall(RELOCK_DATA_XB, data_, kShared), MLX_OS_DISK_FULL);
  g_fail_writes = false;
  EXPECT_EQ(StatData(data_).flags & (kLockedBit | kSharedBit), kLockedBit);
  EXPECT_EQ(LockCall(LOCK_DATA_XB, data_b_, kShared), MLX_OS_LOCK_VIOLATION)
      << "no reader may see the header that lags behind the records";
  // The retry finds the header still changed, writes it and then converts.
  EXPECT_EQ(LockCall(RELOCK_DATA_XB, data_, kShared), 0);
  EXPECT_EQ(DiskRecordCount("EMP.DBF"), 1u);
  EXPECT_EQ(LockCall(UNLOCK_DATA_XB, data_), 0);
}

TEST_F(LockTest, UnlockWhoseHeaderWriteFailsKeepsTheLockUntilARetrySucceeds) {
  ASSERT_EQ(LockCall(LOCK_DATA_XB, data_), 0);
  ASSERT_EQ(AddRecord(data_, Record(1)), 0);
  SetVector(VECTOR_WRITE_FILE, reinterpret_cast<uintptr_t>(&FailingWrite));
  g_fail_writes = true;
  EXPECT_CODE(LockCall(UNLOCK_DATA_XB, data_), MLX_OS_DISK_FULL);
  g_fail_writes = false;
  SDP sdp = StatData(data_);
  // The count drops to zero while the locked and dirty bits stay set. A zero count alone therefore
  // does not mean that the file is free.
  EXPECT_EQ(sdp.lockCount, 0u);
  EXPECT_EQ(sdp.flags & (kDirtyBit | kLockedBit), kDirtyBit | kLockedBit);
  EXPECT_CODE(LockCall(LOCK_DATA_XB, data_b_, kShared), MLX_OS_LOCK_VIOLATION);

  // A lock taken again in this state resumes the held lock without a re-read.
  ASSERT_EQ(LockCall(LOCK_DATA_XB, data_), 0);
  EXPECT_EQ(StatData(data_).lockCount, 1u);
  // The disk still says zero records here, so a re-read would have lost the one just added.
  EXPECT_EQ(StatData(data_).records, 1u);
  ASSERT_EQ(LockCall(UNLOCK_DATA_XB, data_), 0);
  EXPECT_EQ(DiskRecordCount("EMP.DBF"), 1u);
  EXPECT_EQ(StatData(data_).flags & (kDirtyBit | kLockedBit), 0u);
  EXPECT_EQ(LockCall(LOCK_DATA_XB, data_b_), 0);
  EXPECT_EQ(StatData(data_b_).records, 1u);
  EXPECT_EQ(LockCall(UNLOCK_DATA_XB, data_b_), 0);
}

// A file that holds no lock has its shared flag clear, so its last unlock
// writes a changed header like an exclusive one, and the unlock call then
// reports that nothing was locked.
TEST_F(LockTest, UnlockOfAFileNeverLockedWritesAChangedHeaderThenFails) {
  ASSERT_EQ(AddRecord(data_, Record(1)), 0);
  ASSERT_EQ(StoreKey(code_, "00000001", 1), 0);
  ASSERT_EQ(DiskRecordCount("EMP.DBF"), 0u);
  ASSERT_EQ(DiskKeyCount("CODE.IX3"), 0u);
  struct Case {
    uint32_t func;
    uint32_t handle;
    const char *file;
    // The reader of the count on disk is part of the case, so one loop serves both file kinds.
    uint32_t (*on_disk)(const std::string &);
  } cases[] = {
      {UNLOCK_DATA_XB, data_, "EMP.DBF", &DiskRecordCount},
      {UNLOCK_INDEX_XB, code_, "CODE.IX3", &DiskKeyCount},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file);
    LP pack = Pack(c.func, c.handle);
    EXPECT_CODE(MARLIX(&pack), MLX_OS_NOT_LOCKED);
    EXPECT_CODE(pack.stat, MLX_OS_NOT_LOCKED);
    EXPECT_EQ(c.on_disk(c.file), 1u) << "the changed header is written first";
    const bool data = c.func == UNLOCK_DATA_XB;
    EXPECT_EQ((data ? StatData(c.handle).flags : StatIndex(c.handle).flags) & (kDirtyBit | kLockedBit), 0u);
    EXPECT_EQ(data ? StatData(c.handle).lockCount : StatIndex(c.handle).lockCount, 0u);
  }
}

TEST_F(LockTest, HandlesOfTheWrongKindOrUnknownAreRefused) {
  struct Case {
    uint32_t func;
    uint32_t wrong_kind_handle;
  };
  const Case cases[] = {
      {LOCK_INDEX_XB, data_}, {UNLOCK_INDEX_XB, data_}, {RELOCK_INDEX_XB, data_},
      {LOCK_DATA_XB, code_},  {UNLOCK_DATA_XB, code_},  {RELOCK_DATA_XB, code_},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.func);
    EXPECT_CODE(LockCall(c.func, c.wrong_kind_handle), MLX_WRONG_HANDLE_KIND);
    EXPECT_CODE(LockCall(c.func, 999), MLX_HANDLE_UNKNOWN);
    // A record region given along with a handle of the wrong kind changes nothing: the kind
    // decides the result.
    EXPECT_CODE(LockCall(c.func, c.wrong_kind_handle, kExclusive, 1, 1), MLX_WRONG_HANDLE_KIND);
  }
}

// ------------------------------------------------ record regions

// A data file whose header is 98 bytes long (two fields, one padding byte)
// with five records of 10 bytes: record n starts at 98 + (n - 1) * 10.
void WriteOddHeaderFile(const char *name) {
  // 98 bytes of header, five records of 10 and one end byte make 149. The vector starts out
  // zeroed, so the bytes not set below stay zero.
  std::vector<uint8_t> bytes(98 + 5 * 10 + 1, 0);
  bytes[0] = 0x03;
  bytes[4] = 5;
  // The header length is a two-byte number with the low byte first. 98 fits in the low byte, and
  // the same holds for the record length that follows.
  bytes[8] = 98;
  // One tag byte and the two fields of 4 and 5 bytes.
  bytes[10] = 10;
  const char *names[2] = {"A", "B"};
  const uint8_t lengths[2] = {4, 5};
  for (int f = 0; f < 2; ++f) {
    // Descriptors are 32 bytes each and follow the first 32 bytes of the header, so these two
    // start at 32 and 64.
    uint8_t *d = bytes.data() + 32 + 32 * f;
    std::memcpy(d, names[f], 1);
    d[11] = 'C';
    d[16] = lengths[f];
  }
  // The terminator follows the second descriptor, at 32 + 2 * 32 = 96. Byte 97 is the padding that
  // makes the header longer than its fields call for.
  bytes[96] = 0x0D;
  for (int r = 0; r < 5; ++r) std::memset(bytes.data() + 98 + 10 * r, ' ', 10);
  bytes.back() = 0x1A;
  FILE *f = std::fopen(name, "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

TEST_F(LockTest, RecordRegionCoversTheRecordsBytes) {
  check_open_files_ = false;  // ODD.DBF's header is longer than its descriptors need, on purpose
  WriteOddHeaderFile("ODD.DBF");
  uint32_t a = 0, b = 0;
  ASSERT_EQ(OpenData("ODD.DBF", &a), 0);
  ASSERT_EQ(OpenData("ODD.DBF", &b), 0);
  SetVector(VECTOR_LOCK_REGION, reinterpret_cast<uintptr_t>(&RecordingLockRegion));
  ASSERT_EQ(LockCall(LOCK_DATA_XB, a, kExclusive, 3, 2), 0);
  ASSERT_EQ(g_lock_calls.size(), 1u);
  // Record 3 starts at 98 + 2 * 10 = 118, and two records are 20 bytes. An offset worked out from
  // the number of fields would give 117, so the header length in the file must be the source.
  EXPECT_EQ(g_lock_calls[0].offset, 118u);
  EXPECT_EQ(g_lock_calls[0].length, 20u);
  EXPECT_EQ(g_lock_calls[0].flags, 0u);
  EXPECT_EQ(StatData(a).lockCount, 0u) << "regions keep no count";
  EXPECT_EQ(StatData(a).flags & kLockedBit, 0u);

  // Bytes 118..137 are records 3 and 4; their neighbours stay free.
  const int32_t expected[5] = {0, 0, MLX_OS_LOCK_VIOLATION, MLX_OS_LOCK_VIOLATION, 0};
  for (uint32_t rec = 1; rec <= 5; ++rec) {
    SCOPED_TRACE(rec);
    // One record at a time, so that a range one byte too long at either end would show as a
    // conflict on record 2 or 5.
    int32_t rc = LockCall(LOCK_DATA_XB, b, kShared, rec, 1);
    EXPECT_EQ(rc, expected[rec - 1]);
    if (rc == 0) {
      // Released at once, so that this handle's own regions do not remain for the later steps.
      EXPECT_EQ(LockCall(UNLOCK_DATA_XB, b, kShared, rec, 1), 0);
    }
  }
  EXPECT_EQ(LockCall(LOCK_DATA_XB, b, kShared), MLX_OS_LOCK_VIOLATION) << "a region conflicts with a whole-file lock";

  g_lock_calls.clear();
  ASSERT_EQ(LockCall(UNLOCK_DATA_XB, a, kExclusive, 3, 2), 0);
  ASSERT_EQ(g_lock_calls.size(), 1u);
  EXPECT_EQ(g_lock_calls[0].flags, static_cast<uint32_t>(MARLIX_LOCK_FLAG_UNLOCK));
  EXPECT_EQ(g_lock_calls[0].offset, 118u);
  EXPECT_EQ(g_lock_calls[0].length, 20u);
  // An exclusive request for the same two records shows that the unlock freed the whole range.
  EXPECT_EQ(LockCall(LOCK_DATA_XB, b, kExclusive, 3, 2), 0);
}

TEST_F(LockTest, RegionStartBeyondTheRecordCountOrOfNoRecordsIsRefused) {
  AddFlushed(data_, 4);
  struct Case {
    uint32_t func;
    uint32_t rec_start;
    uint32_t rec_count;
    int32_t expected;
  };
  // The file has four records, so 5 is the first start beyond the end. The last two cases use one
  // region, so the lock taken by the first is released by the second.
  const Case cases[] = {
      {LOCK_DATA_XB, 5, 1, MLX_BAD_RECORD_NUMBER},
      {LOCK_DATA_XB, 2, 0, MLX_BAD_RECORD_NUMBER},
      {UNLOCK_DATA_XB, 5, 1, MLX_BAD_RECORD_NUMBER},
      {UNLOCK_DATA_XB, 1, 0, MLX_BAD_RECORD_NUMBER},
      {RELOCK_DATA_XB, 5, 1, MLX_BAD_RECORD_NUMBER},
      {RELOCK_DATA_XB, 4, 0, MLX_BAD_RECORD_NUMBER},
      {LOCK_DATA_XB, 4, 100, 0},  // only the start is checked
      {UNLOCK_DATA_XB, 4, 100, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.func << " " << c.rec_start << " " << c.rec_count);
    // Sent as a pack so that the stat field is checked along with the return value.
    LP pack = Pack(c.func, data_, kExclusive, c.rec_start, c.rec_count);
    EXPECT_EQ(MARLIX(&pack), c.expected);
    EXPECT_EQ(pack.stat, c.expected);
  }
}

TEST_F(LockTest, RegionRunningPastTheWholeFileRangeIsCutThere) {
  AddFlushed(data_, 2);
  SetVector(VECTOR_LOCK_REGION, reinterpret_cast<uintptr_t>(&RecordingLockRegion));
  // This count times the record length does not fit in 32 bits, so the end of the region has to be
  // limited without wrapping round.
  ASSERT_EQ(LockCall(LOCK_DATA_XB, data_, kExclusive, 2, 0xFFFFFFFFu), 0);
  ASSERT_EQ(g_lock_calls.size(), 1u);
  // The header is 32 + 2 * 32 + 1 = 97 bytes for the two fields, and record 2 begins one record
  // length after it.
  uint32_t start = 97 + kRecordLength;
  EXPECT_EQ(g_lock_calls[0].offset, start);
  // The region ends where the whole-file range ends, at 0x7FFFFFFF, so the length is what remains
  // from the start of record 2.
  EXPECT_EQ(g_lock_calls[0].length, 0x7FFFFFFFu - start);
  // The same arguments are cut to the same range, so the unlock matches the lock.
  EXPECT_EQ(LockCall(UNLOCK_DATA_XB, data_, kExclusive, 2, 0xFFFFFFFFu), 0);
}

TEST_F(LockTest, RegionRelockConvertsInPlace) {
  AddFlushed(data_, 3);
  // The other handle still counts zero records, and a region starting at record 2 would be refused
  // as out of range until a first lock has read the header.
  ASSERT_EQ(LockCall(LOCK_DATA_XB, data_b_, kShared), 0);
  ASSERT_EQ(LockCall(UNLOCK_DATA_XB, data_b_), 0);  // picks up the three records
  ASSERT_EQ(LockCall(LOCK_DATA_XB, data_, kShared, 2, 1), 0);
  ASSERT_EQ(LockCall(LOCK_DATA_XB, data_b_, kShared, 2, 1), 0);
  // The other handle also shares record 2, so the conversion is refused until that region is
  // unlocked.
  EXPECT_CODE(LockCall(RELOCK_DATA_XB, data_, kExclusive, 2, 1), MLX_OS_LOCK_VIOLATION);
  ASSERT_EQ(LockCall(UNLOCK_DATA_XB, data_b_, kShared, 2, 1), 0);
  EXPECT_EQ(LockCall(RELOCK_DATA_XB, data_, kExclusive, 2, 1), 0);
  EXPECT_CODE(LockCall(LOCK_DATA_XB, data_b_, kShared, 2, 1), MLX_OS_LOCK_VIOLATION);
  EXPECT_EQ(LockCall(RELOCK_DATA_XB, data_, kShared, 2, 1), 0);
  // The region is back to shared in the file as well, since a second reader gets in.
  EXPECT_EQ(LockCall(LOCK_DATA_XB, data_b_, kShared, 2, 1), 0);
  EXPECT_EQ(LockCall(UNLOCK_DATA_XB, data_b_, kShared, 2, 1), 0);
  EXPECT_EQ(LockCall(UNLOCK_DATA_XB, data_, kShared, 2, 1), 0);
}

TEST_F(LockTest, RegionUnlockInsideAWholeFileLockKeepsTheWholeFileLocked) {
  AddFlushed(data_, 3);
  ASSERT_EQ(LockCall(LOCK_DATA_XB, data_b_, kShared), 0);
  ASSERT_EQ(LockCall(UNLOCK_DATA_XB, data_b_), 0);  // picks up the three records
  ASSERT_EQ(LockCall(LOCK_DATA_XB, data_), 0);
  ASSERT_EQ(LockCall(LOCK_DATA_XB, data_, kShared, 2, 1), 0);
  // Unlocking these bytes in the file would open a gap in the whole-file lock. The checks below
  // find both the record and the file still closed to the other handle.
  ASSERT_EQ(LockCall(UNLOCK_DATA_XB, data_, kShared, 2, 1), 0);
  EXPECT_CODE(LockCall(LOCK_DATA_XB, data_b_, kShared, 2, 1), MLX_OS_LOCK_VIOLATION);
  EXPECT_CODE(LockCall(LOCK_DATA_XB, data_b_, kShared), MLX_OS_LOCK_VIOLATION);
  ASSERT_EQ(LockCall(UNLOCK_DATA_XB, data_), 0);
  // After the whole-file unlock the record is free as well, so the region call left no lock of its
  // own.
  EXPECT_EQ(LockCall(LOCK_DATA_XB, data_b_, kShared, 2, 1), 0);
  EXPECT_EQ(LockCall(UNLOCK_DATA_XB, data_b_, kShared, 2, 1), 0);
}

// ------------------------------------------------ lists

TEST_F(LockTest, LockListTakesIndexesFirstThenDataFiles) {
  SetVector(VECTOR_LOCK_REGION, reinterpret_cast<uintptr_t>(&RecordingLockRegion));
  std::vector<LP> packs = {Pack(LOCK_XB, code_), Pack(LOCK_XB, name_)};
  packs[1].dlMode = kShared;  // the data file takes the first pack's mode; the second only nests
  // A value no call returns, so a stat of 0 afterwards must have been written.
  packs[0].stat = packs[1].stat = 4711;
  EXPECT_EQ(MARLIX(Chain(packs)), 0);
  EXPECT_EQ(packs[0].stat, 0);
  EXPECT_EQ(packs[1].stat, 0) << "every pack's stat holds its own result";
  ASSERT_EQ(g_lock_calls.size(), 3u) << "the second data-file step only nests";
  EXPECT_EQ(g_lock_calls[0].handle, code_);
  EXPECT_EQ(g_lock_calls[1].handle, name_);
  EXPECT_EQ(g_lock_calls[2].handle, data_);
  EXPECT_EQ(g_lock_calls[2].flags, 0u);
  EXPECT_EQ(StatIndex(code_).lockCount, 1u);
  EXPECT_EQ(StatIndex(name_).lockCount, 1u);
  // Both indexes link to the same data file, so the list locks it twice: one call to the service,
  // then a count of 2.
  EXPECT_EQ(StatData(data_).lockCount, 2u);

  g_lock_calls.clear();
  for (LP &p : packs) p.func = UNLOCK_XB;
  EXPECT_EQ(MARLIX(packs.data()), 0);
  // The data file's count goes from 2 to 1 to 0, and just the last step releases the range.
  // Unlocking also takes all indexes before the data file.
  ASSERT_EQ(g_lock_calls.size(), 3u);
  EXPECT_EQ(g_lock_calls[0].handle, code_);
  EXPECT_EQ(g_lock_calls[1].handle, name_);
  EXPECT_EQ(g_lock_calls[2].handle, data_);
  EXPECT_EQ(StatData(data_).lockCount, 0u);
  EXPECT_EQ(StatIndex(code_).lockCount, 0u);
}

TEST_F(LockTest, LockListFailingAtTheSecondIndexUndoesTheFirst) {
  // The third index gives the list a pack behind the failing one, to show that it is left
  // unlocked.
  ASSERT_EQ(CreateIndex("THIRD.IX3", "NAME", data_), 0);
  uint32_t third = 0;
  ASSERT_EQ(OpenIndex("THIRD.IX3", data_, &third), 0);
  ASSERT_EQ(LockCall(LOCK_INDEX_XB, name_b_), 0);  // the other program

  std::vector<LP> packs = {Pack(LOCK_XB, code_), Pack(LOCK_XB, name_), Pack(LOCK_XB, third)};
  packs[2].stat = 12345;
  EXPECT_EQ(MARLIX(Chain(packs)), 2);
  // The first pack keeps the result of its own lock even though that lock has been undone.
  EXPECT_EQ(packs[0].stat, 0);
  EXPECT_CODE(packs[1].stat, MLX_OS_LOCK_VIOLATION);
  EXPECT_EQ(StatIndex(code_).lockCount, 0u);
  EXPECT_EQ(StatIndex(third).lockCount, 0u);
  EXPECT_EQ(StatData(data_).lockCount, 0u);
  EXPECT_EQ(LockCall(LOCK_INDEX_XB, code_b_), 0) << "the first index was given back";
  EXPECT_EQ(LockCall(UNLOCK_INDEX_XB, code_b_), 0);
}

TEST_F(LockTest, LockListFailingAtADataFileUndoesEveryLockOfTheCall) {
  ASSERT_EQ(CreateData("OTHER.DBF"), 0);
  uint32_t other = 0, other_b = 0, other_index = 0;
  ASSERT_EQ(OpenData("OTHER.DBF", &other), 0);
  ASSERT_EQ(OpenData("OTHER.DBF", &other_b), 0);
  ASSERT_EQ(CreateIndex("OTHER.IX3", "CODE", other), 0);
  ASSERT_EQ(OpenIndex("OTHER.IX3", other, &other_index), 0);
  ASSERT_EQ(LockCall(LOCK_DATA_XB, other_b), 0);  // the other program

  std::vector<LP> packs = {Pack(LOCK_XB, code_), Pack(LOCK_XB, other_index)};
  // Both indexes and the first data file are locked by the time the second data file is refused.
  // The result is 2, the pack whose data file failed, and all three locks are given back.
  EXPECT_EQ(MARLIX(Chain(packs)), 2);
  EXPECT_EQ(packs[0].stat, 0);
  EXPECT_CODE(packs[1].stat, MLX_OS_LOCK_VIOLATION);
  EXPECT_EQ(StatData(data_).lockCount, 0u);
  EXPECT_EQ(StatIndex(code_).lockCount, 0u);
  EXPECT_EQ(StatIndex(other_index).lockCount, 0u);
  EXPECT_EQ(LockCall(LOCK_DATA_XB, data_b_), 0) << "the first data file was given back";
  EXPECT_EQ(LockCall(LOCK_INDEX_XB, code_b_), 0);
  EXPECT_EQ(LockCall(UNLOCK_INDEX_XB, code_b_), 0);
  EXPECT_EQ(LockCall(UNLOCK_DATA_XB, data_b_), 0);
}

TEST_F(LockTest, UnlockListReportsTheFailingStepBySign) {
  ASSERT_EQ(CreateData("OTHER.DBF"), 0);
  uint32_t other = 0, other_index = 0;
  ASSERT_EQ(OpenData("OTHER.DBF", &other), 0);
  ASSERT_EQ(CreateIndex("OTHER.IX3", "CODE", other), 0);
  ASSERT_EQ(OpenIndex("OTHER.IX3", other, &other_index), 0);

  // Both indexes locked, only the first data file: the data step of pack 2 fails.
  ASSERT_EQ(LockCall(LOCK_INDEX_XB, code_), 0);
  ASSERT_EQ(LockCall(LOCK_INDEX_XB, other_index), 0);
  ASSERT_EQ(LockCall(LOCK_DATA_XB, data_), 0);
  std::vector<LP> packs = {Pack(UNLOCK_XB, code_), Pack(UNLOCK_XB, other_index)};
  // A negative result means that the data-file step of that pack failed, a positive one its index
  // step. -2 therefore says that both indexes were unlocked and the second data file was not.
  EXPECT_EQ(MARLIX(Chain(packs)), -2);
  EXPECT_EQ(packs[0].stat, 0);
  EXPECT_CODE(packs[1].stat, MLX_OS_NOT_LOCKED);
  // The steps done before the failure stand; an unlock list does not take locks back.
  EXPECT_EQ(StatData(data_).lockCount, 0u);

  // Nothing locked now: the index step of pack 1 fails.
  EXPECT_EQ(MARLIX(Chain(packs)), 1);
  EXPECT_CODE(packs[0].stat, MLX_OS_NOT_LOCKED);
}

TEST_F(LockTest, RelockListConvertsEveryFileOfTheList) {
  std::vector<LP> packs = {Pack(LOCK_XB, code_), Pack(LOCK_XB, name_)};
  ASSERT_EQ(MARLIX(Chain(packs)), 0);
  for (LP &p : packs) {
    p.func = RELOCK_XB;
    p.xlMode = p.dlMode = kShared;
  }
  ASSERT_EQ(MARLIX(packs.data()), 0);
  EXPECT_NE(StatIndex(code_).flags & kSharedBit, 0u);
  EXPECT_NE(StatIndex(name_).flags & kSharedBit, 0u);
  EXPECT_NE(StatData(data_).flags & kSharedBit, 0u);
  // Converting leaves the count at 2, and both packs reach the same data file without one spoiling
  // the other's result.
  EXPECT_EQ(StatData(data_).lockCount, 2u);
  // The other program holds the data file too, but the list fails at the second index before it
  // gets there.
  EXPECT_EQ(LockCall(LOCK_DATA_XB, data_b_, kShared), 0);
  EXPECT_EQ(LockCall(LOCK_INDEX_XB, name_b_, kShared), 0);

  // Back to exclusive while the other program reads the second index: that
  // relock fails, and the first index, already converted, is unlocked one
  // level rather than converted back.
  for (LP &p : packs) p.xlMode = p.dlMode = kExclusive;
  EXPECT_EQ(MARLIX(packs.data()), 2);
  EXPECT_EQ(packs[0].stat, 0);
  EXPECT_CODE(packs[1].stat, MLX_OS_LOCK_VIOLATION);
  // Its count was 1, so the one-level undo releases it entirely, while the second index keeps its
  // shared lock and its count.
  EXPECT_EQ(StatIndex(code_).lockCount, 0u);
  EXPECT_EQ(StatIndex(name_).lockCount, 1u);
  EXPECT_NE(StatIndex(name_).flags & kSharedBit, 0u);
  EXPECT_EQ(StatData(data_).lockCount, 2u) << "the data step was never reached";
}

TEST_F(LockTest, RelockListWhoseDataFileHoldsNoLockUnlocksItsIndexes) {
  ASSERT_EQ(LockCall(LOCK_INDEX_XB, code_), 0);
  ASSERT_EQ(LockCall(LOCK_INDEX_XB, name_), 0);
  std::vector<LP> packs = {Pack(RELOCK_XB, code_, kShared), Pack(RELOCK_XB, name_, kShared)};
  // The failing step is the one for the data file, yet the result is positive: the sign that an
  // unlock list gives to data steps is not used here.
  EXPECT_EQ(MARLIX(Chain(packs)), 1);
  EXPECT_CODE(packs[0].stat, MLX_RELOCK_WITHOUT_LOCK);
  EXPECT_EQ(packs[1].stat, 0);
  EXPECT_EQ(StatIndex(code_).lockCount, 0u);
  EXPECT_EQ(StatIndex(name_).lockCount, 0u);
  EXPECT_EQ(LockCall(LOCK_INDEX_XB, name_b_), 0) << "the undo released the converted indexes";
  EXPECT_EQ(LockCall(UNLOCK_INDEX_XB, name_b_), 0);
}

TEST_F(LockTest, ListWithAnInvalidLinkOrTooManyPacksLocksNothing) {
  std::vector<LP> packs = {Pack(LOCK_XB, code_), Pack(LOCK_XB, name_)};
  Chain(packs);
  // The bad link sits in the second pack, yet the first index must end up unlocked. The result is
  // the position of the pack that holds the link.
  packs[1].nextFlag = static_cast<LP *>(MARLIX_BAD_LINK);
  EXPECT_EQ(MARLIX(packs.data()), 2);
  EXPECT_CODE(packs[1].stat, MLX_BAD_LIST_LINK);
  EXPECT_EQ(StatIndex(code_).lockCount, 0u);

  // One more than a list may have. The result and the stat name the first pack beyond the limit of
  // 256.
  std::vector<LP> many(257, Pack(LOCK_XB, code_));
  EXPECT_EQ(MARLIX(Chain(many)), 257);
  EXPECT_CODE(many[256].stat, MLX_TOO_MANY_PACKS);
  EXPECT_EQ(StatIndex(code_).lockCount, 0u);

  // A pack linked to itself has no end, so the limit on packs is what stops the walk. The result
  // is 257 although there is a single pack.
  LP cycle = Pack(UNLOCK_XB, code_);
  cycle.nextFlag = &cycle;
  EXPECT_EQ(MARLIX(&cycle), 257);
  EXPECT_CODE(cycle.stat, MLX_TOO_MANY_PACKS);

  // A list of exactly 256 packs is accepted. All name one index, so the index and its data file
  // are each nested 256 deep.
  std::vector<LP> full(256, Pack(LOCK_XB, code_));
  EXPECT_EQ(MARLIX(Chain(full)), 0);
  EXPECT_EQ(StatIndex(code_).lockCount, 256u);
  EXPECT_EQ(StatData(data_).lockCount, 256u);
  for (LP &p : full) p.func = UNLOCK_XB;
  EXPECT_EQ(MARLIX(full.data()), 0);
  EXPECT_EQ(StatData(data_).lockCount, 0u);
}

TEST_F(LockTest, ListOverAnIndexWhoseDataFileIsClosed) {
  // The index stays open and keeps its link to the closed handle. The list call fails on that
  // handle and must leave the index unlocked.
  ASSERT_EQ(HandleCall(CLOSE_DATA_XB, data_b_), 0);
  std::vector<LP> packs = {Pack(LOCK_XB, code_b_)};
  EXPECT_EQ(MARLIX(Chain(packs)), 1);
  EXPECT_CODE(packs[0].stat, MLX_HANDLE_UNKNOWN);
  EXPECT_EQ(StatIndex(code_b_).lockCount, 0u);

  // The same pack now names a data file, which a list does not accept in place of an index.
  packs[0].handle = data_;
  EXPECT_EQ(MARLIX(packs.data()), 1);
  EXPECT_CODE(packs[0].stat, MLX_WRONG_HANDLE_KIND);
}

// ------------------------------------------------ CheckRemote

TEST_F(LockTest, CheckRemoteTestsAHandleOrTheCurrentDrive) {
  struct Case {
    uint32_t handle;
    uint32_t drive;
    int32_t expected;
  };
  const Case cases[] = {
      {0, 0, 0},                        // the current directory: a local temporary directory
      {data_, 0, 0},                    // an open data file
      {0, 3, MLX_OS_INVALID_DRIVE},     // only drive 0 exists here
      {4000, 0, MLX_OS_INVALID_HANDLE}  // not a file handle
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.handle << " " << c.drive);
    RP rp{};
    rp.func = CHECK_REMOTE_XB;
    rp.handle = c.handle;
    rp.drive = c.drive;
    // The three output fields get values that the call would not return, so that the checks can
    // tell a field written from one left alone.
    rp.isRemote = 77;
    rp.flags = 0xAAAA;
    rp.isShare = 0xBBBB;
    EXPECT_EQ(MARLIX(&rp), c.expected);
    EXPECT_EQ(rp.stat, c.expected);
    // A success stores 0 over the 77, while a failure leaves it. The other two fields stay as they
    // were in all four cases.
    EXPECT_EQ(rp.isRemote, c.expected == 0 ? 0u : 77u);
    EXPECT_EQ(rp.flags, 0xAAAAu);
    EXPECT_EQ(rp.isShare, 0xBBBBu);
  }
}

}  // namespace
