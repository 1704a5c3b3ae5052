/*
 * Keeps one array of atomic words that every function here works on. Single entries are read,
 * exchanged or conditionally replaced, and the defaults go through the same exchange. The two
 * counters share one entry, so they update it with a retry loop instead of a plain store.
 */
#include "engine/state/sysvars.h"

#include <atomic>

namespace marlix {
namespace {

std::atomic<uintptr_t> g_sysvars[SYSVAR_COUNT];

}  // namespace

uintptr_t SysVar(uint32_t item) { return g_sysvars[item].load(std::memory_order_acquire); }

uintptr_t StoreSysVar(uint32_t item, uintptr_t value) {
  return g_sysvars[item].exchange(value, std::memory_order_acq_rel);
}

bool CompareAndStoreSysVar(uint32_t item, uintptr_t expected, uintptr_t value) {
  // On a mismatch the value found lands only in the local `expected`; a caller that needs it must
  // read the entry again.
  return g_sysvars[item].compare_exchange_strong(expected, value, std::memory_order_acq_rel);
}

const void *SysVarTableAddress() { return static_cast<const void *>(g_sysvars); }

// Each item is stored on its own, so a concurrent reader can see old and new settings mixed.
void StoreSysVarDefaults(const BuiltinRoutines &routines) {
  StoreSysVar(SYSVAR_TABLE_ADDRESS, reinterpret_cast<uintptr_t>(g_sysvars));
  for (uint32_t item = SYSVAR_COMPARE_FIRST; item <= 6; ++item) {
    StoreSysVar(item, routines.compare);
  }
  // Clears any compare routine set earlier for these sort types.
  for (uint32_t item = 7; item <= SYSVAR_COMPARE_LAST; ++item) StoreSysVar(item, 0);
  StoreSysVar(SYSVAR_KEY_BUILDER, routines.key_builder);
  StoreSysVar(SYSVAR_KEY_COMPILER, routines.key_compiler);
  StoreSysVar(SYSVAR_CONSTANT_999, 999);
  StoreSysVar(SYSVAR_HANDLE_CAPACITY, 1024);
  StoreSysVar(SYSVAR_LOCK_WAIT, 0);
  StoreSysVar(SYSVAR_MUTEX_WAIT, 0);
  StoreSysVar(SYSVAR_PACK_BUFFER_SIZE, 0);
  StoreSysVar(SYSVAR_REINDEX_BUFFER_SIZE, 0);
  StoreSysVar(SYSVAR_REINDEX_FILL, 100);
  StoreSysVar(SYSVAR_REINDEX_DIRECTORY, 0);
  StoreSysVar(SYSVAR_SKIP_TAG, 0);
  StoreSysVar(SYSVAR_COMMIT_EACH_PACK, 0);
  StoreSysVar(SYSVAR_MEMO_BLOCK_SIZE, 512);
  // Low byte first: 0x44 'D', 0x42 'B', 0x54 'T', then a zero terminator.
  StoreSysVar(SYSVAR_MEMO_EXTENSION, 0x00544244);  // "DBT"
  StoreSysVar(SYSVAR_MAX_DATA_OFFSET, 0x7FEFFFFF);
  StoreSysVar(SYSVAR_MAX_INDEX_OFFSET, 0x7FEFFFFF);
  StoreSysVar(SYSVAR_NAVIGATION_FLAGS, 0);
  StoreSysVar(SYSVAR_PROGRESS_CALLBACK, 0);
}

void CountAllocation() {
  uintptr_t old = g_sysvars[SYSVAR_ALLOC_COUNTERS].load(std::memory_order_relaxed);
  uintptr_t next;
  do {
    // Masking keeps a carry out of the high half: 0x0002FFFF becomes 0x00020000. A failed exchange
    // reloads `old`, so no concurrent count is lost.
    next = (old & 0xFFFF0000u) | ((old + 1) & 0xFFFFu);
  } while (!g_sysvars[SYSVAR_ALLOC_COUNTERS].compare_exchange_weak(old, next, std::memory_order_relaxed));
}

void CountFree() {
  uintptr_t old = g_sysvars[SYSVAR_ALLOC_COUNTERS].load(std::memory_order_relaxed);
  uintptr_t next;
  do {
    // The low half is carried over unchanged: 0xFFFF0005 becomes 0x00000005.
    next = (old & 0xFFFFu) | ((old + 0x10000u) & 0xFFFF0000u);
  } while (!g_sysvars[SYSVAR_ALLOC_COUNTERS].compare_exchange_weak(old, next, std::memory_order_relaxed));
}

}  // namespace marlix
