// The Windows built-in services, through the entry point where a program
// would reach them: sharing modes and lock conflicts between two processes,
// the platform identifier recorded at Init choosing the Win32s and Windows
// 95 paths, the collate and upper-case tables of the running code page, the
// unique-name operation, error class, drives, date and time.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "engine/platform/services.h"
#include "marlix.h"
#include "support/engine_test.h"
#include "support/result_codes.h"

namespace marlix::test {
namespace {

constexpr uint32_t kReadWriteDenyNone = 0x42;

// ------------------------------------------------------------ helpers

int32_t CreateFileDos(char *name) {
  DFP dfp{};
  dfp.func = CREATE_FILE_DOS_XB;
  dfp.filename = name;
  return MARLIX(&dfp);
}

int32_t OpenFileDos(const char *name, uint32_t mode, uint32_t *handle) {
  DFP dfp{};
  dfp.func = OPEN_FILE_DOS_XB;
  dfp.filename = name;
  dfp.asMode = mode;
  int32_t rc = MARLIX(&dfp);
  if (rc == 0) *handle = dfp.handle;
  return rc;
}

int32_t CloseFileDos(uint32_t handle) {
  DFP dfp{};
  dfp.func = CLOSE_FILE_DOS_XB;
  dfp.handle = handle;
  return MARLIX(&dfp);
}

// A data file of one 4-character field and `records` records, closed.
void MakeDataFile(const char *name, uint32_t records) {
  FD field{};
  std::strcpy(field.fieldName, "F");
  field.fieldType = 'C';
  field.fieldLen = 4;
  CDP cdp{};
  cdp.func = CREATE_DATA_XB;
  cdp.filename = name;
  cdp.noFields = 1;
  cdp.fieldListPtr = &field;
  cdp.fileID = 3;
  ASSERT_CODE(MARLIX(&cdp), 0);
  OP op{};
  op.func = OPEN_DATA_XB;
  op.filename = name;
  op.asMode = kReadWriteDenyNone;
  ASSERT_CODE(MARLIX(&op), 0);
  char record[5] = {' ', 'a', 'b', 'c', 'd'};
  for (uint32_t i = 0; i < records; ++i) {
    AP ap{};
    ap.func = ADD_RECORD_XB;
    ap.handle = op.handle;
    ap.recData = record;
    ASSERT_CODE(MARLIX(&ap), 0);
  }
  HP hp{};
  hp.func = CLOSE_DATA_XB;
  hp.handle = op.handle;
  ASSERT_CODE(MARLIX(&hp), 0);
}

uint32_t OpenData(const char *name) {
  OP op{};
  op.func = OPEN_DATA_XB;
  op.filename = name;
  op.asMode = kReadWriteDenyNone;
  EXPECT_CODE(MARLIX(&op), 0);
  return op.handle;
}

int32_t LockData(uint32_t handle, uint32_t dl_mode, uint32_t rec_start = 0, uint32_t rec_count = 0) {
  LP lp{};
  lp.func = LOCK_DATA_XB;
  lp.handle = handle;
  lp.dlMode = dl_mode;
  lp.recStart = rec_start;
  lp.recCount = rec_count;
  return MARLIX(&lp);
}

// The path of a program built beside this one.
std::string ProgramBesideThis(const char *name) {
  char path[MAX_PATH] = {};
  DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string self(path, length);
  return self.substr(0, self.find_last_of("\\/") + 1) + name;
}

// share_holder.exe running with the given arguments, holding its file until
// the object goes.
class Holder {
 public:
  explicit Holder(const std::string &arguments) {
    static int serial = 0;
    const std::string tag = std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++serial);
    ready_name_ = "marlix-ready-" + tag;
    quit_name_ = "marlix-quit-" + tag;
    ready_ = CreateEventA(nullptr, TRUE, FALSE, ready_name_.c_str());
    quit_ = CreateEventA(nullptr, TRUE, FALSE, quit_name_.c_str());
    std::string command =
        "\"" + ProgramBesideThis("share_holder.exe") + "\" " + arguments + " " + ready_name_ + " " + quit_name_;
    STARTUPINFOA startup{};
    startup.cb = sizeof(startup);
    started_ =
        CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process_) != 0;
  }
  ~Holder() {
    if (started_) {
      (void)Release();
      CloseHandle(process_.hProcess);
      CloseHandle(process_.hThread);
    }
    CloseHandle(ready_);
    CloseHandle(quit_);
  }
  Holder(const Holder &) = delete;
  Holder &operator=(const Holder &) = delete;

