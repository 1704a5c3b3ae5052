// Init and Exit: the steps are listed at their declarations (init_exit.h).
#include "engine/api/init_exit.h"

#include "engine/core/engine_state.h"
#include "engine/data/data_file.h"
#include "engine/index/builtin_routines.h"
#include "engine/index/index_file.h"
#include "engine/platform/services.h"
#include "engine/state/sysvars.h"
#include "marlix.h"

namespace marlix::api {
namespace {

void ExitRoutine() { ExitEngine(false); }

template <typename Fn>
uintptr_t RoutineValue(Fn fn) {
  return reinterpret_cast<uintptr_t>(fn);
}

BuiltinRoutines Builtins() {
  return {RoutineValue(&BuiltinCompare), RoutineValue(&BuiltinKeyBuild), RoutineValue(&BuiltinKeyCompile)};
}

// Closes every file still open, highest slot first, the way its close
// function does; a close that fails still leaves no slot behind.
void CloseAllFiles() {
  for (int32_t slot = kHandleSlots - 1; slot >= 0; --slot) {
    uint32_t handle = SlotHandle(slot);
    if (handle == 0) continue;
    int32_t rc = IsDataFileBlock(SlotBlock(slot)) ? CloseDataFile(handle) : CloseIndexFile(handle);
    (void)rc;
    ClearSlot(slot);
  }
  FreeHandleTable();
}

void CloseEngineMutex(bool called_from_entry) {
  uintptr_t mutex = SysVar(SYSVAR_MUTEX);
  if (mutex == 0) return;
  if (called_from_entry) {
    (void)svc::ReleaseMutex(mutex);
    if (svc::CloseMutex(mutex) == MLX_OK) StoreSysVar(SYSVAR_MUTEX, 0);
  } else if (svc::RequestMutex(mutex, 0) == MLX_OK) {
    // The exit routine runs without the mutex: close it only if nobody holds it.
    (void)svc::ReleaseMutex(mutex);
    if (svc::CloseMutex(mutex) == MLX_OK) StoreSysVar(SYSVAR_MUTEX, 0);
  }
}

}  // namespace

int32_t InitEngine(uint32_t jft_size, uint32_t *version_dos) {
  SetEngineExited(false);
  StoreSysVarDefaults(Builtins());
  svc::VectorTable()[VECTOR_TABLE_ADDRESS] = reinterpret_cast<uintptr_t>(svc::VectorTable());
  if (EngineInitialised()) return MLX_ALREADY_INITIALISED;

  uint32_t os_version = 0, ms_counter = 0, max_path = 0, max_component = 0;
  int32_t rc = svc::GetSystemInfo(&os_version, &ms_counter, &max_path, &max_component);
  if (rc != MLX_OK) {
    os_version = static_cast<uint32_t>(rc);
    ms_counter = max_path = max_component = 0;
  }
  RecordSystemInfo(os_version, max_path, max_component, ms_counter);

  // Every failure below leaves the engine exited again, so that SetVectors
  // keeps working and the faulty service can be replaced.
  auto fail = [](int32_t code) {
    SetEngineExited(true);
    return code;
  };

  RecordHandleCount(20);
  bool replaced = svc::VectorTable()[VECTOR_SET_HANDLE_COUNT] != 0;
  if (!replaced || jft_size > HandleCount()) {
    uint32_t count = jft_size;
    rc = svc::SetHandleCount(&count);
    if (rc != MLX_OK) return fail(rc);
    RecordHandleCount(count);
  }

  rc = svc::AddExitRoutine(&ExitRoutine);
  if (rc != MLX_OK) return fail(rc);

  rc = CreateHandleTable();
  if (rc != MLX_OK) return fail(rc);

  SetEngineInitialised(true);
  *version_dos = os_version & 0xFFFFu;
  return MLX_OK;
}

void ExitEngine(bool called_from_entry) {
  CloseAllFiles();
  ReleaseRetainedWork();
  CloseEngineMutex(called_from_entry);
  (void)svc::RemoveExitRoutine(&ExitRoutine);
  SetEngineInitialised(false);
  SetEngineExited(true);
}

MarlixExitRoutine ExitRoutineAddress() { return &ExitRoutine; }

}  // namespace marlix::api
