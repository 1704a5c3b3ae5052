// Mapped file access: an implementation of the built-in read and write
// services, never a second way in.
//
// While the built-in seek, read, write, allocate and free services are all in
// force (MapInForce), a data or index file the engine has opened is reached
// through one shared, writable memory map of the file (MAP_SHARED: a store
// into the map is in the operating system's page cache at once, exactly as a
// pwrite is):
//   - a positioned read that ends within the known size is a copy out of the
//     map;
//   - a positioned write that ends within the allocated prefix (see below) is
//     a copy into the map (node rewrites, record updates, deletion tags,
//     header writes);
//   - everything else (a write that extends the file, a read past the known
//     end) goes to pread/pwrite as without a map, and the map follows the
//     size those calls leave.
// With any of those services replaced, every access reaches the service as
// without a map, so a replacement sees every documented call.
//
// The address range: the format keeps every offset below 2^31, so each mapped
// file reserves kMapReserve bytes of address space once, when it is first
// mapped, and never moves.  Opens of the same file (same device and inode) in
// this process share one map, so a size change made through one handle is
// known to all of them.
//
// The known size: no access through a map reaches past what this process
// knows the file holds (a fault there would be a signal, not an error code).
// It is the size fstat gave at the last refresh, raised by each write that
// reached the file through the built-ins and lowered by each size change they
// made.  A refresh is due wherever another process may have changed the file
// (header re-read, and so every first lock; Reindex; Zap; PackRecords; the
// DOS-style expand) and after a failed write; a write through a replacement
// service makes every map refresh before its next use.
//
// The allocated prefix: overwrites go into the map only below the point up to
// which the file is known to have storage behind every byte (no hole), and
// only on local file systems that overwrite in place (ext2/3/4, XFS, tmpfs),
// so a full disk is still reported as 39 by the write that meets it and never
// arrives as a signal.  Handles opened read only, write only or write through
// (0x4000) never write through a map; write-only handles are not mapped.
//
// Commit: the map's pages are the file's page-cache pages, so the built-in
// commit (fsync) writes whatever was stored through the map as well.
//
// Environment: MARLIX_MMAP=0 turns mapping off for the process (read once).
//
// Platforms: the Linux form lives in linux_file_map.cpp.  A platform without
// mapping gives every function its "not mapped" form (MapFile and the notes
// do nothing, MappedRead and MappedWrite return false), as
// unmapped_files.cpp does for every build that is not Linux.
//
// Threads: every function takes the map registry's own lock; the engine
// calls them with the engine mutex held.
#pragma once

#include <cstdint>

namespace marlix::svc {

// Address space reserved per mapped file: every offset the format allows.
inline constexpr uint64_t kMapReserve = uint64_t{1} << 31;

// ----------------------------------------------------------- engine-side use

// Maps the file behind `handle` (a data or index file just opened) when
// mapping is on, the services of MapInForce are built-in and the handle is a
// descriptor that can be mapped; a map left for the same number by a file
// closed behind the engine's back is dropped first.  Failure is not an
// error: the file is then reached through pread/pwrite.
void MapFile(uint32_t handle);

// Refreshes the known size of the map behind `handle` from the file (the file
// may have been changed by another process).  Does nothing when the handle
// has no map.
void RefreshFileMap(uint32_t handle);

// ----------------------------------------------------------- platform-side use

// Whether maps may be used now: mapping on, and no replacement seek, read,
// write, allocate or free service installed.
bool MapInForce();

// Copies `length` bytes at `offset` out of the map of `handle`; false (nothing
// copied) when the handle has no map or the range ends past the known size.
bool MappedRead(uint32_t handle, uint32_t offset, void *buffer, uint32_t length);

// Copies `length` bytes into the map at `offset`; false (nothing stored) when
// the handle has no writable map or the range ends past the allocated prefix.
bool MappedWrite(uint32_t handle, uint32_t offset, const void *buffer, uint32_t length);

// After the built-in write moved `written` bytes at `offset` with result
// `rc`: the known size follows the file; a failed write refreshes.
void NoteFileWrite(int fd, uint64_t offset, uint64_t written, int32_t rc);

// The same for a write at the current position, which now ends the `written`
// bytes.
void NoteStreamWrite(int fd, uint64_t written, int32_t rc);

// After the built-in write set the file's size to `size` (count 0).
void NoteFileSize(int fd, uint64_t size);

// A replacement write service was called: every map refreshes before its
// next use.
void NoteReplacementWrite();

// Drops the map of `fd` (its handle is closing, or the number was reused).
void ForgetFileMap(int fd);

}  // namespace marlix::svc