  // Whether the holder got its file (and lock) within 30 s.
  bool Ready() {
    if (!started_) return false;
    HANDLE both[2] = {ready_, process_.hProcess};
    return WaitForMultipleObjects(2, both, FALSE, 30000) == WAIT_OBJECT_0;
  }
  // Lets the holder go and returns its exit code (the failing code, or 0).
  DWORD Release() {
    if (released_) return exit_code_;
    released_ = true;
    SetEvent(quit_);
    WaitForSingleObject(process_.hProcess, 30000);
    GetExitCodeProcess(process_.hProcess, &exit_code_);
    return exit_code_;
  }

 private:
  std::string ready_name_, quit_name_;
  HANDLE ready_ = nullptr, quit_ = nullptr;
  PROCESS_INFORMATION process_{};
  bool started_ = false;
  bool released_ = false;
  DWORD exit_code_ = 0xFFFFFFFF;
};

// ------------------------------------------------------------ two processes

class WindowsServicesTest : public EngineTest {};

// Open modes of another process against ours: the access each asks for must
// be within what the other shares.
TEST_F(WindowsServicesTest, SharingModesBetweenTwoProcesses) {
  char name[] = "shared.dat";
  ASSERT_CODE(CreateFileDos(name), 0);
  struct Case {
    uint32_t held;
    uint32_t asked;
    int32_t expected;
  } cases[] = {
      {0x12, 0x40, MLX_OS_SHARING_VIOLATION},  // read/write deny all; read deny none
      {0x02, 0x40, MLX_OS_SHARING_VIOLATION},  // compatibility mode shares nothing
      {0x22, 0x40, 0},                         // deny write lets another read
      {0x22, 0x42, MLX_OS_SHARING_VIOLATION},  // ... but not write
      {0x30, 0x40, MLX_OS_SHARING_VIOLATION},  // deny read
      {0x31, 0x41, 0},                         // deny read lets another write
      {0x42, 0x20, MLX_OS_SHARING_VIOLATION},  // we would deny the writer it already is
      {0x40, 0x22, 0},                         // a reader does not mind our deny write
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "held 0x" << std::hex << c.held << ", asked 0x" << c.asked);
    Holder holder("open shared.dat " + std::to_string(c.held));
    ASSERT_TRUE(holder.Ready());
    uint32_t handle = 0;
    int32_t rc = OpenFileDos("shared.dat", c.asked, &handle);
    EXPECT_CODE(rc, c.expected);
    if (rc == 0) {
      EXPECT_CODE(CloseFileDos(handle), 0);
    }
    EXPECT_EQ(holder.Release(), 0u);
  }
  // Once the other process is gone the file opens in any mode.
  uint32_t handle = 0;
  ASSERT_CODE(OpenFileDos("shared.dat", 0x12, &handle), 0);
  EXPECT_CODE(CloseFileDos(handle), 0);
}

