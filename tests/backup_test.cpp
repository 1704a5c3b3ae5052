// BackupFile: copies of open data files (with their memo files) and index
// files that carry the header as the engine holds it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/platform/services.h"
#include "lock_test_util.h"
#include "marlix.h"
#include "support/engine_test.h"

namespace {

using namespace locktest;

// The handle is signed because a negative one asks for the copy without the memo file. Each call
// also checks that the pack's stat repeats the returned code, so the tests look at the return
// value alone.
int32_t Backup(int32_t handle, const char *target) {
  CP cp{};
  cp.func = BACKUP_FILE_XB;
  cp.handle = handle;
  cp.filename = target;
  int32_t rc = MARLIX(&cp);
  EXPECT_EQ(cp.stat, rc);
  return rc;
}

// The text is copied because memoData needs a writable pointer; the copy lives until MARLIX
// returns.
int32_t AddMemo(uint32_t data_handle, const std::string &text) {
  std::string buffer = text;
  MDP mdp{};
  mdp.func = ADD_MEMO_XB;
  mdp.dbfHandle = data_handle;
  mdp.memoData = buffer.data();
  mdp.memoBytes = static_cast<uint32_t>(buffer.size());
  return MARLIX(&mdp);
}

bool Exists(const std::string &name) { return std::filesystem::exists(name); }

// Fails the n-th write from arming on (counting from 1), with disk full.
int g_writes_until_failure = 0;
// Zero means disarmed, and the counter disarms itself on firing. Armed with 2, the first write
// lowers it to 1 and goes through, the second lowers it to 0 and fails, and later writes go
// through again.
int32_t FailingWrite(uint32_t handle, uint32_t *count, const void *buffer) {
  if (g_writes_until_failure > 0 && --g_writes_until_failure == 0) return MLX_OS_DISK_FULL;
  // Fetches the built-in service directly, since the write vector points at this function while it
  // is installed.
  auto builtin = reinterpret_cast<MarlixWriteFileFn>(marlix::svc::BuiltinService(VECTOR_WRITE_FILE));
  return builtin(handle, count, buffer);
}

class BackupTest : public marlix::test::EngineTest {
 protected:
  // The counter is global, so a failure left armed would carry over into the next test. The vector
  // is reset first so that the base teardown does not run with the substitute write.
  void TearDown() override {
    SetVector(VECTOR_WRITE_FILE, 0);
    g_writes_until_failure = 0;
    EngineTest::TearDown();
  }

  // EMP.DBF with a memo file (EMP.DBT), three records and one memo, all
  // written to disk.
  void MakeDataWithMemo() {
    // A failed ASSERT here leaves only this helper, not the test that called it.
    ASSERT_EQ(CreateData("EMP.DBF", 0x8B), 0);
    ASSERT_EQ(OpenData("EMP.DBF", &data_), 0);
    for (uint32_t i = 1; i <= 3; ++i) ASSERT_EQ(AddRecord(data_, Record(i)), 0);
    ASSERT_EQ(AddMemo(data_, std::string(700, 'm')), 0);
    // Tests start from a header already on disk with a count of 3, so a later AddRecord is what
    // makes it differ from the engine's copy.
    ASSERT_EQ(HandleCall(FLUSH_DATA_HEADER_XB, data_), 0);
  }

  uint32_t data_ = 0;
};

// The memo copy takes the backup's base name with the first letter of its extension replaced by an
// underscore. The last check makes sure no copy appears under the ordinary memo name as well.
TEST_F(BackupTest, CopiesADataFileAndItsMemoFile) {
  MakeDataWithMemo();
  ASSERT_EQ(Backup(static_cast<int32_t>(data_), "SAVE.DBF"), 0);
  EXPECT_EQ(FileBytes("SAVE.DBF"), FileBytes("EMP.DBF"));
  ASSERT_TRUE(Exists("SAVE._BT"));
  EXPECT_EQ(FileBytes("SAVE._BT"), FileBytes("EMP.DBT"));
  EXPECT_FALSE(Exists("SAVE.DBT"));
}

// Only a dot within the last four characters can start an extension, and not if a slash follows
// it. "TWO.PARTS.DB" ends in "S.DB", so ".DB" is replaced; "LONGEXT.ABCDE" ends in "BCDE", so
// "._BT" is appended; in "./ab" the dot belongs to the path.
TEST_F(BackupTest, MemoTargetNameFollowsTheBackupName) {
  MakeDataWithMemo();
  std::filesystem::create_directory("dir.d");
  struct Case {
    const char *target;
    const char *memo_target;
  };
  const Case cases[] = {
      {"save.dbf", "save._bt"},           // a lower-case extension gives a lower-case memo extension
      {"NOEXT", "NOEXT._BT"},             // no extension: appended
      {"TWO.PARTS.DB", "TWO.PARTS._BT"},  // the last dot among the last four characters
      {"LONGEXT.ABCDE", "LONGEXT.ABCDE._BT"},
      {"dir.d/SAVE", "dir.d/SAVE._BT"},  // a dot in the directory is no extension
      {"./ab", "./ab._BT"},
  };
  // Every case needs its own target names, because a backup refuses a file that already exists.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.target);
    ASSERT_EQ(Backup(static_cast<int32_t>(data_), c.target), 0);
    EXPECT_TRUE(Exists(c.memo_target));
    EXPECT_EQ(FileBytes(c.memo_target), FileBytes("EMP.DBT"));
  }
}

