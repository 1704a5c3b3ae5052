// The memory, mutex, character-table and system services, their call-path
// checks and counters, and the fault table itself.
#include <sys/resource.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "engine/platform/services.h"
#include "support/engine_test.h"
#include "support/fault_services.h"

namespace marlix {
namespace {

using test::EngineTest;
using test::FaultServices;

class PlatformServicesTest : public EngineTest {};

// One system variable holds both counters: allocations in the low 16 bits, frees in the high 16.
uint32_t Allocations() { return static_cast<uint32_t>(test::QuerySystemVariable(SYSVAR_ALLOC_COUNTERS)) & 0xFFFFu; }
uint32_t Frees() { return static_cast<uint32_t>(test::QuerySystemVariable(SYSVAR_ALLOC_COUNTERS)) >> 16; }

TEST_F(PlatformServicesTest, AllocationCountersCountSuccessesOnly) {
  // Only differences from here are checked, because setting up the engine may have moved the
  // counters.
  const uint32_t allocations = Allocations(), frees = Frees();
  std::vector<void *> blocks;
  // Ten sizes; the last one, 0, must also give a block that is not null.
  for (uint32_t size : {1u, 7u, 64u, 100u, 512u, 1000u, 4096u, 8192u, 65536u, 0u}) {
    void *block = nullptr;
    ASSERT_EQ(svc::AllocateMemory(size, &block), MLX_OK);
    ASSERT_NE(block, nullptr);
    // Zero-filled.
    for (uint32_t i = 0; i < size; ++i) ASSERT_EQ(static_cast<uint8_t *>(block)[i], 0) << size;
    // Leaves a pattern in the block, so that memory handed out again without clearing would fail a
    // later zero check.
    std::memset(block, 0xAB, size);
    blocks.push_back(block);
  }
  for (int i = 0; i < 4; ++i) ASSERT_EQ(svc::FreeMemory(blocks[i]), MLX_OK);
  // The mask allows for the 16-bit counter wrapping: from 65530 to 4 is still a difference of 10.
  EXPECT_EQ((Allocations() - allocations) & 0xFFFFu, 10u);
  EXPECT_EQ((Frees() - frees) & 0xFFFFu, 4u);

  // Failures move neither counter.
  FaultServices &faults = FaultServices::Instance();
  faults.Install();
  faults.Arm(VECTOR_ALLOCATE_MEMORY, 1, MLX_OS_NOT_ENOUGH_MEMORY);
  // Starts as some valid address, to show that a failed allocation sets the output to null.
  void *block = &faults;
  EXPECT_EQ(svc::AllocateMemory(10, &block), MLX_OS_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(block, nullptr);
  faults.Arm(VECTOR_FREE_MEMORY, 1, MLX_OS_INVALID_HANDLE);
  // The block was not released, so it still belongs to the test and is freed with the rest below.
  EXPECT_EQ(svc::FreeMemory(blocks[4]), MLX_OS_INVALID_HANDLE);
  EXPECT_EQ((Allocations() - allocations) & 0xFFFFu, 10u);
  EXPECT_EQ((Frees() - frees) & 0xFFFFu, 4u);
  faults.Disarm();
  for (size_t i = 4; i < blocks.size(); ++i) ASSERT_EQ(svc::FreeMemory(blocks[i]), MLX_OK);
  // One failed call and six blocks, 4 to 9. The first four were freed before the fault table was
  // installed.
  EXPECT_EQ(faults.Calls(VECTOR_FREE_MEMORY), 7u);
}

TEST_F(PlatformServicesTest, AllocatorReportingSuccessWithNullFailsWith8) {
  FaultServices &faults = FaultServices::Instance();
  faults.Install();
  const uint32_t allocations = Allocations();
  // The routine reports success but gives a null pointer. The service must not pass that on or
  // count it as an allocation.
  faults.ArmEffect(VECTOR_ALLOCATE_MEMORY, 1, FaultServices::Effect::kNullPointer);
  void *block = &faults;
  EXPECT_EQ(svc::AllocateMemory(100, &block), MLX_OS_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(block, nullptr);
  EXPECT_EQ(Allocations(), allocations);
  // Init meets it when it allocates the handle table, and stays down.
  ASSERT_EQ(test::ExitEngine(), MLX_OK);
  faults.ArmEffect(VECTOR_ALLOCATE_MEMORY, 1, FaultServices::Effect::kNullPointer);
  EXPECT_EQ(test::InitEngine(), MLX_OS_NOT_ENOUGH_MEMORY);
  HP hp{};
  hp.func = CLOSE_DATA_XB;
  // After the failed start an ordinary engine call is turned away instead of running on half-built
  // state.
  EXPECT_EQ(MARLIX(&hp), MLX_NOT_INITIALISED);
  faults.Disarm();
  // The failed start left nothing behind that would prevent a new one.
  EXPECT_EQ(test::InitEngine(), MLX_OK);
}

TEST_F(PlatformServicesTest, FaultTableFailsTheNthCallOnceOrFromThenOn) {
  FaultServices &faults = FaultServices::Instance();
  // Only the commit entry is replaced, so the open below runs the ordinary routine and is not
  // counted.
  faults.Install({VECTOR_COMMIT_FILE});
  test::WriteTextFile("f", "x");
  uint32_t handle = 0;
  ASSERT_EQ(svc::OpenFile("f", MARLIX_OPEN_READ_WRITE | MARLIX_SHARE_DENY_NONE, &handle), MLX_OK);
  // Armed for the third call: either that call alone fails with 39, or it and every later one.
  struct Case {
    bool from_then_on;
    std::vector<int32_t> results;
  } cases[] = {{false, {0, 0, 39, 0, 0}}, {true, {0, 0, 39, 39, 39}}};
  for (const Case &c : cases) {
    // Arming starts the countdown again. In the second round the failure comes at the third commit
    // after this line, the eighth overall.
    faults.Arm(VECTOR_COMMIT_FILE, 3, MLX_OS_DISK_FULL, c.from_then_on);
    std::vector<int32_t> results;
    for (int i = 0; i < 5; ++i) results.push_back(svc::CommitFile(handle));
    EXPECT_EQ(results, c.results);
    EXPECT_TRUE(faults.Fired());
  }
  faults.Disarm();
  // Disarming clears the fired mark but keeps the call counts, which are checked next.
  EXPECT_FALSE(faults.Fired());
  EXPECT_EQ(faults.Calls(VECTOR_COMMIT_FILE), 10u);
  EXPECT_EQ(faults.Calls(VECTOR_OPEN_FILE), 0u);  // not installed
  EXPECT_EQ(svc::CloseFile(handle), MLX_OK);
}

TEST_F(PlatformServicesTest, MutexIsRecursiveAndOwnedPerThread) {
  uintptr_t mutex = 0;
  ASSERT_EQ(svc::CreateMutex(&mutex), MLX_OK);
  ASSERT_EQ(svc::RequestMutex(mutex, 0), MLX_OK);
  // The owner's second request succeeds at once, and from now on two releases are needed.
  ASSERT_EQ(svc::RequestMutex(mutex, 0), MLX_OK);
  int32_t other = 0, other_release = 0;
  // Ownership belongs to the thread, so another thread is needed to see a refusal. The join comes
  // before the results are read.
  std::thread([&] {
    other = svc::RequestMutex(mutex, 0);
    other_release = svc::ReleaseMutex(mutex);
  }).join();
  EXPECT_EQ(other, MLX_OS_TIMEOUT);
  EXPECT_EQ(other_release, 288);  // not the owner
  ASSERT_EQ(svc::ReleaseMutex(mutex), MLX_OK);
  // One release has been made for two requests, so even a wait of 30 ms ends in a timeout.
  std::thread([&] { other = svc::RequestMutex(mutex, 30); }).join();
  EXPECT_EQ(other, MLX_OS_TIMEOUT);  // still held once
  ASSERT_EQ(svc::ReleaseMutex(mutex), MLX_OK);
  std::thread([&] {
    other = svc::RequestMutex(mutex, 0);
    // Released only if it was obtained. A thread ending as owner would leave the mutex in the
    // state tested further down.
    if (other == MLX_OK) other_release = svc::ReleaseMutex(mutex);
  }).join();
  EXPECT_EQ(other, MLX_OK);
  EXPECT_EQ(other_release, MLX_OK);
  EXPECT_EQ(svc::CloseMutex(mutex), MLX_OK);
}

TEST_F(PlatformServicesTest, MutexWaitsForItsOwnerWithinTheTimeout) {
  uintptr_t mutex = 0;
  ASSERT_EQ(svc::CreateMutex(&mutex), MLX_OK);
  // Tells the main thread that the owner has the mutex. Without it the main thread could ask first
  // and never have to wait.
  std::atomic<bool> held{false};
  std::thread owner([&] {
    ASSERT_EQ(svc::RequestMutex(mutex, 0), MLX_OK);
    held = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(svc::ReleaseMutex(mutex), MLX_OK);
  });
  while (!held) std::this_thread::yield();
  // The owner keeps the mutex for 100 ms, far less than the limit, so this request waits and then
  // succeeds.
  EXPECT_EQ(svc::RequestMutex(mutex, 5000), MLX_OK);
  owner.join();
  ASSERT_EQ(svc::ReleaseMutex(mutex), MLX_OK);
  // Reset before the second thread starts, or the loop below would pass before that thread owns
  // the mutex.
  held = false;
  std::thread second([&] {
    ASSERT_EQ(svc::RequestMutex(mutex, 0), MLX_OK);
    held = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(svc::ReleaseMutex(mutex), MLX_OK);
  });
  while (!held) std::this_thread::yield();
  EXPECT_EQ(svc::RequestMutex(mutex, 0xFFFFFFFFu), MLX_OK);  // no limit
  second.join();
  ASSERT_EQ(svc::ReleaseMutex(mutex), MLX_OK);
  EXPECT_EQ(svc::CloseMutex(mutex), MLX_OK);
}

TEST_F(PlatformServicesTest, MutexLeftByAThreadThatEndedReports105ThenWorks) {
  uintptr_t mutex = 0;
  ASSERT_EQ(svc::CreateMutex(&mutex), MLX_OK);
  // The thread ends without releasing the mutex.
  std::thread([&] { ASSERT_EQ(svc::RequestMutex(mutex, 0), MLX_OK); }).join();
  // The code only reports what happened and does not make the caller the owner. Another thread
  // gets the mutex right afterwards with no release in between, unlike a robust pthread mutex,
  // where the caller would then hold the lock.
  EXPECT_EQ(svc::RequestMutex(mutex, 0), MLX_OS_OWNER_DIED);
  // Free again, for this thread and for others.
  int32_t other = 0;
  std::thread([&] {
    other = svc::RequestMutex(mutex, 0);
    if (other == MLX_OK) (void)svc::ReleaseMutex(mutex);
  }).join();
  EXPECT_EQ(other, MLX_OK);
  EXPECT_EQ(svc::RequestMutex(mutex, 0), MLX_OK);
  EXPECT_EQ(svc::ReleaseMutex(mutex), MLX_OK);
  EXPECT_EQ(svc::CloseMutex(mutex), MLX_OK);
}

TEST_F(PlatformServicesTest, CollateTablesAreTheCodePageCaseMappings) {
  // A known code page decides by itself. With 0 or an unknown one such as 999 the flag chooses: 0
  // gives the 437 table, 1 the 1252 table.
  struct Case {
    uint32_t code_page;
    uint32_t ansi;
    std::vector<std::pair<uint8_t, uint8_t>> samples;  // byte, weight
  } cases[] = {
      {437,
       0,
       {{0, 0},
        {'a', 'A'},
        {'Z', 'Z'},
        {0x81, 0x9A},
        {0x84, 0x8E},
        {0xA4, 0xA5},
        {0x83, 0x83},
        {0xE5, 0xE4},
        {0xE0, 0xE0},
        {0xE4, 0xE4},
        {'{', '{'}}},
      {1252,
       1,
       {{0, 0}, {'q', 'Q'}, {0xE9, 0xC9}, {0xFF, 0x9F}, {0x9A, 0x8A}, {0xF7, 0xF7}, {0xDF, 0xDF}, {0xB5, 0xB5}}},
      {437, 1, {{0xE9, 0xE9}, {0x81, 0x9A}}},  // a named code page wins over the flag
      {1252, 0, {{0xE9, 0xC9}, {0x81, 0x81}}},
      {0, 0, {{0x81, 0x9A}, {0xE9, 0xE9}}},  // code page 0: the flag's set
      {0, 1, {{0x81, 0x81}, {0xE9, 0xC9}}},
      {850, 1, {{0x82, 0x90}, {0xE9, 0xE9}}},  // a code page of its own: its own table
      {999, 1, {{0xE9, 0xC9}}},                // unknown: the flag's set
  };
  for (const Case &c : cases) {
    uint8_t table[256];
    // An entry the service did not write keeps 0x5A and fails its check, except for the sample
    // 'Z', whose weight is that same value.
    std::memset(table, 0x5A, sizeof(table));
    ASSERT_EQ(svc::GetCollateTable(c.code_page, 0, table, c.ansi), MLX_OK);
    for (auto [byte, weight] : c.samples) {
      EXPECT_EQ(table[byte], weight) << "code page " << c.code_page << " ansi " << c.ansi << " byte " << int(byte);
    }
  }
  uint8_t table[256];
  ASSERT_EQ(svc::GetCollateTable(437, 0, table, 0), MLX_OK);
  // A weight has to map to itself: 0x81 gives 0x9A, and 0x9A stays 0x9A.
  for (int i = 0; i < 256; ++i) {
    EXPECT_EQ(table[table[i]], table[i]) << "upper-casing twice changes " << i;
  }
}

TEST_F(PlatformServicesTest, CountryInfoFillsInZeros) {
  // Zeros are replaced, the code page according to the flag and the country by 1. Other values
  // come back unchanged.
  struct Case {
    uint32_t code_page, country, ansi, code_page_out, country_out;
  } cases[] = {{0, 0, 0, 437, 1}, {0, 0, 1, 1252, 1}, {850, 49, 0, 850, 49}, {0, 44, 1, 1252, 44}};
  for (const Case &c : cases) {
    uint32_t code_page = c.code_page, country = c.country;
    ASSERT_EQ(svc::GetCountryInfo(&code_page, &country, c.ansi), MLX_OK);
    EXPECT_EQ(code_page, c.code_page_out);
    EXPECT_EQ(country, c.country_out);
  }
}

TEST_F(PlatformServicesTest, TempDirIsTheValueOfTmp) {
  const char *saved = std::getenv("TMP");
  // Copied, because the setenv calls below may invalidate the pointer getenv returned.
  std::string saved_value = saved != nullptr ? saved : "";
  char buffer[256];
  ASSERT_EQ(setenv("TMP", "/some/dir", 1), 0);
  EXPECT_EQ(svc::GetTempDir(buffer), MLX_OK);
  EXPECT_STREQ(buffer, "/some/dir");
  // 255 characters and the terminator fill the buffer of 256 exactly; one more character has to be
  // refused.
  ASSERT_EQ(setenv("TMP", std::string(255, 'd').c_str(), 1), 0);
  EXPECT_EQ(svc::GetTempDir(buffer), MLX_OK);
  EXPECT_EQ(std::strlen(buffer), 255u);
  ASSERT_EQ(setenv("TMP", std::string(256, 'd').c_str(), 1), 0);
  EXPECT_EQ(svc::GetTempDir(buffer), MLX_OS_FILENAME_TOO_LONG);
  ASSERT_EQ(unsetenv("TMP"), 0);
  EXPECT_EQ(svc::GetTempDir(buffer), 203);
  // The environment belongs to the whole process, so later tests would see the change. If the
  // variable was not set before, it stays unset.
  if (saved != nullptr) setenv("TMP", saved_value.c_str(), 1);
}

TEST_F(PlatformServicesTest, SystemInfoDateTimeAndHandleCount) {
  uint32_t version = 0, counter = 0, max_path = 0, max_component = 0;
  ASSERT_EQ(svc::GetSystemInfo(&version, &counter, &max_path, &max_component), MLX_OK);
  EXPECT_GE(version, 200u);  // kernel 2.0 or later, major * 100 + minor
  EXPECT_EQ(max_path, 4096u);
  EXPECT_GE(max_component, 14u);

  uint32_t time = 0, date = 0, weekday = 0;
  svc::GetDateTime(&time, &date, &weekday);
  // Time has hours in the low byte, then minutes, seconds and hundredths. The limit of 61 lets a
  // leap second through.
  EXPECT_LT(time & 0xFF, 24u);
  EXPECT_LT((time >> 8) & 0xFF, 60u);
  EXPECT_LT((time >> 16) & 0xFF, 61u);
  EXPECT_LT(time >> 24, 100u);
  // Date has the year in the low 16 bits, then one byte for the month and one for the day.
  EXPECT_GE(date & 0xFFFF, 2024u);
  EXPECT_GE((date >> 16) & 0xFF, 1u);
  EXPECT_LE((date >> 16) & 0xFF, 12u);
  EXPECT_GE(date >> 24, 1u);
  EXPECT_LE(date >> 24, 31u);
  EXPECT_LT(weekday & 0xFF, 7u);

  struct rlimit limit {};
  // Read before the service runs, because asking for more handles can change this limit.
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  uint32_t count = 0;
  ASSERT_EQ(svc::SetHandleCount(&count), MLX_OK);  // 0 wanted: reports the limit
  EXPECT_EQ(count, static_cast<uint32_t>(limit.rlim_cur));
  count = static_cast<uint32_t>(limit.rlim_cur) + 1;
  ASSERT_EQ(svc::SetHandleCount(&count), MLX_OK);
  // Going above the hard limit needs privileges, so the raised value is checked only where there
  // is room below it.
  if (limit.rlim_max > limit.rlim_cur) {
    EXPECT_EQ(count, static_cast<uint32_t>(limit.rlim_cur) + 1);
  }
}

TEST_F(PlatformServicesTest, RemoteTests) {
  // 7 is not a valid answer, so a service that leaves the output alone is noticed. Whether it is 0
  // or 1 depends on where the test runs.
  uint32_t is_remote = 7;
  EXPECT_EQ(svc::IsDriveRemote(0, &is_remote), MLX_OK);
  EXPECT_LE(is_remote, 1u);
  for (uint32_t drive : {1u, 3u, 26u}) EXPECT_EQ(svc::IsDriveRemote(drive, &is_remote), MLX_OS_INVALID_DRIVE);
  test::WriteTextFile("f", "x");
  uint32_t handle = 0;
  ASSERT_EQ(svc::OpenFile("f", 0x40, &handle), MLX_OK);
  is_remote = 7;
  EXPECT_EQ(svc::IsHandleRemote(handle, &is_remote), MLX_OK);
  EXPECT_LE(is_remote, 1u);
  EXPECT_EQ(svc::CloseFile(handle), MLX_OK);
  // The handle has just been closed, so there is nothing left to ask about.
  EXPECT_EQ(svc::IsHandleRemote(handle, &is_remote), MLX_OS_INVALID_HANDLE);
}

// Fills the outputs and fails all the same, to show that the service clears them and does not hand
// on the nines.
int32_t ErrorClassReporting(int32_t, uint32_t *err_class, uint32_t *action, uint32_t *location) {
  *err_class = *action = *location = 9;
  return 1234;
}

TEST_F(PlatformServicesTest, ErrorClassIsZeroOnLinuxAndClearedOnFailure) {
  uint32_t err_class = 5, action = 5, location = 5;
  EXPECT_EQ(svc::GetErrorClass(2, &err_class, &action, &location), MLX_OK);
  EXPECT_EQ(err_class + action + location, 0u);
  ASSERT_EQ(test::SetVectorEntry(VECTOR_GET_ERROR_CLASS, reinterpret_cast<uintptr_t>(&ErrorClassReporting)), MLX_OK);
  // The routine's own code reaches the caller unchanged.
  EXPECT_EQ(svc::GetErrorClass(2, &err_class, &action, &location), 1234);
  EXPECT_EQ(err_class + action + location, 0u);
}

// Text without characters, or a maximum of 0, never reaches the routine, so a replacement need not
// handle a length of zero.
TEST_F(PlatformServicesTest, UpperCaseServiceSkipsEmptyInput) {
  FaultServices &faults = FaultServices::Instance();
  faults.Install({VECTOR_UPPER_CASE});
  char empty[] = "";
  char text[] = "abc";
  EXPECT_EQ(svc::UpperCase(empty, 10), MLX_OK);
  EXPECT_EQ(svc::UpperCase(text, 0), MLX_OK);
  EXPECT_STREQ(text, "abc");
  EXPECT_EQ(faults.Calls(VECTOR_UPPER_CASE), 0u);
  EXPECT_EQ(svc::UpperCase(text, 10), MLX_OK);
  EXPECT_STREQ(text, "ABC");
  EXPECT_EQ(faults.Calls(VECTOR_UPPER_CASE), 1u);
}

// A replacement upper-case routine is handed the length of the text, not
// the size of the field it sits in: the characters before the first NUL, at
// most the maximum.  Field names reach it that way from CreateData.
std::vector<std::string> g_upper_case_seen;
// Copies exactly as many bytes as it is told. If it were handed the field size, the recorded
// string would contain the NULs behind the text. The text itself is left as it is.
int32_t RecordingUpperCase(char *text, uint32_t max_length) {
  g_upper_case_seen.emplace_back(text, max_length);
  return MLX_OK;
}

TEST_F(PlatformServicesTest, UpperCaseRoutineGetsTheTextLength) {
  // The list is global, so entries from an earlier use have to go first.
  g_upper_case_seen.clear();
  ASSERT_EQ(test::SetVectorEntry(VECTOR_UPPER_CASE, reinterpret_cast<uintptr_t>(&RecordingUpperCase)), MLX_OK);
  struct Case {
    const char *text;
    uint32_t max_length;
    const char *seen;
  };
  // 11 for "abc" must arrive as 3. "abcdef" is cut at the maximum of 4, and "abcd" fills its
  // maximum without a NUL inside it.
  const Case cases[] = {
      {"abc", 11, "abc"},
      {"abcdef", 4, "abcd"},
      {"abcd", 4, "abcd"},
  };
  for (const Case &c : cases) {
    char buffer[16] = {};
    std::strcpy(buffer, c.text);
    EXPECT_EQ(svc::UpperCase(buffer, c.max_length), MLX_OK);
  }
  ASSERT_EQ(g_upper_case_seen.size(), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(g_upper_case_seen[i], cases[i].seen);

  g_upper_case_seen.clear();
  // The second half takes the same path from the engine's public call, with names of 4 and 10
  // characters in their fixed-size fields.
  FD fields[2] = {};
  std::strcpy(fields[0].fieldName, "name");
  fields[0].fieldType = 'C';
  fields[0].fieldLen = 10;
  std::strcpy(fields[1].fieldName, "tenletters");
  fields[1].fieldType = 'N';
  fields[1].fieldLen = 4;
  CDP cdp{};
  cdp.func = CREATE_DATA_XB;
  cdp.filename = "CASE.DBF";
  cdp.noFields = 2;
  cdp.fieldListPtr = fields;
  cdp.fileID = 3;
  ASSERT_EQ(MARLIX(&cdp), MLX_OK);
  // The list must match as a whole: both names in field order, each at its own length, and no
  // other text, such as the file name.
  EXPECT_EQ(g_upper_case_seen, (std::vector<std::string>{"name", "tenletters"}));
}

}  // namespace
}  // namespace marlix