// Whole-file and record locks of another process against ours.
TEST_F(WindowsServicesTest, LockConflictsBetweenTwoProcesses) {
  MakeDataFile("LOCKS.DBF", 4);
  struct Case {
    const char *held;  // dlMode recStart recCount
    uint32_t dl_mode, rec_start, rec_count;
    int32_t expected;
  } cases[] = {
      {"0 0 0", 0, 0, 0, MLX_OS_LOCK_VIOLATION},  // exclusive file lock against any
      {"0 0 0", 1, 0, 0, MLX_OS_LOCK_VIOLATION},
      {"1 0 0", 1, 0, 0, 0},                      // shared with shared
      {"1 0 0", 0, 0, 0, MLX_OS_LOCK_VIOLATION},  // shared against exclusive
      {"0 1 2", 0, 3, 2, 0},                      // records 1-2 held, 3-4 free
      {"0 1 2", 0, 2, 1, MLX_OS_LOCK_VIOLATION},  // record 2 held
      {"0 1 2", 0, 0, 0, MLX_OS_LOCK_VIOLATION},  // the whole file covers them
  };
  uint32_t handle = OpenData("LOCKS.DBF");
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "held " << c.held << ", asked " << c.dl_mode << " " << c.rec_start << " "
                                    << c.rec_count);
    Holder holder(std::string("lockdata LOCKS.DBF ") + c.held);
    ASSERT_TRUE(holder.Ready());
    int32_t rc = LockData(handle, c.dl_mode, c.rec_start, c.rec_count);
    EXPECT_CODE(rc, c.expected);
    if (rc == 0) {
      LP lp{};
      lp.func = UNLOCK_DATA_XB;
      lp.handle = handle;
      lp.recStart = c.rec_start;
      lp.recCount = c.rec_count;
      EXPECT_CODE(MARLIX(&lp), 0);
    }
    EXPECT_EQ(holder.Release(), 0u);
  }
  // The other process's locks went with it.
  EXPECT_CODE(LockData(handle, 0), 0);
}

// ------------------------------------------------------------ platform identifier

uint32_t g_reported_platform = 2;

int32_t MARLIX_SERVICE ReportedSystem(uint32_t *os_version, uint32_t *ms_counter, uint32_t *max_path,
                                      uint32_t *max_component) {
  *os_version = g_reported_platform << 16 | 310;
  *ms_counter = 1;
  *max_path = 260;
  *max_component = 255;
  return 0;
}

// Init with a system-information service that reports `platform`.
class PlatformTest : public EngineTest {
 protected:
  bool InitOnSetUp() const override { return false; }
  void InitAs(uint32_t platform) {
    g_reported_platform = platform;
    ASSERT_CODE(SetVectorEntry(VECTOR_GET_SYSTEM_INFO, reinterpret_cast<uintptr_t>(&ReportedSystem)), 0);
    IP ip{};
    ip.func = INIT_XB;
    ASSERT_CODE(MARLIX(&ip), 0);
    EXPECT_EQ(ip.versionDOS, 310u) << "the low half is the version";
    EXPECT_EQ(ip.versionOS, static_cast<uint32_t>(MARLIX_PLATFORM_WINDOWS));
  }
};

// Win32s: create upper-cases the caller's name in place; open goes through
// OpenFile with the mode's low byte, sharing included.
TEST_F(PlatformTest, Win32sUpperCasesOnCreateAndOpensWithOpenFile) {
  InitAs(0);
  char name[] = "lower.dat";
  ASSERT_CODE(CreateFileDos(name), 0);
  EXPECT_STREQ(name, "LOWER.DAT");
  uint32_t first = 0, second = 0;
  ASSERT_CODE(OpenFileDos("lower.dat", 0x12, &first), 0);
  EXPECT_GE(first, 3u);
  EXPECT_CODE(OpenFileDos("lower.dat", 0x40, &second), MLX_OS_SHARING_VIOLATION);
  EXPECT_CODE(CloseFileDos(first), 0);
  ASSERT_CODE(OpenFileDos("lower.dat", 0x40, &second), 0);
  EXPECT_CODE(CloseFileDos(second), 0);
  EXPECT_CODE(OpenFileDos("missing.dat", 0x40, &second), MLX_OS_FILE_NOT_FOUND);
}