TEST_F(BackupTest, NegatedHandleSkipsTheMemoFile) {
  MakeDataWithMemo();
  // data_ is unsigned, so it is cast before the minus sign is applied.
  ASSERT_EQ(Backup(-static_cast<int32_t>(data_), "SAVE.DBF"), 0);
  EXPECT_EQ(FileBytes("SAVE.DBF"), FileBytes("EMP.DBF"));
  EXPECT_FALSE(Exists("SAVE._BT"));
}

TEST_F(BackupTest, ExistingTargetIsRefusedAndLeftAlone) {
  MakeDataWithMemo();
  FILE *f = std::fopen("SAVE.DBF", "wb");
  ASSERT_NE(f, nullptr);
  std::fputs("keep me", f);
  std::fclose(f);
  EXPECT_EQ(Backup(static_cast<int32_t>(data_), "SAVE.DBF"), MLX_OS_FILE_EXISTS);
  std::vector<char> expected = {'k', 'e', 'e', 'p', ' ', 'm', 'e'};
  EXPECT_EQ(FileBytes("SAVE.DBF"), expected);
  EXPECT_FALSE(Exists("SAVE._BT"));
}

// The data file has the same file ID as the one with memos in MakeDataWithMemo, yet a backup
// through the index handle must not touch its memo file.
TEST_F(BackupTest, CopiesAnIndexFileOnly) {
  ASSERT_EQ(CreateData("EMP.DBF", 0x8B), 0);
  ASSERT_EQ(OpenData("EMP.DBF", &data_), 0);
  ASSERT_EQ(CreateIndex("CODE.IX3", "CODE", data_), 0);
  uint32_t index = 0;
  ASSERT_EQ(OpenIndex("CODE.IX3", data_, &index), 0);
  // The new key changes the index header, which gives the backup something to write back to
  // CODE.IX3 itself.
  ASSERT_EQ(StoreKey(index, "00000007", 7), 0);
  ASSERT_EQ(Backup(static_cast<int32_t>(index), "SAVE.IX3"), 0);
  EXPECT_EQ(DiskKeyCount("CODE.IX3"), 1u) << "the dirty header was written first";
  EXPECT_EQ(FileBytes("SAVE.IX3"), FileBytes("CODE.IX3"));
  EXPECT_FALSE(Exists("SAVE._BT"));
}

TEST_F(BackupTest, UnwrittenHeadersAreWrittenBeforeTheCopy) {
  MakeDataWithMemo();
  ASSERT_EQ(AddRecord(data_, Record(4)), 0);
  ASSERT_EQ(AddMemo(data_, "second memo"), 0);
  ASSERT_EQ(Backup(static_cast<int32_t>(data_), "SAVE.DBF"), 0);
  std::vector<char> copy = FileBytes("SAVE.DBF");
  EXPECT_EQ(DiskRecordCount("SAVE.DBF"), 4u);
  // The size is 97 header bytes, four records and one end byte, 0x1A. A copy made without the
  // pending record would be one record shorter.
  ASSERT_EQ(copy.size(), 97u + 4 * kRecordLength + 1);
  EXPECT_EQ(copy.back(), 0x1A);
  EXPECT_EQ(copy, FileBytes("EMP.DBF"));
  EXPECT_EQ(FileBytes("SAVE._BT"), FileBytes("EMP.DBT")) << "the memo header reached the copy";
  EXPECT_EQ(StatData(data_).flags & 0x1, 0u);
  EXPECT_EQ(StatData(data_).memoFlags & 0x1, 0u);
}

TEST_F(BackupTest, DirtyHeaderUnderASharedLockIsRefused) {
  MakeDataWithMemo();
  ASSERT_EQ(LockCall(LOCK_DATA_XB, data_, kShared), 0);
  // Adding a record succeeds under the shared lock but leaves the header on disk unwritten, hence
  // the count of 3 below. The refusal comes before the target is created.
  ASSERT_EQ(AddRecord(data_, Record(4)), 0);
  EXPECT_EQ(Backup(static_cast<int32_t>(data_), "SAVE.DBF"), MLX_BACKUP_HEADER_UNDER_SHARED_LOCK);
  EXPECT_FALSE(Exists("SAVE.DBF"));
  EXPECT_EQ(DiskRecordCount("EMP.DBF"), 3u);

  // Under an exclusive lock the header is written and the backup goes ahead.
  ASSERT_EQ(LockCall(RELOCK_DATA_XB, data_, kExclusive), 0);
  // Record 4 is still pending from the shared lock, so the backup must show 3 + 2 = 5 records.
  ASSERT_EQ(AddRecord(data_, Record(5)), 0);
  EXPECT_EQ(Backup(static_cast<int32_t>(data_), "SAVE.DBF"), 0);
  EXPECT_EQ(DiskRecordCount("SAVE.DBF"), 5u);
  EXPECT_EQ(LockCall(UNLOCK_DATA_XB, data_), 0);
}

