// Record packing: which records survive and in what order, the file that is
// left, the buffer sizes, progress through the control block and the
// callback, and failures part way.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "marlix.h"
#include "support/data_checks.h"
#include "support/fault_loop.h"

namespace marlix::test {
namespace {

// Every progress callback seen, with the control block's progress at the time.
struct ProgressLog {
  static inline std::vector<uint32_t> percents;
  static inline std::vector<uint32_t> stat_progress;
  static inline std::vector<uint32_t> kinds;
  static inline std::vector<uint32_t> handles;
  static void *Record(void *record) {
    auto *p = static_cast<MarlixProgress *>(record);
    percents.push_back(p->percent);
    kinds.push_back(p->fileKind);
    handles.push_back(p->handle);
    SDP sdp{};
    sdp.func = STAT_DATA_XB;
    sdp.handle = p->handle;
    stat_progress.push_back(MARLIX(&sdp) == 0 ? sdp.progress : 999);
    return nullptr;
  }
  static void Install() {
    percents.clear(), stat_progress.clear(), kinds.clear(), handles.clear();
    ASSERT_EQ(SetSysVar(SYSVAR_PROGRESS_CALLBACK, reinterpret_cast<uintptr_t>(&Record)), 0);
  }
};

class PackRecordsTest : public DataFileTest {
 protected:
  void TearDown() override {
    (void)SetSysVar(SYSVAR_PROGRESS_CALLBACK, 0);
    DataFileTest::TearDown();
  }

  // A file of `tags.size()` 8-byte records; record i carries tag tags[i].
  uint32_t MakeFile(const std::string &tags) {
    uint32_t h = CreateAndOpen("PACK.DBF", {Field("ID", 'C', 7)});
    AddRecords(h, static_cast<uint32_t>(tags.size()), [&](uint32_t i) { return Rec(tags[i], i); });
    return h;
  }
  static std::string Rec(char tag, uint32_t i) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "?ID%05u", i);
    buf[0] = tag;
    return std::string(buf, 8);
  }
  std::string Get(uint32_t h, int32_t rec_no) {
    std::string out(8, '?');
    EXPECT_EQ(RecordCall(GET_RECORD_XB, h, &rec_no, out.data()), 0);
    return out;
  }
};

TEST_F(PackRecordsTest, KeepsLiveRecordsInOrder) {
  struct Case {
    const char *what;
    std::string tags;
    uintptr_t buffer;  // system variable 32; 0 = default
  };
  const Case cases[] = {
      {"nothing deleted", "     ", 0},
      {"all deleted", "*****", 0},
      {"records 2 and 4 of 5", " * * ", 0},
      {"other tag bytes are kept", std::string(" X*\0?", 5), 0},
      {"blocks of one record", "* ** * ", 8},
      {"blocks of three", " **  *** * *   **", 24},
      {"buffer not a multiple of the record", "**   **  *", 20},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove("PACK.DBF");
    ASSERT_EQ(SetSysVar(SYSVAR_PACK_BUFFER_SIZE, c.buffer), 0);
    uint32_t h = MakeFile(c.tags);
    ASSERT_EQ(HandleCall(PACK_RECORDS_XB, h), 0);

    std::vector<std::string> want;
    for (uint32_t i = 0; i < c.tags.size(); ++i)
      if (c.tags[i] != '*') want.push_back(Rec(c.tags[i], i));
    ASSERT_EQ(StatRecords(h), want.size());
    for (uint32_t i = 0; i < want.size(); ++i) EXPECT_EQ(Get(h, static_cast<int32_t>(i + 1)), want[i]);
    EXPECT_EQ(StatFlags(h) & 1u, 0u);  // the header was written
    EXPECT_TRUE(CheckDataFile("PACK.DBF", static_cast<int64_t>(want.size())));
    EXPECT_EQ(CloseData(h), 0);
  }
  ASSERT_EQ(SetSysVar(SYSVAR_PACK_BUFFER_SIZE, 0), 0);
}

TEST_F(PackRecordsTest, UnchangedFileGetsTodaysDate) {
  uint32_t h = MakeFile("   ");
  ASSERT_EQ(HandleCall(FLUSH_DATA_HEADER_XB, h), 0);
  auto before = ReadFileBytes("PACK.DBF");
  // An old date, so that the new stamp shows.
  before[1] = 80;
  WriteFileBytes("PACK.DBF", before);
  ASSERT_EQ(HandleCall(PACK_RECORDS_XB, h), 0);
  auto after = ReadFileBytes("PACK.DBF");
  ASSERT_EQ(after.size(), before.size());
  EXPECT_NE(after[1], 80);
  EXPECT_TRUE(std::equal(before.begin() + 4, before.end(), after.begin() + 4));
  EXPECT_EQ(CloseData(h), 0);
}

