// The system-variable table: 44 pointer-sized settings and routine hooks,
// numbered as the SYSVAR_ constants of marlix.h.  Entries are atomic so that
// the unserialised query functions may read them while another thread sets
// them.  A read acquires and a store releases, so that what a value points to
// (the engine mutex, a routine) is complete for the thread that reads it.
// Plain state: no service calls, no routine of another layer.
#pragma once

#include <cstdint>

#include "marlix.h"

namespace marlix {

// The value of system variable `item` (0..43; the caller checks the range).
uintptr_t SysVar(uint32_t item);

// Stores `value` in system variable `item`; no range or read-only check
// (SetSysVars applies those).  Returns the previous value.
uintptr_t StoreSysVar(uint32_t item, uintptr_t value);

// The addresses of the built-in routines (defined by the index subsystem)
// that the defaults install: the compare routine of sort types 1..6, the key
// builder (item 20) and the key-expression compiler (item 21).
struct BuiltinRoutines {
  uintptr_t compare;
  uintptr_t key_builder;
  uintptr_t key_compiler;
};

// Stores `value` in item `item` only if it still holds `expected`; returns
// whether it did.  The engine mutex is published this way: of two threads
// that each created one, only the first stores its own.
[[nodiscard]] bool CompareAndStoreSysVar(uint32_t item, uintptr_t expected, uintptr_t value);

// Stores the defaults that Init installs (every item but 22..26 and 29).
void StoreSysVarDefaults(const BuiltinRoutines &routines);

// The table's own address, reported as item 0.
const void *SysVarTableAddress();

// Adds one to the allocation (low half) or free (high half) counter of
// system variable 26; each half wraps at 65536.
void CountAllocation();
void CountFree();

}  // namespace marlix
