// The entry point.  Dispatch, in order:
//   1. func 0 or above 113: stat = 8300, return 8300; nothing else happens.
//   2. exited and func is SetVectors: run it at once (no mutex, no Init check).
//   3. no engine mutex yet (system variable 29 is 0): create one; of threads
//      racing here, the first to store its mutex wins and the others close
//      their own.
//   4. a serialised code requests the mutex, waiting up to system variable 31
//      milliseconds; a failed request returns its code with stat untouched.
//   5. any code but Init before Init: release, stat = 8302, return 8302.
//   6. stat = 0, except for GetErrorClass, whose stat is its input.
//   7. call the handler (a single-pack function's result is also its stat);
//   8. release the mutex if this call took it and it
//      still exists (Exit closes it); 9. return the handler's result.
// No C++ exception leaves MARLIX: out of memory becomes 8, anything else 8300.
// Only the unwinding of a thread that is ending passes through.
#include <cxxabi.h>

#include <array>
#include <new>

#include "engine/api/dispatch_table.h"
#include "engine/core/engine_state.h"
#include "engine/platform/services.h"
#include "engine/state/sysvars.h"
#include "marlix.h"

namespace marlix {
namespace {

struct PackHeader {
  uint32_t func;
  int32_t stat;
};

int32_t Unassigned(void *pack) {
  static_cast<PackHeader *>(pack)->stat = MLX_INVALID_FUNCTION;
  return MLX_INVALID_FUNCTION;
}

struct DispatchTable {
  std::array<int32_t (*)(void *), MARLIX_MAX_FUNCTION_CODE + 1> handlers{};
  // SerializedCodeSet: code c is bit c % 32 of word c / 32.
  std::array<uint32_t, 4> serialised{};
};

constexpr DispatchTable BuildDispatchTable() {
  DispatchTable table;
  for (auto &handler : table.handlers) handler = &Unassigned;
  for (const DispatchRow &row : kDispatchRows) {
    table.handlers[row.code] = row.handler;
    if (row.serialised) table.serialised[row.code / 32] |= 1u << (row.code % 32);
  }
  return table;
}

constexpr DispatchTable kTable = BuildDispatchTable();

constexpr bool IsSerialised(uint32_t code) { return (kTable.serialised[code / 32] >> (code % 32)) & 1u; }

static_assert(IsSerialised(INIT_XB) && IsSerialised(EXIT_XB) && IsSerialised(SET_VECTORS_XB));
static_assert(!IsSerialised(STAT_DATA_XB) && !IsSerialised(STAT_INDEX_XB) && !IsSerialised(CHECK_REMOTE_XB));
static_assert(!IsSerialised(3) && !IsSerialised(MEMORY_XB) && !IsSerialised(GET_ERROR_CLASS_XB));

// The list functions return a pack position and leave the code in that
// pack's stat; every other function's result is its status.
constexpr bool IsListFunction(uint32_t code) {
  return code == INSERT_XB || code == UPDATE_XB || code == REINDEX_XB || code == LOCK_XB || code == UNLOCK_XB ||
         code == RELOCK_XB;
}

// The ending thread's unwind object is not a C++ object: binding the catch's
// reference to it is what the run-time library itself does, and the null
// check of the sanitizer build must not stop it.
__attribute__((no_sanitize("null"))) int32_t CallHandler(uint32_t code, void *pack) {
  try {
    return kTable.handlers[code](pack);
  } catch (const std::bad_alloc &) {
    return MLX_OS_NOT_ENOUGH_MEMORY;
  } catch (abi::__forced_unwind &) {
    // A thread ending inside the engine (pthread_exit or cancellation from a
    // callback) must go on ending; the mutex stays with it, and the next
    // caller hears that its owner ended.
    throw;
  } catch (...) {
    return MLX_INVALID_FUNCTION;
  }
}

// Creates the engine mutex unless system variable 29 holds one.  A thread
// that loses the race to store its mutex closes it and uses the winner's.
int32_t EnsureEngineMutex() {
  if (SysVar(SYSVAR_MUTEX) != 0) return MLX_OK;
  uintptr_t created = 0;
  int32_t rc = svc::CreateMutex(&created);
  if (rc != MLX_OK) return rc;
  if (!CompareAndStoreSysVar(SYSVAR_MUTEX, 0, created)) (void)svc::CloseMutex(created);
  return MLX_OK;
}

int32_t Dispatch(void *pack) {
  auto *header = static_cast<PackHeader *>(pack);
  const uint32_t code = header->func;
  if (code == 0 || code > MARLIX_MAX_FUNCTION_CODE) {
    header->stat = MLX_INVALID_FUNCTION;
    return MLX_INVALID_FUNCTION;
  }
  if (code == SET_VECTORS_XB && EngineExited()) {
    header->stat = MLX_OK;
    return CallHandler(code, pack);
  }
  if (int32_t rc = EnsureEngineMutex(); rc != MLX_OK) {
    header->stat = rc;
    return rc;
  }
  bool holds_mutex = false;
  if (IsSerialised(code)) {
    int32_t rc = svc::RequestMutex(SysVar(SYSVAR_MUTEX), static_cast<uint32_t>(SysVar(SYSVAR_MUTEX_WAIT)));
    if (rc != MLX_OK) return rc;
    holds_mutex = true;
  }
  if (code != INIT_XB && !EngineInitialised()) {
    if (holds_mutex) (void)svc::ReleaseMutex(SysVar(SYSVAR_MUTEX));
    header->stat = MLX_NOT_INITIALISED;
    return MLX_NOT_INITIALISED;
  }
  if (code != GET_ERROR_CLASS_XB) header->stat = MLX_OK;
  int32_t result = CallHandler(code, pack);
  if (result != MLX_OK && code != GET_ERROR_CLASS_XB && !IsListFunction(code)) header->stat = result;
  if (holds_mutex && SysVar(SYSVAR_MUTEX) != 0) (void)svc::ReleaseMutex(SysVar(SYSVAR_MUTEX));
  return result;
}

}  // namespace
}  // namespace marlix

extern "C" MARLIX_API int32_t MARLIX_ENTRY MARLIX(void *pack) {
  if (pack == nullptr) return MLX_INVALID_FUNCTION;
  return marlix::Dispatch(pack);
}
