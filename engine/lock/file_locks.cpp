// Whole-file locks with nesting counts, and record-region locks.
//
// The state machine is drawn in locks.h.  The same steps serve index and
// data files; LockedFile hides which control block holds the count and the
// flags, and which header operations apply.
#include <atomic>
#include <cstdint>

#include "engine/core/engine_state.h"
#include "engine/data/data_control_block.h"
#include "engine/data/data_file.h"
#include "engine/index/index_control_block.h"
#include "engine/index/index_file.h"
#include "engine/lock/locks.h"
#include "engine/platform/services.h"
#include "engine/state/sysvars.h"
#include "marlix.h"

namespace marlix::lock {

static_assert(kFlagLocked == kDataLocked && kFlagLocked == kIndexLocked, "one locked bit for both kinds");
static_assert(kFlagShared == kDataLockShared && kFlagShared == kIndexLockShared, "one shared bit for both kinds");

namespace detail {
namespace {

DataControlBlock *Data(const LockedFile &file) { return static_cast<DataControlBlock *>(file.block); }
IndexControlBlock *Index(const LockedFile &file) { return static_cast<IndexControlBlock *>(file.block); }

}  // namespace

int32_t FindLockedFile(uint32_t handle, bool want_data, LockedFile *out) {
  void *block = nullptr;
  int32_t rc = FindHandle(handle, nullptr, &block);
  if (rc != 0) return rc;
  if (block == nullptr) return MLX_HANDLE_UNKNOWN;
  if (IsDataFileBlock(block) != want_data) return MLX_WRONG_HANDLE_KIND;
  out->handle = handle;
  out->is_data = want_data;
  out->block = block;
  return 0;
}

uint32_t LockCount(const LockedFile &file) { return file.is_data ? Data(file)->lock_count : Index(file)->lock_count; }

void SetLockCount(const LockedFile &file, uint32_t count) {
  if (file.is_data) {
    Data(file)->lock_count = count;
  } else {
    Index(file)->lock_count = count;
  }
}

bool IsLocked(const LockedFile &file) {
  uint32_t flags = file.is_data ? Data(file)->flags.load() : LoadFlags(Index(file));
  return (flags & kFlagLocked) != 0;
}

bool IsShared(const LockedFile &file) {
  uint32_t flags = file.is_data ? Data(file)->flags.load() : LoadFlags(Index(file));
  return (flags & kFlagShared) != 0;
}

// Both lock bits change in one atomic step, so that StatData and StatIndex,
// which read the flags without the mutex, never see a half-changed state.
void SetLockFlags(const LockedFile &file, bool locked, bool shared) {
  uint32_t set = (locked ? kFlagLocked : 0) | (shared ? kFlagShared : 0);
  uint32_t mask = kFlagLocked | kFlagShared;
  if (file.is_data) {
    std::atomic<uint16_t> &flags = Data(file)->flags;
    uint16_t old = flags.load();
    while (!flags.compare_exchange_weak(old, static_cast<uint16_t>((old & ~mask) | set))) {
    }
  } else {
    std::atomic_ref<uint32_t> flags = AtomicFlags(Index(file));
    uint32_t old = flags.load();
    while (!flags.compare_exchange_weak(old, (old & ~mask) | set)) {
    }
  }
}

bool HasDirtyHeader(const LockedFile &file) {
  return file.is_data ? HeaderDirty(Data(file)) : HeaderDirty(Index(file));
}

int32_t WriteHeader(const LockedFile &file) {
  return file.is_data ? WriteDataHeader(Data(file)) : WriteIndexHeader(Index(file));
}

int32_t RereadHeader(const LockedFile &file) {
  return file.is_data ? ReadDataHeaderCore(Data(file)) : ReadIndexHeaderCore(Index(file));
}

int32_t CallLockService(uint32_t handle, uint32_t flags, uint32_t offset, uint32_t length) {
  return svc::LockRegion(handle, flags, offset, length, static_cast<uint32_t>(SysVar(SYSVAR_LOCK_WAIT)));
}

// Records s .. s + n - 1 cover header length + (s - 1) * record length for
// n * record length bytes.  The sum is formed in 64 bits and cut at the end of
// the whole-file range, so that a region never wraps round to lock bytes at
// the start of the file, and every region lies inside the range that a
// whole-file lock of another process covers.
int32_t RegionRange(const LockedFile &file, uint32_t rec_start, uint32_t rec_count, uint32_t *offset,
                    uint32_t *length) {
  const DataControlBlock *dcb = Data(file);
  if (rec_start > RecordCount(dcb) || rec_count == 0) return MLX_BAD_RECORD_NUMBER;
  uint64_t record_length = RecordLength(dcb);
  if (record_length == 0) return MLX_ZERO_LENGTH;
  uint64_t start = HeaderLength(dcb) + (static_cast<uint64_t>(rec_start) - 1) * record_length;
  uint64_t end = start + static_cast<uint64_t>(rec_count) * record_length;
  if (start >= kWholeFileLength) return MLX_OFFSET_OVERFLOW;
  if (end > kWholeFileLength) end = kWholeFileLength;
  *offset = static_cast<uint32_t>(start);
  *length = static_cast<uint32_t>(end - start);
  return 0;
}

}  // namespace detail

namespace {

using detail::LockedFile;

// The first lock takes the range and re-reads the header so that this
// process sees what others wrote; a failing re-read (a dirty header here, a
// short read) gives the range back.  Deeper levels only count.
[[nodiscard]] int32_t LockWholeFile(const LockedFile &file, uint32_t mode) {
  uint32_t count = detail::LockCount(file);
  if (count > 0) {
    detail::SetLockCount(file, count + 1);
    return 0;
  }
  if (detail::IsLocked(file)) {
    // The last unlock could not write the header and kept the lock: it is
    // still held, of the recorded type, and the image in memory is newer
    // than the disk, so the level is simply taken up again.
    detail::SetLockCount(file, 1);
    return 0;
  }
  bool shared = (mode & kModeShared) != 0;
  int32_t rc = detail::CallLockService(file.handle, shared ? kLockFlagShared : 0, kWholeFileOffset, kWholeFileLength);
  if (rc != 0) return rc;
  detail::SetLockFlags(file, true, shared);
  detail::SetLockCount(file, 1);
  rc = detail::RereadHeader(file);
  if (rc != 0) {
    (void)detail::CallLockService(file.handle, kLockFlagUnlock, kWholeFileOffset, kWholeFileLength);
    detail::SetLockFlags(file, false, false);
    detail::SetLockCount(file, 0);
    return rc;
  }
  return 0;
}

// The last unlock writes the header first unless the lock held is shared
// (a file holding no lock has its shared flag clear, so its header is
// written too before the unlock call reports that nothing was locked); a
// failing write keeps the lock (count 0) so that a later unlock can try
// again.  A failing unlock call restores the count.
[[nodiscard]] int32_t UnlockWholeFile(const LockedFile &file) {
  uint32_t before = detail::LockCount(file);
  uint32_t count = before > 0 ? before - 1 : 0;
  detail::SetLockCount(file, count);
  if (count > 0) return 0;
  if (!detail::IsShared(file)) {
    int32_t rc = detail::WriteHeader(file);
    if (rc != 0) return rc;
  }
  int32_t rc = detail::CallLockService(file.handle, kLockFlagUnlock, kWholeFileOffset, kWholeFileLength);
  if (rc != 0) {
    detail::SetLockCount(file, before);
    return rc;
  }
  detail::SetLockFlags(file, false, false);
  return 0;
}

}  // namespace

int32_t LockIndexFile(uint32_t handle, uint32_t mode) {
  LockedFile file;
  int32_t rc = detail::FindLockedFile(handle, false, &file);
  if (rc != 0) return rc;
  return LockWholeFile(file, mode);
}

int32_t UnlockIndexFile(uint32_t handle) {
  LockedFile file;
  int32_t rc = detail::FindLockedFile(handle, false, &file);
  if (rc != 0) return rc;
  return UnlockWholeFile(file);
}

int32_t LockDataFile(uint32_t handle, uint32_t mode, uint32_t rec_start, uint32_t rec_count) {
  LockedFile file;
  int32_t rc = detail::FindLockedFile(handle, true, &file);
  if (rc != 0) return rc;
  if (rec_start == 0) return LockWholeFile(file, mode);

  uint32_t offset = 0;
  uint32_t length = 0;
  rc = detail::RegionRange(file, rec_start, rec_count, &offset, &length);
  if (rc != 0) return rc;
  return detail::CallLockService(handle, (mode & kModeShared) != 0 ? kLockFlagShared : 0, offset, length);
}

int32_t UnlockDataFile(uint32_t handle, uint32_t rec_start, uint32_t rec_count) {
  LockedFile file;
  int32_t rc = detail::FindLockedFile(handle, true, &file);
  if (rc != 0) return rc;
  if (rec_start == 0) return UnlockWholeFile(file);

  uint32_t offset = 0;
  uint32_t length = 0;
  rc = detail::RegionRange(file, rec_start, rec_count, &offset, &length);
  if (rc != 0) return rc;
  return detail::CallLockService(handle, kLockFlagUnlock, offset, length);
}

int32_t FindLinkedDataFile(uint32_t index_handle, uint32_t *data_handle) {
  LockedFile index;
  int32_t rc = detail::FindLockedFile(index_handle, false, &index);
  if (rc != 0) return rc;
  int32_t link = static_cast<IndexControlBlock *>(index.block)->xb_link;
  if (link <= 0) return MLX_HANDLE_UNKNOWN;
  LockedFile data;
  rc = detail::FindLockedFile(static_cast<uint32_t>(link), true, &data);
  if (rc != 0) return rc;
  *data_handle = data.handle;
  return 0;
}

int32_t WriteHeaderBeforeCopy(uint32_t handle) {
  void *block = nullptr;
  int32_t rc = FindHandle(handle, nullptr, &block);
  if (rc != 0) return rc;
  if (block == nullptr) return MLX_HANDLE_UNKNOWN;
  LockedFile file;
  rc = detail::FindLockedFile(handle, IsDataFileBlock(block), &file);
  if (rc != 0) return rc;
  if (!detail::HasDirtyHeader(file)) return 0;
  if (detail::IsLocked(file) && detail::IsShared(file)) return MLX_BACKUP_HEADER_UNDER_SHARED_LOCK;
  return detail::WriteHeader(file);
}

}  // namespace marlix::lock
