/*
 * Puts a counting routine between the engine and each chosen service. A call through a vector slot
 * reaches its forwarder, which asks the process-wide table for a decision through OnCall and then
 * either returns the injected outcome or goes on to the built-in of that slot. The counters and
 * fault settings are atomics, so forwarders can use them from several threads. Order matters to
 * callers: Install disarms, so Arm comes after it, and Disarm clears the fired mark, so Fired is
 * read before it.
 */
#include "support/fault_services.h"

#include "engine/platform/services.h"
#include "support/engine_test.h"

namespace marlix::test {
namespace {

using Effect = FaultServices::Effect;

// Fn must be the signature of the slot's service, as the cast checks nothing. Asking for the
// built-in, not the current vector entry, keeps a forwarder from calling itself.
template <typename Fn>
Fn Builtin(uint32_t slot) {
  return reinterpret_cast<Fn>(svc::BuiltinService(slot));
}

FaultServices::Decision Check(uint32_t slot) { return FaultServices::Instance().OnCall(slot); }

// One forwarder per slot: count, maybe fail, else call the built-in.
#define FORWARD_SIMPLE(NAME, SLOT, FN_TYPE, PARAMS, ARGS) \
  int32_t NAME PARAMS {                                   \
    auto decision = Check(SLOT);                          \
    if (decision.inject) return decision.code;            \
    return Builtin<svc::FN_TYPE>(SLOT) ARGS;              \
  }

// In these forwarders an injected fault returns before the built-in runs, so the service has no
// effect and the output arguments stay as the caller left them. They do not look at the effect:
// one armed through ArmEffect returns MLX_OK with nothing done.
FORWARD_SIMPLE(FwdCloseFile, VECTOR_CLOSE_FILE, CloseFileFn, (uint32_t h), (h))
FORWARD_SIMPLE(FwdMakeDir, VECTOR_MAKE_DIR, MakeDirFn, (const char *p), (p))
FORWARD_SIMPLE(FwdCreateFile, VECTOR_CREATE_FILE, CreateFileFn, (char *p), (p))
FORWARD_SIMPLE(FwdDeleteFile, VECTOR_DELETE_FILE, DeleteFileFn, (const char *p), (p))
FORWARD_SIMPLE(FwdRenameFile, VECTOR_RENAME_FILE, RenameFileFn, (const char *a, const char *b), (a, b))
FORWARD_SIMPLE(FwdOpenFile, VECTOR_OPEN_FILE, OpenFileFn, (const char *p, uint32_t m, uint32_t *h), (p, m, h))
FORWARD_SIMPLE(FwdSeekFile, VECTOR_SEEK_FILE, SeekFileFn, (uint32_t h, uint32_t m, int32_t *o), (h, m, o))
FORWARD_SIMPLE(FwdCommitFile, VECTOR_COMMIT_FILE, CommitFileFn, (uint32_t h), (h))
FORWARD_SIMPLE(FwdLockRegion, VECTOR_LOCK_REGION, LockRegionFn,
               (uint32_t h, uint32_t f, uint32_t o, uint32_t l, uint32_t t), (h, f, o, l, t))
FORWARD_SIMPLE(FwdIsDriveRemote, VECTOR_IS_DRIVE_REMOTE, IsDriveRemoteFn, (uint32_t d, uint32_t *r, uint32_t *u),
               (d, r, u))
FORWARD_SIMPLE(FwdIsHandleRemote, VECTOR_IS_HANDLE_REMOTE, IsHandleRemoteFn, (uint32_t h, uint32_t *r, uint32_t *u),
               (h, r, u))
FORWARD_SIMPLE(FwdAddExitRoutine, VECTOR_ADD_EXIT_ROUTINE, AddExitRoutineFn, (void (*r)(void)), (r))
FORWARD_SIMPLE(FwdRemoveExitRoutine, VECTOR_REMOVE_EXIT_ROUTINE, RemoveExitRoutineFn, (void (*r)(void)), (r))
FORWARD_SIMPLE(FwdFreeMemory, VECTOR_FREE_MEMORY, FreeMemoryFn, (void *p), (p))
FORWARD_SIMPLE(FwdGetCollateTable, VECTOR_GET_COLLATE_TABLE, GetCollateTableFn,
               (uint32_t cp, uint32_t c, uint8_t *t, uint32_t a), (cp, c, t, a))
FORWARD_SIMPLE(FwdGetCountryInfo, VECTOR_GET_COUNTRY_INFO, GetCountryInfoFn, (uint32_t * cp, uint32_t *c, uint32_t a),
               (cp, c, a))
FORWARD_SIMPLE(FwdGetErrorClass, VECTOR_GET_ERROR_CLASS, GetErrorClassFn,
               (int32_t c, uint32_t *e, uint32_t *a, uint32_t *l), (c, e, a, l))
FORWARD_SIMPLE(FwdGetTempDir, VECTOR_GET_TEMP_DIR, GetTempDirFn, (char *b), (b))
FORWARD_SIMPLE(FwdGetSystemInfo, VECTOR_GET_SYSTEM_INFO, GetSystemInfoFn,
               (uint32_t * v, uint32_t *m, uint32_t *p, uint32_t *c), (v, m, p, c))
FORWARD_SIMPLE(FwdSetHandleCount, VECTOR_SET_HANDLE_COUNT, SetHandleCountFn, (uint32_t * c), (c))
FORWARD_SIMPLE(FwdUpperCase, VECTOR_UPPER_CASE, UpperCaseFn, (char *t, uint32_t m), (t, m))
FORWARD_SIMPLE(FwdCloseMutex, VECTOR_CLOSE_MUTEX, CloseMutexFn, (uintptr_t m), (m))
FORWARD_SIMPLE(FwdCreateMutex, VECTOR_CREATE_MUTEX, CreateMutexFn, (uintptr_t * m), (m))
FORWARD_SIMPLE(FwdReleaseMutex, VECTOR_RELEASE_MUTEX, ReleaseMutexFn, (uintptr_t m), (m))
FORWARD_SIMPLE(FwdRequestMutex, VECTOR_REQUEST_MUTEX, RequestMutexFn, (uintptr_t m, uint32_t t), (m, t))
#undef FORWARD_SIMPLE

// Read and write: a short count moves one byte less and reports success.
int32_t FwdReadFile(uint32_t h, uint32_t *count, void *buffer) {
  auto decision = Check(VECTOR_READ_FILE);
  if (decision.inject && decision.effect == Effect::kShortCount && *count > 0) {
    // The built-in is asked for one byte less, so a read of 512 becomes a read of 511 and the last
    // byte of the caller's buffer is not touched. The count passed back is the one the built-in
    // reports, which can be lower still at the end of a file.
    uint32_t less = *count - 1;
    int32_t rc = Builtin<svc::ReadFileFn>(VECTOR_READ_FILE)(h, &less, buffer);
    *count = less;
    return rc;
  }
  // A short-count fault on a request for 0 bytes also ends here: there is no byte to hold back, so
  // it returns MLX_OK with the count still 0.
  if (decision.inject) return decision.code;
  return Builtin<svc::ReadFileFn>(VECTOR_READ_FILE)(h, count, buffer);
}

int32_t FwdWriteFile(uint32_t h, uint32_t *count, const void *buffer) {
  auto decision = Check(VECTOR_WRITE_FILE);
  if (decision.inject && decision.effect == Effect::kShortCount && *count > 0) {
    // The shorter write really takes place: of a 56-byte record, 55 bytes are handed to the
    // built-in. The caller can notice only by comparing the count, since the result code is the
    // built-in's own.
    uint32_t less = *count - 1;
    int32_t rc = Builtin<svc::WriteFileFn>(VECTOR_WRITE_FILE)(h, &less, buffer);
    *count = less;
    return rc;
  }
  if (decision.inject) return decision.code;
  return Builtin<svc::WriteFileFn>(VECTOR_WRITE_FILE)(h, count, buffer);
}

int32_t FwdAllocateMemory(uint32_t size, void **pointer) {
  auto decision = Check(VECTOR_ALLOCATE_MEMORY);
  // Nothing is allocated, so there is nothing to free; a caller that looks only at the result code
  // would go on with the null pointer.
  if (decision.inject && decision.effect == Effect::kNullPointer) {
    *pointer = nullptr;
    return MLX_OK;
  }
  if (decision.inject) return decision.code;
  return Builtin<svc::AllocateMemoryFn>(VECTOR_ALLOCATE_MEMORY)(size, pointer);
}

// The result is an amount and not a code, so a failure cannot be passed back. The call is still
// counted, and a fault armed here marks itself as fired, but the caller gets the built-in's value.
uint32_t FwdGetMemoryAvailable() {
  (void)Check(VECTOR_GET_MEMORY_AVAILABLE);
  return Builtin<svc::GetMemoryAvailableFn>(VECTOR_GET_MEMORY_AVAILABLE)();
}

int32_t FwdGetDateTime(uint32_t *time, uint32_t *date, uint32_t *weekday_and_zone) {
  auto decision = Check(VECTOR_GET_DATE_TIME);
  // The fault is looked at before the fixed values, so an armed failure wins even while the date
  // and time are fixed.
  if (decision.inject) return decision.code;
  if (FaultServices::Instance().DateTimeFixed(time, date, weekday_and_zone)) return MLX_OK;
  return Builtin<svc::GetDateTimeFn>(VECTOR_GET_DATE_TIME)(time, date, weekday_and_zone);
}

template <typename Fn>
uintptr_t Address(Fn *fn) {
  return reinterpret_cast<uintptr_t>(fn);
}

// Gives the address as an integer because vector entries travel in that form. A slot without a
// forwarder gives 0, which Install skips. A new forwarder needs a case here before it can be
// installed.
uintptr_t Forwarder(uint32_t slot) {
  switch (slot) {
    case VECTOR_CLOSE_FILE:
      return Address(&FwdCloseFile);
    case VECTOR_MAKE_DIR:
      return Address(&FwdMakeDir);
    case VECTOR_CREATE_FILE:
      return Address(&FwdCreateFile);
    case VECTOR_DELETE_FILE:
      return Address(&FwdDeleteFile);
    case VECTOR_RENAME_FILE:
      return Address(&FwdRenameFile);
    case VECTOR_OPEN_FILE:
      return Address(&FwdOpenFile);
    case VECTOR_READ_FILE:
      return Address(&FwdReadFile);
    case VECTOR_SEEK_FILE:
      return Address(&FwdSeekFile);
    case VECTOR_COMMIT_FILE:
      return Address(&FwdCommitFile);
    case VECTOR_WRITE_FILE:
      return Address(&FwdWriteFile);
    case VECTOR_LOCK_REGION:
      return Address(&FwdLockRegion);
    case VECTOR_IS_DRIVE_REMOTE:
      return Address(&FwdIsDriveRemote);
    case VECTOR_IS_HANDLE_REMOTE:
      return Address(&FwdIsHandleRemote);
    case VECTOR_ADD_EXIT_ROUTINE:
      return Address(&FwdAddExitRoutine);
    case VECTOR_REMOVE_EXIT_ROUTINE:
      return Address(&FwdRemoveExitRoutine);
    case VECTOR_FREE_MEMORY:
      return Address(&FwdFreeMemory);
    case VECTOR_GET_COLLATE_TABLE:
      return Address(&FwdGetCollateTable);
    case VECTOR_GET_COUNTRY_INFO:
      return Address(&FwdGetCountryInfo);
    case VECTOR_GET_ERROR_CLASS:
      return Address(&FwdGetErrorClass);
    case VECTOR_GET_MEMORY_AVAILABLE:
      return Address(&FwdGetMemoryAvailable);
    case VECTOR_GET_TEMP_DIR:
      return Address(&FwdGetTempDir);
    case VECTOR_GET_SYSTEM_INFO:
      return Address(&FwdGetSystemInfo);
    case VECTOR_ALLOCATE_MEMORY:
      return Address(&FwdAllocateMemory);
    case VECTOR_SET_HANDLE_COUNT:
      return Address(&FwdSetHandleCount);
    case VECTOR_GET_DATE_TIME:
      return Address(&FwdGetDateTime);
    case VECTOR_UPPER_CASE:
      return Address(&FwdUpperCase);
    case VECTOR_CLOSE_MUTEX:
      return Address(&FwdCloseMutex);
    case VECTOR_CREATE_MUTEX:
      return Address(&FwdCreateMutex);
    case VECTOR_RELEASE_MUTEX:
      return Address(&FwdReleaseMutex);
    case VECTOR_REQUEST_MUTEX:
      return Address(&FwdRequestMutex);
    default:
      return 0;
  }
}

}  // namespace

FaultServices &FaultServices::Instance() {
  // Created on first use and never deleted, so a service call made while static objects are being
  // destroyed still finds a live table.
  static auto *instance = new FaultServices();
  return *instance;
}

std::vector<uint32_t> FaultServices::DefaultSlots() {
  return {VECTOR_CLOSE_FILE,       VECTOR_MAKE_DIR,        VECTOR_CREATE_FILE,       VECTOR_DELETE_FILE,
          VECTOR_RENAME_FILE,      VECTOR_OPEN_FILE,       VECTOR_READ_FILE,         VECTOR_SEEK_FILE,
          VECTOR_COMMIT_FILE,      VECTOR_WRITE_FILE,      VECTOR_LOCK_REGION,       VECTOR_IS_DRIVE_REMOTE,
          VECTOR_IS_HANDLE_REMOTE, VECTOR_FREE_MEMORY,     VECTOR_GET_COLLATE_TABLE, VECTOR_GET_COUNTRY_INFO,
          VECTOR_GET_TEMP_DIR,     VECTOR_ALLOCATE_MEMORY, VECTOR_GET_DATE_TIME,     VECTOR_UPPER_CASE};
}

// Slots taken by an earlier Install stay installed and listed, so a second call adds to them. A
// slot listed twice does no harm, because Uninstall then just writes 0 to it twice.
void FaultServices::Install(const std::vector<uint32_t> &slots) {
  Disarm();
  ResetCounts();
  for (uint32_t slot : slots) {
    uintptr_t forwarder = Forwarder(slot);
    if (forwarder == 0) continue;
    EXPECT_EQ(SetVectorEntry(slot, forwarder), MLX_OK) << "SetVectors " << slot;
    // The slot is listed even when setting it failed, so Uninstall will put 0 there in either
    // case.
    installed_.push_back(slot);
  }
}

// A routine that held a slot before Install is not brought back. With nothing installed this only
// clears state, so the fixture can call it both before and after a test.
void FaultServices::Uninstall() {
  Disarm();
  for (uint32_t slot : installed_) (void)SetVectorEntry(slot, 0);
  installed_.clear();
  date_time_fixed_.store(false);
  ResetCounts();
}

// The fault is switched off while its fields change and on again as the last step, so that a
// forwarder on another thread does not start from half-written settings. Setting seen to 0 makes
// nth count from this call, not from Install. A slot outside the table is ignored.
void FaultServices::Arm(uint32_t slot, uint32_t nth, int32_t code, bool from_then_on) {
  if (slot >= VECTOR_COUNT) return;
  Fault &fault = faults_[slot];
  fault.armed.store(false);
  fault.nth.store(nth);
  fault.seen.store(0);
  fault.code.store(code);
  fault.effect.store(static_cast<int>(Effect::kFail));
  fault.from_then_on.store(from_then_on);
  fired_.store(false);
  fault.armed.store(true);
}

void FaultServices::ArmEffect(uint32_t slot, uint32_t nth, Effect effect, bool from_then_on) {
  Arm(slot, nth, MLX_OK, from_then_on);
  // Stored after Arm, which would otherwise overwrite it with kFail.
  if (slot < VECTOR_COUNT) faults_[slot].effect.store(static_cast<int>(effect));
}

void FaultServices::Disarm() {
  for (Fault &fault : faults_) fault.armed.store(false);
  fired_.store(false);
}

void FaultServices::ResetCounts() {
  for (auto &count : calls_) count.store(0);
}

void FaultServices::FixDateTime(uint32_t time, uint32_t date, uint32_t weekday_and_zone) {
  fixed_time_.store(time);
  fixed_date_.store(date);
  fixed_weekday_.store(weekday_and_zone);
  // The flag is set last, so a reader that sees it also finds the three values in place.
  date_time_fixed_.store(true);
}

bool FaultServices::DateTimeFixed(uint32_t *time, uint32_t *date, uint32_t *weekday_and_zone) const {
  // The outputs are left alone in this case, and the forwarder goes on to the built-in.
  if (!date_time_fixed_.load()) return false;
  *time = fixed_time_.load();
  *date = fixed_date_.load();
  *weekday_and_zone = fixed_weekday_.load();
  return true;
}

FaultServices::Decision FaultServices::OnCall(uint32_t slot) {
  // Counted before the fault is looked at, so Calls includes the calls that were made to fail. The
  // slot is not range-checked here; the forwarders pass their own constants.
  calls_[slot].fetch_add(1);
  Fault &fault = faults_[slot];
  if (!fault.armed.load()) return {false, Effect::kFail, 0};
  // fetch_add returns the old value, so the 1 makes the first call after Arm number 1. With nth 3,
  // calls 1 and 2 pass and call 3 is injected; call 4 passes again unless from_then_on is set.
  uint32_t seen = fault.seen.fetch_add(1) + 1;
  uint32_t nth = fault.nth.load();
  bool inject = fault.from_then_on.load() ? seen >= nth : seen == nth;
  if (!inject) return {false, Effect::kFail, 0};
  fired_.store(true);
  return {true, static_cast<Effect>(fault.effect.load()), fault.code.load()};
}

}  // namespace marlix::test
