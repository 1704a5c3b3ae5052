// Whole-file and record-region locks on open data and index files.
//
// Locks are advisory byte-range locks taken through the region-lock service;
// every process that shares these files relies on the same fixed ranges:
//
//   | lock                       | file  | offset                        | length          |
//   |----------------------------|-------|-------------------------------|-----------------|
//   | whole index file           | index | 0                             | 0x7FFFFFFF      |
//   | whole data file            | data  | 0                             | 0x7FFFFFFF      |
//   | records s .. s + n - 1     | data  | header length + (s-1) * rlen  | n * rlen        |
//
// The memo file is never locked: a lock on the data file stands for it.
//
// Whole-file lock state of one open file, kept in its control block (lock
// count, locked flag, shared flag):
//
//            lock ok, header re-read ok
//   +----------+ ------------------------> +----------------------+  lock: count + 1
//   | unlocked |                           | locked, count c >= 1 |  relock: shared = new
//   | count 0  | <------------------------ | shared = mode        |  unlock (c > 1): c - 1
//   +----------+  unlock at c = 1 ok       +----------------------+
//        ^        (exclusive: header              |
//        |         written first)                 | unlock at c = 1, header write fails
//        |                                        v
//        |                               +--------------------------+
//        +------ unlock retried, ok ---- | still locked, count 0    |
//                                        | (header still dirty)     |
//                                        +--------------------------+
//
// A lock or header re-read that fails leaves the file unlocked with count 0;
// an unlock call that fails leaves the count as it was.  Region locks keep no
// state in the engine: the operating system alone remembers them.  Closing a
// file drops every lock on its handle.
//
// All functions here except CheckRemoteFile require the engine mutex held;
// they set no pack field themselves (the handlers and list functions do).
#pragma once

#include <cstdint>

#include "marlix.h"

