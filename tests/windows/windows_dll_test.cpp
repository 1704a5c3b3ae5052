// MARLIX95.dll as a 32-bit Windows program uses it: loaded with LoadLibrary,
// the entry point found under both export names and called as a callee-pops
// routine; installed compare and key-build routines are called callee-pops,
// replacement services caller-pops, and the progress callback may be either.
// Every call goes through a thunk that measures the stack pointer around it:
// whatever the routines did, the program's stack must be where it was.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "marlix.h"
#include "support/result_codes.h"

namespace marlix::test {
namespace {

using EntryFn = int32_t(__stdcall *)(void *);

// Calls `entry(pack)` and stores how far the stack pointer moved (0 when
// the entry removed exactly its one argument).
int32_t CallMeasuringStack(EntryFn entry, void *pack, int32_t *moved) {
  int32_t result = 0, delta = 0;
  __asm__ volatile(
      "movl %%esp, %%edi\n\t"
      "pushl %3\n\t"
      "call *%2\n\t"
      "movl %%esp, %%ecx\n\t"
      "subl %%edi, %%ecx\n\t"
      "movl %%edi, %%esp\n\t"
      : "=a"(result), "=&c"(delta)
      : "r"(entry), "r"(pack)
      : "edi", "edx", "memory", "cc");
  *moved = delta;
  return result;
}

std::string DllPath() {
  std::string path = MARLIX_BINARY_DIR "/windows/MARLIX95.dll";
  if (!path.empty() && path[0] == '/') path = "Z:" + path;  // Wine's drive for the Unix root
  for (char &c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

class DllTest : public ::testing::Test {
 protected:
  void SetUp() override {
    module_ = LoadLibraryA(DllPath().c_str());
    ASSERT_NE(module_, nullptr) << DllPath() << ": error " << GetLastError();
    entry_ = reinterpret_cast<EntryFn>(reinterpret_cast<void *>(GetProcAddress(module_, "MARLIX")));
    ASSERT_NE(entry_, nullptr);
    previous_ = std::filesystem::current_path();
    dir_ = std::filesystem::temp_directory_path() /
           ("marlix-dll-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(GetTickCount()));
    std::filesystem::create_directories(dir_);
    std::filesystem::current_path(dir_);
  }
  void TearDown() override {
    EP ep{};
    ep.func = EXIT_XB;
    (void)Call(&ep);
    if (module_ != nullptr) FreeLibrary(module_);
    std::filesystem::current_path(previous_);
    std::error_code error;
    std::filesystem::remove_all(dir_, error);
  }

  // The entry point with the stack checked.
  int32_t Call(void *pack) {
    int32_t moved = 0;
    int32_t rc = CallMeasuringStack(entry_, pack, &moved);
    EXPECT_EQ(moved, 0) << "function " << *static_cast<uint32_t *>(pack) << " left the stack moved";
    return rc;
  }
  int32_t SetSysVar(uint32_t item, uintptr_t value) {
    QSP qsp{};
    qsp.func = SET_SYSVARS_XB;
    qsp.item = item;
    qsp.itemValue = value;
    return Call(&qsp);
  }
  int32_t SetVector(uint32_t slot, uintptr_t value) {
    QSP qsp{};
    qsp.func = SET_VECTORS_XB;
    qsp.item = slot;
    qsp.itemValue = value;
    return Call(&qsp);
  }
  int32_t Init() {
    IP ip{};
    ip.func = INIT_XB;
    return Call(&ip);
  }
  // A data file NAME C(8) with `count` records "name<i>" in reverse order,
  // open (handle returned).
  uint32_t DataWithRecords(const char *name, uint32_t count) {
    FD field{};
    std::strcpy(field.fieldName, "NAME");
    field.fieldType = 'C';
    field.fieldLen = 8;
    CDP cdp{};
    cdp.func = CREATE_DATA_XB;
    cdp.filename = name;
    cdp.noFields = 1;
    cdp.fieldListPtr = &field;
    cdp.fileID = 3;
    EXPECT_CODE(Call(&cdp), 0);
    OP op{};
    op.func = OPEN_DATA_XB;
    op.filename = name;
    op.asMode = 0x42;
    EXPECT_CODE(Call(&op), 0);
    for (uint32_t i = 0; i < count; ++i) {
      char record[10] = {};
      std::snprintf(record, sizeof(record), " name%04u", count - i);
      AP ap{};
      ap.func = ADD_RECORD_XB;
      ap.handle = op.handle;
      ap.recData = record;
      EXPECT_CODE(Call(&ap), 0);
    }
    return op.handle;
  }

  HMODULE module_ = nullptr;
  EntryFn entry_ = nullptr;
  std::filesystem::path previous_, dir_;
};

// Both export names lead to the one entry point; loading leaves the engine
// not initialised (yet SetVectors works), and Init reports the Windows form.
TEST_F(DllTest, BothExportsNameTheEntryAndAttachLeavesTheEngineNotInitialised) {
  EXPECT_EQ(reinterpret_cast<void *>(GetProcAddress(module_, "_MARLIX")), reinterpret_cast<void *>(entry_));
  EXPECT_EQ(GetProcAddress(module_, "MARLIX@4"), nullptr) << "no decorated name";

  MP mp{};
  mp.func = MEMORY_XB;
  EXPECT_CODE(Call(&mp), MLX_NOT_INITIALISED);
  EXPECT_CODE(SetVector(VECTOR_GET_TEMP_DIR, 0), 0) << "SetVectors runs before Init";

  IP ip{};
  ip.func = INIT_XB;
  ip.JFTsize = 0;
  ASSERT_CODE(Call(&ip), 0);
  EXPECT_EQ(ip.versionOS, static_cast<uint32_t>(MARLIX_PLATFORM_WINDOWS));
  EXPECT_EQ(ip.versionMarlix, 2503u);
  EXPECT_NE(ip.exitPtr, nullptr);
  OSVERSIONINFOA version{};
  version.dwOSVersionInfoSize = sizeof(version);
  ASSERT_TRUE(GetVersionExA(&version));
  EXPECT_EQ(ip.versionDOS, version.dwMajorVersion * 100 + version.dwMinorVersion);
  EXPECT_CODE(Call(&ip), MLX_ALREADY_INITIALISED);

  // The exit routine Init handed back shuts the engine down without the
  // entry point, as a host does before it unloads the library.
  ip.exitPtr();
  EXPECT_CODE(Call(&mp), MLX_NOT_INITIALISED);
}

// ------------------------------------------------------------ conventions

int g_stdcall_compares = 0;

// Descending byte order, removing its own four arguments.
intptr_t __stdcall DescendingCallee(const void *a, const void *b, uint32_t length, uint32_t) {
  ++g_stdcall_compares;
  if (a == nullptr && b == nullptr) {
    static const uint8_t kLargest[64] = {};
    return reinterpret_cast<intptr_t>(kLargest);
  }
  return -static_cast<intptr_t>(std::memcmp(a, b, length));
}

int g_builds = 0;

// Key = the NAME field; callee-pops like every installed routine.
int32_t __stdcall NameKeyBuilder(uint32_t, const void *record, void *key, uint32_t *key_length, uint32_t *) {
  ++g_builds;
  std::memcpy(key, static_cast<const uint8_t *>(record) + 1, 8);
  *key_length = 8;
  return 0;
}

int g_cdecl_services = 0;

// A caller-pops replacement of the temporary-directory service (the
// rebuild asks it where its work file goes): the current directory.
int32_t __cdecl CountingTempDir(char *buffer256) {
  ++g_cdecl_services;
  return GetCurrentDirectoryA(256, buffer256) != 0 ? 0 : 203;
}

int g_progress_calls = 0;

void *__stdcall ProgressCallee(void *record) {
  ++g_progress_calls;
  return record;
}

void *__cdecl ProgressCaller(void *record) {
  ++g_progress_calls;
  return record;
}

// An index in the routine's order through the DLL: the keys come back
// descending, the routine was called, the stack is sound after each call.
TEST_F(DllTest, InstalledRoutinesAreCalledCalleePops) {
  ASSERT_CODE(Init(), 0);
  constexpr uint32_t kSortType = 10;  // the first caller-defined sort type
  ASSERT_CODE(SetSysVar(kSortType, reinterpret_cast<uintptr_t>(static_cast<MarlixCompareFn>(&DescendingCallee))), 0);
  ASSERT_CODE(
      SetSysVar(SYSVAR_KEY_BUILDER, reinterpret_cast<uintptr_t>(static_cast<MarlixKeyBuildFn>(&NameKeyBuilder))), 0);
  uint32_t data = DataWithRecords("names.dbf", 50);
  CIP cip{};
  cip.func = CREATE_INDEX_XB;
  cip.filename = "names.ix3";
  cip.keyExp = "NAME";
  cip.xbLink = static_cast<int32_t>(data);
  cip.sortFunction = kSortType;
  cip.nodeSize = 512;
  ASSERT_CODE(Call(&cip), 0);
  OP op{};
  op.func = OPEN_INDEX_XB;
  op.filename = "names.ix3";
  op.asMode = 0x42;
  op.xbLink = data;
  ASSERT_CODE(Call(&op), 0);
  for (uint32_t rec = 1; rec <= 50; ++rec) {
    char record[10] = {};
    AP get{};
    get.func = GET_RECORD_XB;
    get.handle = data;
    get.recNo = rec;
    get.recData = record;
    ASSERT_CODE(Call(&get), 0);
    char key[64] = {};
    AP store{};
    store.func = BUILD_KEY_XB;
    store.handle = op.handle;
    store.recData = record;
    store.keyData = key;
    ASSERT_CODE(Call(&store), 0);
    store.func = STORE_KEY_XB;
    store.recNo = rec;
    ASSERT_CODE(Call(&store), 0);
  }
  EXPECT_GT(g_stdcall_compares, 50);
  EXPECT_GE(g_builds, 50);
  std::vector<std::string> keys;
  char key[64] = {};
  AP walk{};
  walk.func = FIRST_KEY_XB;
  walk.handle = op.handle;
  walk.keyData = key;
  while (Call(&walk) == 0) {
    keys.emplace_back(key, 8);
    walk.func = NEXT_KEY_XB;
  }
  ASSERT_EQ(keys.size(), 50u);
  EXPECT_EQ(keys.front(), "name0050");
  EXPECT_EQ(keys.back(), "name0001");
  EXPECT_TRUE(std::is_sorted(keys.rbegin(), keys.rend()));

  // Reindex runs the same routines through the rebuild.
  AP reindex{};
  reindex.func = REINDEX_XB;
  reindex.handle = op.handle;
  EXPECT_CODE(Call(&reindex), 0);
}

// A caller-pops replacement service, then progress callbacks of both
// conventions during PackRecords and Reindex.
TEST_F(DllTest, ServicesAreCallerPopsAndTheProgressCallbackMayBeEither) {
  ASSERT_CODE(SetVector(VECTOR_GET_TEMP_DIR, reinterpret_cast<uintptr_t>(&CountingTempDir)), 0);
  ASSERT_CODE(Init(), 0);
  uint32_t data = DataWithRecords("pack.dbf", 300);
  for (uintptr_t callback :
       {reinterpret_cast<uintptr_t>(&ProgressCallee), reinterpret_cast<uintptr_t>(&ProgressCaller)}) {
    ASSERT_CODE(SetSysVar(SYSVAR_PROGRESS_CALLBACK, callback), 0);
    g_progress_calls = 0;
    AP del{};
    del.func = DELETE_RECORD_XB;
    del.handle = data;
    del.recNo = 1;
    ASSERT_CODE(Call(&del), 0);
    HP pack{};
    pack.func = PACK_RECORDS_XB;
    pack.handle = data;
    EXPECT_CODE(Call(&pack), 0);
    EXPECT_GT(g_progress_calls, 0);

    CIP cip{};
    cip.func = CREATE_INDEX_XB;
    const std::string name = "p" + std::to_string(callback % 997) + ".ix3";
    cip.filename = name.c_str();
    cip.keyExp = "NAME";
    cip.xbLink = static_cast<int32_t>(data);
    cip.sortFunction = 1;
    cip.nodeSize = 512;
    ASSERT_CODE(Call(&cip), 0);
    OP op{};
    op.func = OPEN_INDEX_XB;
    op.filename = name.c_str();
    op.asMode = 0x42;
    op.xbLink = data;
    ASSERT_CODE(Call(&op), 0);
    g_progress_calls = 0;
    AP reindex{};
    reindex.func = REINDEX_XB;
    reindex.handle = op.handle;
    EXPECT_CODE(Call(&reindex), 0);
    EXPECT_GT(g_progress_calls, 0);
    EXPECT_GT(g_cdecl_services, 0) << "the rebuild asked the replacement for its directory";
    HP close{};
    close.func = CLOSE_INDEX_XB;
    close.handle = op.handle;
    EXPECT_CODE(Call(&close), 0);
  }
}

}  // namespace
}  // namespace marlix::test