// One read per block, and one write for every block that keeps a record,
// whether or not anything in it moved; then the cut and the header write
// (header, end byte, cut: three more writes).
TEST_F(PackRecordsTest, EachBlockIsReadOnceAndItsKeptRecordsWrittenOnce) {
  struct Case {
    const char *tags;  // 5 records, in blocks of 2, 2 and 1
    uint32_t block_writes;
  };
  const Case cases[] = {{"     ", 3}, {" * * ", 3}, {"**   ", 2}, {"**** ", 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.tags);
    uint32_t h = MakeFile(c.tags);
    ASSERT_EQ(HandleCall(FLUSH_DATA_HEADER_XB, h), 0);
    ASSERT_EQ(SetSysVar(SYSVAR_PACK_BUFFER_SIZE, 16), 0);
    FaultServices &faults = FaultServices::Instance();
    faults.Install({VECTOR_READ_FILE, VECTOR_WRITE_FILE});
    EXPECT_EQ(HandleCall(PACK_RECORDS_XB, h), 0);
    EXPECT_EQ(faults.Calls(VECTOR_READ_FILE), 3u);
    EXPECT_EQ(faults.Calls(VECTOR_WRITE_FILE), c.block_writes + 4);
    faults.Uninstall();
    ASSERT_EQ(SetSysVar(SYSVAR_PACK_BUFFER_SIZE, 0), 0);
    EXPECT_EQ(CloseData(h), 0);
    std::filesystem::remove("PACK.DBF");
  }
}

TEST_F(PackRecordsTest, RefusalsChangeNothing) {
  ProgressLog::Install();
  uint32_t h = MakeFile(" * ");
  ASSERT_EQ(HandleCall(FLUSH_DATA_HEADER_XB, h), 0);
  auto before = ReadFileBytes("PACK.DBF");

  ASSERT_EQ(SetSysVar(SYSVAR_PACK_BUFFER_SIZE, 7), 0);
  EXPECT_EQ(HandleCall(PACK_RECORDS_XB, h), MLX_PACK_BUFFER_TOO_SMALL);
  ASSERT_EQ(SetSysVar(SYSVAR_PACK_BUFFER_SIZE, 0), 0);
  EXPECT_EQ(HandleCall(PACK_RECORDS_XB, h + 100), MLX_HANDLE_UNKNOWN);
  ASSERT_EQ(SetSysVar(SYSVAR_MAX_DATA_OFFSET, 10), 0);
  EXPECT_EQ(HandleCall(PACK_RECORDS_XB, h), MLX_OFFSET_OVERFLOW);
  ASSERT_EQ(SetSysVar(SYSVAR_MAX_DATA_OFFSET, 0x7FEFFFFF), 0);
  EXPECT_EQ(ReadFileBytes("PACK.DBF"), before);
  EXPECT_EQ(StatRecords(h), 3u);
  // Each refusal still ends with a call reporting 0.
  EXPECT_EQ(ProgressLog::percents, (std::vector<uint32_t>{0, 0, 0}));

  uint32_t empty = CreateAndOpen("EMPTY.DBF", {Field("ID", 'C', 7)});
  EXPECT_EQ(HandleCall(PACK_RECORDS_XB, empty), MLX_BAD_RECORD_NUMBER);
  EXPECT_EQ(CloseData(empty), 0);
  EXPECT_EQ(CloseData(h), 0);
}

