// The open modes the engine passes to the open service, in one place.
#pragma once

#include <cstdint>

#include "marlix.h"

namespace marlix {

// A file the engine creates (data, index and memo files): read and write,
// others kept out until it is closed (0x12).
inline constexpr uint32_t kCreateOpenMode = MLX_OPEN_READ_WRITE | MLX_DENY_READ_WRITE;

// The rebuild's work file and BackupFile's copy: read and write, exclusive,
// mostly sequential (0x112).
inline constexpr uint32_t kExclusiveSequentialMode = kCreateOpenMode | MLX_OPEN_SEQUENTIAL;

// The platform open mode for the mode a caller gives OpenData or OpenIndex
// (and the memo file that opens with its data file): bits 16-18 and 20-22
// fold onto bits 8-10 and 12-14, then only the meaningful bits are kept.
constexpr uint32_t FoldOpenMode(uint32_t as_mode) { return (as_mode | ((as_mode & 0xFFFF0000u) >> 8)) & 0x77F7u; }

static_assert(kCreateOpenMode == 0x12 && kExclusiveSequentialMode == 0x112);
static_assert(FoldOpenMode(0x80000042u) == 0x0042u);
static_assert(FoldOpenMode(0x00010012u) == 0x0112u);

}  // namespace marlix
