// The memo path against the raw system calls it stands on: AddMemo of
// 100,000 memos of 1 KB and of 16 KB into a new memo file (512-byte blocks)
// against lseek+write of the same block images (block header, data, zeros to
// the block end) at the same offsets, and GetMemo of every memo in order
// against lseek+read of the same data bytes.  The 1 KB pairs run three
// times, the 16 KB pairs (1.6 GB per file) once; the best time of each side
// is kept and the ratios (engine / raw) are printed at the end.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "marlix.h"

namespace {

constexpr uint32_t kMemos = 100000;
// Handed to the engine by Scratch and used for the raw offsets, so both sides lay their memos on
// the same block grid.
constexpr uint32_t kBlockSize = 512;

using bench::Call;
using bench::Keep;
using bench::Seconds;

// Ties the engine's lifetime to the directory its tables live in. The block size is set right
// after Init, before EngineTable can create a table, because the raw offsets assume it.
struct Scratch {
  Scratch() {
    dir = bench::MakeScratchDir("marlix-memo-bench");
    IP ip{};
    ip.JFTsize = 64;
    if (Call(ip, INIT_XB) != 0) std::abort();
    QSP q{};
    q.item = SYSVAR_MEMO_BLOCK_SIZE;
    q.itemValue = kBlockSize;
    if (Call(q, SET_SYSVARS_XB) != 0) std::abort();
  }
  ~Scratch() {
    EP ep{};
    Call(ep, EXIT_XB);
    std::filesystem::remove_all(dir);
  }
  std::string Path(const std::string &name) const { return dir + "/" + name; }
  std::string dir;
};

// Built by the first benchmark that asks for a path and destroyed after main returns. A run in
// which no benchmark executes never starts the engine.
Scratch &S() {
  static Scratch scratch;
  return scratch;
}

// The snprintf output ends in a zero byte, and the letter fill goes on behind it: Memo(1024, 0) is
// "memo 0", a zero, then 1017 letters. The data has to be handled by length, not as a C string.
std::string Memo(uint32_t size, uint32_t i) {
  std::string s(size, 'a');
  std::snprintf(s.data(), size, "memo %u", i);
  return s;
}

// Rounds the eight header bytes plus the data up to whole blocks: 1024 bytes give (1032 + 511) /
// 512 = 3, and 16384 give (16392 + 511) / 512 = 33.
uint32_t BlocksFor(uint32_t size) { return (size + 8 + kBlockSize - 1) / kBlockSize; }

// A memo table with `kMemos` memos of `size` bytes written through AddMemo
// (timed when `seconds` is given).  Returns the open handle.
uint32_t EngineTable(uint32_t size, const std::string &name, double *seconds) {
  std::string path = S().Path(name);
  std::filesystem::remove(path + ".dbf");
  std::filesystem::remove(path + ".dbt");
  FD fields[1]{};
  std::strcpy(fields[0].fieldName, "NOTE");
  fields[0].fieldType = 'M';
  fields[0].fieldLen = 10;
  std::string dbf = path + ".dbf";
  CDP c{};
  c.filename = dbf.c_str();
  c.noFields = 1;
  c.fieldListPtr = fields;
  c.fileID = 0x8B;
  if (Call(c, CREATE_DATA_XB) != 0) std::abort();
  OP o{};
  o.filename = dbf.c_str();
  o.asMode = 0x42;
  if (Call(o, OPEN_DATA_XB) != 0) std::abort();
  // One text serves for all memos and is built before the clock starts, so neither formatting nor
  // creating and opening the table is timed.
  std::string data = Memo(size, 0);
  auto start = std::chrono::steady_clock::now();
  for (uint32_t i = 0; i < kMemos; ++i) {
    MDP m{};
    m.dbfHandle = o.handle;
    m.memoData = data.data();
    m.memoBytes = size;
    if (Call(m, ADD_MEMO_XB) != 0) std::abort();
  }
  if (seconds != nullptr) *seconds = Seconds(start);
  return o.handle;
}

void CloseTable(uint32_t handle) {
  HP h{};
  h.handle = handle;
  if (Call(h, CLOSE_DATA_XB) != 0) std::abort();
}

void RemoveTable(const std::string &name) {
  std::filesystem::remove(S().Path(name) + ".dbf");
  std::filesystem::remove(S().Path(name) + ".dbt");
}

// Reports just the seconds measured inside EngineTable; close and delete stay out. The Keep label
// must match the one main hands to Ratio.
void AddMemos(benchmark::State &state, uint32_t size) {
  for (auto _ : state) {
    double seconds = 0;
    uint32_t handle = EngineTable(size, "add", &seconds);
    CloseTable(handle);
    RemoveTable("add");
    state.SetIterationTime(seconds);
    Keep("AddMemo " + std::to_string(size), seconds);
  }
}

void RawWrites(benchmark::State &state, uint32_t size) {
  std::string path = S().Path("raw.dbt");
  std::string data = Memo(size, 0);
  uint32_t blocks = BlocksFor(size);
  std::vector<char> image(static_cast<size_t>(blocks) * kBlockSize, 0);
  const uint8_t header[8] = {0xFF, 0xFF, 0x08, 0x00, 0, 0, 0, 0};
  std::memcpy(image.data(), header, 8);
  uint32_t length = size + 8;
  // The stored length counts the header too, so 1024 becomes 1032. It is copied in host byte order
  // over the last four header bytes.
  std::memcpy(image.data() + 4, &length, 4);
  std::memcpy(image.data() + 8, data.data(), size);
  for (auto _ : state) {
    std::filesystem::remove(path);
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) std::abort();
    auto start = std::chrono::steady_clock::now();
    for (uint32_t i = 0; i < kMemos; ++i) {
      // Block 0 is skipped and each image starts where the one before it ended: with 3 blocks per
      // memo, i = 2 gives (1 + 6) * 512 = 3584. After the first memo the seek moves nothing, but
      // its cost belongs to the comparison.
      off_t at = static_cast<off_t>(1 + static_cast<off_t>(i) * blocks) * kBlockSize;
      if (lseek(fd, at, SEEK_SET) != at) std::abort();
      if (write(fd, image.data(), image.size()) != static_cast<ssize_t>(image.size())) std::abort();
    }
    double seconds = Seconds(start);
    close(fd);
    std::filesystem::remove(path);
    state.SetIterationTime(seconds);
    Keep("raw write " + std::to_string(size), seconds);
  }
}