// 10 000 records of 100 bytes: the default buffer holds 1310, so 8 blocks.
TEST_F(PackRecordsTest, ReportsProgressPerBlockThenZero) {
  uint32_t h = CreateAndOpen("BIG.DBF", {Field("DATA", 'C', 99)});
  std::string rec(100, 'x');
  for (uint32_t i = 0; i < 10000; ++i) {
    rec[0] = (i % 3 == 0) ? '*' : ' ';
    int32_t rec_no = 0;
    ASSERT_EQ(RecordCall(ADD_RECORD_XB, h, &rec_no, rec.data()), 0);
  }
  ProgressLog::Install();
  ASSERT_EQ(HandleCall(PACK_RECORDS_XB, h), 0);

  const auto &p = ProgressLog::percents;
  ASSERT_EQ(p.size(), 9u);
  EXPECT_EQ(p.front(), 1u);  // 0 % is reported as 1
  for (size_t i = 1; i < 8; ++i) EXPECT_GT(p[i], p[i - 1]);
  EXPECT_LE(p[7], 99u);
  EXPECT_EQ(p.back(), 0u);
  EXPECT_EQ(ProgressLog::stat_progress, p);  // StatData sees the same values
  EXPECT_EQ(ProgressLog::kinds, std::vector<uint32_t>(9, 1));
  EXPECT_EQ(ProgressLog::handles, std::vector<uint32_t>(9, h));

  SDP sdp;
  ASSERT_EQ(StatData(h, &sdp), 0);
  EXPECT_EQ(sdp.progress, 0u);
  EXPECT_EQ(sdp.records, 6666u);
  EXPECT_EQ(CloseData(h), 0);
  EXPECT_TRUE(CheckDataFile("BIG.DBF", 6666));
}

TEST_F(PackRecordsTest, MatchesAModelOverRandomDeletions) {
  std::mt19937 rng(20261222);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    std::filesystem::remove("PACK.DBF");
    std::string tags(1 + rng() % 300, ' ');
    for (char &t : tags) t = (rng() % 3 == 0) ? '*' : ' ';
    ASSERT_EQ(SetSysVar(SYSVAR_PACK_BUFFER_SIZE, 1 + rng() % 400), 0);
    uint32_t h = MakeFile(tags);
    int32_t rc = HandleCall(PACK_RECORDS_XB, h);
    if (rc == MLX_PACK_BUFFER_TOO_SMALL) {
      EXPECT_EQ(StatRecords(h), tags.size());
    } else {
      ASSERT_EQ(rc, 0);
      std::vector<std::string> want;
      for (uint32_t i = 0; i < tags.size(); ++i)
        if (tags[i] != '*') want.push_back(Rec(tags[i], i));
      ASSERT_EQ(StatRecords(h), want.size());
      for (uint32_t i = 0; i < want.size(); ++i) ASSERT_EQ(Get(h, static_cast<int32_t>(i + 1)), want[i]);
    }
    EXPECT_EQ(CloseData(h), 0);
  }
  ASSERT_EQ(SetSysVar(SYSVAR_PACK_BUFFER_SIZE, 0), 0);
}

// Another thread watches the pack through StatData, which does not wait for
// the engine mutex the pack holds: each callback waits until the watcher has
// seen its percentage in the control block.
struct Watched {
  static inline std::atomic<uint32_t> published{0};
  static inline std::atomic<uint32_t> seen{0};
  static inline std::atomic<int> missed{0};
  static void *Callback(void *record) {
    uint32_t percent = static_cast<MarlixProgress *>(record)->percent;
    if (percent == 0) return nullptr;
    published = percent;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (seen.load() != percent) {
      if (std::chrono::steady_clock::now() > deadline) {
        ++missed;
        break;
      }
      std::this_thread::yield();
    }
    return nullptr;
  }
};

TEST_F(PackRecordsTest, ProgressIsVisibleToAnotherThreadDuringThePack) {
  uint32_t h = CreateAndOpen("BIG.DBF", {Field("DATA", 'C', 99)});
  AddRecords(h, 2000, [](uint32_t i) { return std::string(i % 2 ? "*" : " ") + std::string(99, 'd'); });
  ASSERT_EQ(SetSysVar(SYSVAR_PACK_BUFFER_SIZE, 100 * 100), 0);  // 20 blocks
  ASSERT_EQ(SetSysVar(SYSVAR_PROGRESS_CALLBACK, reinterpret_cast<uintptr_t>(&Watched::Callback)), 0);
  std::atomic<bool> done{false};
  std::thread watcher([&] {
    while (!done.load()) {
      SDP sdp{};
      sdp.func = STAT_DATA_XB;
      sdp.handle = h;
      if (MARLIX(&sdp) == 0 && sdp.progress != 0 && sdp.progress == Watched::published.load()) {
        Watched::seen = sdp.progress;
      }
    }
  });
  int32_t rc = HandleCall(PACK_RECORDS_XB, h);
  done = true;
  watcher.join();
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(Watched::missed.load(), 0);
  EXPECT_EQ(Watched::seen.load(), 95u);  // the last block starts at 1900 of 2000
  EXPECT_EQ(StatRecords(h), 1000u);
  ASSERT_EQ(SetSysVar(SYSVAR_PACK_BUFFER_SIZE, 0), 0);
}

