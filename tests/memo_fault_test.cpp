// Failed memo changes lose nothing.  For every way AddMemo, UpdateMemo and
// DeleteMemo change the file, the fault loop fails the nth call of a file or
// memory service (once, and from then on), and after each failure checks that
// every other memo reads back byte for byte, that the free list on disk is
// sound (some free blocks may have become unreachable, none may be shared),
// and that later AddMemo calls still succeed.
#include "memo_fixture.h"
#include "support/fault_loop.h"
#include "support/fault_services.h"

namespace memo_test {
namespace {

using marlix::test::FaultServices;
using marlix::test::FaultSpec;
using marlix::test::RunFaultLoop;

// The fixture file, block size 512:
//   A 30 bytes at 1, B 1500 bytes at 2..4 (deleted), C 10 bytes at 5,
//   D 700 bytes at 6..7 (deleted), E 3000 bytes at 8..13; free list 6 -> 2 -> 14.
struct Fixture {
  uint32_t handle = 0;
  std::map<uint32_t, std::string> live;
};

enum class Op { kAdd, kUpdate, kShorten, kDelete };

struct Scenario {
  const char *what;
  Op op;
  uint32_t target;  // memo changed (not for kAdd)
  uint32_t offset;
  uint32_t bytes;
};

const Scenario kScenarios[] = {
    {"add into the head run, splitting it", Op::kAdd, 0, 0, 20},
    {"add into the second run, relinking the head", Op::kAdd, 0, 0, 1200},
    {"add at the end of the file", Op::kAdd, 0, 0, 5000},
    {"update in place", Op::kUpdate, 1, 5, 10},
    {"update growing in its block", Op::kUpdate, 1, 30, 100},
    {"update moving a small memo", Op::kUpdate, 1, 0, 2000},
    {"update moving with the piecewise copy", Op::kUpdate, 8, 3000, 600},
    {"shorten freeing blocks", Op::kShorten, 8, 0, 100},
    {"delete", Op::kDelete, 5, 0, 0},
};

class MemoFaultTest : public MemoTest {
 protected:
  Fixture Build() {
    Fixture f;
    f.handle = NewTable("fault.dbf", 512);
    uint32_t a = Add(f.handle, Pattern(30, 1));
    uint32_t b = Add(f.handle, Pattern(1500, 2));
    uint32_t c = Add(f.handle, Pattern(10, 3));
    uint32_t d = Add(f.handle, Pattern(700, 4));
    uint32_t e = Add(f.handle, Pattern(3000, 5));
    EXPECT_EQ(Memo(DELETE_MEMO_XB, f.handle, b).stat, 0);
    EXPECT_EQ(Memo(DELETE_MEMO_XB, f.handle, d).stat, 0);
    EXPECT_EQ(std::vector<uint32_t>({a, c, e}), std::vector<uint32_t>({1, 5, 8}));
    f.live = {{a, Pattern(30, 1)}, {c, Pattern(10, 3)}, {e, Pattern(3000, 5)}};
    return f;
  }

  void TearDownFixture(Fixture &f) {
    EXPECT_EQ(HandleCall(CLOSE_DATA_XB, f.handle), 0);
    std::filesystem::remove("fault.dbf");
    std::filesystem::remove("fault.dbt");
  }

  // Runs the scenario once; returns the code and the memo's number afterwards.
  static int32_t Run(const Fixture &f, const Scenario &s, const std::string &data, uint32_t *memo_no) {
    MDP m{};
    switch (s.op) {
      case Op::kAdd:
        m = Memo(ADD_MEMO_XB, f.handle, 0, data.data(), s.bytes);
        break;
      case Op::kUpdate:
        m = Memo(UPDATE_MEMO_XB, f.handle, s.target, data.data(), s.bytes, s.offset);
        break;
      case Op::kShorten:
        m = Memo(UPDATE_MEMO_XB, f.handle, s.target, nullptr, s.bytes);
        break;
      case Op::kDelete:
        m = Memo(DELETE_MEMO_XB, f.handle, s.target);
        break;
    }
    *memo_no = m.memoNo;
    return m.stat;
  }

