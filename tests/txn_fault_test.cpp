// Nothing is lost when a service fails in the middle of an Insert or an
// Update: for every call k of a service that the operation makes, the k-th
// call is failed (once, or from then on so that the undo fails too), and
// afterwards the data files (after a header flush) and the key sets of all
// indexes are exactly as before the call, or the undo's own failure is
// reported.
#include <cctype>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "engine/index/builtin_routines.h"
#include "support/fault_loop.h"
#include "support/fault_services.h"
#include "tests/txn_fixture.h"

namespace marlix::txntest {
namespace {

using test::FaultServices;
using test::FaultSpec;
using test::RunFaultLoop;

constexpr int32_t kInjected = 1117;  // an I/O device error

struct FaultKind {
  const char *name;
  uint32_t slot;
  FaultServices::Effect effect;
  bool from_then_on;
};

const FaultKind kFaultKinds[] = {
    {"read", VECTOR_READ_FILE, FaultServices::Effect::kFail, false},
    {"read, short", VECTOR_READ_FILE, FaultServices::Effect::kShortCount, false},
    {"write", VECTOR_WRITE_FILE, FaultServices::Effect::kFail, false},
    {"write, short", VECTOR_WRITE_FILE, FaultServices::Effect::kShortCount, false},
    {"seek", VECTOR_SEEK_FILE, FaultServices::Effect::kFail, false},
    {"commit", VECTOR_COMMIT_FILE, FaultServices::Effect::kFail, false},
    {"allocate", VECTOR_ALLOCATE_MEMORY, FaultServices::Effect::kFail, false},
    {"allocate, null", VECTOR_ALLOCATE_MEMORY, FaultServices::Effect::kNullPointer, false},
    {"read, from then on", VECTOR_READ_FILE, FaultServices::Effect::kFail, true},
    {"write, from then on", VECTOR_WRITE_FILE, FaultServices::Effect::kFail, true},
    {"seek, from then on", VECTOR_SEEK_FILE, FaultServices::Effect::kFail, true},
};

// The code a pack must carry for a fault of `kind`.
int32_t ExpectedCode(const FaultKind &kind) {
  switch (kind.effect) {
    case FaultServices::Effect::kFail:
      return kInjected;
    case FaultServices::Effect::kShortCount:
      return kind.slot == VECTOR_WRITE_FILE ? MLX_OS_DISK_FULL : -1;
    case FaultServices::Effect::kNullPointer:
      return MLX_OS_NOT_ENOUGH_MEMORY;
  }
  return -1;
}

struct Scenario {
  const char *name;
  bool commit_each;  // system variable 37
  bool full_nodes;   // the indexes' root nodes are full before the call, so the call splits them
};

void PrintTo(const Scenario &scenario, std::ostream *os) { *os << scenario.name; }

const Scenario kScenarios[] = {
    {"plain", false, false},
    {"commit after each pack", true, false},
    {"splitting nodes", false, true},
};

// A key-build routine that counts the keys built before the armed fault
// fired: it tells how far the operation had come when it failed.
struct Progress {
  static inline uint32_t builds = 0;
  static int32_t MARLIX_CALLBACK Build(uint32_t handle, const void *record, void *key, uint32_t *key_length,
                                       uint32_t *sort) {
    if (!FaultServices::Instance().Fired()) ++builds;
    return BuiltinKeyBuild(handle, record, key, key_length, sort);
  }
};

class TxnFaultTest : public TxnTest, public ::testing::WithParamInterface<Scenario> {
 protected:
  void TearDown() override {
    FaultServices::Instance().Uninstall();
    TxnTest::TearDown();
  }

  // Closes and deletes every file of the previous round.
  void Clear() {
    for (const auto &[name, handle] : indexes_) (void)HandleCall(CLOSE_INDEX_XB, handle);
    for (const auto &[name, handle] : data_) (void)HandleCall(CLOSE_DATA_XB, handle);
    for (const auto &[name, handle] : indexes_) std::remove(name.c_str());
    for (const auto &[name, handle] : data_) std::remove(name.c_str());
    indexes_.clear();
    data_.clear();
    ASSERT_EQ(SetSysVariable(SYSVAR_COMMIT_EACH_PACK, 0), 0);
  }

  // Two data files, three indexes (SSN and name on emp.dbf, SSN on
  // dept.dbf), each with a few keys; with full_nodes each root holds
  // maxKeys keys (29 with 9-byte keys, 31 with 8-byte keys in 512 bytes).
  void BuildInsertFixture() {
    Clear();
    emp_ = OpenEmployees("emp.dbf");
    dept_ = OpenEmployees("dept.dbf");
    emp_ssn_ = OpenIndex("emp_ssn.ix3", "SSN", static_cast<int32_t>(emp_), kByteOrder);
    emp_name_ = OpenIndex("emp_name.ix3", "SUBSTR(LNAME,1,4)+SUBSTR(SSN,6,4)", static_cast<int32_t>(emp_), kByteOrder);
    dept_ssn_ = OpenIndex("dept_ssn.ix3", "SSN", static_cast<int32_t>(dept_), kByteOrder);
    const int count = GetParam().full_nodes ? 29 : 4;
    for (int i = 0; i < count; ++i) {
      const std::string ssn = std::to_string(100000000 + 2 * i * 1000 + 2 * i);
      InsertRecord({emp_ssn_, emp_name_}, Employee(ssn, "M" + std::to_string(10 + i)));
      InsertRecord({dept_ssn_}, Employee(ssn, "DEPT"));
    }
    ASSERT_EQ(SetSysVariable(SYSVAR_COMMIT_EACH_PACK, GetParam().commit_each ? 1 : 0), 0);
    ASSERT_EQ(SetSysVariable(SYSVAR_KEY_BUILDER, reinterpret_cast<uintptr_t>(&Progress::Build)), 0);
  }

