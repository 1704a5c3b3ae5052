// The operating-system services: the one way the engine touches the system.
//
// The VectorTable has 34 pointer-sized entries, numbered as the VECTOR_
// constants of marlix.h.  Entry 0 holds the table's own address (written by
// Init, never called); entries 1, 5 and 7 are never called.  Every other
// entry is 0, meaning the built-in Linux routine, or the address of a
// replacement routine installed with SetVectors, of the slot's type below.
//
// Each slot has exactly one engine-side call path in namespace marlix::svc
// (CloseFile, OpenFile, ...).  A call path reads the entry once, calls the
// built-in or the replacement, and applies the checks that hold for both:
//   - OpenFile: a returned handle below 3 fails with MLX_BAD_OS_HANDLE (8305);
//   - WriteFile: a success that reports another count than asked fails with
//     MLX_OS_DISK_FULL (39);
//   - AllocateMemory: a success with a null pointer fails with
//     MLX_OS_NOT_ENOUGH_MEMORY (8); a real success counts one allocation in
//     system variable 26 (low half);
//   - FreeMemory: a success counts one free in system variable 26 (high half).
// Engine code never calls read(2), write(2), malloc and the like directly.
//
// Handles are Linux file descriptors (0, 1 and 2 are refused).  Error codes
// are 0 or the numbering that Windows and OS/2 share (MLX_OS_...), below
// 8192, or an engine code; errno is mapped in one table (linux_errno_map.cpp).
//
// Threads: the call paths take no lock of their own.  All services but 15,
// 16, 22 and 23 are called with the engine mutex held.
#pragma once

#include <cstdint>

#include "marlix.h"