void GetMemos(benchmark::State &state, uint32_t size) {
  uint32_t handle = EngineTable(size, "get", nullptr);
  std::vector<char> buffer(size);
  uint32_t blocks = BlocksFor(size);
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    for (uint32_t i = 0; i < kMemos; ++i) {
      MDP m{};
      m.dbfHandle = handle;
      // Memo numbers are block numbers. In a new file filled in order they start at 1 and step by
      // the blocks of one memo: 1, 4, 7 for 1 KB and 1, 34, 67 for 16 KB.
      m.memoNo = 1 + i * blocks;
      m.memoData = buffer.data();
      // Carries the buffer size in and the memo length out, so it is set again for every call and
      // checked afterwards.
      m.memoBytes = size;
      if (Call(m, GET_MEMO_XB) != 0 || m.memoBytes != size) std::abort();
    }
    double seconds = Seconds(start);
    state.SetIterationTime(seconds);
    Keep("GetMemo " + std::to_string(size), seconds);
  }
  CloseTable(handle);
  RemoveTable("get");
}

// Reads a memo file that the engine wrote, so both read benchmarks meet the same layout. The table
// is closed before its file is opened directly.
void RawReads(benchmark::State &state, uint32_t size) {
  uint32_t handle = EngineTable(size, "rawget", nullptr);
  CloseTable(handle);
  std::string path = S().Path("rawget.dbt");
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) std::abort();
  std::vector<char> buffer(size);
  uint32_t blocks = BlocksFor(size);
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    for (uint32_t i = 0; i < kMemos; ++i) {
      // The extra 8 steps over the block header to the data: i = 1 in the 1 KB file gives (1 + 3)
      // * 512 + 8 = 2056.
      off_t at = static_cast<off_t>(1 + static_cast<off_t>(i) * blocks) * kBlockSize + 8;
      if (lseek(fd, at, SEEK_SET) != at) std::abort();
      if (read(fd, buffer.data(), size) != static_cast<ssize_t>(size)) std::abort();
    }
    double seconds = Seconds(start);
    state.SetIterationTime(seconds);
    Keep("raw read " + std::to_string(size), seconds);
  }
  close(fd);
  RemoveTable("rawget");
}

void BM_AddMemo_1K(benchmark::State &state) { AddMemos(state, 1024); }
void BM_RawWrite_1K(benchmark::State &state) { RawWrites(state, 1024); }
void BM_GetMemo_1K(benchmark::State &state) { GetMemos(state, 1024); }
void BM_RawRead_1K(benchmark::State &state) { RawReads(state, 1024); }
void BM_AddMemo_16K(benchmark::State &state) { AddMemos(state, 16384); }
void BM_RawWrite_16K(benchmark::State &state) { RawWrites(state, 16384); }
void BM_GetMemo_16K(benchmark::State &state) { GetMemos(state, 16384); }
void BM_RawRead_16K(benchmark::State &state) { RawReads(state, 16384); }

// One iteration is a pass over all memos; a repetition runs the whole function again, setup
// included. Manual time makes the framework show the seconds given to SetIterationTime instead of
// its own measurement.
#define MEMO_PAIR(a, b, reps)                                                                     \
  BENCHMARK(a)->Iterations(1)->Repetitions(reps)->UseManualTime()->Unit(benchmark::kMillisecond); \
  BENCHMARK(b)->Iterations(1)->Repetitions(reps)->UseManualTime()->Unit(benchmark::kMillisecond)

MEMO_PAIR(BM_AddMemo_1K, BM_RawWrite_1K, 3);
MEMO_PAIR(BM_GetMemo_1K, BM_RawRead_1K, 3);
MEMO_PAIR(BM_AddMemo_16K, BM_RawWrite_16K, 1);
MEMO_PAIR(BM_GetMemo_16K, BM_RawRead_16K, 1);

void Ratio(const char *what, const std::string &engine, const std::string &raw) {
  // A benchmark filter can leave one side unrun; then there is no pair to compare and the line is
  // dropped.
  if (bench::BestTimes().count(engine) == 0 || bench::BestTimes().count(raw) == 0) return;
  double e = bench::BestTimes()[engine];
  double r = bench::BestTimes()[raw];
  std::printf("%-30s engine %9.1f ms  raw %9.1f ms  ratio %.2f\n", what, e * 1e3, r * 1e3, e / r);
}

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  std::printf("\n%u memos, block size %u, best run, engine against the raw calls:\n", kMemos, kBlockSize);
  Ratio("AddMemo 1 KB", "AddMemo 1024", "raw write 1024");
  Ratio("GetMemo 1 KB", "GetMemo 1024", "raw read 1024");
  Ratio("AddMemo 16 KB", "AddMemo 16384", "raw write 16384");
  Ratio("GetMemo 16 KB", "GetMemo 16384", "raw read 16384");
  benchmark::Shutdown();
  return 0;
}