  // Five records in emp.dbf with keys in its SSN and name indexes.
  void BuildUpdateFixture() {
    Clear();
    emp_ = OpenEmployees("emp.dbf");
    emp_ssn_ = OpenIndex("emp_ssn.ix3", "SSN", static_cast<int32_t>(emp_), kByteOrder);
    emp_name_ = OpenIndex("emp_name.ix3", "SUBSTR(LNAME,1,4)+SUBSTR(SSN,6,4)", static_cast<int32_t>(emp_), kByteOrder);
    // With full_nodes the SSN index has a root over two leaves, the right
    // one full (44 keys stored in order), so that moving a key to the end
    // splits that leaf.
    const int count = GetParam().full_nodes ? 44 : 5;
    for (int i = 0; i < count; ++i) {
      InsertRecord({emp_ssn_, emp_name_}, Employee(std::to_string(300000000 + 1001 * i), "N" + std::to_string(10 + i)));
    }
    ASSERT_EQ(SetSysVariable(SYSVAR_COMMIT_EACH_PACK, GetParam().commit_each ? 1 : 0), 0);
    ASSERT_EQ(SetSysVariable(SYSVAR_KEY_BUILDER, reinterpret_cast<uintptr_t>(&Progress::Build)), 0);
  }

  // Runs `operation` once for every call k of the fault kind's service,
  // failing call k; returns the number of fault points tried.
  template <typename Build, typename Run, typename CheckPosition>
  uint32_t FaultLoop(const FaultKind &kind, Build build, Run run, CheckPosition check_position) {
    uint32_t tried = 0;
    // The files as a call without faults leaves them.
    build();
    if (HasFatalFailure()) return tried;
    (void)Take();
    Progress::builds = 0;
    {
      PackChain reference = run();
      EXPECT_EQ(last_result_, 0) << "without faults, stat " << reference[0].stat;
    }
    clean_builds_ = Progress::builds;
    const Snapshot succeeded = Take();
    int failures_before = 0;
    Snapshot before;
    std::vector<int32_t> stats;  // each pack's stat after the run
    auto build_round = [&](uint32_t) {
      failures_before = FailureCount();
      build();
      if (HasFatalFailure()) return;
      before = Take();
      Progress::builds = 0;
    };
    auto run_round = [&] {
      PackChain chain = run();
      stats.clear();
      for (size_t i = 0; i < chain.size(); ++i) stats.push_back(chain[i].stat);
      return last_result_;
    };
    auto check = [&](uint32_t k, bool fired, int32_t result) {
      const std::string context = std::string(GetParam().name) + ", " + kind.name + " fault at call " +
                                  std::to_string(k) + ", result " + std::to_string(result);
      if (!fired) {
        EXPECT_EQ(result, 0) << context << ", stat " << stats[0];
        ExpectTreesSound(context);
        return true;
      }
      ++tried;
      if (result == 0) {
        // A fault that the operation could do without (a short count on the
        // write of nothing that cuts a file, a read made only to find the
        // position again after a split): the work must then be complete.
        ExpectSame(succeeded, context + " (reported as success)");
        ExpectTreesSound(context);
        if (FailureCount() > failures_before) failed_points_.push_back(context);
        return true;
      }
      const size_t at = static_cast<size_t>(result < 0 ? -result : result);
      EXPECT_TRUE(at >= 1 && at <= stats.size()) << context;
      if (at < 1 || at > stats.size()) return false;
      const int32_t first_stat = stats[0];
      const bool undo_failed =
          (result == 1 && (first_stat == MLX_INSERT_UNDO_KEY_FAILED || first_stat == MLX_UPDATE_UNDO_NEW_KEY_FAILED ||
                           first_stat == MLX_UPDATE_UNDO_OLD_KEY_FAILED)) ||
          (result == -1 && (first_stat == MLX_INSERT_UNDO_DATA_FAILED || first_stat == MLX_UPDATE_UNDO_RECORD_FAILED));
      if (undo_failed) {
        // Only a fault that keeps failing can reach the undo.
        ++undo_reports_;
        EXPECT_TRUE(kind.from_then_on) << context << ": the undo failed with " << first_stat;
        return true;
      }
      check_position(result, Progress::builds, context);
      const int32_t expected = ExpectedCode(kind);
      if (expected >= 0)
        EXPECT_EQ(stats[at - 1], expected) << context;
      else
        EXPECT_NE(stats[at - 1], 0) << context;
      ExpectSame(before, context);
      ExpectTreesSound(context);
      if (FailureCount() > failures_before) failed_points_.push_back(context);
      return failed_points_.size() < 5;
    };
    const FaultSpec fault{kind.slot, kInjected, kind.effect, kind.from_then_on};
    (void)RunFaultLoop(fault, build_round, run_round, check);
    return tried;
  }

