// Record functions: positions and their checks, the raw record images, the
// header policy of each function, DebumpRecord, and failed writes.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "marlix.h"
#include "support/data_checks.h"

namespace marlix::test {
namespace {

// Each test gets a fresh EMP.DBF with two fields, opened as h_, and drives the engine through
// record calls on that handle. Results are judged three ways: by the returned code, by the count
// and flags the handle reports, and by the bytes on disk. The engine keeps the header in memory,
// so a test flushes or closes before it checks a file whose count has changed, except after
// DEBUMP_RECORD_XB, which writes the header itself. Get and Call pass the record number by address
// from a local copy, so tests that need the number handed back use RecordCall directly.
class RecordsTest : public DataFileTest {
 protected:
  void SetUp() override {
    DataFileTest::SetUp();
    h_ = CreateAndOpen("EMP.DBF", {Field("NAME", 'C', 6), Field("AGE", 'N', 3)});
  }
  // Builds a full 10-byte image: a blank tag, 6 bytes of NAME and 3 of AGE. Rec(7) gives "
  // R00007007". The width holds for i up to 99999, since a sixth digit would shift the fields.
  static std::string Rec(uint32_t i) {
    char buf[16];
    std::snprintf(buf, sizeof buf, " R%05u%03u", i, i % 1000);
    return buf;
  }
  int32_t Get(int32_t rec_no, std::string *out) {
    // The filler gives the engine its 10 bytes of room, and bytes it failed to write would show up
    // as question marks in a comparison.
    out->assign(10, '?');
    return RecordCall(GET_RECORD_XB, h_, &rec_no, out->data());
  }
  int32_t Call(uint32_t func, int32_t rec_no, void *data = nullptr) { return RecordCall(func, h_, &rec_no, data); }

