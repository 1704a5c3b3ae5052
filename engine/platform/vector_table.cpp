// The VectorTable: 34 pointer-sized entries, 0 = the built-in routine.  The
// table is zero at load; Init writes entry 0 (the table's own address) and
// SetVectors exchanges any entry at any time.
#include <atomic>
#include <cstdint>
#include <type_traits>

#include "engine/platform/builtin_services.h"
#include "engine/platform/services.h"

namespace marlix::svc {

// Keeps the process-wide table of service addresses, the recorded OS version, and the lookup from
// a slot number to its built-in routine. Nothing here writes a table entry: VectorTable hands out
// the array and its callers fill it. BuiltinService never reads the table, so it gives the same
// answer whatever an entry holds, and a caller that finds 0 in an entry can turn to it for the
// routine.
uintptr_t g_vector_table[VECTOR_COUNT] = {};

// This is the live array, not a copy: a store through the pointer changes what every later reader
// sees. Indexes must stay below VECTOR_COUNT.
uintptr_t *VectorTable() { return g_vector_table; }

namespace {
// Until a version is noted this is 0, whose high half is also the Win32s platform identifier, so
// Windows routines that ask for the platform before then take their Win32s branch.
std::atomic<uint32_t> g_noted_os_version{0};
}  // namespace

// Relaxed order suffices for the number itself but publishes no other data. On Windows, NT 4.0 is
// 2 << 16 | 400 = 0x20190, and shifting right by 16 gives platform 2 again.
void NoteOsVersion(uint32_t os_version) { g_noted_os_version.store(os_version, std::memory_order_relaxed); }
uint32_t NotedOsVersion() { return g_noted_os_version.load(std::memory_order_relaxed); }

namespace {

// The integer loses the signature, so a caller must cast it back to the slot's exact routine type
// before calling.
template <typename Fn>
uintptr_t Address(Fn *fn) {
  return reinterpret_cast<uintptr_t>(fn);
}

// Each built-in must have exactly the slot's routine type.
static_assert(std::is_same_v<decltype(&builtin::CloseFile), CloseFileFn>);
// A changed return type or parameter stops the build here instead of becoming a call through the
// wrong type.
static_assert(std::is_same_v<decltype(&builtin::MakeDir), MakeDirFn>);
static_assert(std::is_same_v<decltype(&builtin::CreateFile), CreateFileFn>);
static_assert(std::is_same_v<decltype(&builtin::DeleteFile), DeleteFileFn>);
static_assert(std::is_same_v<decltype(&builtin::RenameFile), RenameFileFn>);
static_assert(std::is_same_v<decltype(&builtin::OpenFile), OpenFileFn>);
static_assert(std::is_same_v<decltype(&builtin::ReadFile), ReadFileFn>);
static_assert(std::is_same_v<decltype(&builtin::SeekFile), SeekFileFn>);
static_assert(std::is_same_v<decltype(&builtin::CommitFile), CommitFileFn>);
static_assert(std::is_same_v<decltype(&builtin::WriteFile), WriteFileFn>);
static_assert(std::is_same_v<decltype(&builtin::LockRegion), LockRegionFn>);
static_assert(std::is_same_v<decltype(&builtin::IsDriveRemote), IsDriveRemoteFn>);
static_assert(std::is_same_v<decltype(&builtin::IsHandleRemote), IsHandleRemoteFn>);
static_assert(std::is_same_v<decltype(&builtin::AddExitRoutine), AddExitRoutineFn>);
static_assert(std::is_same_v<decltype(&builtin::RemoveExitRoutine), RemoveExitRoutineFn>);
static_assert(std::is_same_v<decltype(&builtin::FreeMemory), FreeMemoryFn>);
static_assert(std::is_same_v<decltype(&builtin::GetCollateTable), GetCollateTableFn>);
static_assert(std::is_same_v<decltype(&builtin::GetCountryInfo), GetCountryInfoFn>);
static_assert(std::is_same_v<decltype(&builtin::GetErrorClass), GetErrorClassFn>);
static_assert(std::is_same_v<decltype(&builtin::GetMemoryAvailable), GetMemoryAvailableFn>);
static_assert(std::is_same_v<decltype(&builtin::GetTempDir), GetTempDirFn>);
static_assert(std::is_same_v<decltype(&builtin::GetSystemInfo), GetSystemInfoFn>);
static_assert(std::is_same_v<decltype(&builtin::AllocateMemory), AllocateMemoryFn>);
static_assert(std::is_same_v<decltype(&builtin::SetHandleCount), SetHandleCountFn>);
static_assert(std::is_same_v<decltype(&builtin::GetDateTime), GetDateTimeFn>);
static_assert(std::is_same_v<decltype(&builtin::UpperCase), UpperCaseFn>);
static_assert(std::is_same_v<decltype(&builtin::CloseMutex), CloseMutexFn>);
static_assert(std::is_same_v<decltype(&builtin::CreateMutex), CreateMutexFn>);
static_assert(std::is_same_v<decltype(&builtin::ReleaseMutex), ReleaseMutexFn>);
static_assert(std::is_same_v<decltype(&builtin::RequestMutex), RequestMutexFn>);

}  // namespace

// The 30 cases leave four of the 34 slots without a routine. Test the result for 0 before casting
// and calling it.
uintptr_t BuiltinService(uint32_t slot) {
  switch (slot) {
    case VECTOR_CLOSE_FILE:
      return Address(&builtin::CloseFile);
    case VECTOR_MAKE_DIR:
      return Address(&builtin::MakeDir);
    case VECTOR_CREATE_FILE:
      return Address(&builtin::CreateFile);
    case VECTOR_DELETE_FILE:
      return Address(&builtin::DeleteFile);
    case VECTOR_RENAME_FILE:
      return Address(&builtin::RenameFile);
    case VECTOR_OPEN_FILE:
      return Address(&builtin::OpenFile);
    case VECTOR_READ_FILE:
      return Address(&builtin::ReadFile);
    case VECTOR_SEEK_FILE:
      return Address(&builtin::SeekFile);
    case VECTOR_COMMIT_FILE:
      return Address(&builtin::CommitFile);
    case VECTOR_WRITE_FILE:
      return Address(&builtin::WriteFile);
    case VECTOR_LOCK_REGION:
      return Address(&builtin::LockRegion);
    // This routine and the next share one signature, so the type checks above would not notice
    // their cases being swapped.
    case VECTOR_IS_DRIVE_REMOTE:
      return Address(&builtin::IsDriveRemote);
    case VECTOR_IS_HANDLE_REMOTE:
      return Address(&builtin::IsHandleRemote);
    case VECTOR_ADD_EXIT_ROUTINE:
      return Address(&builtin::AddExitRoutine);
    case VECTOR_REMOVE_EXIT_ROUTINE:
      return Address(&builtin::RemoveExitRoutine);
    // On Windows this frees with GlobalFree what AllocateMemory took with GlobalAlloc, so the two
    // slots belong together when either is exchanged.
    case VECTOR_FREE_MEMORY:
      return Address(&builtin::FreeMemory);
    case VECTOR_GET_COLLATE_TABLE:
      return Address(&builtin::GetCollateTable);
    case VECTOR_GET_COUNTRY_INFO:
      return Address(&builtin::GetCountryInfo);
    case VECTOR_GET_ERROR_CLASS:
      return Address(&builtin::GetErrorClass);
    case VECTOR_GET_MEMORY_AVAILABLE:
      return Address(&builtin::GetMemoryAvailable);
    case VECTOR_GET_TEMP_DIR:
      return Address(&builtin::GetTempDir);
    case VECTOR_GET_SYSTEM_INFO:
      return Address(&builtin::GetSystemInfo);
    case VECTOR_ALLOCATE_MEMORY:
      return Address(&builtin::AllocateMemory);
    case VECTOR_SET_HANDLE_COUNT:
      return Address(&builtin::SetHandleCount);
    case VECTOR_GET_DATE_TIME:
      return Address(&builtin::GetDateTime);
    case VECTOR_UPPER_CASE:
      return Address(&builtin::UpperCase);
    // The four mutex routines share one kind of handle, so exchange their slots as a set.
    case VECTOR_CLOSE_MUTEX:
      return Address(&builtin::CloseMutex);
    case VECTOR_CREATE_MUTEX:
      return Address(&builtin::CreateMutex);
    case VECTOR_RELEASE_MUTEX:
      return Address(&builtin::ReleaseMutex);
    case VECTOR_REQUEST_MUTEX:
      return Address(&builtin::RequestMutex);
    // Entry 0 and numbers past the table end here too.
    default:
      return 0;
  }
}

}  // namespace marlix::svc