  // Pack 1: a new record in emp.dbf (SSN index); pack 2: its name key;
  // pack 3: a new record in dept.dbf.
  PackChain RunInsert() {
    insert_record_ = Employee("555554444", "NEWMAN");
    dept_record_ = Employee("555554444", "DEPT");
    PackChain chain(3);
    chain.Set(0, emp_ssn_, 0, insert_record_.data());
    chain.Set(1, emp_name_, kPrevious, insert_record_.data());
    chain.Set(2, dept_ssn_, 0, dept_record_.data());
    last_result_ = chain.Run(INSERT_XB);
    return chain;
  }

  // Record 2 gets a new SSN and name (both indexes), record 4 a new SSN.
  PackChain RunUpdate() {
    update_a_ = Employee("900000001", "OTTO");
    update_b_ = Employee("900000003", "N13");
    PackChain chain(3);
    chain.Set(0, emp_ssn_, 2, update_a_.data());
    chain.Set(1, emp_name_, 2, update_a_.data());
    chain.Set(2, emp_ssn_, 4, update_b_.data());
    last_result_ = chain.Run(UPDATE_XB);
    return chain;
  }

  static int FailureCount() {
    return ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
  }

  std::vector<std::string> failed_points_;
  uint32_t clean_builds_ = 0;  // keys built by the call without faults
  uint32_t undo_reports_ = 0;  // fault points whose undo failed and said so
  uint32_t emp_ = 0, dept_ = 0, emp_ssn_ = 0, emp_name_ = 0, dept_ssn_ = 0;
  int32_t last_result_ = 0;
  std::string insert_record_, dept_record_, update_a_, update_b_;
};

TEST_P(TxnFaultTest, InsertLosesNothing) {
  uint32_t total = 0;
  for (const FaultKind &kind : kFaultKinds) {
    const uint32_t undo_before = undo_reports_;
    // Pack p builds its key after its data part and before its StoreKey: a
    // fault after p keys were built is either in the data part of pack p + 1
    // (-(p + 1)), in the index part of pack p (+p), or, with the commit
    // option, in the data header write of pack p (-p).
    auto check_position = [&](int32_t result, uint32_t builds, const std::string &context) {
      const uint32_t at = static_cast<uint32_t>(result < 0 ? -result : result);
      if (at == builds + 1) {
        EXPECT_LT(result, 0) << context << " after " << builds << " keys";
      } else {
        EXPECT_EQ(at, builds) << context;
        if (result < 0) {
          EXPECT_TRUE(GetParam().commit_each) << context << " after " << builds << " keys";
        }
      }
    };
    const uint32_t tried = FaultLoop(
        kind, [&] { BuildInsertFixture(); }, [&] { return RunInsert(); }, check_position);
    std::printf("[ fault points ] insert, %s, %s: %u, the undo's failure reported at %u\n", GetParam().name, kind.name,
                tried, undo_reports_ - undo_before);
    total += tried;
  }
  std::printf("[ fault points ] insert, %s: %u in all, %u of them with the undo's failure reported\n", GetParam().name,
              total, undo_reports_);
  RecordProperty("fault_points", static_cast<int>(total));
}

TEST_P(TxnFaultTest, UpdateLosesNothing) {
  uint32_t total = 0;
  for (const FaultKind &kind : kFaultKinds) {
    const uint32_t undo_before = undo_reports_;
    // No key is built while the records are saved (data side), all keys are
    // built before the records are written (data side), and a fault between
    // the first and the last key built is in a key step (index side).
    auto check_position = [&](int32_t result, uint32_t builds, const std::string &context) {
      if (builds == 0) {
        EXPECT_LT(result, 0) << context << " before any key was built";
      } else if (builds < clean_builds_) {
        EXPECT_GT(result, 0) << context << " after " << builds << " keys";
      }
    };
    const uint32_t tried = FaultLoop(
        kind, [&] { BuildUpdateFixture(); }, [&] { return RunUpdate(); }, check_position);
    std::printf("[ fault points ] update, %s, %s: %u, the undo's failure reported at %u\n", GetParam().name, kind.name,
                tried, undo_reports_ - undo_before);
    total += tried;
  }
  std::printf("[ fault points ] update, %s: %u in all, %u of them with the undo's failure reported\n", GetParam().name,
              total, undo_reports_);
  RecordProperty("fault_points", static_cast<int>(total));
}

INSTANTIATE_TEST_SUITE_P(Scenarios, TxnFaultTest, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<Scenario> &info) {
                           std::string name = info.param.name;
                           for (char &c : name) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

}  // namespace
}  // namespace marlix::txntest
