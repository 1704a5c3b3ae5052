// The system-variable table: 44 pointer-sized settings and routine hooks,
// numbered as the SYSVAR_ constants of marlix.h.  Entries are atomic so that
// the unserialised query functions may read them while another thread sets
// them; every access is relaxed (single-word reads and writes suffice).
#pragma once

#include <cstdint>

#include "marlix.h"

namespace marlix {

// The value of system variable `item` (0..43; the caller checks the range).
uintptr_t SysVar(uint32_t item);

// Stores `value` in system variable `item`; no range or read-only check
// (SetSysVars applies those).  Returns the previous value.
uintptr_t StoreSysVar(uint32_t item, uintptr_t value);

// Stores the defaults that Init installs (every item but 22..26 and 29).
void StoreSysVarDefaults();

// The table's own address, reported as item 0.
const void *SysVarTableAddress();

// Adds one to the allocation (low half) or free (high half) counter of
// system variable 26; each half wraps at 65536.
void CountAllocation();
void CountFree();

}  // namespace marlix
