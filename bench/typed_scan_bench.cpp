// The typed C++ layer against raw packs: a scan in key order with the
// records over 1,000,000 records, one field read per record.
//   raw:   GetFirst, then GetNext until end of index, through one AccessPack;
//   typed: for (const marlix::Record &r : index.all()) with r.raw("NAME").
// Both read the same index of the same file; the best of five runs each is
// printed with the ratio typed / raw (the target is at most 1.2).
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "bench/bench_support.h"
#include "marlix.hpp"

namespace {

constexpr int kRecords = 1000000;

uint64_t RawScan(uint32_t index_handle, uint32_t record_length, uint32_t name_offset) {
  std::string record(record_length, ' ');
  char key[MLX_MAX_KEY_LENGTH];
  AP ap{};
  ap.handle = index_handle;
  ap.recData = record.data();
  ap.keyData = key;
  uint64_t sum = 0;
  int32_t rc = bench::Call(ap, GET_FIRST_XB);
  while (rc == 0) {
    if (record[0] != '*') sum += static_cast<unsigned char>(record[name_offset]);
    rc = bench::Call(ap, GET_NEXT_XB);
  }
  if (rc != MLX_END_OF_INDEX) std::printf("raw scan ended with %d\n", rc);
  return sum;
}

uint64_t TypedScan(const marlix::Index &index) {
  uint64_t sum = 0;
  for (const marlix::Record &r : index.all()) sum += static_cast<unsigned char>(r.raw("NAME")[0]);
  return sum;
}

}  // namespace

int main() {
  std::string dir = bench::MakeScratchDir("marlix-typed-bench");
  std::string data = dir + "/scan.dbf", ix = dir + "/scan_name.ix3";
  {
    marlix::Engine engine;
    auto table = marlix::Table::create(data, {marlix::Field::character("NAME", 12),
                                              marlix::Field::numeric("BALANCE", 10, 2), marlix::Field::date("DAY")});
    marlix::Record rec = table.new_record();
    for (int i = 0; i < kRecords; ++i) {
      int64_t shuffled = (static_cast<int64_t>(i) * 7919) % kRecords;  // a permutation: unique names, random order
      char name[13];
      std::snprintf(name, sizeof name, "N%07lld", static_cast<long long>(shuffled));
      rec.set("NAME", name);
      rec.set("BALANCE", shuffled % 100000 - 50000);
      table.append(rec);
    }
    table.flush();
    auto index = marlix::Index::create(table, ix, "NAME");

    double best_raw = 1e9, best_typed = 1e9;
    uint64_t raw_sum = 0, typed_sum = 0;
    uint32_t offset = table.fields()[0].offset;
    for (int run = 0; run < 5; ++run) {
      auto t0 = std::chrono::steady_clock::now();
      raw_sum = RawScan(index.handle(), table.record_length(), offset);
      best_raw = std::min(best_raw, bench::Seconds(t0));
      t0 = std::chrono::steady_clock::now();
      typed_sum = TypedScan(index);
      best_typed = std::min(best_typed, bench::Seconds(t0));
    }
    std::printf("key-order scan with records, %d records (best of 5)\n", kRecords);
    std::printf("  raw packs   %.3f s  (%.0f ns/record)\n", best_raw, best_raw * 1e9 / kRecords);
    std::printf("  marlix.hpp  %.3f s  (%.0f ns/record)\n", best_typed, best_typed * 1e9 / kRecords);
    std::printf("  typed / raw %.3f (target <= 1.2)%s\n", best_typed / best_raw,
                raw_sum == typed_sum ? "" : "  CHECKSUMS DIFFER");
  }
  std::filesystem::remove_all(dir);
  return 0;
}
