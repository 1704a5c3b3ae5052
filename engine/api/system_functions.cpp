// The system functions: Init and Exit adapters, Memory, StatHandle,
// GetErrorClass, the system-variable and vector queries and settings, and
// SetDVMon.
#include <cstring>

#include "engine/api/handlers.h"
#include "engine/api/init_exit.h"
#include "engine/core/engine_state.h"
#include "engine/platform/services.h"
#include "engine/state/sysvars.h"
#include "marlix.h"

namespace marlix {

namespace {

constexpr uint32_t kFirstReadOnlySysVar = SYSVAR_RESERVED_22;
constexpr uint32_t kLastReadOnlySysVar = SYSVAR_MUTEX;

}  // namespace

namespace handlers {

int32_t Init(void *pack) {
  auto *ip = static_cast<IP *>(pack);
  uint32_t version_dos = 0;
  int32_t rc = api::InitEngine(ip->JFTsize, &version_dos);
  if (rc != MLX_OK) return rc;
  ip->versionDOS = version_dos;
  ip->versionMarlix = MARLIX_VERSION;
  ip->versionOS = MARLIX_PLATFORM;
  ip->exitPtr = api::ExitRoutineAddress();
  return MLX_OK;
}

// Refused while a running operation uses a file (Exit called from inside
// one of its callbacks would free what it still uses).
int32_t Exit(void *) {
  if (AnyFileInUse()) return MLX_FILE_IN_USE;
  api::ExitEngine(true);
  return MLX_OK;
}

int32_t Memory(void *pack) {
  static_cast<MP *>(pack)->memory = svc::GetMemoryAvailable();
  return MLX_OK;
}

int32_t StatHandle(void *pack) {
  auto *shp = static_cast<SHP *>(pack);
  void *block = nullptr;
  if (FindHandle(shp->handle, nullptr, &block) != MLX_OK) {
    shp->ID = -1;
  } else {
    shp->ID = IsDataFileBlock(block) ? 1 : 0;
  }
  return MLX_OK;
}

// Linux has no error classification: class, action and location are 0 and
// stat keeps the code given, unless a replacement service reports another.
int32_t GetErrorClass(void *pack) {
  auto *xep = static_cast<XEP *>(pack);
  uint32_t err_class = 0, action = 0, location = 0;
  int32_t rc = svc::GetErrorClass(xep->stat, &err_class, &action, &location);
  if (rc != MLX_OK) {
    xep->stat = rc;
    err_class = action = location = 0;
  }
  xep->errClass = err_class;
  xep->action = action;
  xep->location = location;
  return MLX_OK;
}

int32_t QuerySysVars(void *pack) {
  auto *qsp = static_cast<QSP *>(pack);
  if (qsp->item >= SYSVAR_COUNT) return MLX_ITEM_OUT_OF_RANGE;
  qsp->itemValue = SysVar(qsp->item);
  return MLX_OK;
}

int32_t SetSysVars(void *pack) {
  auto *qsp = static_cast<QSP *>(pack);
  if (qsp->item >= SYSVAR_COUNT) return MLX_ITEM_OUT_OF_RANGE;
  if (qsp->item >= kFirstReadOnlySysVar && qsp->item <= kLastReadOnlySysVar) return MLX_ITEM_READ_ONLY;
  uintptr_t value = qsp->itemValue;
  if (qsp->item == SYSVAR_MEMO_EXTENSION) value &= 0x00FFFFFFu;
  qsp->itemValue = StoreSysVar(qsp->item, value);
  return MLX_OK;
}

int32_t SetDVMon(void *) { return MLX_OK; }

int32_t QueryVectors(void *pack) {
  auto *qsp = static_cast<QSP *>(pack);
  if (qsp->item >= VECTOR_COUNT) return MLX_ITEM_OUT_OF_RANGE;
  qsp->itemValue = svc::VectorTable()[qsp->item];
  return MLX_OK;
}

int32_t SetVectors(void *pack) {
  auto *qsp = static_cast<QSP *>(pack);
  if (qsp->item >= VECTOR_COUNT) return MLX_ITEM_OUT_OF_RANGE;
  uintptr_t previous = svc::VectorTable()[qsp->item];
  svc::VectorTable()[qsp->item] = qsp->itemValue;
  qsp->itemValue = previous;
  return MLX_OK;
}

}  // namespace handlers
}  // namespace marlix
