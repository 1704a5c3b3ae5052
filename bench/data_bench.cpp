// The record path against the raw system calls it stands on, side by side in
// one run: AddRecord of 1,000,000 records of the 56-byte employee layout
// against lseek+write of the same bytes at the same offsets, GetRecord of
// every record in order and in random order against lseek+read, and
// PackRecords of that file with half of its records deleted against `cp` of
// the file (and against cp followed by a commit of the copy, since the pack
// ends with a header write that commits the file).  Each pair runs three times; the best time of each side is kept
// and the ratios (engine / raw) are printed at the end.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "marlix.h"

namespace {

constexpr int32_t kRecords = 1000000;
constexpr uint32_t kRecordLength = 56;
constexpr uint32_t kHeaderLength = 32 * 5 + 33;

using bench::Call;
using bench::Keep;
using bench::Seconds;

// One engine for the whole run, working in a scratch directory.
struct Scratch {
  Scratch() {
    dir = bench::MakeScratchDir("marlix-bench");
    IP ip{};
    ip.JFTsize = 64;
    if (Call(ip, INIT_XB) != 0) std::abort();
  }
  ~Scratch() {
    EP ep{};
    Call(ep, EXIT_XB);
    std::filesystem::remove_all(dir);
  }
  std::string Path(const char *name) const { return dir + "/" + name; }
  std::string dir;
};

Scratch &S() {
  static Scratch scratch;
  return scratch;
}

FD Field(const char *name, char type, uint8_t length) {
  FD fd{};
  std::strncpy(fd.fieldName, name, sizeof fd.fieldName - 1);
  fd.fieldType = type;
  fd.fieldLen = length;
  return fd;
}

// Record i of the employee layout: SSN C 9, LNAME C 16, FNAME C 16, HIRED D 8, DEPT C 6.
void MakeRecord(uint32_t i, char *rec) {
  std::memset(rec, 0, kRecordLength);
  rec[0] = ' ';
  std::snprintf(rec + 1, 10, "%09u", i);
  std::snprintf(rec + 10, 16, "LAST%u", i % 9973);
  std::snprintf(rec + 26, 16, "FIRST%u", i % 503);
  std::memcpy(rec + 42, "19900101", 8);
  std::memcpy(rec + 50, "PRG", 3);
}

void CreateEmployeeFile(const std::string &path) {
  std::filesystem::remove(path);
  std::vector<FD> fields = {Field("SSN", 'C', 9), Field("LNAME", 'C', 16), Field("FNAME", 'C', 16),
                            Field("HIRED", 'D', 8), Field("DEPT", 'C', 6)};
  CDP cdp{};
  cdp.filename = path.c_str();
  cdp.noFields = 5;
  cdp.fieldListPtr = fields.data();
  cdp.fileID = 3;
  if (Call(cdp, CREATE_DATA_XB) != 0) std::abort();
}

uint32_t OpenFile(const std::string &path) {
  OP op{};
  op.filename = path.c_str();
  op.asMode = 0x42;
  if (Call(op, OPEN_DATA_XB) != 0) std::abort();
  return op.handle;
}

void CloseFile(uint32_t handle) {
  HP hp{};
  hp.handle = handle;
  if (Call(hp, CLOSE_DATA_XB) != 0) std::abort();
}

// The full file, written once by the engine, read by the read benchmarks.
const std::string &FullFile() {
  static std::string path;
  if (path.empty()) {
    path = S().Path("FULL.DBF");
    CreateEmployeeFile(path);
    uint32_t h = OpenFile(path);
    char rec[kRecordLength];
    AP ap{};
    ap.handle = h;
    ap.recData = rec;
    for (int32_t i = 0; i < kRecords; ++i) {
      MakeRecord(static_cast<uint32_t>(i), rec);
      if (Call(ap, ADD_RECORD_XB) != 0) std::abort();
    }
    CloseFile(h);
  }
  return path;
}

// The full file with every second record deleted.
const std::string &HalfDeletedFile() {
  static std::string path;
  if (path.empty()) {
    path = S().Path("HALF.DBF");
    std::filesystem::copy_file(FullFile(), path, std::filesystem::copy_options::overwrite_existing);
    uint32_t h = OpenFile(path);
    AP ap{};
    ap.handle = h;
    for (int32_t i = 2; i <= kRecords; i += 2) {
      ap.recNo = i;
      if (Call(ap, DELETE_RECORD_XB) != 0) std::abort();
    }
    CloseFile(h);
  }
  return path;
}

const std::vector<int32_t> &RandomOrder() {
  static std::vector<int32_t> order;
  if (order.empty()) {
    order.resize(kRecords);
    std::iota(order.begin(), order.end(), 1);
    std::shuffle(order.begin(), order.end(), std::mt19937(42));
  }
  return order;
}

void BM_AddRecord_Engine(benchmark::State &state) {
  const std::string path = S().Path("ADD.DBF");
  for (auto _ : state) {
    CreateEmployeeFile(path);
    uint32_t h = OpenFile(path);
    char rec[kRecordLength];
    AP ap{};
    ap.handle = h;
    ap.recData = rec;
    auto start = std::chrono::steady_clock::now();
    for (int32_t i = 0; i < kRecords; ++i) {
      MakeRecord(static_cast<uint32_t>(i), rec);
      if (Call(ap, ADD_RECORD_XB) != 0) std::abort();
    }
    double s = Seconds(start);
    state.SetIterationTime(s);
    Keep("add.engine", s);
    CloseFile(h);
  }
}

void BM_AddRecord_Raw(benchmark::State &state) {
  const std::string path = S().Path("ADDRAW.DBF");
  for (auto _ : state) {
    CreateEmployeeFile(path);
    int fd = open(path.c_str(), O_RDWR);
    char rec[kRecordLength];
    auto start = std::chrono::steady_clock::now();
    for (int32_t i = 0; i < kRecords; ++i) {
      MakeRecord(static_cast<uint32_t>(i), rec);
      if (lseek(fd, kHeaderLength + static_cast<off_t>(i) * kRecordLength, SEEK_SET) < 0) std::abort();
      if (write(fd, rec, kRecordLength) != kRecordLength) std::abort();
    }
    double s = Seconds(start);
    state.SetIterationTime(s);
    Keep("add.raw", s);
    close(fd);
  }
}

void ReadEngine(benchmark::State &state, bool random, const char *name) {
  const std::string &path = FullFile();
  const std::vector<int32_t> &order = RandomOrder();
  uint32_t h = OpenFile(path);
  char rec[kRecordLength];
  AP ap{};
  ap.handle = h;
  ap.recData = rec;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    for (int32_t i = 0; i < kRecords; ++i) {
      ap.recNo = random ? order[i] : i + 1;
      if (Call(ap, GET_RECORD_XB) != 0) std::abort();
      benchmark::DoNotOptimize(rec[1]);
    }
    double s = Seconds(start);
    state.SetIterationTime(s);
    Keep(name, s);
  }
  CloseFile(h);
}