  uint32_t h_ = 0;
};

// 32 bytes of fixed header, 32 for each of the two fields and one closing byte make 97, so record
// n starts at 97 + (n - 1) * 10.
constexpr uint32_t kHeaderLength = 32 * 2 + 33;
constexpr uint32_t kRecordLength = 10;

TEST_F(RecordsTest, FirstAddReplacesTheEndByte) {
  std::string rec = Rec(1);
  int32_t rec_no = 0;
  ASSERT_EQ(RecordCall(ADD_RECORD_XB, h_, &rec_no, rec.data()), 0);
  EXPECT_EQ(rec_no, 1);
  auto bytes = ReadFileBytes("EMP.DBF");
  // 107 bytes leave no room for an end byte: the record was written at offset 97, over the old
  // one, and the file is complete again after the flush.
  ASSERT_EQ(bytes.size(), kHeaderLength + kRecordLength);
  EXPECT_EQ(std::string(bytes.end() - kRecordLength, bytes.end()), rec);
  ASSERT_EQ(HandleCall(FLUSH_DATA_HEADER_XB, h_), 0);
  EXPECT_TRUE(CheckDataFile("EMP.DBF", 1));
}

TEST_F(RecordsTest, RecordsReadBackByNumber) {
  AddRecords(h_, 20, Rec);
  for (int32_t n : {1, 7, 20}) {
    std::string got;
    ASSERT_EQ(Get(n, &got), 0);
    // Record numbers start at 1 but the generator is fed from 0, so record n holds Rec(n - 1).
    EXPECT_EQ(got, Rec(n - 1));
  }
  std::string changed = " CHANGED42";
  ASSERT_EQ(Call(UPDATE_RECORD_XB, 7, changed.data()), 0);
  std::string got;
  ASSERT_EQ(Get(7, &got), 0);
  EXPECT_EQ(got, changed);
  // The neighbour is read as well, to show that the update stayed within its own 10 bytes.
  ASSERT_EQ(Get(8, &got), 0);
  EXPECT_EQ(got, Rec(7));
}

TEST_F(RecordsTest, PositionChecks) {
  AddRecords(h_, 3, Rec);
  // Bytes exist behind record 3 (the end byte), but record 4 does not.
  std::string buf(kRecordLength, ' ');
  for (uint32_t func : {GET_RECORD_XB, UPDATE_RECORD_XB, DELETE_RECORD_XB, UNDELETE_RECORD_XB}) {
    // With three records, 4 is the first number past the end, and INT32_MIN would overflow if it
    // were negated or decremented before the range check.
    for (int32_t rec_no : {0, -1, 4, INT32_MIN}) {
      SCOPED_TRACE(std::to_string(func) + " record " + std::to_string(rec_no));
      EXPECT_EQ(Call(func, rec_no, buf.data()), MLX_BAD_RECORD_NUMBER);
    }
    // The record number pointer is null here, so the handle has to be looked up before that
    // pointer is read.
    EXPECT_EQ(RecordCall(func, h_ + 100, nullptr, buf.data()), MLX_HANDLE_UNKNOWN);
  }
  // A null buffer is refused before anything else is looked at.
  EXPECT_EQ(Call(GET_RECORD_XB, 99, nullptr), MLX_NULL_RECORD_BUFFER);
  // The handle and the number pointer are bad too, yet the null buffer decides the code.
  EXPECT_EQ(RecordCall(GET_RECORD_XB, 0, nullptr, nullptr), MLX_NULL_RECORD_BUFFER);
  EXPECT_EQ(Call(ADD_RECORD_XB, 0, nullptr), MLX_NULL_RECORD_BUFFER);
  EXPECT_EQ(Call(UPDATE_RECORD_XB, 1, nullptr), MLX_NULL_RECORD_BUFFER);
  EXPECT_EQ(StatRecords(h_), 3u);
}

TEST_F(RecordsTest, MaximumDataOffsetBoundsRecordPositions) {
  AddRecords(h_, 3, Rec);
  // Record 2 starts at 107, record 3 at 117.
  ASSERT_EQ(SetSysVar(SYSVAR_MAX_DATA_OFFSET, kHeaderLength + kRecordLength), 0);
  std::string got;
  // The limit is inclusive: record 2 starts exactly at 107 and is still reachable, while record 3
  // at 117 is refused.
  EXPECT_EQ(Get(2, &got), 0);
  EXPECT_EQ(Get(3, &got), MLX_OFFSET_OVERFLOW);
  EXPECT_EQ(Call(DELETE_RECORD_XB, 3), MLX_OFFSET_OVERFLOW);
  std::string rec = Rec(9);
  // The new record would start at 127, beyond the limit, and a refused add must leave the count at
  // 3.
  EXPECT_EQ(Call(ADD_RECORD_XB, 0, rec.data()), MLX_OFFSET_OVERFLOW);
  EXPECT_EQ(StatRecords(h_), 3u);
  // Lifts the limit again so that it does not constrain calls made after this test.
  ASSERT_EQ(SetSysVar(SYSVAR_MAX_DATA_OFFSET, 0x7FEFFFFF), 0);
}

TEST_F(RecordsTest, DeleteAndUndeleteOnlyChangeTheTagByte) {
  AddRecords(h_, 3, Rec);
  std::string got;
  ASSERT_EQ(Call(DELETE_RECORD_XB, 2), 0);
  // Deleting a deleted record succeeds and leaves the same tag, so the call can be repeated
  // without harm.
  ASSERT_EQ(Call(DELETE_RECORD_XB, 2), 0);
  ASSERT_EQ(Get(2, &got), 0);
  EXPECT_EQ(got, "*" + Rec(1).substr(1));
  ASSERT_EQ(Call(UNDELETE_RECORD_XB, 2), 0);
  ASSERT_EQ(Get(2, &got), 0);
  EXPECT_EQ(got, Rec(1));

  // A record may be added already deleted.
  std::string deleted = "*" + Rec(3).substr(1);
  ASSERT_EQ(Call(ADD_RECORD_XB, 0, deleted.data()), 0);
  ASSERT_EQ(Get(4, &got), 0);
  EXPECT_EQ(got, deleted);
}

// Which functions mark the header dirty, starting from a clean header.
TEST_F(RecordsTest, HeaderPolicyOfEachFunction) {
  struct Case {
    uint32_t func;
    int32_t rec_no;
    bool dirty;
  };
  // An add or update leaves the header dirty for a later flush. Changing a tag or reading does
  // not, and DEBUMP_RECORD_XB ends clean because it has already written the header.
  const Case cases[] = {
      {ADD_RECORD_XB, 0, true},       {UPDATE_RECORD_XB, 2, true}, {DELETE_RECORD_XB, 2, false},
      {UNDELETE_RECORD_XB, 2, false}, {GET_RECORD_XB, 2, false},   {DEBUMP_RECORD_XB, 4, false},
  };
  AddRecords(h_, 4, Rec);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.func);
    // Without this flush, the dirty bit left by the add or update before it would carry over into
    // the next case.
    ASSERT_EQ(HandleCall(FLUSH_DATA_HEADER_XB, h_), 0);
    auto before = ReadFileBytes("EMP.DBF");
    std::string rec = Rec(50);
    int32_t rec_no = c.rec_no;
    // The add in the first case has raised the count from 4 to 5, so the number in the table is
    // replaced by the current last record, the one number this function accepts.
    if (c.func == DEBUMP_RECORD_XB) rec_no = static_cast<int32_t>(StatRecords(h_));
    ASSERT_EQ(RecordCall(c.func, h_, &rec_no, rec.data()), 0);
    EXPECT_EQ((StatFlags(h_) & 1u) != 0, c.dirty);
    if (c.func != DEBUMP_RECORD_XB) {
      // None of them writes the header.
      auto after = ReadFileBytes("EMP.DBF");
      // The first 32 bytes hold the count and the date. Even after the add they still show the old
      // count of 4.
      EXPECT_TRUE(std::equal(before.begin(), before.begin() + 32, after.begin()));
    }
  }
}

