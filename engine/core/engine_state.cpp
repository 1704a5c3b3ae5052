// Engine state: the initialised and exited states, what Init learned about
// the system, the HandleTable, and the buffers and work file that long
// operations register so that Exit can release them.  Init and Exit
// themselves sit at the top (engine/api/init_exit.cpp): Exit closes files.
#include "engine/core/engine_state.h"

#include <atomic>
#include <cstring>

#include "engine/platform/services.h"
#include "marlix.h"

namespace marlix {
namespace {

// Holds one global state object and a reverse index from small handles to slots, which FillSlot
// and ClearSlot keep in step with the HandleTable so that FindHandle can look a handle up without
// a scan. CreateHandleTable must run before a slot can be filled; until then, and after
// FreeHandleTable, lookups report an unknown handle and slot changes do nothing. Long operations
// register their buffers and work file here, and ReleaseRetainedWork gives back what is still
// registered.
struct EngineState {
  std::atomic<bool> initialised{false};
  std::atomic<bool> exited{true};
  uint32_t os_version = 0;
  uint32_t max_path = 4096;
  uint32_t max_component = 255;
  uint32_t start_tick = 0;
  bool start_tick_recorded = false;
  uint32_t handle_count = 20;
  // HandleTable: handles[kHandleSlots] then blocks[kHandleSlots], one allocation.
  std::atomic<uint32_t *> handles{nullptr};
  // Points into the allocation that starts at `handles`, so it is never freed on its own.
  void **blocks = nullptr;
  uint32_t work_file = 0;
  void *work_buffer = nullptr;
  // Indexed by the value of Retained.
  void *retained[3] = {nullptr, nullptr, nullptr};
};

EngineState g_state;

// Guards alive (FileInUse); changed with the engine mutex held.
uint32_t g_files_in_use = 0;

// An index over the HandleTable for the handles the system hands out (small
// descriptor numbers): first_slot[h] is the lowest slot holding handle h, or
// -1.  It gives the same answer as a scan from slot 0 upwards, without the
// scan.  Larger handles (from a replacement open service) are scanned for.
constexpr uint32_t kDirectHandles = 65536;
// Slots run from 0 to 1023, so 16 bits hold every slot and the -1.
int16_t g_first_slot[kDirectHandles];

// Needed before the first lookup: static storage starts as zeros, and 0 would name slot 0 for
// every handle.
void ResetHandleIndex() {
  for (int16_t &slot : g_first_slot) slot = -1;
}

int32_t ScanForHandle(const uint32_t *handles, uint32_t handle, int32_t from) {
  for (int32_t i = from; i < kHandleSlots; ++i) {
    if (handles[i] == handle) return i;
  }
  return -1;
}

// With 8-byte pointers this is 1024 * (4 + 8) = 12,288 bytes.
constexpr uint32_t kHandleTableBytes = kHandleSlots * (sizeof(uint32_t) + sizeof(void *));

void FreeIfPresent(void *&pointer) {
  if (pointer != nullptr) {
    (void)svc::FreeMemory(pointer);
    pointer = nullptr;
  }
}

}  // namespace

bool EngineInitialised() { return g_state.initialised.load(std::memory_order_acquire); }
bool EngineExited() { return g_state.exited.load(std::memory_order_acquire); }
uint32_t MaxPathLength() { return g_state.max_path; }
uint32_t OsVersion() { return g_state.os_version; }
uint32_t HandleCount() { return g_state.handle_count; }

int32_t FindHandle(uint32_t handle, int32_t *slot, void **block) {
  uint32_t *handles = g_state.handles.load(std::memory_order_acquire);
  if (handle == 0 || handles == nullptr) return MLX_HANDLE_UNKNOWN;
  int32_t found = handle < kDirectHandles ? g_first_slot[handle] : ScanForHandle(handles, handle, 0);
  if (found < 0) return MLX_HANDLE_UNKNOWN;
  if (slot != nullptr) *slot = found;
  if (block != nullptr) *block = g_state.blocks[found];
  return MLX_OK;
}

// The slot is not reserved: until FillSlot runs, another call returns the same one.
int32_t FindFreeSlot(int32_t *slot) {
  uint32_t *handles = g_state.handles.load();
  if (handles == nullptr) return MLX_HANDLE_TABLE_FULL;
  for (int32_t i = 0; i < kHandleSlots; ++i) {
    if (handles[i] == 0) {
      *slot = i;
      return MLX_OK;
    }
  }
  return MLX_HANDLE_TABLE_FULL;
}

void FillSlot(int32_t slot, uint32_t handle, void *block) {
  uint32_t *handles = g_state.handles.load();
  if (handles == nullptr || slot < 0 || slot >= kHandleSlots) return;
  // A different handle must leave through ClearSlot first, or its index entry would still point at
  // this slot.
  if (handles[slot] != 0 && handles[slot] != handle) ClearSlot(slot);
  if (handle == 0) {
    ClearSlot(slot);
    return;
  }
  // The block goes in before the release store of the handle, so an acquire load that sees the
  // handle also sees its block.
  g_state.blocks[slot] = block;
  std::atomic_ref<uint32_t>(handles[slot]).store(handle, std::memory_order_release);
  // Keeps the lowest slot: with handle 7 in slot 5, filling slot 2 with 7 moves the entry to 2,
  // while filling slot 9 leaves it at 5.
  if (handle < kDirectHandles && (g_first_slot[handle] < 0 || slot < g_first_slot[handle])) {
    g_first_slot[handle] = static_cast<int16_t>(slot);
  }
}

void ClearSlot(int32_t slot) {
  uint32_t *handles = g_state.handles.load();
  if (handles == nullptr || slot < 0 || slot >= kHandleSlots) return;
  // Read before the slot is zeroed, because the index update below still needs it.
  uint32_t handle = handles[slot];
  std::atomic_ref<uint32_t>(handles[slot]).store(0, std::memory_order_release);
  g_state.blocks[slot] = nullptr;
  if (handle != 0 && handle < kDirectHandles && g_first_slot[handle] == slot) {
    // The entry was the lowest slot, so only higher ones can hold a duplicate. With handle 7 in
    // slots 2 and 5, clearing 2 makes the entry 5; without a duplicate it becomes -1.
    g_first_slot[handle] = static_cast<int16_t>(ScanForHandle(handles, handle, slot + 1));
  }
}

uint32_t SlotHandle(int32_t slot) {
  uint32_t *handles = g_state.handles.load();
  if (handles == nullptr || slot < 0 || slot >= kHandleSlots) return 0;
  return handles[slot];
}

void *SlotBlock(int32_t slot) {
  uint32_t *handles = g_state.handles.load();
  if (handles == nullptr || slot < 0 || slot >= kHandleSlots) return nullptr;
  return g_state.blocks[slot];
}

bool IsDataFileBlock(const void *block) { return block != nullptr && (*static_cast<const uint8_t *>(block) & 1) != 0; }

FileInUse::FileInUse(uint32_t *counter) : counter_(counter) {
  if (counter_ == nullptr) return;
  // Counts rather than flags, so nested guards on one file keep it in use until the last one ends.
  ++*counter_;
  ++g_files_in_use;
}

FileInUse::~FileInUse() {
  if (counter_ == nullptr) return;
  --*counter_;
  --g_files_in_use;
}

bool AnyFileInUse() { return g_files_in_use != 0; }

uint32_t ReindexWorkFile() { return g_state.work_file; }

// Overwrites the registration without freeing the buffer it held; that stays with the buffer's
// owner.
void RetainBuffer(Retained which, void *buffer) { g_state.retained[static_cast<int>(which)] = buffer; }

void SetReindexWork(uint32_t file_handle, void *buffer) {
  g_state.work_file = file_handle;
  g_state.work_buffer = buffer;
}

void RecordSystemInfo(uint32_t os_version, uint32_t max_path, uint32_t max_component, uint32_t ms_counter) {
  g_state.os_version = os_version;
  svc::NoteOsVersion(os_version);
  g_state.max_path = max_path != 0 ? max_path : 4096;
  g_state.max_component = max_component;
  if (!g_state.start_tick_recorded) {
    g_state.start_tick = ms_counter;
    g_state.start_tick_recorded = true;
  }
}

void RecordHandleCount(uint32_t count) { g_state.handle_count = count; }

void SetEngineExited(bool exited) { g_state.exited.store(exited, std::memory_order_release); }
void SetEngineInitialised(bool initialised) { g_state.initialised.store(initialised, std::memory_order_release); }

int32_t CreateHandleTable() {
  void *table = nullptr;
  int32_t rc = svc::AllocateMemory(kHandleTableBytes, &table);
  if (rc != MLX_OK) return rc;
  std::memset(table, 0, kHandleTableBytes);
  ResetHandleIndex();
  // The pointers start 1024 * 4 = 4096 bytes in, a multiple of 8, so they are aligned whenever the
  // allocation is.
  g_state.blocks = reinterpret_cast<void **>(static_cast<uint8_t *>(table) + kHandleSlots * sizeof(uint32_t));
  // Stored last: a non-null `handles` is what the other functions take as proof that the table,
  // `blocks` and the index are ready.
  g_state.handles.store(static_cast<uint32_t *>(table));
  return MLX_OK;
}

void FreeHandleTable() {
  uint32_t *handles = g_state.handles.load();
  if (handles == nullptr) return;
  ResetHandleIndex();
  // Unpublished before the memory is freed. The control blocks the slots pointed to are not freed
  // here.
  g_state.handles.store(nullptr);
  g_state.blocks = nullptr;
  (void)svc::FreeMemory(handles);
}

void ReleaseRetainedWork() {
  if (g_state.work_file != 0) {
    (void)svc::CloseFile(g_state.work_file);
    // The buffer holds the file's name, so the delete must come before the buffer is freed below.
    if (g_state.work_buffer != nullptr) {
      (void)svc::DeleteFile(static_cast<const char *>(g_state.work_buffer));
    }
    g_state.work_file = 0;
  }
  // Runs without a work file too, and nulls each pointer, so a second call finds nothing to free.
  FreeIfPresent(g_state.work_buffer);
  for (void *&buffer : g_state.retained) FreeIfPresent(buffer);
}

}  // namespace marlix
