// The built-in system services on Windows (17-29): exit list, memory,
// character tables and country, error class, temporary directory, system
// information, handle count, date and time, upper case.  KERNEL32 and USER32
// calls; Windows error numbers are returned as they stand.
#include <cstdlib>
#include <cstring>

#include "engine/platform/windows_api.h"

namespace marlix::svc::builtin {
namespace {

using detail::LastErrorCode;

constexpr DWORD kTempDirBuffer = 256;
constexpr DWORD kLocaleBuffer = 32;
constexpr int kMaxCountryDigits = 6;
constexpr uint32_t kLongNamesFrom = 12;  // a volume with names this long has long paths
constexpr uint32_t kLongMaxPath = 260;
constexpr uint32_t kShortMaxPath = 81;
constexpr DWORD kNoComponentLength = 8;  // when the volume cannot be asked
constexpr UINT kFirstHandleRequest = 20;
constexpr uint32_t kHandlesWhenUnknown = 255;
constexpr uint32_t kTimeZoneWord = 0xFF00;  // the zone is not known

// A number as LOCALE_ICOUNTRY gives it: leading blanks, an optional sign,
// at most kMaxCountryDigits characters in all.
uint32_t ParseCountry(const char *text) {
  while (*text == ' ') ++text;
  bool negative = false;
  int used = 0;
  if (*text == '+' || *text == '-') {
    negative = *text == '-';
    ++text;
    ++used;
  }
  uint32_t value = 0;
  for (; used < kMaxCountryDigits && *text >= '0' && *text <= '9'; ++text, ++used) {
    value = value * 10 + static_cast<uint32_t>(*text - '0');
  }
  return negative ? 0u - value : value;
}

// OEM text to the ANSI set, upper case there, and back to OEM.
void UpperCaseOem(char *text, DWORD length) {
  (void)::OemToCharBuffA(text, text, length);
  (void)::CharUpperBuffA(text, length);
  (void)::CharToOemBuffA(text, text, length);
}

}  // namespace

// The host calls Exit (or the exit routine) itself before it unloads the
// library: nothing is registered with the system.
int32_t AddExitRoutine(void (*)(void)) { return MLX_OK; }
int32_t RemoveExitRoutine(void (*)(void)) { return MLX_OK; }

int32_t FreeMemory(void *pointer) {
  if (pointer == nullptr) return MLX_OK;
  return ::GlobalFree(pointer) == nullptr ? MLX_OK : LastErrorCode();
}

// Fixed, zero-filled memory; a size of 0 still gives a distinct block.
int32_t AllocateMemory(uint32_t size, void **pointer) {
  void *allocated = ::GlobalAlloc(GPTR, size == 0 ? 1 : size);
  if (allocated == nullptr) return MLX_OS_NOT_ENOUGH_MEMORY;
  *pointer = allocated;
  return MLX_OK;
}

// The upper-case mapping of the running system's code page serves as the
// weights: start from the identity, upper-case bytes 1 to 255 (for the OEM
// set through the ANSI set and back).  Byte 0 stays 0; the code page and
// country arguments are not used.
int32_t GetCollateTable(uint32_t, uint32_t, uint8_t *table256, uint32_t ansi) {
  for (uint32_t i = 0; i < 256; ++i) table256[i] = static_cast<uint8_t>(i);
  char *bytes = reinterpret_cast<char *>(table256 + 1);
  if (ansi != 0) {
    (void)::CharUpperBuffA(bytes, 255);
  } else {
    UpperCaseOem(bytes, 255);
  }
  table256[0] = 0;
  return MLX_OK;
}

// Code page 0: the ANSI code page for the ANSI set, else the OEM one.
// Country 0: the system locale's country number.
int32_t GetCountryInfo(uint32_t *code_page, uint32_t *country, uint32_t ansi) {
  if (*code_page == 0) *code_page = ansi != 0 ? ::GetACP() : ::GetOEMCP();
  if (*country == 0) {
    char text[kLocaleBuffer] = {};
    if (::GetLocaleInfoA(::GetSystemDefaultLCID(), LOCALE_ICOUNTRY, text, kLocaleBuffer) == 0) {
      return LastErrorCode();
    }
    *country = ParseCountry(text);
  }
  return MLX_OK;
}

// The result is the thread's last Windows error; no classification.
int32_t GetErrorClass(int32_t, uint32_t *err_class, uint32_t *action, uint32_t *location) {
  *err_class = *action = *location = 0;
  return static_cast<int32_t>(::GetLastError());
}

uint32_t GetMemoryAvailable() {
  MEMORYSTATUS status{};
  status.dwLength = sizeof(status);
  ::GlobalMemoryStatus(&status);
  return static_cast<uint32_t>(status.dwAvailVirtual);
}

// TMP into 256 bytes; not set fails with 203, longer than 255 with 206.
int32_t GetTempDir(char *buffer256) {
  char value[kTempDirBuffer];
  DWORD length = ::GetEnvironmentVariableA("TMP", value, kTempDirBuffer);
  if (length == 0) return LastErrorCode();
  if (length >= kTempDirBuffer) return MLX_OS_FILENAME_TOO_LONG;
  std::memcpy(buffer256, value, length + 1);
  return MLX_OK;
}

// Version = platform identifier << 16 | (major * 100 + minor).  The current
// drive's longest name decides the path length: 260 for 12 or more, else 81.
int32_t GetSystemInfo(uint32_t *os_version, uint32_t *ms_counter, uint32_t *max_path, uint32_t *max_component) {
  OSVERSIONINFOA version{};
  version.dwOSVersionInfoSize = sizeof(version);
  if (!::GetVersionExA(&version)) return LastErrorCode();
  *os_version = version.dwPlatformId << 16 | (version.dwMajorVersion * 100 + version.dwMinorVersion);
  *ms_counter = ::GetTickCount();
  DWORD component = 0;
  if (!::GetVolumeInformationA(nullptr, nullptr, 0, nullptr, &component, nullptr, nullptr, 0)) {
    component = kNoComponentLength;
  }
  *max_component = component;
  *max_path = component >= kLongNamesFrom ? kLongMaxPath : kShortMaxPath;
  return MLX_OK;
}

// Ask for 20 handles; when fewer than wanted are granted, ask for the
// wanted number.  The result is the last non-zero grant (255 when no request
// reports one); it never fails.
int32_t SetHandleCount(uint32_t *count) {
  const uint32_t wanted = *count;
  uint32_t granted = kHandlesWhenUnknown;
  UINT first = ::SetHandleCount(kFirstHandleRequest);
  if (first != 0) granted = first;
  if (first < wanted) {
    UINT second = ::SetHandleCount(wanted);
    if (second != 0) granted = second;
  }
  *count = granted;
  return MLX_OK;
}

// Hundredths are the milliseconds / 4 (0 to 249); the time-zone word is
// 0xFF00 (not known).
int32_t GetDateTime(uint32_t *time_value, uint32_t *date, uint32_t *weekday_and_zone) {
  SYSTEMTIME now{};
  ::GetLocalTime(&now);
  *time_value = static_cast<uint32_t>(now.wHour) | static_cast<uint32_t>(now.wMinute) << 8 |
                static_cast<uint32_t>(now.wSecond) << 16 | static_cast<uint32_t>(now.wMilliseconds / 4) << 24;
  *date = static_cast<uint32_t>(now.wYear) | static_cast<uint32_t>(now.wMonth) << 16 |
          static_cast<uint32_t>(now.wDay) << 24;
  *weekday_and_zone = static_cast<uint32_t>(now.wDayOfWeek) | kTimeZoneWord << 16;
  return MLX_OK;
}

// The mapping goes through the system's conversions, not a table.
const uint8_t *UpperCaseTable() { return nullptr; }

// Text is OEM: upper-cased through the ANSI set, in place.
int32_t UpperCase(char *text, uint32_t max_length) {
  UpperCaseOem(text, max_length);
  return MLX_OK;
}

}  // namespace marlix::svc::builtin
