// Internal to the platform layer: what the built-in file routines remember
// about each descriptor they opened.
//
// Lock descriptor: every byte-range lock of a handle (region locks and the
// sharing claims) is placed through one open file description, the lock
// descriptor.  Linux lets a descriptor take a shared lock only when it is
// open for reading and an exclusive lock only when it is open for writing,
// while Windows and OS/2 lock through any handle; so a handle opened read
// only or write only gets a second description of the same file, opened
// read and write through /proc/self/fd when the file's permissions allow,
// and the handle itself otherwise.  Closing the handle closes both.
//
// Range list: every region the handle has locked, in the order locked (a
// range locked twice appears twice).  The kernel merges the locks of one
// description; the list is what lets unlock and relock behave per range.
//
// Access: under RegistryMutex(); the built-ins are called with the engine
// mutex held, the registry lock only guards direct calls from tests.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

namespace marlix::svc::detail {

struct LockedRange {
  uint64_t offset;
  uint64_t length;
  bool shared;
};

struct HandleState {
  int lock_fd = -1;
  std::vector<LockedRange> ranges;
};

std::mutex &RegistryMutex();

// The state of `fd`, created (lock descriptor = `fd`, no ranges) when the
// descriptor was not opened by the built-in open.  Requires RegistryMutex().
HandleState &StateFor(int fd);

// Records a descriptor just opened; a stale entry for the same number (a
// descriptor closed behind the engine's back) is dropped first, closing its
// lock descriptor.  Requires RegistryMutex().
void RecordHandle(int fd, int lock_fd);

// Forgets `fd`; returns its own lock descriptor (one that is not `fd`
// itself), or -1.  Requires RegistryMutex().
int ForgetHandle(int fd);

// Sharing modes (bits 4-6 of the open mode) between every open of a file in
// any process.  Decodes `mode`: 87 for sharing values above 4.
struct ShareRequest {
  bool reads;
  bool writes;
  bool deny_read;
  bool deny_write;
};
[[nodiscard]] int32_t DecodeShareRequest(uint32_t mode, ShareRequest *request);

// Claims `request` on `lock_fd` and fails with 32 when another open of the
// file conflicts (its claims are then dropped again).  `can_claim` is false
// when the lock descriptor cannot hold shared locks (a write-only file
// without read permission): the conflicts are still checked, nothing is
// claimed.
[[nodiscard]] int32_t ClaimShareMode(int lock_fd, bool can_claim, const ShareRequest &request);

}  // namespace marlix::svc::detail