TEST_F(RecordsTest, DebumpRecordRemovesOnlyTheLastRecord) {
  AddRecords(h_, 10, Rec);
  // Record 5 exists, but taking it out would leave a hole, so it gets the same code as a number
  // out of range.
  EXPECT_EQ(Call(DEBUMP_RECORD_XB, 5), MLX_BAD_RECORD_NUMBER);
  EXPECT_EQ(Call(DEBUMP_RECORD_XB, 0), MLX_BAD_RECORD_NUMBER);
  EXPECT_EQ(Call(DEBUMP_RECORD_XB, -10), MLX_BAD_RECORD_NUMBER);
  EXPECT_EQ(Call(DEBUMP_RECORD_XB, 11), MLX_BAD_RECORD_NUMBER);
  ASSERT_EQ(Call(DEBUMP_RECORD_XB, 10), 0);
  EXPECT_EQ(StatRecords(h_), 9u);
  // 97 + 90 + 1 = 188: the file is cut behind record 9 and gets its end byte back, with no flush
  // from the test.
  EXPECT_EQ(FileLength("EMP.DBF"), kHeaderLength + 9 * kRecordLength + 1);
  EXPECT_TRUE(CheckDataFile("EMP.DBF", 9));
  EXPECT_EQ(StatFlags(h_) & 1u, 0u);
  std::string got;
  EXPECT_EQ(Get(10, &got), MLX_BAD_RECORD_NUMBER);
  // Unlike the other record functions, this one judges the number pointer before the handle. A
  // null pointer hides the unknown handle, and the next call with a valid pointer reveals it.
  EXPECT_EQ(RecordCall(DEBUMP_RECORD_XB, h_ + 100, nullptr, nullptr), MLX_BAD_RECORD_NUMBER);
  int32_t one = 1;
  EXPECT_EQ(RecordCall(DEBUMP_RECORD_XB, h_ + 100, &one, nullptr), MLX_HANDLE_UNKNOWN);
}

TEST_F(RecordsTest, DebumpRecordGoesByTheCountOnDisk) {
  AddRecords(h_, 2, Rec);
  ASSERT_EQ(HandleCall(FLUSH_DATA_HEADER_XB, h_), 0);
  uint32_t other = 0;
  ASSERT_EQ(OpenData("EMP.DBF", &other), 0);
  AddRecords(other, 1, Rec);
  ASSERT_EQ(HandleCall(FLUSH_DATA_HEADER_XB, other), 0);
  // This handle still believes in 2 records; the disk says 3.
  EXPECT_EQ(Call(DEBUMP_RECORD_XB, 2), MLX_BAD_RECORD_NUMBER);
  // The refused call has still refreshed this handle's count from disk, which is why the retry
  // with 3 works.
  EXPECT_EQ(StatRecords(h_), 3u);
  EXPECT_EQ(Call(DEBUMP_RECORD_XB, 3), 0);
  // The second handle still counts 3 records, but its header is clean after the flush, so closing
  // it must not bring the old count back.
  EXPECT_EQ(CloseData(other), 0);
  EXPECT_TRUE(CheckDataFile("EMP.DBF", 2));
}