// Fail the n-th call of one service for n = 1, 2, ... until a pack runs
// without a fault, for reads, writes, seeks, commits and allocations.  A
// failure is reported with its code; while blocks are being moved the header
// image keeps the old count and stays clean; once the blocks are done the
// image holds the packed count and stays dirty, and a later header write
// finishes the job with every kept record in place.
TEST_F(PackRecordsTest, FailuresAreReportedAndLoseNoKeptRecord) {
  using Effect = FaultServices::Effect;
  struct Kind {
    const char *what;
    uint32_t slot;
    Effect effect;
    int32_t expected;
  };
  const Kind kinds[] = {
      {"write", VECTOR_WRITE_FILE, Effect::kFail, MLX_OS_ACCESS_DENIED},
      {"short write", VECTOR_WRITE_FILE, Effect::kShortCount, MLX_OS_DISK_FULL},
      {"read", VECTOR_READ_FILE, Effect::kFail, MLX_OS_ACCESS_DENIED},
      {"short read", VECTOR_READ_FILE, Effect::kShortCount, MLX_OS_HANDLE_EOF},
      {"seek", VECTOR_SEEK_FILE, Effect::kFail, MLX_OS_ACCESS_DENIED},
      {"commit", VECTOR_COMMIT_FILE, Effect::kFail, MLX_OS_ACCESS_DENIED},
      {"allocate", VECTOR_ALLOCATE_MEMORY, Effect::kFail, MLX_OS_NOT_ENOUGH_MEMORY},
      {"allocate, null", VECTOR_ALLOCATE_MEMORY, Effect::kNullPointer, MLX_OS_NOT_ENOUGH_MEMORY},
  };
  const std::string tags = "* *  ** * ";
  std::vector<std::string> want;
  for (uint32_t i = 0; i < tags.size(); ++i)
    if (tags[i] != '*') want.push_back(Rec(tags[i], i));

  for (const Kind &kind : kinds) {
    SCOPED_TRACE(kind.what);
    uint32_t h = 0;
    auto build = [&](uint32_t) {
      std::filesystem::remove("PACK.DBF");
      ASSERT_EQ(SetSysVar(SYSVAR_PACK_BUFFER_SIZE, 3 * 8), 0);
      h = MakeFile(tags);
      ASSERT_EQ(HandleCall(FLUSH_DATA_HEADER_XB, h), 0);
    };
    auto run = [&] { return HandleCall(PACK_RECORDS_XB, h); };
    auto check = [&](uint32_t, bool fired, int32_t rc) {
      if (!fired) {
        ASSERT_EQ(rc, 0);
        EXPECT_EQ(StatRecords(h), want.size());
        EXPECT_EQ(CloseData(h), 0);
        EXPECT_TRUE(CheckDataFile("PACK.DBF", static_cast<int64_t>(want.size())));
        return;
      }
      if (kind.effect == Effect::kShortCount && rc == 0) {
        // It hit a zero-byte write (a cut), which has no byte less to move.
        EXPECT_EQ(CloseData(h), 0);
        return;
      }
      EXPECT_EQ(rc, kind.expected);
      SDP sdp;
      ASSERT_EQ(StatData(h, &sdp), 0);
      EXPECT_EQ(sdp.progress, 0u);
      if (sdp.records == tags.size()) {
        EXPECT_EQ(sdp.flags & 1u, 0u);  // image untouched
      } else {
        // Blocks all moved, header write failed: finishing it completes the pack.
        ASSERT_EQ(sdp.records, want.size());
        EXPECT_EQ(sdp.flags & 1u, 1u);
        ASSERT_EQ(HandleCall(FLUSH_DATA_HEADER_XB, h), 0);
        for (uint32_t i = 0; i < want.size(); ++i) EXPECT_EQ(Get(h, static_cast<int32_t>(i + 1)), want[i]);
        EXPECT_TRUE(CheckDataFile("PACK.DBF", static_cast<int64_t>(want.size())));
      }
      EXPECT_EQ(CloseData(h), 0);
    };
    EXPECT_TRUE(RunFaultLoop({kind.slot, kind.expected, kind.effect}, build, run, check).stopped);
  }
  ASSERT_EQ(SetSysVar(SYSVAR_PACK_BUFFER_SIZE, 0), 0);
}

}  // namespace
}  // namespace marlix::test
