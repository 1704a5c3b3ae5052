// The engine-side call paths: one per service.  Each reads its vector entry
// once (0 = built-in), calls the routine and applies the checks that hold for
// built-ins and replacements alike.  These sit on the hot path of every
// record and node access: no allocation, no lock, one branch.
#include <cstdint>
#include <cstring>

#include "engine/platform/builtin_services.h"
#include "engine/platform/file_map.h"
#include "engine/platform/services.h"
#include "engine/state/sysvars.h"

namespace marlix::svc {
namespace {

// The replacement installed in `slot` as a routine of type Fn, or null.
// SetVectors may store an entry while another thread reads it (the status
// functions are not serialised): the relaxed atomic read is a plain load.
template <typename Fn>
inline Fn Replacement(uint32_t slot) {
  // An entry of 0 turns into a null Fn, which the callers take as the sign to use the built-in.
  // The cast checks nothing, so Fn must be the routine type that belongs to the slot.
  return reinterpret_cast<Fn>(__atomic_load_n(&g_vector_table[slot], __ATOMIC_RELAXED));
}

}  // namespace

int32_t CloseFile(uint32_t handle) {
  // The entry is read once into fn, so the null test and the call see the same value even if
  // SetVectors stores another in between.
  auto fn = Replacement<CloseFileFn>(VECTOR_CLOSE_FILE);
  // This must come before the close: once a descriptor is closed, Linux may give its number to the
  // next open, and forgetting it then could hit the newer file. It also happens when the close
  // goes on to fail.
  ForgetFileMap(static_cast<int>(handle));  // a replacement may close it for good
  return fn == nullptr ? builtin::CloseFile(handle) : fn(handle);
}

int32_t MakeDir(const char *path) {
  auto fn = Replacement<MakeDirFn>(VECTOR_MAKE_DIR);
  return fn == nullptr ? builtin::MakeDir(path) : fn(path);
}

int32_t CreateFile(char *path) {
  auto fn = Replacement<CreateFileFn>(VECTOR_CREATE_FILE);
  int32_t rc = fn == nullptr ? builtin::CreateFile(path) : fn(path);
  // The codes that mean "exists" on create in the other numbering.
  if (rc == MLX_OS_OPEN_FAILED_EXISTS || rc == MLX_OS_ALREADY_EXISTS) return MLX_OS_FILE_EXISTS;
  return rc;
}

int32_t DeleteFile(const char *path) {
  auto fn = Replacement<DeleteFileFn>(VECTOR_DELETE_FILE);
  return fn == nullptr ? builtin::DeleteFile(path) : fn(path);
}

int32_t RenameFile(const char *old_path, const char *new_path) {
  auto fn = Replacement<RenameFileFn>(VECTOR_RENAME_FILE);
  return fn == nullptr ? builtin::RenameFile(old_path, new_path) : fn(old_path, new_path);
}

int32_t OpenFile(const char *path, uint32_t mode, uint32_t *handle) {
  auto fn = Replacement<OpenFileFn>(VECTOR_OPEN_FILE);
  // The routine stores into a local, which keeps the caller's variable untouched on failure.
  // Starting at 0 means a routine that reports success without storing a handle is caught by the
  // range check below.
  uint32_t opened = 0;
  int32_t rc = fn == nullptr ? builtin::OpenFile(path, mode, &opened) : fn(path, mode, &opened);
  if (rc != MLX_OK) return rc;
  // ServiceFile uses handle 0 for "no file open", which works because 0 can never come out of here
  // as a success.
  if (opened < 3) return MLX_BAD_OS_HANDLE;
  *handle = opened;
  return MLX_OK;
}

int32_t ReadFile(uint32_t handle, uint32_t *count, void *buffer) {
  auto fn = Replacement<ReadFileFn>(VECTOR_READ_FILE);
  // A short read is passed on as a success, unlike a short write, so the caller has to compare the
  // count itself.
  return fn == nullptr ? builtin::ReadFile(handle, count, buffer) : fn(handle, count, buffer);
}

int32_t SeekFile(uint32_t handle, uint32_t method, int32_t *offset) {
  auto fn = Replacement<SeekFileFn>(VECTOR_SEEK_FILE);
  // The variable behind offset carries the distance in and the position out, so a caller that
  // repeats a seek must set it again first.
  return fn == nullptr ? builtin::SeekFile(handle, method, offset) : fn(handle, method, offset);
}

int32_t CommitFile(uint32_t handle) {
  auto fn = Replacement<CommitFileFn>(VECTOR_COMMIT_FILE);
  return fn == nullptr ? builtin::CommitFile(handle) : fn(handle);
}

int32_t WriteFile(uint32_t handle, uint32_t *count, const void *buffer) {
  auto fn = Replacement<WriteFileFn>(VECTOR_WRITE_FILE);
  // Kept before the call because the routine overwrites the count with what it wrote.
  const uint32_t asked = *count;
  // Noted ahead of the call, so it holds even for a write that then fails.
  if (fn != nullptr) NoteReplacementWrite();  // it may change a mapped file's size
  int32_t rc = fn == nullptr ? builtin::WriteFile(handle, count, buffer) : fn(handle, count, buffer);
  // Asked for 4096 with a success reporting 1000, this gives 39 and leaves 1000 in the count. A
  // size change asks for 0 and gets 0 back, so it passes. An error from the routine itself takes
  // precedence.
  if (rc == MLX_OK && *count != asked) return MLX_OS_DISK_FULL;
  return rc;
}

int32_t LockRegion(uint32_t handle, uint32_t flags, uint32_t offset, uint32_t length, uint32_t timeout_ms) {
  auto fn = Replacement<LockRegionFn>(VECTOR_LOCK_REGION);
  return fn == nullptr ? builtin::LockRegion(handle, flags, offset, length, timeout_ms)
                       : fn(handle, flags, offset, length, timeout_ms);
}

int32_t IsDriveRemote(uint32_t drive, uint32_t *is_remote) {
  auto fn = Replacement<IsDriveRemoteFn>(VECTOR_IS_DRIVE_REMOTE);
  // The slot's type has a further output that is dropped here; the local gives the routine a valid
  // place to write it.
  uint32_t unused = 0;
  return fn == nullptr ? builtin::IsDriveRemote(drive, is_remote, &unused) : fn(drive, is_remote, &unused);
}

int32_t IsHandleRemote(uint32_t handle, uint32_t *is_remote) {
  auto fn = Replacement<IsHandleRemoteFn>(VECTOR_IS_HANDLE_REMOTE);
  uint32_t unused = 0;
  return fn == nullptr ? builtin::IsHandleRemote(handle, is_remote, &unused) : fn(handle, is_remote, &unused);
}

int32_t AddExitRoutine(void (*routine)(void)) {
  auto fn = Replacement<AddExitRoutineFn>(VECTOR_ADD_EXIT_ROUTINE);
  return fn == nullptr ? builtin::AddExitRoutine(routine) : fn(routine);
}

int32_t RemoveExitRoutine(void (*routine)(void)) {
  auto fn = Replacement<RemoveExitRoutineFn>(VECTOR_REMOVE_EXIT_ROUTINE);
  return fn == nullptr ? builtin::RemoveExitRoutine(routine) : fn(routine);
}

int32_t FreeMemory(void *pointer) {
  auto fn = Replacement<FreeMemoryFn>(VECTOR_FREE_MEMORY);
  int32_t rc = fn == nullptr ? builtin::FreeMemory(pointer) : fn(pointer);
  // The built-in reports success for a null pointer too, so such a call counts as a free. Callers
  // that want the two counts to match skip null, as ServiceBuffer::Reset does.
  if (rc == MLX_OK) CountFree();
  return rc;
}

int32_t AllocateMemory(uint32_t size, void **pointer) {
  auto fn = Replacement<AllocateMemoryFn>(VECTOR_ALLOCATE_MEMORY);
  // Preset to null so that a routine claiming success without storing a block is recognised below.
  void *allocated = nullptr;
  int32_t rc = fn == nullptr ? builtin::AllocateMemory(size, &allocated) : fn(size, &allocated);
  *pointer = nullptr;
  if (rc != MLX_OK) return rc;
  if (allocated == nullptr) return MLX_OS_NOT_ENOUGH_MEMORY;
  // Counted after both checks, so a failed request leaves no allocation without a matching free.
  CountAllocation();
  *pointer = allocated;
  return MLX_OK;
}

int32_t GetCollateTable(uint32_t code_page, uint32_t country, uint8_t *table256, uint32_t ansi) {
  auto fn = Replacement<GetCollateTableFn>(VECTOR_GET_COLLATE_TABLE);
  return fn == nullptr ? builtin::GetCollateTable(code_page, country, table256, ansi)
                       : fn(code_page, country, table256, ansi);
}

int32_t GetCountryInfo(uint32_t *code_page, uint32_t *country, uint32_t ansi) {
  auto fn = Replacement<GetCountryInfoFn>(VECTOR_GET_COUNTRY_INFO);
  return fn == nullptr ? builtin::GetCountryInfo(code_page, country, ansi) : fn(code_page, country, ansi);
}

int32_t GetErrorClass(int32_t code, uint32_t *err_class, uint32_t *action, uint32_t *location) {
  auto fn = Replacement<GetErrorClassFn>(VECTOR_GET_ERROR_CLASS);
  int32_t rc =
      fn == nullptr ? builtin::GetErrorClass(code, err_class, action, location) : fn(code, err_class, action, location);
  // A failing routine may have written some of the three values; clearing them spares the caller a
  // partial answer.
  if (rc != MLX_OK) *err_class = *action = *location = 0;
  return rc;
}

uint32_t GetMemoryAvailable() {
  auto fn = Replacement<GetMemoryAvailableFn>(VECTOR_GET_MEMORY_AVAILABLE);
  return fn == nullptr ? builtin::GetMemoryAvailable() : fn();
}

int32_t GetTempDir(char *buffer256) {
  auto fn = Replacement<GetTempDirFn>(VECTOR_GET_TEMP_DIR);
  return fn == nullptr ? builtin::GetTempDir(buffer256) : fn(buffer256);
}

int32_t GetSystemInfo(uint32_t *os_version, uint32_t *ms_counter, uint32_t *max_path, uint32_t *max_component) {
  auto fn = Replacement<GetSystemInfoFn>(VECTOR_GET_SYSTEM_INFO);
  return fn == nullptr ? builtin::GetSystemInfo(os_version, ms_counter, max_path, max_component)
                       : fn(os_version, ms_counter, max_path, max_component);
}

int32_t SetHandleCount(uint32_t *count) {
  auto fn = Replacement<SetHandleCountFn>(VECTOR_SET_HANDLE_COUNT);
  // The count is both request and answer: with the built-in, asking for 5000 under a soft limit of
  // 1024 and a hard limit of 4096 leaves 4096 if the raise is granted, 1024 if refused.
  return fn == nullptr ? builtin::SetHandleCount(count) : fn(count);
}

void GetDateTime(uint32_t *time, uint32_t *date, uint32_t *weekday_and_zone) {
  auto fn = Replacement<GetDateTimeFn>(VECTOR_GET_DATE_TIME);
  // Nothing is preset here, so after a failing replacement the outputs hold whatever it or the
  // caller left in them.
  if (fn == nullptr) {
    (void)builtin::GetDateTime(time, date, weekday_and_zone);
  } else {
    (void)fn(time, date, weekday_and_zone);
  }
}

// The routine gets the length of the text: the characters before the first
// NUL, at most `max_length`.  Nothing is done for an empty text.
int32_t UpperCase(char *text, uint32_t max_length) {
  // The maximum is tested first, so a field of no bytes is never read.
  if (max_length == 0 || text[0] == '\0') return MLX_OK;
  // The search is bounded, so a full field without a NUL is valid: "ab", NUL, "xyz" with a maximum
  // of 6 gives length 2, while "abcdef" gives 6.
  const void *terminator = std::memchr(text, '\0', max_length);
  const uint32_t length =
      terminator != nullptr ? static_cast<uint32_t>(static_cast<const char *>(terminator) - text) : max_length;
  auto fn = Replacement<UpperCaseFn>(VECTOR_UPPER_CASE);
  return fn == nullptr ? builtin::UpperCase(text, length) : fn(text, length);
}

const uint8_t *UpperCaseTable() {
  // The entry is looked up afresh on each call, so a table pointer kept from earlier says nothing
  // about a replacement installed since. On null the caller has to go through UpperCase.
  return Replacement<UpperCaseFn>(VECTOR_UPPER_CASE) == nullptr ? builtin::UpperCaseTable() : nullptr;
}

int32_t CloseMutex(uintptr_t mutex) {
  auto fn = Replacement<CloseMutexFn>(VECTOR_CLOSE_MUTEX);
  return fn == nullptr ? builtin::CloseMutex(mutex) : fn(mutex);
}

int32_t CreateMutex(uintptr_t *mutex) {
  auto fn = Replacement<CreateMutexFn>(VECTOR_CREATE_MUTEX);
  // The value stored is whatever the routine in force chose, and the other three mutex calls hand
  // it on unchecked. Replacements for the four slots therefore have to agree on its meaning and be
  // swapped together.
  return fn == nullptr ? builtin::CreateMutex(mutex) : fn(mutex);
}

int32_t ReleaseMutex(uintptr_t mutex) {
  auto fn = Replacement<ReleaseMutexFn>(VECTOR_RELEASE_MUTEX);
  return fn == nullptr ? builtin::ReleaseMutex(mutex) : fn(mutex);
}

int32_t RequestMutex(uintptr_t mutex, uint32_t timeout_ms) {
  auto fn = Replacement<RequestMutexFn>(VECTOR_REQUEST_MUTEX);
  // Results pass through unchanged, and any waiting happens inside the routine; there is no retry
  // here.
  return fn == nullptr ? builtin::RequestMutex(mutex, timeout_ms) : fn(mutex, timeout_ms);
}

}  // namespace marlix::svc
