// The entry point and the engine's life cycle: which codes are refused when,
// when the engine mutex comes into being, what a second thread sees while the
// first is inside the engine, and what Init and Exit leave behind.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "marlix.h"

namespace {

// Works for each pack type whose first step is a func field. The result is the entry point's
// return value; a pack with a stat field receives its own copy of the code, which tests check
// separately.
template <typename Pack>
int32_t Call(Pack &pack, uint32_t func) {
  pack.func = func;
  return MARLIX(&pack);
}

uintptr_t QuerySysVar(uint32_t item) {
  QSP qsp{};
  qsp.item = item;
  EXPECT_EQ(Call(qsp, QUERY_SYSVARS_XB), 0);
  return qsp.itemValue;
}

// The item value is read back after the call, so the caller sees what the engine put there; for a
// vector not replaced before, that is 0. Passing 0 as the value puts the built-in service back.
uintptr_t SetVector(uint32_t item, uintptr_t value) {
  QSP qsp{};
  qsp.item = item;
  qsp.itemValue = value;
  EXPECT_EQ(Call(qsp, SET_VECTORS_XB), 0);
  return qsp.itemValue;
}

template <typename Fn>
uintptr_t Address(Fn fn) {
  return reinterpret_cast<uintptr_t>(fn);
}

int32_t InitEngine() {
  IP ip{};
  ip.JFTsize = 40;
  return Call(ip, INIT_XB);
}

// The result is dropped on purpose: TearDown also calls this after tests that have already shut
// the engine down or never started it, where Exit answers MLX_NOT_INITIALISED.
void ExitEngine() {
  EP ep{};
  Call(ep, EXIT_XB);
}

// A replacement engine mutex that counts how often one is created.
struct CountingMutex {
  // Neither counter is ever reset, so a test must note the values first and compare differences,
  // not absolute counts.
  static inline std::atomic<int> created{0};
  static inline std::atomic<int> closed{0};
  static int32_t Create(uintptr_t *mutex) {
    ++created;
    *mutex = reinterpret_cast<uintptr_t>(new std::recursive_timed_mutex);
    return 0;
  }
  static int32_t Close(uintptr_t mutex) {
    ++closed;
    delete reinterpret_cast<std::recursive_timed_mutex *>(mutex);
    return 0;
  }
  // Both special timeouts are handled before the timed wait: 0xFFFFFFFF blocks without limit
  // instead of becoming a wait of some 49 days, and 0 tries once and gives up.
  static int32_t Request(uintptr_t mutex, uint32_t timeout_ms) {
    auto *m = reinterpret_cast<std::recursive_timed_mutex *>(mutex);
    if (timeout_ms == 0xFFFFFFFFu) {
      m->lock();
      return 0;
    }
    if (timeout_ms == 0) return m->try_lock() ? 0 : MLX_OS_TIMEOUT;
    return m->try_lock_for(std::chrono::milliseconds(timeout_ms)) ? 0 : MLX_OS_TIMEOUT;
  }
  static int32_t Release(uintptr_t mutex) {
    reinterpret_cast<std::recursive_timed_mutex *>(mutex)->unlock();
    return 0;
  }
  // The four services belong together, because Close, Request and Release cast the handle back to
  // the type that Create allocated. Install them while the engine holds no mutex, or they would be
  // handed one of another kind.
  static void Install() {
    SetVector(VECTOR_CREATE_MUTEX, Address(&Create));
    SetVector(VECTOR_CLOSE_MUTEX, Address(&Close));
    SetVector(VECTOR_REQUEST_MUTEX, Address(&Request));
    SetVector(VECTOR_RELEASE_MUTEX, Address(&Release));
  }
  static void Remove() {
    for (uint32_t v : {VECTOR_CREATE_MUTEX, VECTOR_CLOSE_MUTEX, VECTOR_REQUEST_MUTEX, VECTOR_RELEASE_MUTEX}) {
      SetVector(v, 0);
    }
  }
};

// A counting mutex whose create waits until kRacers threads have each
// created one, so that all of them found no mutex stored when they started.
struct RacingMutex {
  static constexpr int kRacers = 4;
  static inline std::atomic<int> arrived{0};
  static int32_t Create(uintptr_t *mutex) {
    int32_t rc = CountingMutex::Create(mutex);
    ++arrived;
    // The deadline keeps a failing run from hanging: if fewer than four threads get here, the wait
    // ends after five seconds and the counts checked by the test come out wrong instead.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (arrived < kRacers && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    return rc;
  }
};

// Every test starts and ends with the engine shut down and the built-in services.
class DispatchTest : public ::testing::Test {
 protected:
  // Exit must come before the vectors are cleared, so that the mutex and memory obtained from a
  // replacement service go back to that same service.
  void TearDown() override {
    ExitEngine();
    for (uint32_t v = 1; v < VECTOR_COUNT; ++v) SetVector(v, 0);
  }
};

TEST_F(DispatchTest, CodesOutsideTheTableAreRefusedWithoutCreatingTheMutex) {
  CountingMutex::Install();
  int before = CountingMutex::created;
  for (uint32_t code : {0u, 114u, 0xFFFFFFFFu}) {
    HP hp{};
    // A preset value the engine would not produce here, so the check below proves that stat was
    // really written.
    hp.stat = 77;
    EXPECT_EQ(Call(hp, code), MLX_INVALID_FUNCTION) << code;
    EXPECT_EQ(hp.stat, MLX_INVALID_FUNCTION) << code;
  }
  EXPECT_EQ(CountingMutex::created, before);
  EXPECT_EQ(MARLIX(nullptr), MLX_INVALID_FUNCTION);
  CountingMutex::Remove();
}

// Before Init the missing initialisation is reported first, even for a code without a function.
// Codes outside the table differ: they are invalid at both times.
TEST_F(DispatchTest, UnassignedCodesGiveNotInitialisedBeforeInitAndInvalidAfter) {
  const uint32_t unassigned[] = {3, 5, 9, 15, 19, 28, 29, 38, 39, 48, 49, 55, 58, 78, 79, 102, 109};
  for (uint32_t code : unassigned) {
    HP hp{};
    EXPECT_EQ(Call(hp, code), MLX_NOT_INITIALISED) << code;
  }
  ASSERT_EQ(InitEngine(), 0);
  for (uint32_t code : unassigned) {
    HP hp{};
    EXPECT_EQ(Call(hp, code), MLX_INVALID_FUNCTION) << code;
    EXPECT_EQ(hp.stat, MLX_INVALID_FUNCTION);
  }
}

TEST_F(DispatchTest, EveryAssignedCodeButInitAndSetVectorsIsRefusedBeforeInit) {
  for (uint32_t code = 2; code <= MARLIX_MAX_FUNCTION_CODE; ++code) {
    if (code == SET_VECTORS_XB) continue;
    // A zeroed block stands in for whichever pack the code expects. The function code is the first
    // 32-bit field, and the alignment suits packs that hold pointers.
    alignas(8) unsigned char pack[256] = {};
    reinterpret_cast<uint32_t *>(pack)[0] = code;
    EXPECT_EQ(MARLIX(pack), MLX_NOT_INITIALISED) << code;
  }
}

TEST_F(DispatchTest, SetVectorsBeforeInitInstallsAnAllocatorThatInitUses) {
  // Static because the member functions of a local struct cannot use the automatic variables of
  // the enclosing function.
  static std::atomic<int> calls{0};
  struct Allocator {
    static int32_t Allocate(uint32_t size, void **pointer) {
      ++calls;
      *pointer = std::calloc(1, size);
      return *pointer ? 0 : MLX_OS_NOT_ENOUGH_MEMORY;
    }
    static int32_t Free(void *pointer) {
      std::free(pointer);
      return 0;
    }
  };
  EXPECT_EQ(SetVector(VECTOR_ALLOCATE_MEMORY, Address(&Allocator::Allocate)), 0u);
  // Allocate and Free are replaced as a pair, since memory from calloc has to be returned through
  // free when TearDown exits the engine.
  SetVector(VECTOR_FREE_MEMORY, Address(&Allocator::Free));
  HP hp{};
  EXPECT_EQ(Call(hp, STAT_HANDLE_XB), MLX_NOT_INITIALISED);  // still not initialised
  ASSERT_EQ(InitEngine(), 0);
  EXPECT_GE(calls, 1);  // the handle table came from the replacement
}

TEST_F(DispatchTest, AFailedInitLeavesTheEngineExitedSoTheServiceCanBeReplaced) {
  struct Failing {
    static int32_t Allocate(uint32_t, void **) { return MLX_OS_NOT_ENOUGH_MEMORY; }
  };
  SetVector(VECTOR_ALLOCATE_MEMORY, Address(&Failing::Allocate));
  EXPECT_EQ(InitEngine(), MLX_OS_NOT_ENOUGH_MEMORY);
  HP hp{};
  EXPECT_EQ(Call(hp, STAT_HANDLE_XB), MLX_NOT_INITIALISED);
  QSP qsp{};
  qsp.item = VECTOR_ALLOCATE_MEMORY;
  qsp.itemValue = 0;
  EXPECT_EQ(Call(qsp, SET_VECTORS_XB), 0);  // refused with 8302 before the mend
  EXPECT_EQ(InitEngine(), 0);
}

TEST_F(DispatchTest, ASecondInitRestoresDefaultsAndIsRefused) {
  ASSERT_EQ(InitEngine(), 0);
  QSP qsp{};
  qsp.item = SYSVAR_MUTEX_WAIT;
  // This and the fill of 50 below differ from the defaults of 0 and 100, so the reset made by the
  // refused Init shows.
  qsp.itemValue = 5000;
  ASSERT_EQ(Call(qsp, SET_SYSVARS_XB), 0);
  qsp.item = SYSVAR_REINDEX_FILL;
  qsp.itemValue = 50;
  ASSERT_EQ(Call(qsp, SET_SYSVARS_XB), 0);
  IP ip{};
  EXPECT_EQ(Call(ip, INIT_XB), MLX_ALREADY_INITIALISED);
  EXPECT_EQ(ip.stat, MLX_ALREADY_INITIALISED);
  EXPECT_EQ(QuerySysVar(SYSVAR_MUTEX_WAIT), 0u);
  EXPECT_EQ(QuerySysVar(SYSVAR_REINDEX_FILL), 100u);
  HP hp{};
  // Code 3 is unassigned, which makes it a probe: it would give MLX_NOT_INITIALISED had the
  // refused Init shut the engine down.
  EXPECT_EQ(Call(hp, 3), MLX_INVALID_FUNCTION);  // still initialised
}

TEST_F(DispatchTest, InitReportsVersionsAndTheExitRoutine) {
  IP ip{};
  ip.JFTsize = 0;
  ASSERT_EQ(Call(ip, INIT_XB), 0);
  EXPECT_EQ(ip.versionMarlix, 2503u);
  EXPECT_EQ(ip.versionOS, static_cast<uint32_t>(MARLIX_PLATFORM));
  EXPECT_GT(ip.versionDOS, 0u);
  ASSERT_NE(ip.exitPtr, nullptr);
  ip.exitPtr();  // the exit routine shuts the engine down without the entry point
  HP hp{};
  EXPECT_EQ(Call(hp, STAT_HANDLE_XB), MLX_NOT_INITIALISED);
  ip.exitPtr();  // a second call finds nothing to do
}

TEST_F(DispatchTest, ExitClosesTheMutexAndTheNextInitCreatesANewOne) {
  // A call refused before Init may already have created a mutex. Running Init and Exit first
  // clears it; otherwise the next Init would reuse it and the create count would not rise.
  ASSERT_EQ(InitEngine(), 0);
  ExitEngine();  // no mutex is left, and SetVectors below creates none
  CountingMutex::Install();
  int created = CountingMutex::created, closed = CountingMutex::closed;
  ASSERT_EQ(InitEngine(), 0);
  EXPECT_EQ(CountingMutex::created, created + 1);
  EXPECT_NE(QuerySysVar(SYSVAR_MUTEX), 0u);
  EP ep{};
  EXPECT_EQ(Call(ep, EXIT_XB), 0);
  EXPECT_EQ(CountingMutex::closed, closed + 1);
  EXPECT_EQ(Call(ep, EXIT_XB), MLX_NOT_INITIALISED);  // a second Exit is refused
  ASSERT_EQ(InitEngine(), 0);
  EXPECT_EQ(CountingMutex::created, created + 2);
  ExitEngine();
  CountingMutex::Remove();
}

TEST_F(DispatchTest, RefusedCallBeforeInitLeavesTheMutexFree) {
  HP hp{};
  EXPECT_EQ(Call(hp, STAT_HANDLE_XB), MLX_NOT_INITIALISED);
  EXPECT_EQ(Call(hp, CLOSE_DATA_XB), MLX_NOT_INITIALISED);  // serialised: took and released the mutex
  int32_t rc = -1;
  // The check needs another thread, because a mutex that admits its owner again would let this one
  // in even if it were still held.
  std::thread other([&] { rc = InitEngine(); });  // zero wait: would fail with 640 if still held
  other.join();
  EXPECT_EQ(rc, 0);
}

TEST_F(DispatchTest, ASecondThreadIsRefusedWhileTheFirstIsInsideTheEngine) {
  // The gate and its flags are static so that the service, a plain function without captures, can
  // reach them.
  static std::mutex gate_mutex;
  static std::condition_variable gate;
  static bool inside = false, release = false;
  struct Blocking {
    static int32_t SystemInfo(uint32_t *version, uint32_t *counter, uint32_t *max_path, uint32_t *max_component) {
      std::unique_lock<std::mutex> lock(gate_mutex);
      inside = true;
      gate.notify_all();
      // Waiting gives up gate_mutex, so the test thread can see inside and later set release,
      // while the engine mutex stays held by the thread running Init.
      gate.wait(lock, [] { return release; });
      *version = 601;
      *counter = 0;
      *max_path = 4096;
      *max_component = 255;
      return 0;
    }
  };
  // Static flags keep their values when the test is repeated in one process; a leftover release
  // would let Init run straight through.
  inside = release = false;
  SetVector(VECTOR_GET_SYSTEM_INFO, Address(&Blocking::SystemInfo));
  int32_t first = -1;
  std::thread t([&] { first = InitEngine(); });
  {
    std::unique_lock<std::mutex> lock(gate_mutex);
    gate.wait(lock, [] { return inside; });
  }
  IP ip{};
  ip.stat = 4242;
  EXPECT_EQ(Call(ip, INIT_XB), MLX_OS_TIMEOUT);
  EXPECT_EQ(ip.stat, 4242);  // not written
  SHP shp{};                 // unserialised codes still answer
  shp.handle = 5;
  EXPECT_EQ(Call(shp, STAT_HANDLE_XB), MLX_NOT_INITIALISED);
  {
    std::lock_guard<std::mutex> lock(gate_mutex);
    release = true;
  }
  gate.notify_all();
  t.join();
  EXPECT_EQ(first, 0);
}

TEST_F(DispatchTest, ThreadsRacingForTheFirstCallKeepOneMutexAndCloseTheOthers) {
  constexpr int kRacers = RacingMutex::kRacers;
  ASSERT_EQ(InitEngine(), 0);
  ExitEngine();  // no mutex is left
  CountingMutex::Install();
  // Only Create is swapped. It allocates through CountingMutex, so the other three services still
  // fit the handles.
  SetVector(VECTOR_CREATE_MUTEX, Address(&RacingMutex::Create));
  // Without this reset a repeated run would start at four and no thread would wait for the others.
  RacingMutex::arrived = 0;
  int created = CountingMutex::created, closed = CountingMutex::closed;
  std::vector<std::thread> racers;
  std::atomic<int> refused{0};
  for (int i = 0; i < kRacers; ++i) {
    racers.emplace_back([&refused] {
      SHP shp{};
      shp.handle = 5;
      if (Call(shp, STAT_HANDLE_XB) == MLX_NOT_INITIALISED) ++refused;
    });
  }
  for (std::thread &t : racers) t.join();
  EXPECT_EQ(refused, kRacers);
  EXPECT_EQ(CountingMutex::created, created + kRacers);
  // With four racers, four mutexes are created and three closed. The last is closed by the Exit
  // below, which brings the closed count to four while the created count stays at four.
  EXPECT_EQ(CountingMutex::closed, closed + kRacers - 1);  // every loser closed its own
  ASSERT_EQ(InitEngine(), 0);                              // the winner's mutex serialises, and Exit closes it
  ExitEngine();
  EXPECT_EQ(CountingMutex::closed, closed + kRacers);
  EXPECT_EQ(CountingMutex::created, created + kRacers);
  CountingMutex::Remove();
}

TEST_F(DispatchTest, AllocationCountersCountTheHandleTable) {
  uintptr_t before = 0;
  ASSERT_EQ(InitEngine(), 0);
  before = QuerySysVar(SYSVAR_ALLOC_COUNTERS);
  ExitEngine();
  ASSERT_EQ(InitEngine(), 0);
  uintptr_t after = QuerySysVar(SYSVAR_ALLOC_COUNTERS);
  // The value packs two counts: allocations in the low 16 bits, frees above them. Exit and Init
  // between the queries add one to each, as from 0x00020003 to 0x00030004.
  EXPECT_EQ((after & 0xFFFF) - (before & 0xFFFF), 1u);  // one new table
  EXPECT_EQ((after >> 16) - (before >> 16), 1u);        // the old one freed
}

}  // namespace