  static std::string Updated(const std::string &old, const Scenario &s, const std::string &data) {
    if (s.op == Op::kShorten) return old.substr(0, s.bytes);
    std::string out = old;
    if (s.offset + s.bytes > out.size()) out.resize(s.offset + s.bytes);
    out.replace(s.offset, s.bytes, data);
    return out;
  }

  // After a run: the memos the caller may rely on are intact, the file is
  // sound, and the memo file keeps working.
  // With `torn`, the failed write may have stored all but its last byte.
  void Verify(Fixture &f, const Scenario &s, const std::string &data, int32_t rc, uint32_t memo_no, bool torn) {
    std::map<uint32_t, std::string> expected = f.live;
    if (rc == 0) {
      switch (s.op) {
        case Op::kAdd:
          ASSERT_EQ(expected.count(memo_no), 0u) << "handed out a live memo";
          expected[memo_no] = data;
          break;
        case Op::kUpdate:
        case Op::kShorten: {
          std::string updated = Updated(expected[s.target], s, data);
          expected.erase(s.target);
          expected[memo_no] = updated;
          break;
        }
        case Op::kDelete:
          expected.erase(s.target);
          break;
      }
    } else if (s.op == Op::kUpdate || s.op == Op::kShorten) {
      // A failed change leaves the memo under its old number, either
      // as it was or (once its new length is written) fully changed.
      std::string now = Get(f.handle, s.target);
      std::string updated = Updated(expected[s.target], s, data);
      if (torn) {
        // Data written over in place may be partly new.
        ASSERT_TRUE(now.size() == expected[s.target].size() || now == updated) << "memo length changed";
      } else {
        ASSERT_TRUE(now == expected[s.target] || now == updated) << "memo half changed";
      }
      expected[s.target] = now;
    } else if (s.op == Op::kDelete) {
      MDP size = Memo(GET_MEMO_SIZE_XB, f.handle, s.target);
      if (size.stat != 0) expected.erase(s.target);  // the delete got through
    }

    for (const auto &[no, content] : expected) ASSERT_EQ(Get(f.handle, no), content) << "memo " << no;
    MemoFileView v = CheckMemoFile(ReadWholeFile("fault.dbt"), HeadOf(f.handle), expected, true);
    ASSERT_EQ(v.problem, "");
    if (rc == 0) {
      v = CheckMemoFile(ReadWholeFile("fault.dbt"), HeadOf(f.handle), expected, false);
      ASSERT_EQ(v.problem, "") << "a successful change leaked blocks";
    }

    // Later memos still find room and read back.
    for (uint32_t size : {20u, 1200u, 6000u}) {
      std::string more = Pattern(size, size);
      uint32_t no = Add(f.handle, more);
      ASSERT_NE(no, 0u);
      ASSERT_EQ(expected.count(no), 0u) << "AddMemo handed out a live memo";
      expected[no] = more;
    }
    for (const auto &[no, content] : expected) ASSERT_EQ(Get(f.handle, no), content) << "memo " << no;
    ASSERT_EQ(HandleCall(FLUSH_DATA_HEADER_XB, f.handle), 0);
    v = CheckMemoFile(ReadWholeFile("fault.dbt"), Get32Le(ReadWholeFile("fault.dbt"), 0), expected, true);
    ASSERT_EQ(v.problem, "");
  }
};

// How a fault is injected: the call fails (once or from then on), or a read
// or write moves one byte less than asked and reports that as its count.
struct Injection {
  uint32_t slot;
  bool short_count;
  bool from_then_on;
};

const Injection kInjections[] = {
    {VECTOR_WRITE_FILE, false, false}, {VECTOR_WRITE_FILE, false, true}, {VECTOR_WRITE_FILE, true, false},
    {VECTOR_READ_FILE, false, false},  {VECTOR_READ_FILE, false, true},  {VECTOR_READ_FILE, true, false},
    {VECTOR_SEEK_FILE, false, false},  {VECTOR_SEEK_FILE, false, true},  {VECTOR_ALLOCATE_MEMORY, false, true},
};

TEST_F(MemoFaultTest, FailedChangesLoseNothing) {
  int failures = 0;
  for (const Scenario &s : kScenarios) {
    const std::string data = Pattern(s.bytes, 77);
    for (const Injection &inj : kInjections) {
      const uint32_t slot = inj.slot;
      SCOPED_TRACE(std::string(s.what) + (inj.short_count ? ", short" : ""));
      Fixture f;
      uint32_t memo_no = 0;
      auto build = [&](uint32_t) {
        f = Build();
        memo_no = 0;
      };
      auto run = [&] { return Run(f, s, data, &memo_no); };
      auto check = [&](uint32_t, bool fired, int32_t rc) {
        if (fired && (slot == VECTOR_ALLOCATE_MEMORY || (slot == VECTOR_READ_FILE && inj.short_count))) {
          // Without a large staging buffer the memo is written
          // in smaller pieces; a short read is read on.
          EXPECT_EQ(rc, 0);
        } else if (fired) {
          EXPECT_NE(rc, 0);
          ++failures;
        } else {
          EXPECT_EQ(rc, 0);
        }
        Verify(f, s, data, rc, memo_no, inj.short_count && slot == VECTOR_WRITE_FILE);
        TearDownFixture(f);
      };
      const FaultSpec fault{slot, MLX_OS_DISK_FULL,
                            inj.short_count ? FaultServices::Effect::kShortCount : FaultServices::Effect::kFail,
                            inj.from_then_on};
      EXPECT_TRUE(RunFaultLoop(fault, build, run, check, {slot}).stopped);
      if (HasFatalFailure()) return;
    }
  }
  EXPECT_GT(failures, 50);
}

TEST_F(MemoFaultTest, AFailedMemoHeaderWriteKeepsTheChangeForTheNextWrite) {
  Fixture f = Build();
  FaultServices &faults = FaultServices::Instance();
  faults.Install({VECTOR_WRITE_FILE});
  faults.Arm(VECTOR_WRITE_FILE, 1, MLX_OS_DISK_FULL);
  EXPECT_EQ(Bypass(f.handle, 5), MLX_OS_DISK_FULL);
  EXPECT_EQ(Stat(f.handle).memoFlags & 1u, 1u);
  faults.Arm(VECTOR_WRITE_FILE, 1, MLX_OS_DISK_FULL);
  EXPECT_EQ(Bypass(f.handle, 3), MLX_OS_DISK_FULL);  // close refused: the head would be lost
  EXPECT_NE(Stat(f.handle).memoHandle, 0u);
  faults.Disarm();
  EXPECT_EQ(Bypass(f.handle, 3), 0);
  EXPECT_EQ(Get32Le(ReadWholeFile("fault.dbt"), 0), 6u);
  faults.Uninstall();
  EXPECT_EQ(HandleCall(CLOSE_DATA_XB, f.handle), 0);
}

TEST_F(MemoFaultTest, CloseDataReportsAFailedMemoHeaderWrite) {
  Fixture f = Build();
  ASSERT_EQ(Stat(f.handle).memoFlags & 1u, 1u);
  FaultServices &faults = FaultServices::Instance();
  faults.Install({VECTOR_WRITE_FILE});
  faults.Arm(VECTOR_WRITE_FILE, 1, MLX_OS_DISK_FULL, true);
  EXPECT_EQ(HandleCall(CLOSE_DATA_XB, f.handle), MLX_CLOSE_PROBLEM + MLX_CLOSE_BIT_MEMO);
  faults.Uninstall();
  EXPECT_EQ(HandleCall(CLOSE_DATA_XB, f.handle), MLX_HANDLE_UNKNOWN);
}

}  // namespace
}  // namespace memo_test
