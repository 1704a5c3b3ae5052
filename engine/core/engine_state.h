// The engine's process-wide state: the initialised and exited states, what
// Init learned about the system, the HandleTable, and the buffers and work
// file that long operations register so that Exit can release them.
//
// HandleTable: kHandleSlots slots.  Each slot holds an operating-system file
// handle (0 = free) and, in a parallel array, the address of that file's
// control block.  The first byte of every control block carries the file
// kind in bit 0: 1 for a data file, 0 for an index file.  Both arrays are one
// zero-filled allocation made by Init through the allocate service.
#pragma once

#include <cstdint>

#include "engine/platform/service_owners.h"
#include "marlix.h"

namespace marlix {

inline constexpr int32_t kHandleSlots = 1024;

bool EngineInitialised();
bool EngineExited();

// Maximum path length recorded at Init (bounds every scan of a file name).
uint32_t MaxPathLength();
// The operating-system version recorded at Init.
uint32_t OsVersion();
// The handle count recorded at Init.
uint32_t HandleCount();

// Looks `handle` up, lowest slot first.  On success stores the slot and the
// control block (either output may be null).  Handle 0 is never found.
// Returns 0 or MLX_HANDLE_UNKNOWN (also when there is no table).
[[nodiscard]] int32_t FindHandle(uint32_t handle, int32_t *slot, void **block);

// The first free slot, or MLX_HANDLE_TABLE_FULL.
[[nodiscard]] int32_t FindFreeSlot(int32_t *slot);

// Fills or clears one slot (handle and control block together).
void FillSlot(int32_t slot, uint32_t handle, void *block);
void ClearSlot(int32_t slot);

// The handle and block of slot `slot` (0 / null when free or no table).
uint32_t SlotHandle(int32_t slot);
void *SlotBlock(int32_t slot);

// Bit 0 of a control block's first byte: true for a data file.
bool IsDataFileBlock(const void *block);

// Buffers that CreateData, PackRecords and Update keep while they run; Exit
// frees whatever is still registered.  Pass null to clear a registration.
enum class Retained { kCreateData = 0, kPackRecords = 1, kUpdate = 2 };
void RetainBuffer(Retained which, void *buffer);

// Owner of a buffer of the allocate service registered for Exit as `which`:
// Allocate registers it, the owner's end (or Reset) clears the registration
// and frees it.  When a thread ends inside the engine without unwinding its
// owners, Exit frees the buffer still registered; when it unwinds, the
// owner does and Exit finds nothing.
class RetainedBuffer {
 public:
  explicit RetainedBuffer(Retained which) : which_(which) {}
  RetainedBuffer(const RetainedBuffer &) = delete;
  RetainedBuffer &operator=(const RetainedBuffer &) = delete;
  ~RetainedBuffer() { Reset(); }

  // Allocates `size` bytes and registers them.  Returns 0 or the service's
  // error; on an error the owner holds nothing.
  [[nodiscard]] int32_t Allocate(uint32_t size) {
    Reset();
    int32_t rc = memory_.Allocate(size);
    if (rc == 0) RetainBuffer(which_, memory_.get());
    return rc;
  }
  uint8_t *bytes() const { return memory_.As<uint8_t>(); }
  void Reset() {
    if (memory_.get() == nullptr) return;
    RetainBuffer(which_, nullptr);
    memory_.Reset();
  }

 private:
  Retained which_;
  svc::ServiceBuffer memory_;
};

// The rebuild's open work file and its work buffer, whose first bytes hold
// the work file's zero-terminated name.  Exit closes the file, deletes it by
// that name and frees the buffer.  Pass 0 / null to clear.
void SetReindexWork(uint32_t file_handle, void *buffer);

// Marks a data or index file as used by a running operation for the
// guard's lifetime: `counter` is the control block's `in_use` (null: no
// file).  A call made from inside the operation's callbacks (a progress,
// compare or key-build routine: the engine mutex is recursive) must not
// free what the operation still uses, so CloseData, CloseIndex, Reindex and
// PackRecords refuse a file in use, and Exit refuses while any is, with
// MLX_FILE_IN_USE.  The guard is released by unwinding too (a thread that
// ends inside a callback).  Requires the engine mutex.
class FileInUse {
 public:
  explicit FileInUse(uint32_t *counter);
  ~FileInUse();
  FileInUse(const FileInUse &) = delete;
  FileInUse &operator=(const FileInUse &) = delete;

 private:
  uint32_t *counter_;
};
// Whether any file is in use by a running operation.
bool AnyFileInUse();

// The rebuild's open work file (0 when none).
uint32_t ReindexWorkFile();

// The steps Init and Exit are made of (engine/api/init_exit.cpp runs them).
// RecordSystemInfo keeps what the system-information service reported (a
// max_path of 0 stands for 4096); the first call's tick is kept for good.
void RecordSystemInfo(uint32_t os_version, uint32_t max_path, uint32_t max_component, uint32_t ms_counter);
void RecordHandleCount(uint32_t count);
void SetEngineExited(bool exited);
void SetEngineInitialised(bool initialised);

// Allocates the zero-filled HandleTable through the allocate service.
// Returns 0 or the service's error.
[[nodiscard]] int32_t CreateHandleTable();

// Frees the HandleTable (every slot is taken as closed); no-op without one.
void FreeHandleTable();

// Closes and deletes a left-over rebuild work file, frees the rebuild buffer
// and every retained buffer, and clears their registrations.
void ReleaseRetainedWork();

}  // namespace marlix