namespace marlix::svc {

// ----------------------------------------------------------------- slot types
// The routine type of each slot (C linkage; the caller removes arguments).
// A replacement must meet the contract written beside its slot.

// 2: closes `handle`.  The built-in refuses a handle below 3 with 8305 and
// drops the handle's region locks and sharing claims.
using CloseFileFn = MarlixCloseFileFn;
// 3: creates the directory `path` (mode 0777 less the umask).
using MakeDirFn = MarlixMakeDirFn;
// 4: creates the new empty file `path` (read and write) and closes it again.
// An existing file fails with MLX_OS_FILE_EXISTS (80).  The path is not
// changed by the built-in.
using CreateFileFn = MarlixCreateFileFn;
// 6: deletes the file `path`.
using DeleteFileFn = MarlixDeleteFileFn;
// 8: renames `oldPath` to `newPath`; an existing `newPath` fails with 80
// (as the Windows and OS/2 move calls do).
using RenameFileFn = MarlixRenameFileFn;
// 9: opens the existing file `path` with the open-mode word `mode` (access
// bits 0-2, sharing bits 4-6, 0x80 not inherited, 0x100/0x200 access hints,
// 0x4000 write through) and stores the handle.  A sharing conflict with
// another open of the same file, in any process, fails with
// MLX_OS_SHARING_VIOLATION (32); a missing file with 2 (3 when a directory
// of the path is missing).  `*handle` is written only on success.
using OpenFileFn = MarlixOpenFileFn;
// 10: reads up to `*count` bytes at the current position into `buffer`;
// `*count` receives the number read (short or 0 at the end of the file is
// not an error).
using ReadFileFn = MarlixReadFileFn;
// 11: moves the position by `*offset` from the start (method 0), the current
// position (1) or the end (2); `*offset` receives the new absolute position.
// Positions are 32-bit: a result beyond 0x7FFFFFFF or below 0 fails with 87.
using SeekFileFn = MarlixSeekFileFn;
// 12: writes the file's buffers to the device.
using CommitFileFn = MarlixCommitFileFn;
// 13: writes `*count` bytes from `buffer` at the current position; `*count`
// receives the number written.  A count of 0 sets the file size to the
// current position (cutting or extending the file); every replacement must do
// the same.  Nothing written (disk full) fails with 39.
using WriteFileFn = MarlixWriteFileFn;
// 14: locks or unlocks `length` bytes at `offset` (lock flags:
// MARLIX_LOCK_FLAG_UNLOCK, MARLIX_LOCK_FLAG_SHARED, MARLIX_LOCK_FLAG_CHANGE_TYPE
// for an in-place type change of a range held exactly so).  A conflicting
// lock fails with MLX_OS_LOCK_VIOLATION (33) at once (`timeoutMs` 0) or when
// it still conflicts after `timeoutMs` milliseconds.  Unlocking a range the
// handle does not hold fails with MLX_OS_NOT_LOCKED (158).  Every locked range
// is kept on its own: unlocking one never releases bytes that another range
// held by the same handle still covers.  A length of 0 fails with 87.
using LockRegionFn = MarlixLockRegionFn;
// 15: `*isRemote` = 1 when `drive` (0 = the current directory) is on a
// network file system; any drive but 0 fails with MLX_OS_INVALID_DRIVE (15).
using IsDriveRemoteFn = MarlixIsDriveRemoteFn;
// 16: `*isRemote` = 1 when the file of `handle` is on a network file system.
using IsHandleRemoteFn = MarlixIsHandleRemoteFn;
// 17 / 18: register or remove the exit routine; the built-ins do nothing
// (the host calls Exit).
using AddExitRoutineFn = MarlixAddExitRoutineFn;
using RemoveExitRoutineFn = MarlixRemoveExitRoutineFn;
// 19: frees memory from service 26 (null is accepted and does nothing).
using FreeMemoryFn = MarlixFreeMemoryFn;
// 20: fills 256 collation weights.  Built-in: the upper-case mapping of the
// code page asked for (437, 850, 852, 865, 866, 1250-1254, ..., 20127 and
// 65001 ASCII-only: collate_tables.h); code page 0 or one without a table
// takes the system code page of the set that `ansi` names (MARLIX_CODEPAGE,
// else 437 for `ansi` 0 and 1252 for `ansi` 1); byte 0 stays 0.
using GetCollateTableFn = MarlixGetCollateTableFn;
// 21: replaces a code page of 0 by the system code page (MARLIX_CODEPAGE,
// else 437 for `ansi` 0 or 1252 for `ansi` 1) and a country of 0 by 1;
// other values stay.
using GetCountryInfoFn = MarlixGetCountryInfoFn;
// 22: classifies `code`.  Linux has no classification: the built-in gives
// class, action and location 0 and returns 0.
using GetErrorClassFn = MarlixGetErrorClassFn;
// 23: the bytes of memory available (at most 0xFFFFFFFF); cannot fail.
using GetMemoryAvailableFn = MarlixGetMemoryAvailableFn;
// 24: copies the value of TMP (at most 255 bytes and a NUL) to the buffer;
// TMP not set fails with 203 (environment variable not found).
using GetTempDirFn = MarlixGetTempDirFn;
// 25: OS version (kernel major * 100 + minor), a millisecond counter, the
// maximum path length (4096) and the maximum name length (255).
using GetSystemInfoFn = MarlixGetSystemInfoFn;
// 26: allocates `size` zero-filled bytes; `*pointer` receives the address.
using AllocateMemoryFn = MarlixAllocateMemoryFn;
// 27: raises the process's file-handle limit to `*count` when it is lower
// (within the hard limit); `*count` receives the limit now in force.  The
// built-in does not fail when the system refuses to raise the limit.
using SetHandleCountFn = MarlixSetHandleCountFn;
// 28: local date and time: time = hours | minutes << 8 | seconds << 16 |
// hundredths << 24; date = year | month << 16 | day << 24; weekday (0 =
// Sunday) in the low byte of the third value, the time-zone word (minutes
// west of UTC, as a 16-bit signed value) in its high 16 bits.  The result is
// not examined.
using GetDateTimeFn = MarlixGetDateTimeFn;
// 29: upper-cases `text` in place over `maxLength` characters.  The call
// path passes the length of the text (the characters before the first NUL,
// at most the caller's maximum), never the size of the field around it.
// Built-in: the mapping of the system code page of the OEM set
// (MARLIX_CODEPAGE, else 437).
using UpperCaseFn = MarlixUpperCaseFn;
// 30 / 31 / 32 / 33: the engine mutex: a recursive mutex owned per thread,
// unnamed and not owned when created.  Request waits at most `timeoutMs`
// milliseconds (0 = try once, 0xFFFFFFFF = no limit): timed out fails with
// MLX_OS_TIMEOUT (640), an owner that ended while holding it gives
// MLX_OS_OWNER_DIED (105): the built-in then leaves the mutex consistent and
// free (the caller does not own it), so the next request succeeds.  Release
// by a thread that does not own it fails with 288 (not owner).
using CloseMutexFn = MarlixCloseMutexFn;
using CreateMutexFn = MarlixCreateMutexFn;
using ReleaseMutexFn = MarlixReleaseMutexFn;
using RequestMutexFn = MarlixRequestMutexFn;

// ----------------------------------------------------------------- the table

// The 34 entries, for QueryVectors, SetVectors and Init (entry 0 = the
// table's address).  Lives as long as the process; starts all zero.
uintptr_t *VectorTable();

// The address of the built-in routine of `slot` (of the slot's type above),
// or 0 for slots 0, 1, 5, 7 and numbers above 33.  Lets a replacement forward
// to the built-in (test tables do).
uintptr_t BuiltinService(uint32_t slot);

// The OS version that Init recorded from service 25, kept for the built-ins
// that choose their system calls by it (the Windows form: the platform
// identifier in the high half picks the open, create and lock calls).  0
// until the first Init.
void NoteOsVersion(uint32_t os_version);
uint32_t NotedOsVersion();

// ----------------------------------------------------------------- call paths
// One per slot.  Each returns 0 or an error code unless said otherwise.

[[nodiscard]] int32_t CloseFile(uint32_t handle);
[[nodiscard]] int32_t MakeDir(const char *path);
// New empty file, closed again; an existing file fails with 80 (also when a
// replacement reports 110 or 183, the codes that mean the same on create).
[[nodiscard]] int32_t CreateFile(char *path);
[[nodiscard]] int32_t DeleteFile(const char *path);
[[nodiscard]] int32_t RenameFile(const char *old_path, const char *new_path);
// A handle below 3 fails with 8305, for replacements too; `*handle` is
// written only on success.
[[nodiscard]] int32_t OpenFile(const char *path, uint32_t mode, uint32_t *handle);
[[nodiscard]] int32_t ReadFile(uint32_t handle, uint32_t *count, void *buffer);
[[nodiscard]] int32_t SeekFile(uint32_t handle, uint32_t method, int32_t *offset);
[[nodiscard]] int32_t CommitFile(uint32_t handle);
// Count 0 sets the file size to the current position.  A success reporting
// another count than asked fails with 39.
[[nodiscard]] int32_t WriteFile(uint32_t handle, uint32_t *count, const void *buffer);
[[nodiscard]] int32_t LockRegion(uint32_t handle, uint32_t flags, uint32_t offset, uint32_t length,
                                 uint32_t timeout_ms);
[[nodiscard]] int32_t IsDriveRemote(uint32_t drive, uint32_t *is_remote);
[[nodiscard]] int32_t IsHandleRemote(uint32_t handle, uint32_t *is_remote);
[[nodiscard]] int32_t AddExitRoutine(void (*routine)(void));
[[nodiscard]] int32_t RemoveExitRoutine(void (*routine)(void));
// Success counts one free in system variable 26.  A null pointer is passed
// on like any other (the built-in accepts it).
[[nodiscard]] int32_t FreeMemory(void *pointer);
// Zero-filled.  Success with a null pointer fails with 8; a success counts one
// allocation in system variable 26.  `*pointer` is null on failure.
[[nodiscard]] int32_t AllocateMemory(uint32_t size, void **pointer);
[[nodiscard]] int32_t GetCollateTable(uint32_t code_page, uint32_t country, uint8_t *table256, uint32_t ansi);
[[nodiscard]] int32_t GetCountryInfo(uint32_t *code_page, uint32_t *country, uint32_t ansi);
// A non-zero result sets class, action and location to 0.
[[nodiscard]] int32_t GetErrorClass(int32_t code, uint32_t *err_class, uint32_t *action, uint32_t *location);
// Bytes available; cannot fail.
uint32_t GetMemoryAvailable();
// Failure (TMP not set) is not an error for the caller: it takes the
// current directory.
[[nodiscard]] int32_t GetTempDir(char *buffer256);
[[nodiscard]] int32_t GetSystemInfo(uint32_t *os_version, uint32_t *ms_counter, uint32_t *max_path,
                                    uint32_t *max_component);
// The "called only when wanted > recorded" rule for replacements is applied
// by Init (core).
[[nodiscard]] int32_t SetHandleCount(uint32_t *count);
// The result of the service is not examined.
void GetDateTime(uint32_t *time, uint32_t *date, uint32_t *weekday_and_zone);
// Does nothing for a maximum of 0 or an empty string; otherwise calls the
// routine with the text's length (characters before the first NUL, at most
// max_length).
[[nodiscard]] int32_t UpperCase(char *text, uint32_t max_length);
// The byte table service 29 maps text through while the built-in is in force
// and the platform's built-in is a table (256 bytes, 0 to 0; it stays valid
// for the life of the process and never changes), else null: a replacement
// is installed, or the built-in is no table (the Windows form).  Mapping a
// text through it up to its first 0 byte is what UpperCase does.
const uint8_t *UpperCaseTable();
[[nodiscard]] int32_t CloseMutex(uintptr_t mutex);
[[nodiscard]] int32_t CreateMutex(uintptr_t *mutex);
[[nodiscard]] int32_t ReleaseMutex(uintptr_t mutex);
[[nodiscard]] int32_t RequestMutex(uintptr_t mutex, uint32_t timeout_ms);

// ----------------------------------------------------------------- composites

// Seeks to `offset` and reads `length` bytes into `buffer`; fewer bytes than
// `length` fails with MLX_OS_HANDLE_EOF (38).
[[nodiscard]] int32_t ReadAt(uint32_t handle, uint32_t offset, void *buffer, uint32_t length);
// Seeks to `offset` and writes `length` bytes; fewer written fails with 39.
// A `length` of 0 sets the file size to `offset`.
[[nodiscard]] int32_t WriteAt(uint32_t handle, uint32_t offset, const void *buffer, uint32_t length);
// Sets the file size to `size` (seek there, write 0 bytes); the position is
// left at `size`.
[[nodiscard]] int32_t SetFileSize(uint32_t handle, uint32_t size);
// The file's size in `*size`; the current position is kept.
[[nodiscard]] int32_t FileSize(uint32_t handle, uint32_t *size);
// `path_buffer` holds a directory path that ends where the file name is to
// start (a NUL within max_path - 8 bytes; none there: the name goes at the
// buffer's start); max_path is the maximum path length Init recorded.  Appends 8 upper-case hexadecimal digits made of
// the current time (hours | 0x80, minutes, seconds, hundredths) and creates
// that file; on 80 the first digit is incremented once and the create tried
// again.  The buffer must hold max_path + 1 bytes.  On success the
// buffer holds the created file's name.
[[nodiscard]] int32_t CreateUniqueFile(char *path_buffer, uint32_t max_path);
// Upper-cases the string in the fixed field of `length` bytes through
// service 29 and fills the rest of the field after it with zero bytes.
[[nodiscard]] int32_t UpperCaseField(char *field, uint32_t length);

}  // namespace marlix::svc
