// Internal to the platform layer: the vector table's storage, the built-in
// Linux routines of the 34 services, and the errno mapping.  Engine code
// outside engine/platform includes services.h only.
#pragma once

#include <cstdint>

#include "marlix.h"

namespace marlix::svc {

// The table behind VectorTable(); the call paths read it directly.
extern uintptr_t g_vector_table[VECTOR_COUNT];

// Codes of the shared Windows/OS2 numbering that marlix.h does not name.
inline constexpr int32_t kOsGeneralFailure = 31;
inline constexpr int32_t kOsEnvVarNotFound = 203;
inline constexpr int32_t kOsNotOwner = 288;
inline constexpr int32_t kOsDirNotEmpty = 145;
inline constexpr int32_t kOsNotSameDevice = 17;
inline constexpr int32_t kOsBusy = 170;

// errno -> engine code (one table, linux_errno_map.cpp).  Never returns 0.
[[nodiscard]] int32_t ErrnoToCode(int err);
// The same for a failure on `path`: ENOENT becomes 3 (path not found) when a
// directory of the path is missing, else 2.
[[nodiscard]] int32_t PathErrnoToCode(int err, const char *path);

namespace builtin {
// Each meets the contract of its slot in services.h and has the slot's type.
int32_t CloseFile(uint32_t handle);
int32_t MakeDir(const char *path);
int32_t CreateFile(char *path);
int32_t DeleteFile(const char *path);
int32_t RenameFile(const char *old_path, const char *new_path);
int32_t OpenFile(const char *path, uint32_t mode, uint32_t *handle);
int32_t ReadFile(uint32_t handle, uint32_t *count, void *buffer);
int32_t SeekFile(uint32_t handle, uint32_t method, int32_t *offset);
int32_t CommitFile(uint32_t handle);
int32_t WriteFile(uint32_t handle, uint32_t *count, const void *buffer);
// Positioned forms behind ReadAt/WriteAt (no seek; the file position is not moved).
int32_t ReadAt(uint32_t handle, uint32_t offset, void *buffer, uint32_t *count);
int32_t WriteAt(uint32_t handle, uint32_t offset, const void *buffer, uint32_t *count);
int32_t LockRegion(uint32_t handle, uint32_t flags, uint32_t offset, uint32_t length, uint32_t timeout_ms);
int32_t IsDriveRemote(uint32_t drive, uint32_t *is_remote, uint32_t *unused);
int32_t IsHandleRemote(uint32_t handle, uint32_t *is_remote, uint32_t *unused);
int32_t AddExitRoutine(void (*routine)(void));
int32_t RemoveExitRoutine(void (*routine)(void));
int32_t FreeMemory(void *pointer);
int32_t GetCollateTable(uint32_t code_page, uint32_t country, uint8_t *table256, uint32_t ansi);
int32_t GetCountryInfo(uint32_t *code_page, uint32_t *country, uint32_t ansi);
int32_t GetErrorClass(int32_t code, uint32_t *err_class, uint32_t *action, uint32_t *location);
uint32_t GetMemoryAvailable();
int32_t GetTempDir(char *buffer256);
int32_t GetSystemInfo(uint32_t *os_version, uint32_t *ms_counter, uint32_t *max_path, uint32_t *max_component);
int32_t AllocateMemory(uint32_t size, void **pointer);
int32_t SetHandleCount(uint32_t *count);
int32_t GetDateTime(uint32_t *time, uint32_t *date, uint32_t *weekday_and_zone);
int32_t UpperCase(char *text, uint32_t max_length);
// The 256-byte table UpperCase maps every byte through (0 to 0), or null when
// the platform's mapping is not a byte table.
const uint8_t *UpperCaseTable();
int32_t CloseMutex(uintptr_t mutex);
int32_t CreateMutex(uintptr_t *mutex);
int32_t ReleaseMutex(uintptr_t mutex);
int32_t RequestMutex(uintptr_t mutex, uint32_t timeout_ms);
}  // namespace builtin

}  // namespace marlix::svc
