// Close operations that Exit calls for every file still open, highest slot
// first.  Each closes the file the way its close function does, frees its
// control block and clears its slot; errors are ignored by Exit.
#pragma once

#include <cstdint>

namespace marlix {

[[nodiscard]] int32_t CloseDataFile(uint32_t handle);   // data subsystem
[[nodiscard]] int32_t CloseIndexFile(uint32_t handle);  // index subsystem

}  // namespace marlix
