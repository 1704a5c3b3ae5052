// The cost of locking: an uncontended Lock/Unlock pair over a two-index list
// (two index locks, the data-file lock taken and nested, three header
// re-reads), and the throughput of four processes that each do rounds of
// Lock (exclusive) / Insert of one record with both keys / Unlock on the
// same three files.  The torture figure is given on a memory file system and
// on the disk of the temporary directory, where every exclusive unlock
// commits three headers.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "marlix.h"

namespace {

constexpr uint32_t kSharedOpen = 0x42;

int32_t Call(void *pack) { return MARLIX(pack); }

// A fresh directory under `base`, made current, with the engine initialised
// and EMP.DBF, CODE.IX3 and NAME.IX3 created in it.
class Workspace {
 public:
  explicit Workspace(const std::string &base) {
    std::string pattern = base + "/marlix_lock_bench_XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) != nullptr) dir_ = buffer.data();
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    IP ip{};
    ip.func = INIT_XB;
    Call(&ip);

    FD fields[2] = {};
    std::strcpy(fields[0].fieldName, "CODE");
    fields[0].fieldType = 'C';
    fields[0].fieldLen = 8;
    std::strcpy(fields[1].fieldName, "NAME");
    fields[1].fieldType = 'C';
    fields[1].fieldLen = 12;
    CDP cdp{};
    cdp.func = CREATE_DATA_XB;
    cdp.filename = "EMP.DBF";
    cdp.noFields = 2;
    cdp.fieldListPtr = fields;
    cdp.fileID = 0x03;
    Call(&cdp);
    uint32_t data = OpenData();
    CreateIndex("CODE.IX3", "CODE", data);
    CreateIndex("NAME.IX3", "NAME", data);
    HP hp{};
    hp.func = CLOSE_DATA_XB;
    hp.handle = data;
    Call(&hp);
  }
  ~Workspace() {
    EP ep{};
    ep.func = EXIT_XB;
    Call(&ep);
    std::filesystem::current_path(old_);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  Workspace(const Workspace &) = delete;
  Workspace &operator=(const Workspace &) = delete;

  static uint32_t OpenData() {
    OP op{};
    op.func = OPEN_DATA_XB;
    op.filename = "EMP.DBF";
    op.asMode = kSharedOpen;
    Call(&op);
    return op.handle;
  }
  static uint32_t OpenIndex(const char *name, uint32_t data) {
    OP op{};
    op.func = OPEN_INDEX_XB;
    op.filename = name;
    op.asMode = kSharedOpen;
    op.xbLink = static_cast<int32_t>(data);
    Call(&op);
    return op.handle;
  }

 private:
  static void CreateIndex(const char *name, const char *key, uint32_t data) {
    CIP cip{};
    cip.func = CREATE_INDEX_XB;
    cip.filename = name;
    cip.keyExp = key;
    cip.xbLink = static_cast<int32_t>(data);
    cip.sortFunction = 1;
    cip.nodeSize = 512;
    Call(&cip);
  }

  std::string dir_;
  std::filesystem::path old_;
};

struct Files {
  uint32_t data = 0, code = 0, name = 0;
  void Open() {
    data = Workspace::OpenData();
    code = Workspace::OpenIndex("CODE.IX3", data);
    name = Workspace::OpenIndex("NAME.IX3", data);
  }
  void List(uint32_t func, uint32_t mode, LP packs[2]) const {
    packs[0] = LP{};
    packs[1] = LP{};
    packs[0].func = packs[1].func = func;
    packs[0].handle = code;
    packs[1].handle = name;
    packs[0].xlMode = packs[0].dlMode = packs[1].xlMode = packs[1].dlMode = mode;
    packs[0].nextFlag = &packs[1];
  }
};

std::string MemoryBase() { return access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp"; }

// Arg 0: exclusive (0) or shared (1) locks.
void BM_LockUnlockTwoIndexList(benchmark::State &state) {
  Workspace workspace(MemoryBase());
  Files files;
  files.Open();
  LP lock[2];
  LP unlock[2];
  files.List(LOCK_XB, static_cast<uint32_t>(state.range(0)), lock);
  files.List(UNLOCK_XB, 0, unlock);
  for (auto _ : state) {
    if (Call(lock) != 0 || Call(unlock) != 0) {
      state.SkipWithError("lock list failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

// One writer process: `rounds` rounds on the shared files.
int Writer(uint32_t id, uint32_t rounds) {
  Files files;
  files.Open();
  QSP qsp{};
  qsp.func = SET_SYSVARS_XB;
  qsp.item = SYSVAR_LOCK_WAIT;
  qsp.itemValue = 60000;
  Call(&qsp);
  LP lock[2];
  LP unlock[2];
  files.List(LOCK_XB, 0, lock);
  files.List(UNLOCK_XB, 0, unlock);
  for (uint32_t r = 0; r < rounds; ++r) {
    char record[32];
    std::snprintf(record, sizeof record, " %08uN%011u", id * 100000 + r, (id * 100000 + r) * 7919u % 100000000u);
    char key1[16] = {};
    char key2[16] = {};
    AP second{};
    second.func = INSERT_XB;
    second.handle = files.name;
    second.recNo = INT32_MIN;
    second.recData = record;
    second.keyData = key2;
    AP first{};
    first.func = INSERT_XB;
    first.handle = files.code;
    first.recData = record;
    first.keyData = key1;
    first.nextFlag = &second;
    if (Call(lock) != 0 || Call(&first) != 0 || Call(unlock) != 0) return 1;
  }
  return 0;
}

// Arg 0: memory file system (0) or the disk under /tmp (1).  Each iteration
// runs four processes of 500 rounds on fresh files.
void BM_FourProcessTorture(benchmark::State &state) {
  constexpr uint32_t kProcesses = 4;
  constexpr uint32_t kRounds = 500;
  for (auto _ : state) {
    state.PauseTiming();
    Workspace workspace(state.range(0) == 0 ? MemoryBase() : std::string("/tmp"));
    state.ResumeTiming();
    pid_t pids[kProcesses];
    std::fflush(nullptr);
    for (uint32_t p = 0; p < kProcesses; ++p) {
      pids[p] = fork();
      if (pids[p] == 0) _exit(Writer(p, kRounds));
    }
    bool ok = true;
    for (pid_t pid : pids) {
      int status = 0;
      waitpid(pid, &status, 0);
      ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    state.PauseTiming();
    if (!ok) state.SkipWithError("a writer failed");
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kProcesses * kRounds);
  state.SetLabel("items = locked insert rounds");
}

BENCHMARK(BM_LockUnlockTwoIndexList)->Arg(0)->Arg(1);
BENCHMARK(BM_FourProcessTorture)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
