// Crash trials: a child process inserts records with Insert into a data file
// with two indexes and is killed with SIGKILL at a random moment (or while
// it rebuilds an index with Reindex).  After every kill `marlix check` reports
// (status 0 or 1, never 2), `marlix repair` mends, a second check is clean,
// and every record whose Insert had returned before the kill is in the data
// file with both keys (the clean check vouches for the keys).  The trials
// run with and without system variable 37 (headers written after every
// Insert).  MARLIX_CRASH_TRIALS sets the number of trials of each kind
// (bench/crash_trials.sh runs thousands); each test prints its counts.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <sstream>
#include <string>

#include "support/data_checks.h"
#include "support/engine_test.h"
#include "support/tool_runner.h"

namespace marlix::test {
namespace {

constexpr uint32_t kRecordLength = 1 + 8 + 12;

int TrialsOfEachKind(int fallback) {
  const char *env = std::getenv("MARLIX_CRASH_TRIALS");
  return env != nullptr && std::atoi(env) > 0 ? std::atoi(env) : fallback;
}

std::string Record(uint32_t id) {
  static const char *const kNames[] = {"ADAMS", "BAKER", "CLARK", "DAVIS", "EVANS", "FOX", "GRANT", "HILL"};
  char text[32];
  std::snprintf(text, sizeof text, " %08u%-12s", id, kNames[id % 8]);
  return std::string(text, kRecordLength);
}

struct Counts {
  int trials = 0;
  int damaged = 0;         // trials after which check found problems
  uint64_t returned = 0;   // Inserts that returned before a kill
  uint64_t recovered = 0;  // records the repair took back into the count
};

class CrashTrialTest : public EngineTest {
 protected:
  void MakeTable() {
    ASSERT_EQ(CreateData("crash.dbf", {Field("ID", 'C', 8), Field("NAME", 'C', 12)}), 0);
    uint32_t data = 0;
    ASSERT_EQ(OpenData("crash.dbf", &data), 0);
    for (const auto &[name, key, sort] :
         {std::tuple{"id.ix3", "ID", uint32_t{MLX_SORT_BYTES}},
          std::tuple{"name.ix3", "NAME", uint32_t{MLX_SORT_BYTES | MLX_SORT_DUPLICATES}}}) {
      ASSERT_EQ(CreateIndex(name, key, data, sort), 0) << name;
    }
    ASSERT_EQ(CloseData(data), 0);
  }

  static uint32_t OpenIndex(const char *name, uint32_t data) {
    OP op{};
    op.func = OPEN_INDEX_XB;
    op.filename = name;
    op.asMode = kReadWriteShared;
    op.xbLink = static_cast<int32_t>(data);
    return MARLIX(&op) == 0 ? op.handle : 0;
  }

  // The child: inserts records 1, 2, ... and writes each number to the
  // acknowledgement file once its Insert has returned 0.
  [[noreturn]] static void InsertForever(bool commit_each) {
    uint32_t data = 0;
    if (OpenData("crash.dbf", &data) != 0) _exit(10);
    const uint32_t id_index = OpenIndex("id.ix3", data), name_index = OpenIndex("name.ix3", data);
    if (id_index == 0 || name_index == 0) _exit(11);
    if (commit_each && SetSysVar(SYSVAR_COMMIT_EACH_PACK, 1) != 0) _exit(12);
    const int ack = open("acks", O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (ack < 0) _exit(13);
    uint8_t keys[2][MLX_MAX_KEY_LENGTH];
    for (uint32_t id = 1;; ++id) {
      std::string record = Record(id);
      AP packs[2]{};
      packs[0] = AP{INSERT_XB, 0, id_index, MLX_INSERT_NEW_RECORD, record.data(), keys[0], &packs[1]};
      packs[1] = AP{INSERT_XB, 0, name_index, MLX_INSERT_SAME_RECORD, record.data(), keys[1], nullptr};
      if (MARLIX(&packs[0]) != 0) _exit(20);
      char line[16];
      const int n = std::snprintf(line, sizeof line, "%08u\n", id);
      if (write(ack, line, static_cast<size_t>(n)) != n) _exit(21);
    }
  }

  // The child of a rebuild trial: Reindex of both indexes, then exit.
  [[noreturn]] static void Rebuild() {
    uint32_t data = 0;
    if (OpenData("crash.dbf", &data) != 0) _exit(10);
    AP packs[2]{};
    packs[0] = AP{REINDEX_XB, 0, OpenIndex("name.ix3", data), 0, nullptr, nullptr, &packs[1]};
    packs[1] = AP{REINDEX_XB, 0, OpenIndex("id.ix3", data), 0, nullptr, nullptr, nullptr};
    _exit(MARLIX(&packs[0]) == 0 ? 0 : 30);
  }

  // Forks `child`, kills it after `delay_us`, and reaps it.
  template <typename Child>
  static void KillAfter(Child child, uint32_t delay_us) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) child();
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(delay_us);
    pid_t done = 0;
    while ((done = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) usleep(200);
    if (done == 0) {
      kill(pid, SIGKILL);
      done = waitpid(pid, &status, 0);
    }
    ASSERT_EQ(done, pid);
    if (WIFEXITED(status)) {
      ASSERT_EQ(WEXITSTATUS(status), 0) << "the child failed before the kill";
    }
  }

