// The dispatch and data costs of one engine form, as plain figures that the
// Linux build and the Windows build (run under Wine) both print, so that
// `make bench` can set them side by side:
//
//   <measurement> <nanoseconds per call>
//
// Dispatch: an unserialised code (StatHandle) and a serialised one
// (SetSysVars, which takes and releases the engine mutex).  Data: adding
// records, reading them in order and at random, storing keys and finding
// them.  Each figure is the best of three runs.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "marlix.h"

namespace {

constexpr uint32_t kDispatchCalls = 1000000;
constexpr uint32_t kRecords = 20000;
// The leading byte, which MakeRecord leaves blank, then SSN and NAME. It must agree with the field
// lengths in FreshFiles.
constexpr uint32_t kRecordLength = 1 + 9 + 16;

// Setup runs before each of the three rounds, outside the clock, and the fastest round counts:
// 20,000 calls in 0.05 s give 2500 ns.
double BestNsPerCall(uint32_t calls, const std::function<void()> &setup, const std::function<void()> &run) {
  double best = 1e300;
  for (int round = 0; round < 3; ++round) {
    setup();
    auto start = std::chrono::steady_clock::now();
    run();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    best = std::min(best, seconds * 1e9 / calls);
  }
  return best;
}

void Report(const char *name, double ns) { std::printf("%-22s %12.1f\n", name, ns); }

int32_t Call(void *pack) { return MARLIX(pack); }

// Zero means not opened yet; FreshFiles closes any other value before it makes the files anew.
uint32_t g_data = 0;
uint32_t g_index = 0;

void FreshFiles() {
  HP hp{};
  if (g_index != 0) {
    hp.func = CLOSE_INDEX_XB;
    hp.handle = g_index;
    (void)Call(&hp);
  }
  if (g_data != 0) {
    hp.func = CLOSE_DATA_XB;
    hp.handle = g_data;
    (void)Call(&hp);
  }
  std::error_code error;
  // The error_code form keeps a missing file, as in the first round, from throwing.
  std::filesystem::remove("bench.dbf", error);
  std::filesystem::remove("bench.ix3", error);
  FD fields[2] = {};
  std::strcpy(fields[0].fieldName, "SSN");
  fields[0].fieldType = 'C';
  fields[0].fieldLen = 9;
  std::strcpy(fields[1].fieldName, "NAME");
  fields[1].fieldType = 'C';
  fields[1].fieldLen = 16;
  CDP cdp{};
  cdp.func = CREATE_DATA_XB;
  cdp.filename = "bench.dbf";
  cdp.noFields = 2;
  cdp.fieldListPtr = fields;
  cdp.fileID = 3;
  (void)Call(&cdp);
  OP op{};
  op.func = OPEN_DATA_XB;
  op.filename = "bench.dbf";
  op.asMode = 0x42;
  (void)Call(&op);
  g_data = op.handle;
  CIP cip{};
  cip.func = CREATE_INDEX_XB;
  cip.filename = "bench.ix3";
  cip.keyExp = "SSN";
  cip.xbLink = static_cast<int32_t>(g_data);
  cip.sortFunction = 1;
  cip.nodeSize = 1024;
  (void)Call(&cip);
  // The pack is used again for the index, so the data handle had to be saved before this open
  // replaces it.
  op.func = OPEN_INDEX_XB;
  op.filename = "bench.ix3";
  op.xbLink = g_data;
  (void)Call(&op);
  g_index = op.handle;
}

void MakeRecord(uint32_t i, char *record) {
  std::memset(record, ' ', kRecordLength);
  char text[32];
  // The product stays below the modulus (20,000 * 7919 = 158,380,000), so no two records share an
  // SSN and the keys rise with i. Record 1 gets 000007919.
  std::snprintf(text, sizeof(text), "%09u", (i * 7919u) % 1000000000u);
  std::memcpy(record + 1, text, 9);
  std::snprintf(text, sizeof(text), "NAME%u", i);
  std::memcpy(record + 10, text, std::strlen(text));
}

// Expects the empty table FreshFiles has just made, so that record i gets number i, as StoreKeys
// assumes. Building each record is part of the timed loop.
void AddRecords() {
  char record[kRecordLength];
  AP ap{};
  for (uint32_t i = 1; i <= kRecords; ++i) {
    MakeRecord(i, record);
    ap.func = ADD_RECORD_XB;
    ap.handle = g_data;
    ap.recData = record;
    (void)Call(&ap);
  }
}

void StoreKeys() {
  char record[kRecordLength];
  AP ap{};
  for (uint32_t i = 1; i <= kRecords; ++i) {
    MakeRecord(i, record);
    ap.func = STORE_KEY_XB;
    ap.handle = g_index;
    ap.recNo = i;
    // The key is the nine SSN bytes inside the record, with no terminator behind them.
    ap.keyData = record + 1;
    (void)Call(&ap);
  }
}

}  // namespace

