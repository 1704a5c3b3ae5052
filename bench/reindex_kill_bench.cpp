// Kill trials inside Reindex: a child process rebuilds an index of 50,000
// keys and is killed (SIGKILL) at a random moment of the rebuild; the parent
// then opens the index and classifies what it finds, rebuilds it and checks
// the result.  Every trial must end with the old tree intact (killed before
// the rebuild's first node write, or after it finished) or the index refused
// as an unfinished rebuild (8525), and every rebuild after it must give all
// the keys in order.  Prints one table; exits 1 when a trial failed.
//
//   MARLIX_KILL_TRIALS=3000 ./reindex_kill_bench      (default 300)
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench_support.h"
#include "marlix.h"

namespace {

constexpr uint32_t kRecords = 50000;
constexpr uint32_t kShared = MARLIX_OPEN_READ_WRITE | MARLIX_SHARE_DENY_NONE;

std::vector<char> ReadAll(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
void WriteAll(const std::string &path, const std::vector<char> &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

uint32_t Open(uint32_t func, const char *name, int32_t link) {
  OP op{func, 0, 0, name, kShared, link};
  if (MARLIX(&op) != 0) {
    std::fprintf(stderr, "reindex_kill_bench: open %s: %d\n", name, op.stat);
    std::exit(2);
  }
  return op.handle;
}
int32_t Handle(uint32_t func, uint32_t handle) {
  HP hp{func, 0, handle};
  return MARLIX(&hp);
}
int32_t Rebuild(uint32_t index) {
  AP ap{REINDEX_XB, 0, index, 0, nullptr, nullptr, nullptr};
  (void)MARLIX(&ap);
  return ap.stat;
}

// Walks the index: 0 when it holds exactly kRecords keys in strictly rising
// order, else the code that ended the walk or -1 for a wrong key set.
int32_t Walk(uint32_t index) {
  char key[72] = {};
  char previous[72] = {};
  AP ap{FIRST_KEY_XB, 0, index, 0, nullptr, key, nullptr};
  int32_t rc = MARLIX(&ap);
  if (rc != 0) return rc;
  uint32_t count = 0;
  while (rc == 0) {
    if (count > 0 && std::memcmp(previous, key, 9) >= 0) return -1;
    std::memcpy(previous, key, 9);
    ++count;
    ap.func = NEXT_KEY_XB;
    rc = MARLIX(&ap);
  }
  if (rc != MLX_END_OF_INDEX) return rc;
  return count == kRecords ? 0 : -1;
}

// Deletes the work files killed rebuilds left (names of 8 hexadecimal digits).
void RemoveWorkFiles() {
  for (const auto &entry : std::filesystem::directory_iterator(".")) {
    const std::string name = entry.path().filename().string();
    if (name.size() == 8 && name.find_first_not_of("0123456789ABCDEF") == std::string::npos) {
      std::filesystem::remove(entry.path());
    }
  }
}

// Runs one rebuild in a child; killed after `delay_us` unless it ends first
// (no kill for kNoKill).  Returns true when the kill came while the child
// still ran.
constexpr uint32_t kNoKill = 0xFFFFFFFFu;
bool RebuildInChild(uint32_t delay_us) {
  pid_t pid = fork();
  if (pid == 0) {
    uint32_t data = Open(OPEN_DATA_XB, "emp.dbf", 0);
    uint32_t index = Open(OPEN_INDEX_XB, "ssn.ix3", static_cast<int32_t>(data));
    _exit(Rebuild(index) == 0 ? 0 : 3);
  }
  int status = 0;
  if (delay_us == kNoKill) {
    waitpid(pid, &status, 0);
    return false;
  }
  usleep(delay_us);
  const bool killed = kill(pid, SIGKILL) == 0;
  waitpid(pid, &status, 0);
  return killed && WIFSIGNALED(status);
}

}  // namespace

int main() {
  const char *env = std::getenv("MARLIX_KILL_TRIALS");
  const uint32_t trials = env != nullptr ? static_cast<uint32_t>(std::strtoul(env, nullptr, 10)) : 300;
  const std::string dir = bench::MakeScratchDir("marlix-reindex-kill");
  if (chdir(dir.c_str()) != 0) return 2;
  setenv("TMP", dir.c_str(), 1);  // the rebuild's work files go here
  IP ip{};
  if (bench::Call(ip, INIT_XB) != 0) return 2;

  FD fields[1] = {};
  std::snprintf(fields[0].fieldName, sizeof fields[0].fieldName, "SSN");
  fields[0].fieldType = 'C';
  fields[0].fieldLen = 9;
  CDP cdp{CREATE_DATA_XB, 0, "emp.dbf", 1, fields, 0x03};
  if (MARLIX(&cdp) != 0) return 2;
  uint32_t data = Open(OPEN_DATA_XB, "emp.dbf", 0);
  for (uint32_t i = 0; i < kRecords; ++i) {
    char record[11];
    std::snprintf(record, sizeof record, " %09u", (i * 7919u) % kRecords);
    AP ap{ADD_RECORD_XB, 0, data, 0, record, nullptr, nullptr};
    if (MARLIX(&ap) != 0) return 2;
  }
  CIP cip{CREATE_INDEX_XB, 0, "ssn.ix3", "SSN", static_cast<int32_t>(data), 1, 0, 0, nullptr, 512};
  if (MARLIX(&cip) != 0) return 2;
  uint32_t index = Open(OPEN_INDEX_XB, "ssn.ix3", static_cast<int32_t>(data));
  if (Rebuild(index) != 0) return 2;
  Handle(CLOSE_INDEX_XB, index);
  Handle(CLOSE_DATA_XB, data);
  const std::vector<char> pristine = ReadAll("ssn.ix3");

  // How long one rebuild takes in a child: kills are spread over 1.2 times that.
  const auto start = std::chrono::steady_clock::now();
  RebuildInChild(kNoKill);
  const double rebuild_us = bench::Seconds(start) * 1e6;
  std::mt19937 rng(19);
  std::uniform_int_distribution<uint32_t> delay(0, static_cast<uint32_t>(rebuild_us * 1.2) + 1);

  uint32_t intact = 0, refused = 0, finished = 0, bad = 0, bad_after = 0;
  for (uint32_t t = 0; t < trials; ++t) {
    WriteAll("ssn.ix3", pristine);
    if (!RebuildInChild(delay(rng))) ++finished;
    data = Open(OPEN_DATA_XB, "emp.dbf", 0);
    index = Open(OPEN_INDEX_XB, "ssn.ix3", static_cast<int32_t>(data));
    const int32_t rc = Walk(index);
    if (rc == 0) {
      ++intact;
    } else if (rc == MLX_INDEX_INCOMPLETE) {
      ++refused;
    } else {
      ++bad;
      std::fprintf(stderr, "trial %u: the index read as %d\n", t, rc);
    }
    if (Rebuild(index) != 0 || Walk(index) != 0) ++bad_after;
    Handle(CLOSE_INDEX_XB, index);
    Handle(CLOSE_DATA_XB, data);
    RemoveWorkFiles();
  }
  EP ep{};
  bench::Call(ep, EXIT_XB);
  std::filesystem::remove_all(dir);

  std::printf("kills inside Reindex (%u keys, one rebuild %.1f ms)\n", kRecords, rebuild_us / 1000);
  std::printf("%-10s %-8s %-9s %-9s %-10s %-12s\n", "trials", "intact", "refused", "finished", "bad read",
              "bad rebuild");
  std::printf("%-10u %-8u %-9u %-9u %-10u %-12u\n", trials, intact, refused, finished, bad, bad_after);
  return bad == 0 && bad_after == 0 ? 0 : 1;
}