namespace marlix::lock {

// Byte range of a whole-file lock.
inline constexpr uint32_t kWholeFileOffset = 0;
inline constexpr uint32_t kWholeFileLength = 0x7FFFFFFF;

// Lock flags of the region-lock service.
inline constexpr uint32_t kLockFlagUnlock = MARLIX_LOCK_FLAG_UNLOCK;
inline constexpr uint32_t kLockFlagShared = MARLIX_LOCK_FLAG_SHARED;
inline constexpr uint32_t kLockFlagChangeType = MARLIX_LOCK_FLAG_CHANGE_TYPE;

// xlMode / dlMode: bit 0 set requests a shared lock; other bits are ignored.
inline constexpr uint32_t kModeShared = 0x1;

// Lock-state bits in a control block's flags word (both kinds of file).
inline constexpr uint32_t kFlagLocked = 0x2;
inline constexpr uint32_t kFlagShared = 0x4;

// The most packs one Lock, Unlock or Relock call handles.
inline constexpr uint32_t kMaxLockPacks = 256;

// Whole-file index locks.  `handle` must be an open index.
//   LockIndexFile: count 0 takes the lock (shared when `mode` bit 0 is set),
//     then re-reads the index header; a failing re-read (8307 for a dirty
//     header, 38, a system code) undoes the lock.  Count above 0 only
//     nests: the mode is ignored.
//   UnlockIndexFile: lowers the count; at the last level, unless the lock
//     held is shared, a dirty header is written first (failure: returned,
//     lock kept, count 0), then the range is released (failure: returned,
//     count restored).  A file holding no lock counts as not shared: its
//     dirty header is written, then the unlock call fails (158 here).
//   RelockIndexFile: changes the type of the lock held in one step; the count
//     and header image stay.  Before a change to shared a dirty header is
//     written; if that write fails the lock stays exclusive and its code is
//     returned.  8402 when no whole-file lock is held.
// Return 0, MLX_HANDLE_UNKNOWN, MLX_WRONG_HANDLE_KIND, MLX_RELOCK_WITHOUT_LOCK
// or the code of the service or header operation that failed.
[[nodiscard]] int32_t LockIndexFile(uint32_t handle, uint32_t mode);
[[nodiscard]] int32_t UnlockIndexFile(uint32_t handle);
[[nodiscard]] int32_t RelockIndexFile(uint32_t handle, uint32_t mode);

// Data-file locks: the whole file when `rec_start` is 0 (the same rules as the
// index functions above, with the data header and the memo header), otherwise
// records rec_start .. rec_start + rec_count - 1, with no state kept.
// A region fails with MLX_BAD_RECORD_NUMBER when rec_start is beyond the
// record count held in memory or rec_count is 0 (for lock and unlock alike);
// only the start is checked, the region may run past the last record.  A
// region is cut where the whole-file range ends; one that starts there fails
// with MLX_OFFSET_OVERFLOW, and a record length of 0 with MLX_ZERO_LENGTH.
[[nodiscard]] int32_t LockDataFile(uint32_t handle, uint32_t mode, uint32_t rec_start, uint32_t rec_count);
[[nodiscard]] int32_t UnlockDataFile(uint32_t handle, uint32_t rec_start, uint32_t rec_count);
[[nodiscard]] int32_t RelockDataFile(uint32_t handle, uint32_t mode, uint32_t rec_start, uint32_t rec_count);

// The data file linked to index `index_handle`: the index must be open
// (8306) and an index (8308); its linked data file must still be open (8306)
// and be a data file (8308).
[[nodiscard]] int32_t FindLinkedDataFile(uint32_t index_handle, uint32_t *data_handle);

// Makes the file of `handle` (data file or index) whole on disk before it is
// copied: a header with unwritten changes is written (a data file's with its
// memo header), unless the file holds only a shared lock, which may not
// write: MLX_BACKUP_HEADER_UNDER_SHARED_LOCK then.  Returns 0,
// MLX_HANDLE_UNKNOWN or the header write's code.
[[nodiscard]] int32_t WriteHeaderBeforeCopy(uint32_t handle);

// The list functions over LockPacks chained through nextFlag (0 ends).  Each
// pack's stat receives its own result.
//   LockList (relock false) / Relock (relock true): every index first, in
//     list order, then every index's linked data file (whole file or region).
//     On a failure at pack k everything taken by this call is undone and k
//     is returned, positive for the index and for the data step alike.
//   UnlockList: every index, then every linked data file; returns 0, the
//     position whose index unlock failed, or the negated position whose
//     data-file unlock failed.  No undo.
// Before anything is locked the list is checked: an all-ones nextFlag fails
// its pack with MLX_BAD_LIST_LINK, a 257th pack with MLX_TOO_MANY_PACKS; the
// position of that pack is returned and no lock is touched.
[[nodiscard]] int32_t LockList(LP *first, bool relock);
[[nodiscard]] int32_t UnlockList(LP *first);

// Asks the handle-remote service about `handle` when it is not 0, else the
// drive-remote service about `drive` (0 = the current drive).  The handle is
// not looked up: any system handle may be tested.  On success *is_remote is 1
// or 0.  Runs without the engine mutex.  Returns 0 or the service's code.
[[nodiscard]] int32_t CheckRemoteFile(uint32_t handle, uint32_t drive, uint32_t *is_remote);

namespace detail {

// One open file as the whole-file lock code sees it: its handle and control
// block, whichever kind it is.
struct LockedFile {
  uint32_t handle = 0;
  bool is_data = false;
  void *block = nullptr;
};

// Looks `handle` up and requires the kind (8306, 8308).
[[nodiscard]] int32_t FindLockedFile(uint32_t handle, bool want_data, LockedFile *out);

// The lock count and flags of the file's control block.
[[nodiscard]] uint32_t LockCount(const LockedFile &file);
void SetLockCount(const LockedFile &file, uint32_t count);
[[nodiscard]] bool IsLocked(const LockedFile &file);
[[nodiscard]] bool IsShared(const LockedFile &file);
void SetLockFlags(const LockedFile &file, bool locked, bool shared);

// True when the file's own header image has unwritten changes (for a data
// file: its 32-byte header, not the memo header).
[[nodiscard]] bool HasDirtyHeader(const LockedFile &file);

// Writes the header if it has unwritten changes (the data file's also writes
// its memo header); re-reads it from disk (8307 when dirty).
[[nodiscard]] int32_t WriteHeader(const LockedFile &file);
[[nodiscard]] int32_t RereadHeader(const LockedFile &file);

// The region-lock service with the lock wait of system variable 30.
[[nodiscard]] int32_t CallLockService(uint32_t handle, uint32_t flags, uint32_t offset, uint32_t length);

// Byte range of records rec_start .. rec_start + rec_count - 1 of data file
// `handle` (checks of LockDataFile).
[[nodiscard]] int32_t RegionRange(const LockedFile &file, uint32_t rec_start, uint32_t rec_count, uint32_t *offset,
                                  uint32_t *length);

}  // namespace detail

}  // namespace marlix::lock
