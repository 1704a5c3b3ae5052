// The entry point, the life cycle and the system functions as a caller sees
// them through MARLIX alone: which codes wait for the engine mutex, what
// reaches stat, how Init fails and what a second Init keeps, what the exit
// routine does, and how packs longer than a function needs are treated.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "engine/platform/services.h"
#include "support/engine_test.h"

namespace marlix::test {
namespace {

template <typename Fn>
uintptr_t Address(Fn fn) {
  return reinterpret_cast<uintptr_t>(fn);
}

// A pack of any kind, zero-filled, large enough for every pack type.
struct AnyPack {
  alignas(8) unsigned char bytes[256] = {};
  uint32_t &func() { return *reinterpret_cast<uint32_t *>(bytes); }
  int32_t &stat() { return *reinterpret_cast<int32_t *>(bytes + 4); }
};

int32_t InitWith(uint32_t jft_size, IP *out = nullptr) {
  IP ip{};
  ip.func = INIT_XB;
  ip.JFTsize = jft_size;
  int32_t rc = MARLIX(&ip);
  EXPECT_EQ(ip.stat, rc);
  if (out != nullptr) *out = ip;
  return rc;
}

int32_t StatHandleId(uint32_t handle) {
  SHP shp{};
  shp.func = STAT_HANDLE_XB;
  shp.handle = handle;
  EXPECT_EQ(MARLIX(&shp), 0);
  return shp.ID;
}

// A one-field data file ("NAME", 8 characters) and an index on it, both
// through the entry point.
uint32_t CreateAndOpenData(const char *name) {
  FD fields[1] = {};
  std::strcpy(fields[0].fieldName, "NAME");
  fields[0].fieldType = 'C';
  fields[0].fieldLen = 8;
  CDP cdp{};
  cdp.func = CREATE_DATA_XB;
  cdp.filename = name;
  cdp.noFields = 1;
  cdp.fieldListPtr = fields;
  cdp.fileID = 3;
  EXPECT_EQ(MARLIX(&cdp), 0);
  OP op{};
  op.func = OPEN_DATA_XB;
  op.filename = name;
  op.asMode = 0x42;
  EXPECT_EQ(MARLIX(&op), 0);
  return op.handle;
}

uint32_t CreateAndOpenIndex(const char *name, uint32_t data) {
  CIP cip{};
  cip.func = CREATE_INDEX_XB;
  cip.filename = name;
  cip.keyExp = "NAME";
  cip.xbLink = static_cast<int32_t>(data);
  cip.sortFunction = 1;
  cip.nodeSize = 512;
  EXPECT_EQ(MARLIX(&cip), 0);
  OP op{};
  op.func = OPEN_INDEX_XB;
  op.filename = name;
  op.asMode = 0x42;
  op.xbLink = static_cast<int32_t>(data);
  EXPECT_EQ(MARLIX(&op), 0);
  return op.handle;
}

int32_t AddRecord(uint32_t data, const char *record) {
  AP ap{};
  ap.func = ADD_RECORD_XB;
  ap.handle = data;
  ap.recData = const_cast<char *>(record);
  return MARLIX(&ap);
}

uint32_t RecordCount(uint32_t data) {
  SDP sdp{};
  sdp.func = STAT_DATA_XB;
  sdp.handle = data;
  EXPECT_EQ(MARLIX(&sdp), 0);
  return sdp.records;
}

// ---------------------------------------------------------------------------
// Which codes wait for the engine mutex.

// A delete-file service that holds its caller inside the engine until told.
struct Gate {
  static inline std::mutex mutex;
  static inline std::condition_variable changed;
  static inline bool inside = false;
  static inline bool open = false;
  static int32_t HoldingDelete(const char *) {
    std::unique_lock<std::mutex> lock(mutex);
    inside = true;
    changed.notify_all();
    changed.wait(lock, [] { return open; });
    return 0;
  }
};

class ConformanceCoreTest : public EngineTest {};

TEST_F(ConformanceCoreTest, OnlyTheStatusAndQueryCodesRunWhileAnotherThreadIsInside) {
  const std::set<uint32_t> serialised = [] {
    std::set<uint32_t> codes = {1,  2,  6,  11, 12, 14, 20, 21, 22, 24, 25,  26,  27,  30,
                                31, 32, 34, 35, 36, 37, 59, 87, 88, 89, 110, 111, 112, 113};
    for (uint32_t c = 40; c <= 47; ++c) codes.insert(c);
    for (uint32_t c = 50; c <= 54; ++c) codes.insert(c);
    for (uint32_t c = 60; c <= 77; ++c) codes.insert(c);
    for (uint32_t c = 80; c <= 85; ++c) codes.insert(c);
    for (uint32_t c = 90; c <= 101; ++c) codes.insert(c);
    return codes;
  }();
  const std::set<uint32_t> unserialised = {4, 7, 8, 10, 13, 23, 33, 86};

  Gate::inside = Gate::open = false;
  ASSERT_EQ(SetVectorEntry(VECTOR_DELETE_FILE, Address(&Gate::HoldingDelete)), 0);
  int32_t first = -1;
  std::thread holder([&] {
    DFP dfp{};
    dfp.func = DELETE_FILE_DOS_XB;
    dfp.filename = "gone.txt";
    first = MARLIX(&dfp);
  });
  {
    std::unique_lock<std::mutex> lock(Gate::mutex);
    Gate::changed.wait(lock, [] { return Gate::inside; });
  }

  for (uint32_t code = 1; code <= MARLIX_MAX_FUNCTION_CODE; ++code) {
    AnyPack pack;
    pack.func() = code;
    pack.stat() = 4242;
    int32_t rc = MARLIX(pack.bytes);
    if (serialised.count(code) != 0) {
      EXPECT_EQ(rc, MLX_OS_TIMEOUT) << "code " << code;
      EXPECT_EQ(pack.stat(), 4242) << "code " << code;  // a refused request leaves stat alone
    } else if (unserialised.count(code) != 0) {
      EXPECT_NE(rc, MLX_OS_TIMEOUT) << "code " << code;
    } else {
      EXPECT_EQ(rc, MLX_INVALID_FUNCTION) << "unassigned code " << code;
      EXPECT_EQ(pack.stat(), MLX_INVALID_FUNCTION) << "unassigned code " << code;
    }
  }

  {
    std::lock_guard<std::mutex> lock(Gate::mutex);
    Gate::open = true;
  }
  Gate::changed.notify_all();
  holder.join();
  EXPECT_EQ(first, 0);
}

// A thread that ends while inside the engine leaves the mutex behind: the
// next caller hears 105 with its stat untouched, and the one after it gets in.
int32_t EndingDelete(const char *) {
  pthread_exit(nullptr);
  return 0;  // not reached (the Windows thread library does not mark pthread_exit noreturn)
}

TEST_F(ConformanceCoreTest, AThreadThatEndsInsideTheEngineLeaves105ForTheNextCaller) {
  ASSERT_EQ(SetVectorEntry(VECTOR_DELETE_FILE, Address(&EndingDelete)), 0);
  std::thread ending([] {
    DFP dfp{};
    dfp.func = DELETE_FILE_DOS_XB;
    dfp.filename = "gone.txt";
    (void)MARLIX(&dfp);
  });
  ending.join();
  ASSERT_CODE(SetVectorEntry(VECTOR_DELETE_FILE, 0), MLX_OS_OWNER_DIED);  // SetVectors is serialised here
  QSP qsp{};
  qsp.func = SET_VECTORS_XB;
  qsp.item = VECTOR_DELETE_FILE;
  qsp.itemValue = 0;
  EXPECT_EQ(MARLIX(&qsp), 0);
  EXPECT_EQ(qsp.stat, 0);
  DFP dfp{};
  dfp.func = DELETE_FILE_DOS_XB;
  dfp.filename = "gone.txt";
  dfp.stat = 4242;
  EXPECT_CODE(MARLIX(&dfp), MLX_OS_FILE_NOT_FOUND);  // the built-in again
}

// A rebuild whose thread ends from its progress callback leaves no work file,
// no buffer (the sanitizer build reports a lost buffer) and no progress
// behind, and the next caller hears that the mutex's owner ended.
void *EndingProgress(void *) {
  pthread_exit(nullptr);
  return nullptr;  // not reached
}

std::set<std::string> FilesIn(const std::string &dir) {
  std::set<std::string> names;
  for (const auto &entry : std::filesystem::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

TEST_F(ConformanceCoreTest, ARebuildWhoseThreadEndsLeavesNoWorkBehind) {
  uint32_t data = CreateAndOpenData("rebuild.dbf");
  for (const char *name : {" DELTA   ", " ALPHA   ", " CHARLIE ", " BRAVO   "}) ASSERT_EQ(AddRecord(data, name), 0);
  uint32_t index = CreateAndOpenIndex("rebuild.ix3", data);
  ASSERT_EQ(std::filesystem::create_directory("work"), true);
  static std::string work_dir;
  work_dir = TempDir() + "/work/";
  ASSERT_EQ(SetSystemVariable(SYSVAR_REINDEX_DIRECTORY, reinterpret_cast<uintptr_t>(work_dir.c_str())), 0);
  ASSERT_EQ(SetSystemVariable(SYSVAR_PROGRESS_CALLBACK, Address(&EndingProgress)), 0);

  std::thread ending([index] {
    AP ap{};
    ap.func = REINDEX_XB;
    ap.handle = index;
    (void)MARLIX(&ap);
  });
  ending.join();

  HP hp{};
  hp.func = FLUSH_INDEX_HEADER_XB;
  hp.handle = index;
  hp.stat = 4242;
  EXPECT_CODE(MARLIX(&hp), MLX_OS_OWNER_DIED);
  EXPECT_EQ(hp.stat, 4242);
  EXPECT_EQ(FilesIn(TempDir() + "/work"), std::set<std::string>{});
  SIP sip{};
  sip.func = STAT_INDEX_XB;
  sip.handle = index;
  ASSERT_CODE(MARLIX(&sip), MLX_OK);
  EXPECT_EQ(sip.progress, 0u) << "the ended rebuild's progress stays behind";
  // Exit is not refused: the ended rebuild's hold on its files went with it.
  ASSERT_EQ(ExitEngine(), 0);
  EXPECT_EQ(FilesIn(TempDir() + "/work"), std::set<std::string>{});
  ASSERT_EQ(InitEngine(), 0);
}

// The long operations keep their work buffers registered while they run, so
// that Exit frees what a thread that ended inside them left behind (the
// sanitizer build reports a buffer lost or freed twice).
// Each hook ends its thread on call number g_end_at and otherwise does the
// ordinary work, so that the operation is well under way when it ends.
std::atomic<int> g_hook_calls{0};
int g_end_at = 1;
uintptr_t g_builtin_key_build = 0;
bool EndNow() { return ++g_hook_calls == g_end_at; }
void *EndingCallback(void *) {
  if (EndNow()) pthread_exit(nullptr);
  return nullptr;
}
int32_t EndingWrite(uint32_t handle, uint32_t *count, const void *buffer) {
  if (EndNow()) pthread_exit(nullptr);
  return reinterpret_cast<MarlixWriteFileFn>(svc::BuiltinService(VECTOR_WRITE_FILE))(handle, count, buffer);
}
int32_t MARLIX_CALLBACK EndingKeyBuild(uint32_t handle, const void *record, void *key, uint32_t *length,
                                       uint32_t *sort) {
  if (EndNow()) pthread_exit(nullptr);
  return reinterpret_cast<MarlixKeyBuildFn>(g_builtin_key_build)(handle, record, key, length, sort);
}

TEST_F(ConformanceCoreTest, ExitFreesTheBuffersOfOperationsWhoseThreadEnded) {
  enum class Op { kPackRecords, kCreateData, kUpdate };
  struct Case {
    const char *what;
    Op op;
    int end_at;
  } cases[] = {{"PackRecords, progress callback", Op::kPackRecords, 1},
               {"CreateData, write service", Op::kCreateData, 1},
               {"Update, key builder", Op::kUpdate, 3}};
  int round = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string data_name = "ended" + std::to_string(round) + ".dbf";
    const std::string index_name = "ended" + std::to_string(round) + ".ix3";
    ++round;
    uint32_t data = CreateAndOpenData(data_name.c_str());
    for (const char *name : {" DELTA   ", " ALPHA   ", " CHARLIE "}) ASSERT_EQ(AddRecord(data, name), 0);
    uint32_t index = CreateAndOpenIndex(index_name.c_str(), data);
    AP del{};
    del.func = DELETE_RECORD_XB;
    del.handle = data;
    del.recNo = 2;
    ASSERT_EQ(MARLIX(&del), 0);

    static char new_record[10] = " ECHO    ";
    static char key[16] = {};
    static FD fields[1] = {};
    std::memset(fields, 0, sizeof fields);
    std::strcpy(fields[0].fieldName, "NAME");
    fields[0].fieldType = 'C';
    fields[0].fieldLen = 8;
    switch (c.op) {
      case Op::kPackRecords:
        ASSERT_EQ(SetSystemVariable(SYSVAR_PROGRESS_CALLBACK, Address(&EndingCallback)), 0);
        break;
      case Op::kCreateData:
        ASSERT_EQ(SetVectorEntry(VECTOR_WRITE_FILE, Address(&EndingWrite)), 0);
        break;
      case Op::kUpdate:
        g_builtin_key_build = QuerySystemVariable(SYSVAR_KEY_BUILDER);
        ASSERT_EQ(SetSystemVariable(SYSVAR_KEY_BUILDER, Address(&EndingKeyBuild)), 0);
        break;
    }
    g_hook_calls = 0;
    g_end_at = c.end_at;
    std::thread ending([&] {
      switch (c.op) {
        case Op::kPackRecords: {
          AP ap{};
          ap.func = PACK_RECORDS_XB;
          ap.handle = data;
          (void)MARLIX(&ap);
          break;
        }
        case Op::kCreateData: {
          CDP cdp{};
          cdp.func = CREATE_DATA_XB;
          cdp.filename = "never.dbf";
          cdp.noFields = 1;
          cdp.fieldListPtr = fields;
          cdp.fileID = 3;
          (void)MARLIX(&cdp);
          break;
        }
        case Op::kUpdate: {
          AP ap{};
          ap.func = UPDATE_XB;
          ap.handle = index;
          ap.recNo = 1;
          ap.recData = new_record;
          ap.keyData = key;
          (void)MARLIX(&ap);
          break;
        }
      }
    });
    ending.join();
    EXPECT_EQ(g_hook_calls.load(), c.end_at);

    HP hp{};
    hp.func = FLUSH_DATA_HEADER_XB;
    hp.handle = data;
    EXPECT_CODE(MARLIX(&hp), MLX_OS_OWNER_DIED);
    ResetVectors();
    ASSERT_EQ(ExitEngine(), 0);
    ASSERT_EQ(InitEngine(), 0);
  }
}

// ---------------------------------------------------------------------------
// What reaches stat.

TEST_F(ConformanceCoreTest, EveryCodeButGetErrorClassFindsStatClearedAndSuccessLeavesItZero) {
  struct Case {
    uint32_t func;
    uint32_t item;  // QSP item, or 0
  } cases[] = {
      {MEMORY_XB, 0},
      {STAT_HANDLE_XB, 0},
      {QUERY_SYSVARS_XB, SYSVAR_LOCK_WAIT},
      {SET_SYSVARS_XB, SYSVAR_LOCK_WAIT},
      {QUERY_VECTORS_XB, VECTOR_RESERVED_7},
      {SET_VECTORS_XB, VECTOR_RESERVED_7},
      {SET_DVMON_XB, 0},
      {CHECK_REMOTE_XB, 0},
  };
  for (const Case &c : cases) {
    AnyPack pack;
    pack.func() = c.func;
    pack.stat() = 77;
    reinterpret_cast<uint32_t *>(pack.bytes)[2] = c.item;
    EXPECT_EQ(MARLIX(pack.bytes), 0) << "code " << c.func;
    EXPECT_EQ(pack.stat(), 0) << "code " << c.func;
  }

  XEP xep{};
  xep.func = GET_ERROR_CLASS_XB;
  xep.stat = MLX_OS_LOCK_VIOLATION;
  EXPECT_EQ(MARLIX(&xep), 0);
  EXPECT_CODE(xep.stat, MLX_OS_LOCK_VIOLATION);

  // A failing single-pack function: the returned code is also in stat.
  HP hp{};
  hp.func = CLOSE_DATA_XB;
  hp.handle = 12345;
  hp.stat = 77;
  EXPECT_CODE(MARLIX(&hp), MLX_HANDLE_UNKNOWN);
  EXPECT_CODE(hp.stat, MLX_HANDLE_UNKNOWN);

  EP ep{};
  ep.func = EXIT_XB;
  ep.stat = 77;
  EXPECT_EQ(MARLIX(&ep), 0);
  EXPECT_EQ(ep.stat, 0);
  IP ip{};
  ip.func = INIT_XB;
  ip.stat = 77;
  ip.JFTsize = 40;
  EXPECT_EQ(MARLIX(&ip), 0);
  EXPECT_EQ(ip.stat, 0);
}

// The mutex services misbehaving: a create that fails is reported in stat;
// a release that fails is ignored.
struct MutexFaults {
  static inline std::atomic<int> releases{0};
  static int32_t FailingCreate(uintptr_t *) { return MLX_OS_ACCESS_DENIED; }
  static int32_t FailingRelease(uintptr_t mutex) {
    ++releases;
    auto builtin = reinterpret_cast<MarlixReleaseMutexFn>(svc::BuiltinService(VECTOR_RELEASE_MUTEX));
    (void)builtin(mutex);
    return MLX_OS_INVALID_HANDLE;
  }
};

class ConformanceLifecycleTest : public EngineTest {
 protected:
  bool InitOnSetUp() const override { return false; }
};

TEST_F(ConformanceLifecycleTest, AMutexThatCannotBeCreatedFailsTheCallWithItsCode) {
  ASSERT_EQ(SetVectorEntry(VECTOR_CREATE_MUTEX, Address(&MutexFaults::FailingCreate)), 0);
  IP ip{};
  ip.func = INIT_XB;
  ip.stat = 77;
  EXPECT_CODE(MARLIX(&ip), MLX_OS_ACCESS_DENIED);
  EXPECT_CODE(ip.stat, MLX_OS_ACCESS_DENIED);
  ASSERT_EQ(SetVectorEntry(VECTOR_CREATE_MUTEX, 0), 0);  // still exited: no mutex needed
  EXPECT_EQ(InitWith(40), 0);
}

TEST_F(ConformanceCoreTest, AFailingMutexReleaseLeavesTheResultAlone) {
  MutexFaults::releases = 0;
  ASSERT_EQ(SetVectorEntry(VECTOR_RELEASE_MUTEX, Address(&MutexFaults::FailingRelease)), 0);
  EP dv{};
  dv.func = SET_DVMON_XB;
  EXPECT_EQ(MARLIX(&dv), 0);
  EXPECT_EQ(dv.stat, 0);
  HP hp{};
  hp.func = FLUSH_DATA_HEADER_XB;
  hp.handle = 999;
  EXPECT_CODE(MARLIX(&hp), MLX_HANDLE_UNKNOWN);
  EXPECT_CODE(hp.stat, MLX_HANDLE_UNKNOWN);
  EXPECT_GE(MutexFaults::releases.load(), 2);
  ASSERT_EQ(SetVectorEntry(VECTOR_RELEASE_MUTEX, 0), 0);
}

// ---------------------------------------------------------------------------
// Init failing, and what Init asks of the services.

struct InitFaults {
  static inline std::atomic<int> handle_count_calls{0};
  static int32_t FailingHandleCount(uint32_t *) {
    ++handle_count_calls;
    return MLX_OS_TOO_MANY_OPEN_FILES;
  }
  static int32_t CountingHandleCount(uint32_t *) {
    ++handle_count_calls;
    return 0;  // grants what was asked
  }
  static int32_t FailingAddExit(void (*)(void)) { return MLX_OS_INVALID_PARAMETER; }
  static int32_t NullAllocate(uint32_t, void **pointer) {
    *pointer = nullptr;
    return 0;
  }
  static int32_t FailingSystemInfo(uint32_t *, uint32_t *, uint32_t *, uint32_t *) { return 31; }
};

TEST_F(ConformanceLifecycleTest, AnInitStepThatFailsLeavesTheEngineNotInitialised) {
  struct Case {
    const char *what;
    uint32_t slot;
    uintptr_t routine;
    int32_t expected;
  } cases[] = {
      {"set handle count", VECTOR_SET_HANDLE_COUNT, Address(&InitFaults::FailingHandleCount),
       MLX_OS_TOO_MANY_OPEN_FILES},
      {"add exit routine", VECTOR_ADD_EXIT_ROUTINE, Address(&InitFaults::FailingAddExit), MLX_OS_INVALID_PARAMETER},
      {"allocator success with null", VECTOR_ALLOCATE_MEMORY, Address(&InitFaults::NullAllocate),
       MLX_OS_NOT_ENOUGH_MEMORY},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(SetVectorEntry(c.slot, c.routine), 0);
    EXPECT_EQ(InitWith(40), c.expected);
    HP hp{};
    hp.func = STAT_HANDLE_XB;
    EXPECT_CODE(MARLIX(&hp), MLX_NOT_INITIALISED);
    ASSERT_EQ(SetVectorEntry(c.slot, 0), 0);
    ASSERT_EQ(InitWith(40), 0);  // a later Init repeats every step
    ASSERT_EQ(ExitEngine(), 0);
  }
}

TEST_F(ConformanceLifecycleTest, AReplacementHandleCountIsAskedOnlyForMoreThanTwentyHandles) {
  ASSERT_EQ(SetVectorEntry(VECTOR_SET_HANDLE_COUNT, Address(&InitFaults::CountingHandleCount)), 0);
  struct Case {
    uint32_t jft_size;
    int calls;
  } cases[] = {{0, 0}, {20, 0}, {21, 1}, {300, 1}};
  for (const Case &c : cases) {
    InitFaults::handle_count_calls = 0;
    ASSERT_EQ(InitWith(c.jft_size), 0) << c.jft_size;
    EXPECT_EQ(InitFaults::handle_count_calls.load(), c.calls) << c.jft_size;
    ASSERT_EQ(ExitEngine(), 0);
  }
}

TEST_F(ConformanceLifecycleTest, AFailingSystemInfoServiceIsRecordedAsTheVersionAndInitGoesOn) {
  ASSERT_EQ(SetVectorEntry(VECTOR_GET_SYSTEM_INFO, Address(&InitFaults::FailingSystemInfo)), 0);
  IP ip{};
  ASSERT_EQ(InitWith(40, &ip), 0);
  EXPECT_EQ(ip.versionDOS, 31u);
  EXPECT_EQ(ip.versionMarlix, 2503u);
  // File names are still accepted (the path bound does not become 0).
  uint32_t data = CreateAndOpenData("after.dbf");
  EXPECT_EQ(StatHandleId(data), 1);
}

// ---------------------------------------------------------------------------
// A second Init.

TEST_F(ConformanceCoreTest, ASecondInitRestoresEverySettableItemAndKeepsFilesAndVectors) {
  uint32_t data = CreateAndOpenData("kept.dbf");
  ASSERT_EQ(AddRecord(data, " FIRST   "), 0);

  std::vector<uint32_t> settable;
  for (uint32_t item = 0; item < SYSVAR_COUNT; ++item) {
    if (item < SYSVAR_RESERVED_22 || item > SYSVAR_MUTEX) settable.push_back(item);
  }
  uintptr_t defaults[SYSVAR_COUNT] = {};
  for (uint32_t item : settable) defaults[item] = QuerySystemVariable(item);
  for (uint32_t item : settable) ASSERT_EQ(SetSystemVariable(item, 0x5A0000u + item), 0) << item;
  ASSERT_EQ(SetVectorEntry(VECTOR_RESERVED_7, 0x7777), 0);
  ASSERT_EQ(SetVectorEntry(VECTOR_TABLE_ADDRESS, 0x1234), 0);
  uintptr_t counters = QuerySystemVariable(SYSVAR_ALLOC_COUNTERS);
  uintptr_t mutex = QuerySystemVariable(SYSVAR_MUTEX);

  EXPECT_CODE(InitWith(40), MLX_ALREADY_INITIALISED);

  for (uint32_t item : settable) EXPECT_EQ(QuerySystemVariable(item), defaults[item]) << "item " << item;
  EXPECT_EQ(QuerySystemVariable(SYSVAR_ALLOC_COUNTERS), counters);
  EXPECT_EQ(QuerySystemVariable(SYSVAR_MUTEX), mutex);
  uintptr_t entry = 0;
  ASSERT_EQ(SetVectorEntry(VECTOR_RESERVED_7, 0, &entry), 0);
  EXPECT_EQ(entry, 0x7777u);  // replacements stay in force
  QSP qsp{};
  qsp.func = QUERY_VECTORS_XB;
  qsp.item = VECTOR_TABLE_ADDRESS;
  ASSERT_EQ(MARLIX(&qsp), 0);
  EXPECT_NE(qsp.itemValue, 0x1234u);  // entry 0 holds the table's address again

  // The open file is untouched and still in use.
  EXPECT_EQ(StatHandleId(data), 1);
  EXPECT_EQ(RecordCount(data), 1u);
  EXPECT_EQ(AddRecord(data, " SECOND  "), 0);
  EXPECT_EQ(RecordCount(data), 2u);
}

// ---------------------------------------------------------------------------
// The exit routine.

struct ExitList {
  static inline std::atomic<int> removed{0};
  static int32_t CountingRemove(void (*)(void)) {
    ++removed;
    return 0;
  }
};

TEST_F(ConformanceLifecycleTest, TheExitRoutineClosesFilesAndCanRunAgainAfterExit) {
  ExitList::removed = 0;
  ASSERT_EQ(SetVectorEntry(VECTOR_REMOVE_EXIT_ROUTINE, Address(&ExitList::CountingRemove)), 0);
  IP ip{};
  ASSERT_EQ(InitWith(40, &ip), 0);
  ASSERT_NE(ip.exitPtr, nullptr);
  uint32_t data = CreateAndOpenData("routine.dbf");
  ASSERT_EQ(AddRecord(data, " ONE     "), 0);
  ASSERT_EQ(ReadTextFile("routine.dbf")[4], 0);  // the record count is held in memory

  ip.exitPtr();  // the host's process-end call, without the entry point
  EXPECT_EQ(ExitList::removed.load(), 1);
  EXPECT_EQ(ReadTextFile("routine.dbf")[4], 1);  // the changed header reached the disk
  HP hp{};
  hp.func = STAT_HANDLE_XB;
  EXPECT_CODE(MARLIX(&hp), MLX_NOT_INITIALISED);

  ip.exitPtr();  // nothing left to close or free; the exit list is asked once more
  EXPECT_EQ(ExitList::removed.load(), 2);
  EXPECT_CODE(MARLIX(&hp), MLX_NOT_INITIALISED);
  EP ep{};
  ep.func = EXIT_XB;
  EXPECT_CODE(MARLIX(&ep), MLX_NOT_INITIALISED);

  ASSERT_EQ(InitWith(40), 0);  // a new mutex, an empty table
  EXPECT_EQ(StatHandleId(data), -1);
  ASSERT_EQ(ExitEngine(), 0);
  EXPECT_EQ(ExitList::removed.load(), 3);
}

// ---------------------------------------------------------------------------
// Memory through a replacement service.

uint32_t FixedMemory() { return 123456789u; }

TEST_F(ConformanceCoreTest, MemoryReportsTheReplacementsCount) {
  ASSERT_EQ(SetVectorEntry(VECTOR_GET_MEMORY_AVAILABLE, Address(&FixedMemory)), 0);
  MP mp{};
  mp.func = MEMORY_XB;
  EXPECT_EQ(MARLIX(&mp), 0);
  EXPECT_EQ(mp.memory, 123456789u);
}

// ---------------------------------------------------------------------------
// The remote test: drive 0 is the current directory, other drives do not
// exist here; a replacement's answer is reduced to 0 or 1 and the drive
// flags and sharing indicator are left as the caller set them.

int32_t RemoteDrive(uint32_t drive, uint32_t *is_remote, uint32_t *) {
  *is_remote = drive == 0 ? 0x8000u : 0u;
  return 0;
}

TEST_F(ConformanceCoreTest, CheckRemoteOfDrives) {
  struct Case {
    bool replaced;
    uint32_t drive;
    int32_t expected;
    uint32_t is_remote;
  } cases[] = {
      {false, 0, 0, 0}, {false, 1, MLX_OS_INVALID_DRIVE, 9}, {false, 26, MLX_OS_INVALID_DRIVE, 9}, {true, 0, 0, 1},
      {true, 3, 0, 0},
  };
  for (const Case &c : cases) {
    ASSERT_EQ(SetVectorEntry(VECTOR_IS_DRIVE_REMOTE, c.replaced ? Address(&RemoteDrive) : 0), 0);
    RP rp{};
    rp.func = CHECK_REMOTE_XB;
    rp.drive = c.drive;
    rp.isRemote = 9;
    rp.flags = 0x11;
    rp.isShare = 0x22;
    EXPECT_EQ(MARLIX(&rp), c.expected) << c.replaced << "/" << c.drive;
    EXPECT_EQ(rp.stat, c.expected);
    EXPECT_EQ(rp.isRemote, c.is_remote) << c.replaced << "/" << c.drive;
    EXPECT_EQ(rp.flags, 0x11u);
    EXPECT_EQ(rp.isShare, 0x22u);
  }
}

// ---------------------------------------------------------------------------
// Packs longer than a function needs.

TEST_F(ConformanceCoreTest, FieldsAFunctionDoesNotNameAreLeftAlone) {
  uint32_t data = CreateAndOpenData("pack.dbf");
  ASSERT_EQ(AddRecord(data, " A       "), 0);
  char sentinel_record[9] = {};
  char sentinel_key[8] = {};
  AP *const bad_link = reinterpret_cast<AP *>(~uintptr_t{0});

  AP ap{};
  ap.func = PACK_RECORDS_XB;
  ap.handle = data;
  ap.recNo = 77;
  ap.recData = sentinel_record;
  ap.keyData = sentinel_key;
  ap.nextFlag = bad_link;  // single-pack functions ignore the link
  EXPECT_EQ(MARLIX(&ap), 0);
  EXPECT_EQ(ap.recNo, 77);
  EXPECT_EQ(ap.recData, sentinel_record);
  EXPECT_EQ(ap.keyData, sentinel_key);
  EXPECT_EQ(ap.nextFlag, bad_link);

  ap = AP{};
  ap.func = GET_RECORD_XB;
  ap.handle = data;
  ap.recNo = 1;
  ap.recData = sentinel_record;
  ap.keyData = sentinel_key;
  ap.nextFlag = bad_link;
  EXPECT_EQ(MARLIX(&ap), 0);
  EXPECT_EQ(std::string(sentinel_record, 9), " A       ");
  EXPECT_EQ(ap.nextFlag, bad_link);

  struct {
    EP ep;
    uint32_t more[4];
  } dv = {{SET_DVMON_XB, 5}, {1, 2, 3, 4}};
  EXPECT_EQ(MARLIX(&dv), 0);
  EXPECT_EQ(dv.more[0], 1u);
  EXPECT_EQ(dv.more[3], 4u);

  HP hp{};
  hp.func = CLOSE_DATA_XB;
  hp.handle = data;
  ASSERT_EQ(MARLIX(&hp), 0);
}

TEST_F(ConformanceCoreTest, AListEndsAtTheFirstZeroLinkWhateverFollowsInMemory) {
  uint32_t data = CreateAndOpenData("list.dbf");
  uint32_t index = CreateAndOpenIndex("list.ix3", data);
  char record[10] = " LISTED  ";
  char key[8] = {};
  AP packs[2] = {};
  packs[0].func = INSERT_XB;
  packs[0].handle = index;
  packs[0].recNo = 0;
  packs[0].recData = record;
  packs[0].keyData = key;
  packs[0].nextFlag = nullptr;
  packs[1].handle = 0xDEAD;  // would fail with 8306 if it were reached
  packs[1].nextFlag = reinterpret_cast<AP *>(~uintptr_t{0});
  EXPECT_EQ(MARLIX(&packs[0]), 0);
  EXPECT_EQ(packs[0].stat, 0);
  EXPECT_EQ(packs[1].stat, 0);
  EXPECT_EQ(RecordCount(data), 1u);
}

}  // namespace
}  // namespace marlix::test