void ReadRaw(benchmark::State &state, bool random, const char *name) {
  const std::string &path = FullFile();
  const std::vector<int32_t> &order = RandomOrder();
  int fd = open(path.c_str(), O_RDONLY);
  char rec[kRecordLength];
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    for (int32_t i = 0; i < kRecords; ++i) {
      int32_t rec_no = random ? order[i] : i + 1;
      if (lseek(fd, kHeaderLength + static_cast<off_t>(rec_no - 1) * kRecordLength, SEEK_SET) < 0) std::abort();
      if (read(fd, rec, kRecordLength) != kRecordLength) std::abort();
      benchmark::DoNotOptimize(rec[1]);
    }
    double s = Seconds(start);
    state.SetIterationTime(s);
    Keep(name, s);
  }
  close(fd);
}

void BM_GetRecordInOrder_Engine(benchmark::State &state) { ReadEngine(state, false, "get.order.engine"); }
void BM_GetRecordInOrder_Raw(benchmark::State &state) { ReadRaw(state, false, "get.order.raw"); }
void BM_GetRecordRandom_Engine(benchmark::State &state) { ReadEngine(state, true, "get.random.engine"); }
void BM_GetRecordRandom_Raw(benchmark::State &state) { ReadRaw(state, true, "get.random.raw"); }

