// CheckRemote: whether a file handle or a drive lies on a network file
// system.  Not serialised and not looked up in the HandleTable, so any
// system handle may be tested while another thread is inside the engine.
#include <cstdint>

#include "engine/lock/locks.h"
#include "engine/platform/services.h"
#include "marlix.h"

namespace marlix::lock {

int32_t CheckRemoteFile(uint32_t handle, uint32_t drive, uint32_t *is_remote) {
  uint32_t answer = 0;
  int32_t rc = handle != 0 ? svc::IsHandleRemote(handle, &answer) : svc::IsDriveRemote(drive, &answer);
  if (rc != 0) return rc;
  *is_remote = answer != 0 ? 1 : 0;
  return 0;
}

}  // namespace marlix::lock