// The Windows 95 family locks exclusively only: two shared locks of one file
// through two handles conflict there and not on the NT family.  The NT
// family keeps the caller's name as given.
TEST_F(PlatformTest, SharedLocksAreExclusiveOutsideTheNtFamily) {
  for (uint32_t platform : {1u, 2u}) {
    SCOPED_TRACE(testing::Message() << "platform " << platform);
    InitAs(platform);
    MakeDataFile("Mixed.dbf", 2);
    uint32_t a = OpenData("Mixed.dbf");
    uint32_t b = OpenData("Mixed.dbf");
    ASSERT_CODE(LockData(a, 1), 0);
    EXPECT_CODE(LockData(b, 1), platform == 1 ? MLX_OS_LOCK_VIOLATION : 0);
    EXPECT_CODE(LockData(b, 0, 1, 1), MLX_OS_LOCK_VIOLATION) << "an exclusive record lock meets the file lock";
    EXPECT_TRUE(FileExists("Mixed.dbf"));
    ASSERT_CODE(ExitEngine(), 0);
    ASSERT_EQ(DeleteFileA("Mixed.dbf"), TRUE);
  }
}

// A relock changes the type of the lock held, and a refused change keeps the
// lock that was held.
TEST_F(WindowsServicesTest, RelockChangesTheTypeAndARefusalKeepsTheOldLock) {
  MakeDataFile("RELOCK.DBF", 2);
  uint32_t a = OpenData("RELOCK.DBF");
  uint32_t b = OpenData("RELOCK.DBF");
  ASSERT_CODE(LockData(a, 0), 0);
  LP relock{};
  relock.func = RELOCK_DATA_XB;
  relock.handle = a;
  relock.dlMode = 1;
  ASSERT_CODE(MARLIX(&relock), 0);
  EXPECT_CODE(LockData(b, 1), 0) << "shared now";
  relock.dlMode = 0;
  EXPECT_CODE(MARLIX(&relock), MLX_OS_LOCK_VIOLATION) << "b holds it shared";
  EXPECT_CODE(LockData(b, 0, 1, 1), MLX_OS_LOCK_VIOLATION) << "a still holds its shared lock";
  LP unlock{};
  unlock.func = UNLOCK_DATA_XB;
  unlock.handle = b;
  ASSERT_CODE(MARLIX(&unlock), 0);
  EXPECT_CODE(MARLIX(&relock), 0) << "exclusive once b is gone";
  EXPECT_CODE(LockData(b, 1), MLX_OS_LOCK_VIOLATION);
}

// ------------------------------------------------------------ code page tables

// The weight of `byte` in the OEM (or ANSI) set, the independent way: to
// UTF-16 in the running code page, upper case, and back.  False when the
// character does not survive the trip.
bool UpperByWideChars(uint8_t byte, bool ansi, uint8_t *upper) {
  UINT code_page = ansi ? GetACP() : GetOEMCP();
  char in = static_cast<char>(byte);
  WCHAR wide[2] = {};
  if (MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, &in, 1, wide, 1) != 1) return false;
  if (!ansi) {
    // The OEM text takes its way through the ANSI set: a character that the
    // ANSI code page lacks stays as it is.
    char ansi_char = 0;
    BOOL lost = FALSE;
    if (WideCharToMultiByte(GetACP(), WC_NO_BEST_FIT_CHARS, wide, 1, &ansi_char, 1, nullptr, &lost) != 1 || lost) {
      return false;
    }
  }
  CharUpperBuffW(wide, 1);
  char out = 0;
  BOOL lost = FALSE;
  if (WideCharToMultiByte(code_page, WC_NO_BEST_FIT_CHARS, wide, 1, &out, 1, nullptr, &lost) != 1 || lost) {
    return false;
  }
  *upper = static_cast<uint8_t>(out);
  return true;
}