void BM_PackRecords_Engine(benchmark::State &state) {
  const std::string path = S().Path("PACK.DBF");
  for (auto _ : state) {
    std::filesystem::copy_file(HalfDeletedFile(), path, std::filesystem::copy_options::overwrite_existing);
    uint32_t h = OpenFile(path);
    HP hp{};
    hp.handle = h;
    auto start = std::chrono::steady_clock::now();
    if (Call(hp, PACK_RECORDS_XB) != 0) std::abort();
    double s = Seconds(start);
    state.SetIterationTime(s);
    Keep("pack.engine", s);
    CloseFile(h);
  }
}

void BM_PackRecords_Cp(benchmark::State &state) {
  const std::string target = S().Path("COPY.DBF");
  const std::string command = "cp '" + HalfDeletedFile() + "' '" + target + "'";
  for (auto _ : state) {
    std::filesystem::remove(target);
    auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) std::abort();
    double s = Seconds(start);
    state.SetIterationTime(s);
    Keep("pack.cp", s);
  }
}

// cp followed by a commit of the copy: what a copy costs when it must reach
// the disk, as the header write at the end of PackRecords makes the pack do.
void BM_PackRecords_CpCommit(benchmark::State &state) {
  const std::string target = S().Path("COPY.DBF");
  const std::string command = "cp '" + HalfDeletedFile() + "' '" + target + "'";
  for (auto _ : state) {
    std::filesystem::remove(target);
    auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) std::abort();
    int fd = open(target.c_str(), O_RDWR);
    if (fd < 0 || fsync(fd) != 0) std::abort();
    close(fd);
    double s = Seconds(start);
    state.SetIterationTime(s);
    Keep("pack.cpcommit", s);
  }
}

#define PAIR(a, b)                                                                             \
  BENCHMARK(a)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kMillisecond); \
  BENCHMARK(b)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kMillisecond)

PAIR(BM_AddRecord_Engine, BM_AddRecord_Raw);
PAIR(BM_GetRecordInOrder_Engine, BM_GetRecordInOrder_Raw);
PAIR(BM_GetRecordRandom_Engine, BM_GetRecordRandom_Raw);
PAIR(BM_PackRecords_Engine, BM_PackRecords_Cp);
BENCHMARK(BM_PackRecords_CpCommit)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kMillisecond);

void Ratio(const char *what, const char *engine, const char *raw, double target) {
  if (bench::BestTimes().count(engine) == 0 || bench::BestTimes().count(raw) == 0) return;
  double e = bench::BestTimes()[engine], r = bench::BestTimes()[raw];
  std::printf("%-34s engine %8.1f ms  raw %8.1f ms  ratio %.2f", what, e * 1e3, r * 1e3, e / r);
  if (target > 0) std::printf("  (target %.1f)", target);
  std::printf("\n");
}

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  std::printf("\nBest of 3, engine against the raw calls:\n");
  Ratio("AddRecord x 1,000,000 (56 bytes)", "add.engine", "add.raw", 1.3);
  Ratio("GetRecord in order", "get.order.engine", "get.order.raw", 0);
  Ratio("GetRecord in random order", "get.random.engine", "get.random.raw", 0);
  Ratio("PackRecords (half deleted) vs cp", "pack.engine", "pack.cp", 1.5);
  Ratio("PackRecords vs cp + commit", "pack.engine", "pack.cpcommit", 0);
  benchmark::Shutdown();
  return 0;
}