TEST_F(RecordsTest, UpdateDirtiesACleanHeaderAndFlushStampsToday) {
  AddRecords(h_, 1, Rec);
  // The file is closed before its bytes are edited, so the handle's header image cannot overwrite
  // the old date, and the reopen has to read it.
  ASSERT_EQ(CloseData(h_), 0);
  auto b = ReadFileBytes("EMP.DBF");
  b[1] = 80, b[2] = 1, b[3] = 1;  // 1980-01-01
  WriteFileBytes("EMP.DBF", b);
  ASSERT_EQ(OpenData("EMP.DBF", &h_), 0);
  EXPECT_EQ(StatFlags(h_) & 1u, 0u);
  std::string rec = Rec(7);
  ASSERT_EQ(Call(UPDATE_RECORD_XB, 1, rec.data()), 0);
  EXPECT_EQ(StatFlags(h_) & 1u, 1u);
  ASSERT_EQ(HandleCall(FLUSH_DATA_HEADER_XB, h_), 0);
  SDP sdp;
  ASSERT_EQ(StatData(h_, &sdp), 0);
  // The year sits in the upper 16 bits, so a date left at 1980 fails here.
  EXPECT_GE(sdp.lastUpdate >> 16, 2024u);
}

// A failed or short write (or seek) leaves the header image as it was.
TEST_F(RecordsTest, FailedAddRecordCountsNothing) {
  using Effect = FaultServices::Effect;
  // For kFail, code is both the error injected and the result expected. For kShortCount it is only
  // the expected result, because a short write brings no error of its own.
  struct Case {
    const char *what;
    uint32_t slot;
    Effect effect;
    int32_t code;
  };
  const Case cases[] = {
      {"disk full", VECTOR_WRITE_FILE, Effect::kFail, MLX_OS_DISK_FULL},
      {"access denied", VECTOR_WRITE_FILE, Effect::kFail, MLX_OS_ACCESS_DENIED},
      {"short write", VECTOR_WRITE_FILE, Effect::kShortCount, MLX_OS_DISK_FULL},
      {"seek", VECTOR_SEEK_FILE, Effect::kFail, MLX_OS_INVALID_PARAMETER},
  };
  AddRecords(h_, 2, Rec);
  ASSERT_EQ(HandleCall(FLUSH_DATA_HEADER_XB, h_), 0);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    FaultServices &faults = FaultServices::Instance();
    faults.Install();
    if (c.effect == Effect::kFail) {
      faults.Arm(c.slot, 1, c.code);
    } else {
      faults.ArmEffect(c.slot, 1, c.effect);
    }
    std::string rec = Rec(9);
    // 77 is a marker: the caller's number may be set only when the add succeeds.
    int32_t rec_no = 77;
    EXPECT_EQ(RecordCall(ADD_RECORD_XB, h_, &rec_no, rec.data()), c.code);
    EXPECT_EQ(rec_no, 77);
    EXPECT_EQ(StatRecords(h_), 2u);
    EXPECT_EQ(StatFlags(h_) & 1u, 0u);
    faults.Uninstall();
  }
  // The next add goes where the failed ones would have gone.
  std::string rec = Rec(9);
  int32_t rec_no = 0;
  ASSERT_EQ(RecordCall(ADD_RECORD_XB, h_, &rec_no, rec.data()), 0);
  EXPECT_EQ(rec_no, 3);
  ASSERT_EQ(CloseData(h_), 0);
  EXPECT_TRUE(CheckDataFile("EMP.DBF", 3));
}

