// The cost of one MARLIX call: an unserialised code (StatHandle), a
// serialised one (SetSysVars, which takes and releases the engine mutex),
// and a plain function call of the same shape as the floor.
#include <benchmark/benchmark.h>

#include "marlix.h"

namespace {

struct Engine {
  Engine() {
    IP ip{};
    ip.func = INIT_XB;
    MARLIX(&ip);
  }
  ~Engine() {
    EP ep{};
    ep.func = EXIT_XB;
    MARLIX(&ep);
  }
};

__attribute__((noinline)) int32_t PlainCall(void *pack) {
  auto *shp = static_cast<SHP *>(pack);
  benchmark::DoNotOptimize(shp);
  shp->ID = -1;
  return 0;
}

void BM_PlainFunctionCall(benchmark::State &state) {
  SHP shp{};
  for (auto _ : state) benchmark::DoNotOptimize(PlainCall(&shp));
}

void BM_StatHandle(benchmark::State &state) {
  Engine engine;
  SHP shp{};
  for (auto _ : state) {
    shp.func = STAT_HANDLE_XB;
    shp.handle = 12345;
    benchmark::DoNotOptimize(MARLIX(&shp));
  }
}

void BM_SetSysVars(benchmark::State &state) {
  Engine engine;
  QSP qsp{};
  for (auto _ : state) {
    qsp.func = SET_SYSVARS_XB;
    qsp.item = SYSVAR_LOCK_WAIT;
    qsp.itemValue = 0;
    benchmark::DoNotOptimize(MARLIX(&qsp));
  }
}

BENCHMARK(BM_PlainFunctionCall);
BENCHMARK(BM_StatHandle);
BENCHMARK(BM_SetSysVars);

}  // namespace

BENCHMARK_MAIN();
