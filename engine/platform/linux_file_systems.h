// Internal to the Linux platform files: which file systems live on another
// machine.  Their pages are not shared with the other clients, so the remote
// test answers yes for them and the file map never maps their files.
#pragma once

#include <linux/magic.h>
#include <sys/statfs.h>

#include <cstdint>

namespace marlix::svc::detail {

// The f_type of FUSE: a local process may serve the file from anywhere.
inline constexpr uint64_t kFuseMagic = 0x65735546u;

// True for the file systems of another machine (f_type of statfs).
inline bool IsNetworkFileSystem(const struct statfs &info) {
  switch (static_cast<uint64_t>(info.f_type)) {
    case NFS_SUPER_MAGIC:
    case SMB_SUPER_MAGIC:
    case 0xFF534D42u:  // CIFS
    case 0xFE534D42u:  // SMB2
    case CODA_SUPER_MAGIC:
    case AFS_SUPER_MAGIC:
    case 0x6B414653u:  // kAFS
    case 0x00C36400u:  // Ceph
    case 0x01021997u:  // 9P
    case NCP_SUPER_MAGIC:
    case 0x0BD00BD0u:  // Lustre
    case 0x01161970u:  // GFS2
    case 0x7461636Fu:  // OCFS2
      return true;
    default:
      return false;
  }
}

}  // namespace marlix::svc::detail