// A seeded mix of record operations, header writes, packs, zaps and reopens,
// checked against a vector of record images after every step.
TEST_F(RecordsTest, RandomOperationsMatchAModel) {
  const uint32_t seed = 4242;
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  std::vector<std::string> model;
  // A failed ASSERT in here leaves just the lambda, so the loop tests HasFatalFailure after each
  // call.
  auto check = [&](int step) {
    ASSERT_EQ(StatRecords(h_), model.size()) << "step " << step;
    for (size_t i = 0; i < model.size(); ++i) {
      std::string got;
      ASSERT_EQ(Get(static_cast<int32_t>(i + 1), &got), 0) << "step " << step;
      ASSERT_EQ(got, model[i]) << "step " << step << " record " << i + 1;
    }
    std::string got;
    ASSERT_EQ(Get(static_cast<int32_t>(model.size() + 1), &got), MLX_BAD_RECORD_NUMBER);
  };
  for (int step = 0; step < 2000; ++step) {
    const uint32_t op = rng() % 100;
    const int32_t n = model.empty() ? 1 : static_cast<int32_t>(1 + rng() % model.size());
    // An empty model turns every operation into an add, so the branches below can rely on n naming
    // an existing record.
    if (op < 40 || model.empty()) {
      std::string rec = Rec(rng() % 100000);
      int32_t rec_no = 0;
      ASSERT_EQ(RecordCall(ADD_RECORD_XB, h_, &rec_no, rec.data()), 0);
      model.push_back(rec);
      ASSERT_EQ(rec_no, static_cast<int32_t>(model.size()));
    } else if (op < 55) {
      std::string rec = Rec(rng() % 100000);
      ASSERT_EQ(Call(UPDATE_RECORD_XB, n, rec.data()), 0);
      model[n - 1] = rec;
    } else if (op < 70) {
      ASSERT_EQ(Call(DELETE_RECORD_XB, n), 0);
      model[n - 1][0] = '*';
    } else if (op < 78) {
      ASSERT_EQ(Call(UNDELETE_RECORD_XB, n), 0);
      model[n - 1][0] = ' ';
    } else if (op < 86) {
      // The file is checked straight away, without a flush, because this call must leave header,
      // length and end byte correct on disk.
      ASSERT_EQ(Call(DEBUMP_RECORD_XB, static_cast<int32_t>(model.size())), 0);
      model.pop_back();
      ASSERT_TRUE(CheckDataFile("EMP.DBF", static_cast<int64_t>(model.size())));
    } else if (op < 92) {
      ASSERT_EQ(HandleCall(FLUSH_DATA_HEADER_XB, h_), 0);
      ASSERT_TRUE(CheckDataFile("EMP.DBF", static_cast<int64_t>(model.size())));
    } else if (op < 95) {
      // Picks either 0 or a buffer of 1 to 7 whole records, 10 to 70 bytes, so that packs also run
      // in many small steps.
      ASSERT_EQ(SetSysVar(SYSVAR_PACK_BUFFER_SIZE, rng() % 2 ? 0 : kRecordLength * (1 + rng() % 7)), 0);
      int32_t rc = HandleCall(PACK_RECORDS_XB, h_);
      if (model.empty()) {
        ASSERT_EQ(rc, MLX_BAD_RECORD_NUMBER);
      } else {
        ASSERT_EQ(rc, 0);
        // Packing drops the records tagged deleted and keeps the rest in order, so later records
        // move down to lower numbers in the model as well.
        std::erase_if(model, [](const std::string &r) { return r[0] == '*'; });
        ASSERT_TRUE(CheckDataFile("EMP.DBF", static_cast<int64_t>(model.size())));
      }
    } else if (op < 96) {
      ASSERT_EQ(HandleCall(ZAP_DATA_HEADER_XB, h_), 0);
      model.clear();
    } else {
      ASSERT_EQ(CloseData(h_), 0);
      // Checked between close and reopen, when the closing handle must have written any pending
      // header.
      ASSERT_TRUE(CheckDataFile("EMP.DBF", static_cast<int64_t>(model.size())));
      ASSERT_EQ(OpenData("EMP.DBF", &h_), 0);
    }
    check(step);
    if (HasFatalFailure()) return;
  }
  ASSERT_EQ(SetSysVar(SYSVAR_PACK_BUFFER_SIZE, 0), 0);
}

TEST_F(RecordsTest, ShortReadOfARecordIsEndOfFile) {
  AddRecords(h_, 3, Rec);
  ASSERT_EQ(HandleCall(FLUSH_DATA_HEADER_XB, h_), 0);
  // Another program cut the file behind record 2.  The engine takes the new
  // size at the next header re-read (as at every first lock); with mapped
  // access a read before that may still see the old length.
  auto b = ReadFileBytes("EMP.DBF");
  // 97 + 20 + 4 = 121 bytes: record 2 is whole, and 4 of the 10 bytes of record 3 remain.
  b.resize(kHeaderLength + 2 * kRecordLength + 4);
  WriteFileBytes("EMP.DBF", b);
  ASSERT_EQ(HandleCall(READ_DATA_HEADER_XB, h_), 0);
  std::string got;
  EXPECT_EQ(Get(2, &got), 0);
  // The header still counts three records, so number 3 passes the range check and the read itself
  // comes up short.
  EXPECT_EQ(Get(3, &got), MLX_OS_HANDLE_EOF);
  check_open_files_ = false;  // the file is damaged on purpose
}

}  // namespace
}  // namespace marlix::test