int main() {
  std::error_code error;
  const auto dir = std::filesystem::temp_directory_path() / "marlix-platform-forms";
  std::filesystem::create_directories(dir, error);
  std::filesystem::current_path(dir, error);
  IP ip{};
  ip.func = INIT_XB;
  if (Call(&ip) != 0) return 1;

  auto nothing = [] {};
  SHP shp{};
  Report("dispatch.stat_handle", BestNsPerCall(kDispatchCalls, nothing, [&] {
           for (uint32_t i = 0; i < kDispatchCalls; ++i) {
             shp.func = STAT_HANDLE_XB;
             // No file has been opened at this point, so the number names no open handle; the
             // round trip is timed and the result ignored.
             shp.handle = 12345;
             (void)Call(&shp);
           }
         }));
  QSP qsp{};
  Report("dispatch.set_sysvars", BestNsPerCall(kDispatchCalls, nothing, [&] {
           for (uint32_t i = 0; i < kDispatchCalls; ++i) {
             qsp.func = SET_SYSVARS_XB;
             qsp.item = SYSVAR_LOCK_WAIT;
             qsp.itemValue = 0;
             (void)Call(&qsp);
           }
         }));

  // Each round adds to new files, and the last round's 20,000 records stay in place for the two
  // read measurements below.
  Report("data.add_record", BestNsPerCall(kRecords, FreshFiles, AddRecords));
  char record[kRecordLength];
  auto read = [&](bool random) {
    AP ap{};
    for (uint32_t i = 1; i <= kRecords; ++i) {
      ap.func = GET_RECORD_XB;
      ap.handle = g_data;
      // 7919 shares no factor with 20,000, so the random order visits each record exactly once: i
      // = 1 gives 7920, i = 2 gives 15839, i = 3 wraps to 3758.
      ap.recNo = random ? (i * 7919u) % kRecords + 1 : i;
      ap.recData = record;
      (void)Call(&ap);
    }
  };
  Report("data.get_record_order", BestNsPerCall(kRecords, nothing, [&] { read(false); }));
  Report("data.get_record_random", BestNsPerCall(kRecords, nothing, [&] { read(true); }));
  Report("data.store_key", BestNsPerCall(
                               kRecords,
                               [] {
                                 // Every round needs the records in place and an empty index. The
                                 // index filled in the last round is the one get_equal searches.
                                 FreshFiles();
                                 AddRecords();
                               },
                               StoreKeys));
  Report("data.get_equal", BestNsPerCall(kRecords, nothing, [&] {
           char key[68];
           AP ap{};
           for (uint32_t i = 1; i <= kRecords; ++i) {
             MakeRecord(i, record);
             // The key is copied out because the same record buffer is handed over to receive the
             // found record.
             std::memcpy(key, record + 1, 9);
             ap.func = GET_EQUAL_XB;
             ap.handle = g_index;
             ap.keyData = key;
             ap.recData = record;
             (void)Call(&ap);
           }
         }));

  EP ep{};
  ep.func = EXIT_XB;
  (void)Call(&ep);
  // Windows does not delete a directory that is a process's current one, so the program leaves it
  // first.
  std::filesystem::current_path(dir.parent_path(), error);
  std::filesystem::remove_all(dir, error);
  return 0;
}