// With a source length that is an exact multiple of the buffer size, no partly filled buffer marks
// the end, so this covers the boundary of the copy loop.
TEST_F(BackupTest, SourceOfWholeCopyBuffersIsCopiedCompletely) {
  // One field of 198 bytes: 65 + 82 x 199 + 1 = 16384 bytes, two full buffers.
  FD field = Field("TEXT", 'C', 198);
  CDP cdp{};
  cdp.func = CREATE_DATA_XB;
  cdp.filename = "BIG.DBF";
  cdp.noFields = 1;
  cdp.fieldListPtr = &field;
  cdp.fileID = 0x03;
  ASSERT_EQ(MARLIX(&cdp), 0);
  ASSERT_EQ(OpenData("BIG.DBF", &data_), 0);
  for (uint32_t i = 0; i < 82; ++i) {
    // A record is 199 bytes: the deletion flag, where a space means not deleted, and the 198-byte
    // field. Neighbouring records use different letters, so a shifted or repeated piece shows up
    // in the comparison.
    std::string record(199, static_cast<char>('a' + i % 26));
    record[0] = ' ';
    ASSERT_EQ(AddRecord(data_, record), 0);
  }
  ASSERT_EQ(HandleCall(FLUSH_DATA_HEADER_XB, data_), 0);
  // Guards the premise: with any other file size the test would no longer reach the boundary.
  ASSERT_EQ(std::filesystem::file_size("BIG.DBF"), 16384u);
  ASSERT_EQ(Backup(static_cast<int32_t>(data_), "SAVE.DBF"), 0);
  EXPECT_EQ(FileBytes("SAVE.DBF"), FileBytes("BIG.DBF"));
}

TEST_F(BackupTest, FailuresAreReportedAndFreeTheBuffer) {
  MakeDataWithMemo();
  QSP counters{};
  counters.func = QUERY_SYSVARS_XB;
  counters.item = SYSVAR_ALLOC_COUNTERS;
  ASSERT_EQ(MARLIX(&counters), 0);
  uintptr_t before = counters.itemValue;

  // The data copy (a single write) fails...
  SetVector(VECTOR_WRITE_FILE, reinterpret_cast<uintptr_t>(&FailingWrite));
  // The header is already on disk, so no header write comes first and write 1 is the data copy
  // itself.
  g_writes_until_failure = 1;
  EXPECT_EQ(Backup(static_cast<int32_t>(data_), "SAVE.DBF"), MLX_OS_DISK_FULL);
  EXPECT_TRUE(Exists("SAVE.DBF")) << "the target stays as far as it was written";
  EXPECT_FALSE(Exists("SAVE._BT"));

  // ...and a failure in the memo copy leaves the data copy complete.
  g_writes_until_failure = 2;
  EXPECT_EQ(Backup(static_cast<int32_t>(data_), "SAVE2.DBF"), MLX_OS_DISK_FULL);
  EXPECT_EQ(FileBytes("SAVE2.DBF"), FileBytes("EMP.DBF"));
  EXPECT_TRUE(Exists("SAVE2._BT"));

  ASSERT_EQ(MARLIX(&counters), 0);
  uintptr_t after = counters.itemValue;
  // The low 16 bits count allocations and the next 16 count frees. Masking the difference keeps it
  // right across a wrap: from 0xFFFE to 0x0003 gives 5.
  uint32_t allocations = static_cast<uint32_t>((after & 0xFFFF) - (before & 0xFFFF)) & 0xFFFF;
  uint32_t frees = static_cast<uint32_t>(((after >> 16) & 0xFFFF) - ((before >> 16) & 0xFFFF)) & 0xFFFF;
  // Without this, the equality below would also hold if nothing had been counted.
  EXPECT_GT(allocations, 0u);
  EXPECT_EQ(allocations, frees) << "every buffer of the failed backups was freed";

  EXPECT_EQ(Backup(12345, "X.DBF"), MLX_HANDLE_UNKNOWN);
  EXPECT_EQ(Backup(-12345, "X.DBF"), MLX_HANDLE_UNKNOWN);
  EXPECT_FALSE(Exists("X.DBF"));
}

// A missing target name is met where the target is created: the handle is
// looked up and a changed header written before it is refused.
TEST_F(BackupTest, MissingTargetNameIsRefusedAfterTheHandleAndTheHeader) {
  MakeDataWithMemo();
  // Handle and name are both bad here, and the handle's error is the one reported, which fixes the
  // order of the checks.
  EXPECT_EQ(Backup(12345, nullptr), MLX_HANDLE_UNKNOWN);
  ASSERT_EQ(AddRecord(data_, Record(4)), 0);
  EXPECT_EQ(Backup(static_cast<int32_t>(data_), nullptr), MLX_OS_INVALID_PARAMETER);
  EXPECT_EQ(DiskRecordCount("EMP.DBF"), 4u) << "the header was written first";
  EXPECT_EQ(StatData(data_).flags & 0x1, 0u);
}

}  // namespace