TEST_F(WindowsServicesTest, CollateTablesAreTheRunningCodePagesUpperCase) {
  for (uint32_t ansi : {0u, 1u}) {
    SCOPED_TRACE(ansi != 0 ? "ANSI" : "OEM");
    uint8_t table[256] = {};
    ASSERT_CODE(svc::GetCollateTable(0, 0, table, ansi), 0);
    EXPECT_EQ(table[0], 0);
    int checked = 0;
    for (int b = 1; b < 256; ++b) {
      uint8_t expected = 0;
      if (b < 0x80) {
        expected = static_cast<uint8_t>(b >= 'a' && b <= 'z' ? b - 32 : b);
      } else if (!UpperByWideChars(static_cast<uint8_t>(b), ansi != 0, &expected)) {
        continue;
      }
      ++checked;
      EXPECT_EQ(table[b], expected) << "byte " << b;
    }
    EXPECT_GT(checked, 150) << "most bytes take the clean way";
    // The code page and country arguments are not used.
    uint8_t other[256] = {};
    ASSERT_CODE(svc::GetCollateTable(850, 49, other, ansi), 0);
    EXPECT_EQ(std::memcmp(table, other, 256), 0);
  }
  if (GetOEMCP() == 437) {
    uint8_t oem[256] = {};
    ASSERT_CODE(svc::GetCollateTable(0, 0, oem, 0), 0);
    EXPECT_EQ(oem[0x81], 0x9A) << "u with diaeresis";
    EXPECT_EQ(oem[0x87], 0x80) << "c with cedilla";
    EXPECT_EQ(oem[0xA4], 0xA5) << "n with tilde";
  }
}

TEST_F(WindowsServicesTest, UpperCaseServiceWorksInTheOemSet) {
  char text[] = "abc xyz 123";
  ASSERT_CODE(svc::UpperCase(text, sizeof(text)), 0);
  EXPECT_STREQ(text, "ABC XYZ 123");
  char limited[] = "abcdef";
  ASSERT_CODE(svc::UpperCase(limited, 3), 0);
  EXPECT_STREQ(limited, "ABCdef");
  if (GetOEMCP() == 437) {
    char oem[] = "\x81\x87\xA4";
    ASSERT_CODE(svc::UpperCase(oem, 3), 0);
    EXPECT_STREQ(oem, "\x9A\x80\xA5");
  }
}

TEST_F(WindowsServicesTest, CountryInfoIsTheSystemsCodePageAndCountry) {
  for (uint32_t ansi : {0u, 1u}) {
    uint32_t code_page = 0, country = 0;
    ASSERT_CODE(svc::GetCountryInfo(&code_page, &country, ansi), 0);
    EXPECT_EQ(code_page, ansi != 0 ? GetACP() : GetOEMCP());
    char text[32] = {};
    ASSERT_GT(GetLocaleInfoA(GetSystemDefaultLCID(), LOCALE_ICOUNTRY, text, sizeof(text)), 0);
    EXPECT_EQ(country, static_cast<uint32_t>(std::atoi(text)));
    uint32_t kept_page = 850, kept_country = 49;
    ASSERT_CODE(svc::GetCountryInfo(&kept_page, &kept_country, ansi), 0);
    EXPECT_EQ(kept_page, 850u);
    EXPECT_EQ(kept_country, 49u);
  }
}

// With the system's collate table a national-order index sees abc and ABC
// as one key: the second is refused in an index without duplicates.
TEST_F(WindowsServicesTest, NationalOrderFoldsCaseWithTheSystemTable) {
  CIP cip{};
  cip.func = CREATE_INDEX_XB;
  cip.filename = "nls.ix3";
  cip.keyExp = "";
  cip.xbLink = -1;
  cip.sortFunction = 2 | 3 << 8;  // national order, key length 3
  cip.nodeSize = 512;
  ASSERT_CODE(MARLIX(&cip), 0);
  OP op{};
  op.func = OPEN_INDEX_XB;
  op.filename = "nls.ix3";
  op.asMode = kReadWriteDenyNone;
  op.xbLink = static_cast<uint32_t>(-1);
  ASSERT_CODE(MARLIX(&op), 0);
  char lower[4] = "abc", upper[4] = "ABC";
  AP ap{};
  ap.func = STORE_KEY_XB;
  ap.handle = op.handle;
  ap.recNo = 1;
  ap.keyData = lower;
  ASSERT_CODE(MARLIX(&ap), 0);
  ap.recNo = 2;
  ap.keyData = upper;
  EXPECT_CODE(MARLIX(&ap), MLX_KEY_EXISTS);
}

