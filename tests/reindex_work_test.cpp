// REINDEX_XB while it runs and when it fails: progress and callback, the
// work file's directory, a fault at every step of the rebuild, and calls
// from the progress callback that the rebuild refuses.
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "marlix_errors.h"
#include "reindex_fixture.h"
#include "support/child_process.h"
#include "support/fault_loop.h"

namespace marlix::reindextest {
namespace {

// ------------------------------------------------------------ progress

TEST_F(ReindexTest, CallbackSeesRisingPercentagesAndEndsWithZero) {
  uint32_t data = Employees("emp.dbf");
  // 7919 shares no factor with 5000, so the 5000 products leave 5000 different remainders in
  // scattered order: i = 1 gives 2919, i = 2 gives 838, i = 5000 gives 0. The index is unique by
  // value and the rebuild has real sorting to do.
  for (uint32_t i = 1; i <= 5000; ++i) Add(data, Employee(Ssn((i * 7919) % 5000), "X"));
  uint32_t index = Index("ssn.ix3", "SSN", data, 1);
  ASSERT_EQ(SetSysVar(SYSVAR_PROGRESS_CALLBACK, reinterpret_cast<uintptr_t>(&RecordProgress)), 0);
  ASSERT_EQ(SetSysVar(SYSVAR_REINDEX_BUFFER_SIZE, 1), 0);
  ASSERT_EQ(SetSysVar(SYSVAR_REINDEX_FILL, 10), 0);
  // Inside the callback the index shows the same percentage.
  g_hook = [&](uint32_t percent) {
    // This is a call into the engine from inside its own rebuild. A failed ASSERT here leaves just
    // the lambda, so the rebuild still runs to its end.
    SIP sip{};
    sip.func = STAT_INDEX_XB;
    sip.handle = index;
    ASSERT_EQ(MARLIX(&sip), 0);
    EXPECT_EQ(sip.progress, percent);
  };
  ASSERT_EQ(Reindex1(index), 0);
  // The hook holds references to this test's locals, so it must be gone before they are.
  g_hook = nullptr;
  // Three entries leave at least two after the closing 0 is cut off, so front() and back() below
  // have something to read.
  ASSERT_GE(g_percents.size(), 3u);
  EXPECT_EQ(g_percents.back(), 0u);
  EXPECT_EQ(std::count(g_percents.begin(), g_percents.end(), 0u), 1);
  // The closing 0 is dropped because it would break the order: 1, 50, 99 is sorted, 1, 50, 99, 0
  // is not. Repeated percentages pass is_sorted.
  std::vector<uint32_t> during(g_percents.begin(), g_percents.end() - 1);
  EXPECT_TRUE(std::is_sorted(during.begin(), during.end()));
  EXPECT_EQ(during.front(), 1u);
  EXPECT_LE(during.back(), 99u);
  // The bands are 1 to 10, 20 to 29 and 90 to 99. A rebuild that jumped from its first percentage
  // straight to its last would fail in the middle one.
  for (uint32_t lo : {1u, 20u, 90u}) {
    EXPECT_TRUE(std::any_of(during.begin(), during.end(), [&](uint32_t p) { return p >= lo && p <= lo + 9; }))
        << "no percentage near " << lo;
  }
  EXPECT_TRUE(std::all_of(g_handles.begin(), g_handles.end(), [&](uint32_t h) { return h == index; }));
  EXPECT_EQ(Stat(index).progress, 0u);

  // A failing rebuild also ends with one call with 0.
  g_percents.clear();
  // The builder is saved because the rebuild is made to fail by taking it away, and it has to be
  // put back afterwards.
  const uintptr_t builder = QuerySysVar(SYSVAR_KEY_BUILDER);
  ASSERT_EQ(SetSysVar(SYSVAR_KEY_BUILDER, 0), 0);
  EXPECT_EQ(Reindex1(index), MLX_NO_KEY_BUILDER);
  ASSERT_EQ(SetSysVar(SYSVAR_KEY_BUILDER, builder), 0);
  ASSERT_FALSE(g_percents.empty());
  EXPECT_EQ(g_percents.back(), 0u);
}

TEST_F(ReindexTest, ProgressIsReadableFromAnotherThread) {
  uint32_t data = Employees("emp.dbf");
  // Keys run from 2999 down to 0, the reverse of index order.
  for (uint32_t i = 1; i <= 3000; ++i) Add(data, Employee(Ssn(3000 - i), "X"));
  uint32_t index = Index("ssn.ix3", "SSN", data, 1);
  std::atomic<uint32_t> observed{0};
  std::atomic<bool> done{false};
  std::thread watcher([&] {
    // Failed calls and zero progress are passed over, so `observed` keeps the last percentage seen
    // even after the rebuild has gone back to 0.
    while (!done.load()) {
      SIP sip{};
      sip.func = STAT_INDEX_XB;
      sip.handle = index;
      if (MARLIX(&sip) == 0 && sip.progress != 0) observed.store(sip.progress);
    }
  });
  // The rebuild waits in its callback until the watcher has seen a
  // percentage, so the test does not depend on timing.
  ASSERT_EQ(SetSysVar(SYSVAR_PROGRESS_CALLBACK, reinterpret_cast<uintptr_t>(&RecordProgress)), 0);
  // The first percentage of 20 or more holds the rebuild until `observed` is set; after that the
  // loop ends at once. The five-second limit turns a watcher that sees nothing into a failed
  // expectation below instead of a hang.
  g_hook = [&](uint32_t percent) {
    if (percent < 20) return;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (observed.load() == 0 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
  };
  ASSERT_EQ(Reindex1(index), 0);
  g_hook = nullptr;
  // The watcher loops until this is set, so it must come before join().
  done.store(true);
  watcher.join();
  EXPECT_GE(observed.load(), 1u);
  EXPECT_LE(observed.load(), 99u);
  EXPECT_EQ(Stat(index).progress, 0u);
}

// ------------------------------------------------------------ the work file

TEST_F(ReindexTest, WorkFileGoesToTheChosenDirectory) {
  uint32_t data = Employees("emp.dbf");
  for (uint32_t i = 1; i <= 100; ++i) Add(data, Employee(Ssn(i), "X"));
  uint32_t index = Index("ssn.ix3", "SSN", data, 1);
  ASSERT_EQ(mkdir("dirvar", 0700), 0);
  ASSERT_EQ(mkdir("tmpdir", 0700), 0);
  const std::string tmp = TempDir() + "/tmpdir";
  const std::string tmp_slash = tmp + "/";
  struct Case {
    const char *name;
    const char *sysvar;   // system variable 35, or null
    const char *tmp_env;  // TMP, or null
    std::string where;    // where the work file must appear
  };
  // The first case sets both sources and expects "dirvar", which shows that the system variable
  // wins over TMP. The slash variants must lead to the same directory as the plain ones, and with
  // neither source the current directory is used.
  const Case cases[] = {
      {"system variable without a slash", "dirvar", tmp.c_str(), "dirvar"},
      {"system variable with a slash", "dirvar/", nullptr, "dirvar"},
      {"TMP without a slash", nullptr, tmp.c_str(), tmp},
      {"TMP with a slash", nullptr, tmp_slash.c_str(), tmp},
      {"neither", nullptr, nullptr, "."},
  };
  ASSERT_EQ(SetSysVar(SYSVAR_PROGRESS_CALLBACK, reinterpret_cast<uintptr_t>(&RecordProgress)), 0);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string tmp_value = c.tmp_env ? c.tmp_env : "";
    if (c.tmp_env)
      setenv("TMP", tmp_value.c_str(), 1);
    else
      unsetenv("TMP");
    ASSERT_EQ(SetSysVar(SYSVAR_REINDEX_DIRECTORY, reinterpret_cast<uintptr_t>(c.sysvar)), 0);
    size_t during = 0;
    g_hook = [&](uint32_t percent) {
      // Counts the work files in the middle of the rebuild, from 21 to 89 percent, and tries again
      // on each callback until one is found. If none turns up, `during` stays 0 and the check for
      // exactly 1 fails.
      if (percent > 20 && percent < 90 && during == 0) during = WorkFiles(c.where).size();
    };
    ASSERT_EQ(Reindex1(index), 0);
    g_hook = nullptr;
    EXPECT_EQ(during, 1u);
    EXPECT_TRUE(WorkFiles(c.where).empty());
    // The current directory is checked as well, so a file left behind outside the chosen directory
    // is noticed.
    EXPECT_TRUE(WorkFiles(".").empty());
  }
  ASSERT_EQ(SetSysVar(SYSVAR_REINDEX_DIRECTORY, 0), 0);
}

// ------------------------------------------------------------ nothing lost

TEST_F(ReindexTest, FaultAtEveryStepLosesNothing) {
  uint32_t data = Employees("emp.dbf");
  // The fixed seed gives the same records on each run, so a failure can be repeated.
  std::mt19937 rng(99);
  // Two runs in the smallest buffer; MARLIX_LONG_TESTS gives five.
  const uint32_t records = std::getenv("MARLIX_LONG_TESTS") != nullptr ? 6000 : 1500;
  // With 50 possible names, 1500 records average 30 to a name. The index on LNAME therefore needs
  // kDuplicates, and the order of equal keys becomes part of the byte comparison below.
  for (uint32_t i = 1; i <= records; ++i)
    Add(data, Employee(Ssn(rng() % 1000000000u), "N" + std::to_string(rng() % 50)));
  // The header is flushed before the file's bytes are saved for the comparison at the end of the
  // test.
  ASSERT_EQ(HandleCall(FLUSH_DATA_HEADER_XB, data), 0);
  uint32_t index = Index("name.ix3", "LNAME", data, 2 | kDuplicates);
  // A small buffer and fill give several runs, merge refills and four
  // levels (9 keys per node).
  ASSERT_EQ(SetSysVar(SYSVAR_REINDEX_BUFFER_SIZE, 1), 0);
  ASSERT_EQ(SetSysVar(SYSVAR_REINDEX_FILL, 50), 0);
  // A rebuild without faults, made after the buffer and fill are set, supplies the reference.
  // Later rebuilds use the same settings and must match it byte for byte, so changing either
  // setting after this point would spoil the comparison.
  ASSERT_EQ(Reindex1(index), 0);
  const auto reference = FileBytes("name.ix3");
  const auto data_bytes = FileBytes("emp.dbf");
  struct Slot {
    uint32_t slot;
    int32_t code;
  };
  // Each service is paired with the error it is made to return. The rebuild must hand that same
  // code back, not a general one.
  const Slot slots[] = {
      {VECTOR_READ_FILE, MLX_OS_ACCESS_DENIED},     {VECTOR_WRITE_FILE, MLX_OS_DISK_FULL},
      {VECTOR_SEEK_FILE, MLX_OS_INVALID_PARAMETER}, {VECTOR_ALLOCATE_MEMORY, MLX_OS_NOT_ENOUGH_MEMORY},
      {VECTOR_CREATE_FILE, MLX_OS_ACCESS_DENIED},   {VECTOR_OPEN_FILE, MLX_OS_SHARING_VIOLATION},
      {VECTOR_COMMIT_FILE, MLX_OS_DISK_FULL},
  };
  for (const Slot &s : slots) {
    // Judges one run. If the fault did not fire, the rebuild must have succeeded. If it fired, the
    // injected code must come back, with no work file left and progress at 0, and a new rebuild
    // straight afterwards must restore the reference bytes.
    auto check = [&](uint32_t, bool fired, int32_t rc) {
      if (!fired) {
        ASSERT_EQ(rc, 0);
        return;
      }
      ASSERT_EQ(rc, s.code);
      EXPECT_TRUE(WorkFiles(".").empty());
      EXPECT_EQ(Stat(index).progress, 0u);
      ASSERT_EQ(Reindex1(index), 0);
      ASSERT_TRUE(FileBytes("name.ix3") == reference);
    };
    const auto loop = test::RunFaultLoop(
        {s.slot, s.code}, [](uint32_t) {}, [&] { return Reindex1(index); }, check);
    EXPECT_TRUE(loop.stopped);
    // Without this, a service the rebuild does not use would pass with no fault tried at all.
    EXPECT_GT(loop.fired, 0u) << "slot " << s.slot << " was never called";
  }
  // The rebuild may read the data file but must not change it, whichever step failed.
  EXPECT_TRUE(FileBytes("emp.dbf") == data_bytes);
}

// ------------------------------------------------------------ nested calls

// A call from the progress callback that would free what the rebuild still
// uses (its index, its data file, the engine itself) is refused with 8317,
// and the rebuild then completes as if it had not been made.
TEST_F(ReindexTest, NestedCallsFromTheProgressCallbackAreRefused) {
  uint32_t data = Employees("emp.dbf");
  for (uint32_t i = 1; i <= 2000; ++i) Add(data, Employee(Ssn(i), "X"));
  uint32_t index = Index("ssn.ix3", "SSN", data, 1);
  ASSERT_EQ(SetSysVar(SYSVAR_PROGRESS_CALLBACK, reinterpret_cast<uintptr_t>(&RecordProgress)), 0);
  struct Nested {
    const char *what;
    uint32_t func;
    bool on_data;
  };
  const Nested nested[] = {
      {"Exit", EXIT_XB, false},       {"CloseIndex", CLOSE_INDEX_XB, false},  {"CloseData", CLOSE_DATA_XB, true},
      {"Reindex", REINDEX_XB, false}, {"PackRecords", PACK_RECORDS_XB, true}, {"ZapIndex", ZAP_INDEX_HEADER_XB, false},
  };
  for (const Nested &n : nested) {
    SCOPED_TRACE(n.what);
    // -1 means that no nested call has been made yet. It limits the hook to one attempt, and if no
    // callback reaches 20 percent it remains and fails the MLX_FILE_IN_USE check.
    int32_t nested_rc = -1;
    g_hook = [&](uint32_t percent) {
      if (percent < 20 || nested_rc != -1) return;
      // REINDEX_XB takes an access pack and its result is read from `stat`; the other functions
      // take a handle pack and their result is the return value.
      if (n.func == REINDEX_XB) {
        AP ap{REINDEX_XB, 0, index, 0, nullptr, nullptr, nullptr};
        (void)MARLIX(&ap);
        nested_rc = ap.stat;
      } else {
        HP hp{n.func, 0, n.on_data ? data : index};
        nested_rc = MARLIX(&hp);
      }
    };
    ASSERT_EQ(Reindex1(index), 0);
    g_hook = nullptr;
    EXPECT_EQ(nested_rc, MLX_FILE_IN_USE) << marlix_error_name(nested_rc);
    // One key for each of the 2000 records shows that the refused call did not cut the outer
    // rebuild short.
    EXPECT_EQ(Keys(index).size(), 2000u);
    EXPECT_TRUE(WorkFiles(".").empty());
  }
}

}  // namespace
}  // namespace marlix::reindextest
