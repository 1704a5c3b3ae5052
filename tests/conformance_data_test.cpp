// Data-file, record, memo and locking outcomes as a caller sees them through
// the entry point, where several functions meet: return codes, output fields
// and the bytes left on disk.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/util/byte_order.h"
#include "marlix.h"
#include "support/data_checks.h"
#include "support/engine_test.h"

namespace marlix::test {
namespace {

using Bytes = std::vector<uint8_t>;

MDP MemoPack(uint32_t func, uint32_t dbf, uint32_t memo_no = 0, void *data = nullptr, uint32_t bytes = 0,
             uint32_t offset = 0) {
  MDP mdp{};
  mdp.func = func;
  mdp.dbfHandle = dbf;
  mdp.memoNo = memo_no;
  mdp.memoData = data;
  mdp.memoBytes = bytes;
  mdp.memoOffset = offset;
  return mdp;
}

uint32_t AddMemo(uint32_t dbf, const std::string &text) {
  std::string copy = text;
  MDP mdp = MemoPack(ADD_MEMO_XB, dbf, 0, copy.data(), static_cast<uint32_t>(copy.size()));
  EXPECT_EQ(MARLIX(&mdp), 0);
  return mdp.memoNo;
}

LP LockPack(uint32_t func, uint32_t handle, uint32_t mode = 0, uint32_t rec_start = 0, uint32_t rec_count = 0) {
  LP lp{};
  lp.func = func;
  lp.handle = handle;
  lp.xlMode = mode;
  lp.dlMode = mode;
  lp.recStart = rec_start;
  lp.recCount = rec_count;
  return lp;
}

int32_t LockCall(uint32_t func, uint32_t handle, uint32_t mode = 0, uint32_t rec_start = 0, uint32_t rec_count = 0) {
  LP lp = LockPack(func, handle, mode, rec_start, rec_count);
  return MARLIX(&lp);
}

int32_t CreateIndexFile(const char *name, const char *key_exp, uint32_t data_handle) {
  CIP cip{};
  cip.func = CREATE_INDEX_XB;
  cip.filename = name;
  cip.keyExp = key_exp;
  cip.xbLink = static_cast<int32_t>(data_handle);
  cip.sortFunction = 1;
  cip.nodeSize = 512;
  return MARLIX(&cip);
}

int32_t OpenIndexFile(const char *name, uint32_t data_handle, uint32_t *handle) {
  OP op{};
  op.func = OPEN_INDEX_XB;
  op.filename = name;
  op.asMode = kReadWriteShared;
  op.xbLink = static_cast<int32_t>(data_handle);
  int32_t rc = MARLIX(&op);
  *handle = op.handle;
  return rc;
}

class ConformanceDataTest : public DataFileTest {
 protected:
  // MEMO.DBF with fields NAME C(10) and NOTE M(10): record length 21.
  uint32_t CreateMemoFile(const std::string &name = "MEMO.DBF") {
    return CreateAndOpen(name, {Field("NAME", 'C', 10), Field("NOTE", 'M', 10)}, 0x8B);
  }
};

// A header write of a clean header writes nothing: neither the date nor the
// end-of-file byte and cut.  Deleting and undeleting leave the header clean.
TEST_F(ConformanceDataTest, FlushOfACleanHeaderLeavesTheFileAsItIs) {
  uint32_t h = CreateAndOpen("A.DBF", {Field("F", 'C', 4)});
  AddRecords(h, 2, [](uint32_t) { return std::string(" abcd"); });
  ASSERT_EQ(HandleCall(FLUSH_DATA_HEADER_XB, h), 0);
  // Clear the stamped date on disk and leave bytes behind the end byte, so
  // that a second stamp or a cut would show.
  Bytes before = ReadFileBytes("A.DBF");
  before[1] = before[2] = before[3] = 0;
  before.insert(before.end(), {'t', 'a', 'i', 'l'});
  WriteFileBytes("A.DBF", before);
  int32_t rec_no = 1;
  ASSERT_EQ(RecordCall(DELETE_RECORD_XB, h, &rec_no, nullptr), 0);
  ASSERT_EQ(RecordCall(UNDELETE_RECORD_XB, h, &rec_no, nullptr), 0);
  EXPECT_EQ(StatFlags(h) & 1u, 0u);
  ASSERT_EQ(HandleCall(FLUSH_DATA_HEADER_XB, h), 0);
  EXPECT_EQ(ReadFileBytes("A.DBF"), before);
  check_open_files_ = false;
  ASSERT_EQ(CloseData(h), 0);
  EXPECT_EQ(ReadFileBytes("A.DBF"), before);
}

// The twin of a data file with a memo file gets an empty memo file of its own.
TEST_F(ConformanceDataTest, CopyDataHeaderMakesAnEmptyTwinWithItsMemoFile) {
  uint32_t h = CreateMemoFile();
  AddRecords(h, 3, [](uint32_t) { return std::string(21, ' '); });
  (void)AddMemo(h, "some memo text");
  ASSERT_EQ(HandleCall(FLUSH_DATA_HEADER_XB, h), 0);
  CP cp{};
  cp.func = COPY_DATA_HEADER_XB;
  cp.handle = static_cast<int32_t>(h);
  cp.filename = "TWIN.DBF";
  ASSERT_EQ(MARLIX(&cp), 0);
  Bytes twin = ReadFileBytes("TWIN.DBF");
  Bytes source = ReadFileBytes("MEMO.DBF");
  ASSERT_EQ(twin.size(), 32u * 2 + 34);
  EXPECT_EQ(twin[0], 0x8B);
  EXPECT_EQ(twin[1], 0);
  EXPECT_EQ(twin[2], 0);
  EXPECT_EQ(twin[3], 0);
  EXPECT_EQ(Get32Le(twin, 4), 0u);
  EXPECT_TRUE(std::equal(twin.begin() + 32, twin.begin() + 32 + 64, source.begin() + 32));
  EXPECT_EQ(FileSizeOf("TWIN.DBT"), 512);
  // A second copy to the same name is refused and changes nothing.
  cp.stat = 0;
  EXPECT_CODE(MARLIX(&cp), MLX_OS_FILE_EXISTS);
  EXPECT_CODE(cp.stat, MLX_OS_FILE_EXISTS);
  EXPECT_EQ(ReadFileBytes("TWIN.DBF"), twin);
}

// Zapping cuts the records only; the memos stay as they are.
TEST_F(ConformanceDataTest, ZapLeavesTheMemoFileAlone) {
  uint32_t h = CreateMemoFile();
  AddRecords(h, 2, [](uint32_t) { return std::string(21, ' '); });
  (void)AddMemo(h, "kept");
  ASSERT_EQ(HandleCall(FLUSH_DATA_HEADER_XB, h), 0);
  Bytes memo_before = ReadFileBytes("MEMO.DBT");
  ASSERT_EQ(HandleCall(ZAP_DATA_HEADER_XB, h), 0);
  EXPECT_EQ(FileLength("MEMO.DBF"), 32u * 2 + 33 + 1);
  EXPECT_EQ(ReadFileBytes("MEMO.DBT"), memo_before);
  EXPECT_EQ(StatRecords(h), 0u);
}

// The caller's tag byte is written as given: a record added with 0x2A is a
// deleted record from the start, and packing removes it.
TEST_F(ConformanceDataTest, RecordAddedWithTheDeletedTagIsADeletedRecord) {
  uint32_t h = CreateAndOpen("A.DBF", {Field("F", 'C', 3)});
  const char *images[] = {" one", "*two", " thr"};
  for (const char *image : images) {
    std::string record(image);
    int32_t rec_no = 0;
    ASSERT_EQ(RecordCall(ADD_RECORD_XB, h, &rec_no, record.data()), 0);
  }
  EXPECT_EQ(StatRecords(h), 3u);
  char out[4] = {};
  int32_t rec_no = 2;
  ASSERT_EQ(RecordCall(GET_RECORD_XB, h, &rec_no, out), 0);
  EXPECT_EQ(std::string(out, 4), "*two");
  ASSERT_EQ(HandleCall(PACK_RECORDS_XB, h), 0);
  EXPECT_EQ(StatRecords(h), 2u);
  Bytes file = ReadFileBytes("A.DBF");
  ASSERT_EQ(file.size(), 65u + 2 * 4 + 1);
  EXPECT_EQ(std::string(file.begin() + 65, file.begin() + 73), " one thr");
}

// A file opened for reading only refuses record changes with the system's
// code and counts nothing; StatData reports the open mode without bit 31.
TEST_F(ConformanceDataTest, ReadOnlyOpenRefusesChangesAndKeepsTheCount) {
  uint32_t h = CreateAndOpen("A.DBF", {Field("F", 'C', 4)});
  AddRecords(h, 2, [](uint32_t) { return std::string(" abcd"); });
  ASSERT_EQ(CloseData(h), 0);
  Bytes before = ReadFileBytes("A.DBF");
  uint32_t r = 0;
  ASSERT_EQ(OpenData("A.DBF", &r, MARLIX_OPEN_READ_ONLY | MARLIX_SHARE_DENY_NONE | 0x80000000u), 0);
  SDP sdp{};
  ASSERT_EQ(StatData(r, &sdp), 0);
  EXPECT_EQ(sdp.asMode, static_cast<uint32_t>(MARLIX_OPEN_READ_ONLY | MARLIX_SHARE_DENY_NONE));
  std::string record(" wxyz");
  int32_t rec_no = 0;
  EXPECT_CODE(RecordCall(ADD_RECORD_XB, r, &rec_no, record.data()), MLX_OS_ACCESS_DENIED);
  EXPECT_EQ(rec_no, 0);
  EXPECT_EQ(StatRecords(r), 2u);
  EXPECT_EQ(StatFlags(r) & 1u, 0u);
  rec_no = 1;
  EXPECT_CODE(RecordCall(DELETE_RECORD_XB, r, &rec_no, nullptr), MLX_OS_ACCESS_DENIED);
  ASSERT_EQ(CloseData(r), 0);
  EXPECT_EQ(ReadFileBytes("A.DBF"), before);
}

// A data file that announces a memo file it lacks opens with a warning; the
// memo file is then made and opened through MemoBypass and works as usual.
TEST_F(ConformanceDataTest, MissingMemoFileIsRecoveredThroughMemoBypass) {
  uint32_t h = CreateMemoFile();
  ASSERT_EQ(CloseData(h), 0);
  ASSERT_EQ(std::remove("MEMO.DBT"), 0);
  h = 0;
  ASSERT_CODE(OpenData("MEMO.DBF", &h), MLX_MEMO_NOT_OPENED);
  ASSERT_NE(h, 0u);
  struct Step {
    uint32_t bypass;
    int32_t rc;
  } steps[] = {{2, MLX_OS_FILE_NOT_FOUND}, {3, MLX_NO_MEMO_FILE}, {1, 0}, {1, MLX_OS_FILE_EXISTS}, {2, 0}, {2, 0}};
  for (const Step &step : steps) {
    MDP mdp = MemoPack(MEMO_BYPASS_XB, h);
    mdp.memoBypass = step.bypass;
    EXPECT_EQ(MARLIX(&mdp), step.rc) << step.bypass;
  }
  uint32_t no = AddMemo(h, "recovered");
  EXPECT_EQ(no, 1u);
  ASSERT_EQ(CloseData(h), 0);
  ASSERT_EQ(OpenData("MEMO.DBF", &h), 0);
  char out[16] = {};
  MDP get = MemoPack(GET_MEMO_XB, h, no, out, sizeof(out));
  ASSERT_EQ(MARLIX(&get), 0);
  EXPECT_EQ(std::string(out, get.memoBytes), "recovered");
}

// Two opens of one data file stand for two programs sharing it: the first
// lock of each re-reads the data and memo headers the other wrote.
TEST_F(ConformanceDataTest, FirstLockPicksUpRecordsAndMemosOfAnotherOpen) {
  uint32_t a = CreateMemoFile();
  uint32_t b = 0;
  ASSERT_EQ(OpenData("MEMO.DBF", &b), 0);

  ASSERT_EQ(LockCall(LOCK_DATA_XB, a), 0);
  AddRecords(a, 1, [](uint32_t) { return std::string(21, 'a'); });
  uint32_t first = AddMemo(a, std::string(700, 'a'));
  ASSERT_EQ(LockCall(UNLOCK_DATA_XB, a), 0);

  ASSERT_EQ(LockCall(LOCK_DATA_XB, b), 0);
  EXPECT_EQ(StatRecords(b), 1u);
  int32_t rec_no = 0;
  std::string record(21, 'b');
  ASSERT_EQ(RecordCall(ADD_RECORD_XB, b, &rec_no, record.data()), 0);
  EXPECT_EQ(rec_no, 2);
  uint32_t second = AddMemo(b, "b's memo");
  EXPECT_EQ(second, first + 2);
  ASSERT_EQ(LockCall(UNLOCK_DATA_XB, b), 0);

  ASSERT_EQ(LockCall(LOCK_DATA_XB, a, 1), 0);
  EXPECT_EQ(StatRecords(a), 2u);
  std::string out(700, '\0');
  MDP get = MemoPack(GET_MEMO_XB, a, first, out.data(), 700);
  ASSERT_EQ(MARLIX(&get), 0);
  EXPECT_EQ(out, std::string(700, 'a'));
  ASSERT_EQ(LockCall(UNLOCK_DATA_XB, a), 0);
}

// Closing a file gives up every lock it held, record regions included, and
// a later open of the file (which may get the same handle number) starts
// without any.
TEST_F(ConformanceDataTest, CloseGivesUpEveryLockOfTheFile) {
  uint32_t h = CreateAndOpen("A.DBF", {Field("F", 'C', 4)});
  AddRecords(h, 3, [](uint32_t) { return std::string(" abcd"); });
  ASSERT_EQ(HandleCall(FLUSH_DATA_HEADER_XB, h), 0);
  ASSERT_EQ(LockCall(LOCK_DATA_XB, h, 0, 2, 1), 0);
  ASSERT_EQ(LockCall(LOCK_DATA_XB, h), 0);
  ASSERT_EQ(CloseData(h), 0);

  uint32_t again = 0;
  ASSERT_EQ(OpenData("A.DBF", &again), 0);
  SDP sdp{};
  ASSERT_EQ(StatData(again, &sdp), 0);
  EXPECT_EQ(sdp.lockCount, 0u);
  EXPECT_EQ(sdp.flags & 6u, 0u);
  EXPECT_CODE(LockCall(UNLOCK_DATA_XB, again, 0, 2, 1), MLX_OS_NOT_LOCKED);
  uint32_t other = 0;
  ASSERT_EQ(OpenData("A.DBF", &other), 0);
  EXPECT_EQ(LockCall(LOCK_DATA_XB, other, 0, 2, 1), 0);
  EXPECT_EQ(LockCall(UNLOCK_DATA_XB, other, 0, 2, 1), 0);
  EXPECT_EQ(LockCall(LOCK_DATA_XB, other), 0);
  EXPECT_EQ(LockCall(UNLOCK_DATA_XB, other), 0);
  ASSERT_EQ(CloseData(other), 0);
}

// An index whose header has unwritten changes cannot be copied while only a
// shared lock is held; without the lock the header is written first and the
// copy carries it.
TEST_F(ConformanceDataTest, BackupOfAnIndexWritesItsHeaderUnlessSharedLocked) {
  uint32_t data = CreateAndOpen("A.DBF", {Field("CODE", 'C', 4)});
  ASSERT_EQ(CreateIndexFile("A.IX3", "CODE", data), 0);
  uint32_t index = 0;
  ASSERT_EQ(OpenIndexFile("A.IX3", data, &index), 0);
  ASSERT_EQ(LockCall(LOCK_INDEX_XB, index, 1), 0);
  char key[4] = {'K', 'E', 'Y', '1'};
  AP ap{};
  ap.func = STORE_KEY_XB;
  ap.handle = index;
  ap.recNo = 1;
  ap.keyData = key;
  ASSERT_EQ(MARLIX(&ap), 0);
  SIP sip{};
  sip.func = STAT_INDEX_XB;
  sip.handle = index;
  ASSERT_EQ(MARLIX(&sip), 0);
  ASSERT_EQ(sip.flags & 1u, 1u);
  CP cp{};
  cp.func = BACKUP_FILE_XB;
  cp.handle = static_cast<int32_t>(index);
  cp.filename = "SAVE.IX3";
  EXPECT_CODE(MARLIX(&cp), MLX_BACKUP_HEADER_UNDER_SHARED_LOCK);
  EXPECT_CODE(cp.stat, MLX_BACKUP_HEADER_UNDER_SHARED_LOCK);
  EXPECT_FALSE(FileExists("SAVE.IX3"));
  ASSERT_EQ(LockCall(UNLOCK_INDEX_XB, index), 0);
  cp.stat = 0;
  ASSERT_EQ(MARLIX(&cp), 0);
  EXPECT_EQ(ReadFileBytes("SAVE.IX3"), ReadFileBytes("A.IX3"));
  ASSERT_EQ(MARLIX(&sip), 0);
  EXPECT_EQ(sip.flags & 1u, 0u);
  uint32_t copy = 0;
  ASSERT_EQ(OpenIndexFile("SAVE.IX3", data, &copy), 0);
  sip.handle = copy;
  ASSERT_EQ(MARLIX(&sip), 0);
  EXPECT_EQ(sip.keys, 1u);
}

}  // namespace
}  // namespace marlix::test