// ------------------------------------------------------------ other services

uint32_t g_fixed_time = 0;

int32_t MARLIX_SERVICE FixedTime(uint32_t *time_value, uint32_t *date, uint32_t *weekday_and_zone) {
  *time_value = g_fixed_time;
  *date = 2026 | 12 << 16 | 26 << 24;
  *weekday_and_zone = 6 | 0xFF00u << 16;
  return 0;
}

// Two names within one hundredth of a second: the second has its first digit
// raised by one; a third in that hundredth fails with 80.
TEST_F(WindowsServicesTest, UniqueNamesWithinOneHundredth) {
  g_fixed_time = 9 | 10 << 8 | 11 << 16 | 12 << 24;
  ASSERT_CODE(SetVectorEntry(VECTOR_GET_DATE_TIME, reinterpret_cast<uintptr_t>(&FixedTime)), 0);
  std::string names[3];
  int32_t codes[3] = {};
  for (int i = 0; i < 3; ++i) {
    char buffer[300] = ".\\";
    codes[i] = svc::CreateUniqueFile(buffer, 260);
    names[i] = buffer;
  }
  EXPECT_CODE(codes[0], 0);
  EXPECT_EQ(names[0], ".\\890A0B0C");
  EXPECT_CODE(codes[1], 0);
  EXPECT_EQ(names[1], ".\\990A0B0C");
  EXPECT_CODE(codes[2], MLX_OS_FILE_EXISTS);
  EXPECT_TRUE(FileExists("890A0B0C"));
  EXPECT_TRUE(FileExists("990A0B0C"));
}

// GetErrorClass on Windows: stat becomes the thread's last system error, the
// three outputs are 0; with no error recorded the code stays.
TEST_F(WindowsServicesTest, ErrorClassReportsTheThreadsLastError) {
  XEP xep{};
  xep.func = GET_ERROR_CLASS_XB;
  xep.stat = MLX_OS_LOCK_VIOLATION;
  xep.errClass = xep.action = xep.location = 7;
  SetLastError(ERROR_INVALID_NAME);
  EXPECT_EQ(MARLIX(&xep), 0);
  EXPECT_EQ(xep.stat, static_cast<int32_t>(ERROR_INVALID_NAME));
  EXPECT_EQ(xep.errClass + xep.action + xep.location, 0u);
  xep.stat = MLX_OS_LOCK_VIOLATION;
  SetLastError(0);
  EXPECT_EQ(MARLIX(&xep), 0);
  EXPECT_EQ(xep.stat, MLX_OS_LOCK_VIOLATION);
}

// Drive 0 is the current drive, a letter the system has is tested, one it
// lacks fails with 15; a handle of a local file is not remote.
TEST_F(WindowsServicesTest, CheckRemoteOfDrivesAndHandles) {
  DWORD drives = GetLogicalDrives();
  uint32_t present = 0, absent = 0;
  for (uint32_t letter = 0; letter < 26; ++letter) {
    if ((drives >> letter & 1) != 0 && present == 0) present = letter + 1;
    if ((drives >> letter & 1) == 0 && absent == 0) absent = letter + 1;
  }
  struct Case {
    uint32_t drive;
    int32_t expected;
  } cases[] = {{0, 0}, {present, 0}, {absent, MLX_OS_INVALID_DRIVE}, {27, MLX_OS_INVALID_DRIVE}};
  for (const Case &c : cases) {
    if (c.drive == 0 && &c != &cases[0]) continue;
    SCOPED_TRACE(testing::Message() << "drive " << c.drive);
    RP rp{};
    rp.func = CHECK_REMOTE_XB;
    rp.drive = c.drive;
    rp.isRemote = 9;
    EXPECT_CODE(MARLIX(&rp), c.expected);
    if (c.expected == 0) {
      EXPECT_LE(rp.isRemote, 1u);
    }
  }
  char name[] = "local.dat";
  ASSERT_CODE(CreateFileDos(name), 0);
  uint32_t handle = 0;
  ASSERT_CODE(OpenFileDos("local.dat", 0x40, &handle), 0);
  RP rp{};
  rp.func = CHECK_REMOTE_XB;
  rp.handle = handle;
  rp.isRemote = 9;
  EXPECT_CODE(MARLIX(&rp), 0);
  EXPECT_EQ(rp.isRemote, 0u);
  EXPECT_CODE(CloseFileDos(handle), 0);
}