  static std::set<uint32_t> Acknowledged() {
    std::set<uint32_t> ids;
    std::istringstream in(ReadTextFile("acks"));
    std::string line;
    while (std::getline(in, line)) {
      if (line.size() == 8) ids.insert(static_cast<uint32_t>(std::stoul(line)));
    }
    return ids;
  }

  // Check, repair, check again; then every acknowledged record is in the file.
  void CheckRepairVerify(const std::set<uint32_t> &acked, Counts *counts) {
    const std::vector<std::string> files = {"crash.dbf", "--index", "id.ix3", "--index", "name.ix3"};
    std::vector<std::string> check = {"check"}, repair = {"repair", "--no-backup", "--quiet"};
    check.insert(check.end(), files.begin(), files.end());
    repair.insert(repair.end(), files.begin(), files.end());
    ToolResult first = RunMarlix(check);
    ASSERT_TRUE(first.status == 0 || first.status == 1) << first.status << " " << first.err << first.out;
    if (first.status == 1) ++counts->damaged;
    const uint32_t count_before = static_cast<uint32_t>(ReadFileBytes("crash.dbf")[4]) |
                                  static_cast<uint32_t>(ReadFileBytes("crash.dbf")[5]) << 8;
    ToolResult mend = RunMarlix(repair);
    ASSERT_EQ(mend.status, 0) << first.out << mend.out << mend.err;
    ToolResult second = RunMarlix(check);
    ASSERT_EQ(second.status, 0) << first.out << mend.out << second.out;
    uint32_t data = 0;
    ASSERT_EQ(OpenData("crash.dbf", &data, MLX_OPEN_READ_ONLY | MLX_DENY_NONE), 0);
    const uint32_t records = StatRecords(data);
    if (records > count_before) counts->recovered += records - count_before;
    std::set<uint32_t> present;
    std::string record(kRecordLength, '\0');
    for (uint32_t r = 1; r <= records; ++r) {
      int32_t rec_no = static_cast<int32_t>(r);
      ASSERT_EQ(RecordCall(GET_RECORD_XB, data, &rec_no, record.data()), 0);
      present.insert(static_cast<uint32_t>(std::stoul(record.substr(1, 8))));
    }
    ASSERT_EQ(CloseData(data), 0);
    for (uint32_t id : acked) ASSERT_EQ(present.count(id), 1u) << "record " << id << " returned before the kill";
    counts->returned += acked.size();
  }

  static void Print(const char *kind, const Counts &c) {
    std::printf(
        "[crash trials] %s: %d trials, %d found damaged and repaired, %llu records that had to survive "
        "(all present), %llu records taken back into the count\n",
        kind, c.trials, c.damaged, static_cast<unsigned long long>(c.returned),
        static_cast<unsigned long long>(c.recovered));
  }
};

TEST_F(CrashTrialTest, KilledInsertsAreRepairedWithoutLosingARecord) {
  const int trials = TrialsOfEachKind(10);
  std::mt19937 random(20261226);
  for (bool commit_each : {true, false}) {
    Counts counts;
    for (int t = 0; t < trials; ++t) {
      SCOPED_TRACE(std::string(commit_each ? "system variable 37 set" : "system variable 37 clear") + ", trial " +
                   std::to_string(t));
      for (const char *f : {"crash.dbf", "id.ix3", "name.ix3", "acks"}) std::remove(f);
      MakeTable();
      KillAfter([commit_each] { InsertForever(commit_each); }, 2000 + random() % 40000);
      CheckRepairVerify(Acknowledged(), &counts);
      if (HasFatalFailure()) return;
      ++counts.trials;
    }
    Print(commit_each ? "Insert, system variable 37 set" : "Insert, system variable 37 clear", counts);
  }
}

TEST_F(CrashTrialTest, KilledRebuildsAreRepaired) {
  const int trials = TrialsOfEachKind(6);
  std::mt19937 random(20261227);
  MakeTable();
  {
    uint32_t data = 0;
    ASSERT_EQ(OpenData("crash.dbf", &data), 0);
    for (uint32_t id = 1; id <= 20000; ++id) {
      std::string record = Record(id);
      int32_t rec_no = 0;
      ASSERT_EQ(RecordCall(ADD_RECORD_XB, data, &rec_no, record.data()), 0);
    }
    ASSERT_EQ(CloseData(data), 0);
  }
  std::set<uint32_t> all;
  for (uint32_t id = 1; id <= 20000; ++id) all.insert(id);
  // One rebuild that runs to its end gives the window the kills fall in.
  const auto start = std::chrono::steady_clock::now();
  KillAfter([] { Rebuild(); }, 5000000);
  const auto took =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
  Counts counts;
  for (int t = 0; t < trials; ++t) {
    SCOPED_TRACE("trial " + std::to_string(t));
    KillAfter([] { Rebuild(); }, static_cast<uint32_t>(random() % (took + 1)));
    CheckRepairVerify(all, &counts);
    if (HasFatalFailure()) return;
    ++counts.trials;
  }
  Print("Reindex", counts);
}

}  // namespace
}  // namespace marlix::test
