// The built-in system services on Linux: exit list, memory, character
// tables and country, error class, temporary directory, system information,
// handle count, date and time.
#include <sys/resource.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/platform/builtin_services.h"
#include "engine/platform/collate_tables.h"

namespace marlix::svc::builtin {
namespace {

constexpr uint32_t kMaxPath = 4096;
constexpr uint32_t kDefaultMaxComponent = 255;
constexpr uint32_t kDefaultCountry = 1;
constexpr size_t kTempDirBuffer = 256;

uint32_t ClampToU32(uint64_t value) { return value > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(value); }

// MemAvailable of /proc/meminfo in bytes, or 0 when it cannot be read.
uint64_t MemAvailableBytes() {
  FILE *meminfo = std::fopen("/proc/meminfo", "re");
  if (meminfo == nullptr) return 0;
  char line[128];
  uint64_t kilobytes = 0;
  while (std::fgets(line, sizeof(line), meminfo) != nullptr) {
    unsigned long long value = 0;
    if (std::sscanf(line, "MemAvailable: %llu kB", &value) == 1) {
      kilobytes = value;
      break;
    }
  }
  std::fclose(meminfo);
  return kilobytes * 1024;
}

}  // namespace

// The host calls Exit itself (as on Windows): nothing to register.
int32_t AddExitRoutine(void (*)(void)) { return MLX_OK; }
int32_t RemoveExitRoutine(void (*)(void)) { return MLX_OK; }

int32_t FreeMemory(void *pointer) {
  std::free(pointer);
  return MLX_OK;
}

// Zero-filled; a size of 0 still gives a distinct block.
int32_t AllocateMemory(uint32_t size, void **pointer) {
  void *allocated = std::calloc(size == 0 ? 1 : size, 1);
  if (allocated == nullptr) return MLX_OS_NOT_ENOUGH_MEMORY;
  *pointer = allocated;
  return MLX_OK;
}

// The table of the code page asked for; a code page without a table (0
// among them) takes the system code page of the set `ansi` names.
int32_t GetCollateTable(uint32_t code_page, uint32_t, uint8_t *table256, uint32_t ansi) {
  const uint8_t *table = detail::UpperCaseTableOf(code_page);
  if (table == nullptr) table = detail::UpperCaseTableOf(detail::SystemCodePage(ansi != 0));
  std::memcpy(table256, table, 256);
  return MLX_OK;
}

int32_t GetCountryInfo(uint32_t *code_page, uint32_t *country, uint32_t ansi) {
  if (*code_page == 0) *code_page = detail::SystemCodePage(ansi != 0);
  if (*country == 0) *country = kDefaultCountry;
  return MLX_OK;
}

// Linux has no error classification.
int32_t GetErrorClass(int32_t, uint32_t *err_class, uint32_t *action, uint32_t *location) {
  *err_class = *action = *location = 0;
  return MLX_OK;
}

uint32_t GetMemoryAvailable() {
  uint64_t available = MemAvailableBytes();
  if (available == 0) {
    struct sysinfo info {};
    if (sysinfo(&info) == 0) available = static_cast<uint64_t>(info.freeram) * info.mem_unit;
  }
  return ClampToU32(available);
}

// TMP, at most 255 characters; not set fails with 203, longer with 206.
int32_t GetTempDir(char *buffer256) {
  const char *value = std::getenv("TMP");
  if (value == nullptr) return kOsEnvVarNotFound;
  size_t length = std::strlen(value);
  if (length >= kTempDirBuffer) return MLX_OS_FILENAME_TOO_LONG;
  std::memcpy(buffer256, value, length + 1);
  return MLX_OK;
}

int32_t GetSystemInfo(uint32_t *os_version, uint32_t *ms_counter, uint32_t *max_path, uint32_t *max_component) {
  struct utsname names {};
  unsigned major = 0, minor = 0;
  if (uname(&names) == 0) (void)std::sscanf(names.release, "%u.%u", &major, &minor);
  *os_version = major * 100 + minor;
  struct timespec now {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  *ms_counter = static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000);
  *max_path = kMaxPath;
  long name_max = pathconf(".", _PC_NAME_MAX);
  *max_component = name_max > 0 ? static_cast<uint32_t>(name_max) : kDefaultMaxComponent;
  return MLX_OK;
}

// Raises the soft limit of open descriptors to the wanted count (within the
// hard limit) when it is lower; reports the limit in force.  Like the Windows
// form it does not fail: a refused raise reports the limit as it stands.
int32_t SetHandleCount(uint32_t *count) {
  struct rlimit limit {};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return ErrnoToCode(errno);
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < *count) {
    rlim_t wanted = *count;
    if (limit.rlim_max != RLIM_INFINITY && wanted > limit.rlim_max) wanted = limit.rlim_max;
    struct rlimit raised = limit;
    raised.rlim_cur = wanted;
    if (wanted > limit.rlim_cur && setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  *count = limit.rlim_cur == RLIM_INFINITY ? 0xFFFFFFFFu : ClampToU32(limit.rlim_cur);
  return MLX_OK;
}

// The time-zone word is the offset west of UTC in minutes (16-bit signed),
// as OS/2 reports it.
int32_t GetDateTime(uint32_t *time_value, uint32_t *date, uint32_t *weekday_and_zone) {
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  struct tm local {};
  localtime_r(&now.tv_sec, &local);
  uint32_t hundredths = static_cast<uint32_t>(now.tv_nsec / 10000000);
  *time_value = static_cast<uint32_t>(local.tm_hour) | static_cast<uint32_t>(local.tm_min) << 8 |
                static_cast<uint32_t>(local.tm_sec) << 16 | hundredths << 24;
  *date = static_cast<uint32_t>(local.tm_year + 1900) | static_cast<uint32_t>(local.tm_mon + 1) << 16 |
          static_cast<uint32_t>(local.tm_mday) << 24;
  auto zone = static_cast<uint16_t>(static_cast<int16_t>(-local.tm_gmtoff / 60));
  *weekday_and_zone = static_cast<uint32_t>(local.tm_wday) | static_cast<uint32_t>(zone) << 16;
  return MLX_OK;
}

// The mapping of the system code page of the OEM set (437 unless
// MARLIX_CODEPAGE names another), as the Windows form treats text as OEM.
const uint8_t *UpperCaseTable() { return detail::UpperCaseTableOf(detail::SystemCodePage(false)); }

int32_t UpperCase(char *text, uint32_t max_length) {
  const uint8_t *table = UpperCaseTable();
  for (uint32_t i = 0; i < max_length && text[i] != '\0'; ++i) {
    text[i] = static_cast<char>(table[static_cast<uint8_t>(text[i])]);
  }
  return MLX_OK;
}

}  // namespace marlix::svc::builtin