TEST_F(WindowsServicesTest, DateTimeAndSystemInformation) {
  uint32_t time_value = 0, date = 0, weekday = 0;
  svc::GetDateTime(&time_value, &date, &weekday);
  SYSTEMTIME now{};
  GetLocalTime(&now);
  EXPECT_EQ(date & 0xFFFF, now.wYear);
  EXPECT_LT(time_value & 0xFF, 24u);
  EXPECT_LT(time_value >> 24, 250u) << "hundredths are milliseconds / 4";
  EXPECT_LT(weekday & 0xFF, 7u);
  EXPECT_EQ(weekday >> 16, 0xFF00u) << "the time-zone word";

  uint32_t os_version = 0, ms = 0, max_path = 0, max_component = 0;
  ASSERT_CODE(svc::GetSystemInfo(&os_version, &ms, &max_path, &max_component), 0);
  OSVERSIONINFOA version{};
  version.dwOSVersionInfoSize = sizeof(version);
  ASSERT_TRUE(GetVersionExA(&version));
  EXPECT_EQ(os_version >> 16, version.dwPlatformId);
  EXPECT_EQ(os_version & 0xFFFF, version.dwMajorVersion * 100 + version.dwMinorVersion);
  EXPECT_EQ(max_path, max_component >= 12 ? 260u : 81u);

  char buffer[256] = {};
  SetEnvironmentVariableA("TMP", nullptr);
  EXPECT_CODE(svc::GetTempDir(buffer), static_cast<int32_t>(ERROR_ENVVAR_NOT_FOUND));
  SetEnvironmentVariableA("TMP", "C:\\work");
  ASSERT_CODE(svc::GetTempDir(buffer), 0);
  EXPECT_STREQ(buffer, "C:\\work");
  SetEnvironmentVariableA("TMP", std::string(300, 'x').c_str());
  EXPECT_CODE(svc::GetTempDir(buffer), MLX_OS_FILENAME_TOO_LONG);
  SetEnvironmentVariableA("TMP", nullptr);

  uint32_t count = 0;
  ASSERT_CODE(svc::SetHandleCount(&count), 0);
  EXPECT_GE(count, 20u) << "the first request asks for 20";
  count = 300;
  ASSERT_CODE(svc::SetHandleCount(&count), 0);
  EXPECT_GE(count, 300u);
}

// Memory comes zero-filled and a failed free is reported.
TEST_F(WindowsServicesTest, MemoryIsZeroFilled) {
  for (uint32_t size : {1u, 4096u, 1u << 20}) {
    void *block = nullptr;
    ASSERT_CODE(svc::AllocateMemory(size, &block), 0);
    const auto *bytes = static_cast<const uint8_t *>(block);
    EXPECT_EQ(bytes[0] | bytes[size / 2] | bytes[size - 1], 0);
    EXPECT_CODE(svc::FreeMemory(block), 0);
  }
  EXPECT_CODE(svc::FreeMemory(nullptr), 0);
  MP mp{};
  mp.func = MEMORY_XB;
  EXPECT_CODE(MARLIX(&mp), 0);
  EXPECT_GT(mp.memory, 0u);
}

}  // namespace
}  // namespace marlix::test
