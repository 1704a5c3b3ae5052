// Key comparison.  Every comparison of two keys of an index goes through the
// compare routine of its sort type (the low byte of sortFunction), held in
// system variable 1..19:
//
//   type  order                                   key content
//   1     bytes as unsigned numbers                any bytes
//   2     weights from the index's collate table   any bytes
//   3     signed 16-bit integer                    first 2 bytes, little-endian
//   4     unsigned 16-bit integer                  first 2 bytes, little-endian
//   5     signed 32-bit integer                    first 4 bytes, little-endian
//   6     unsigned 32-bit integer                  first 4 bytes, little-endian
//   10-19 whatever the installed routine decides   any bytes
//
// With duplicates allowed the last 2 bytes of a key (for the integer types:
// the 2 bytes right after the integer) are a big-endian enumerator that
// orders equal values, so no two stored keys compare equal.  Sort type 0, and
// a type whose system variable is 0, cannot compare: 8533.
//
// Init installs BuiltinCompare in system variables 1..6.  When the routine of
// an index's type is still the built-in one, the engine compares in line
// with the control block at hand (no handle lookup); a replacement is called
// through its address with the real index handle.
#pragma once

#include <cstdint>
#include <cstring>

#include "engine/core/engine_state.h"
#include "engine/index/index_control_block.h"
#include "engine/index/index_format.h"
#include "engine/util/byte_compare.h"
#include "marlix.h"

namespace marlix {

// The built-in order of `sort_type` over `key_length` bytes.  Types other
// than 2..6 compare as bytes.  `collate` is the 256-byte table (type 2).
// The result's sign is the order (stored key first).
int BuiltinOrder(uint32_t sort_type, bool duplicates, const uint8_t *collate, const uint8_t *key1, const uint8_t *key2,
                 uint32_t key_length);

// The largest key of the built-in order of an index: 64 bytes of 0xFF, or
// the integer maximum with enumerator FFFF for types 3 and 5, or, for type 2,
// the byte of highest weight over the value part (see collation.cpp).  The
// address is one engine-wide buffer, valid until the next call.
const uint8_t *BuiltinLargestKey(uint32_t sort_type, bool duplicates, const uint8_t *collate, uint32_t key_length);

// A comparison resolved once per operation: the routine of the index's sort
// type, or the in-line built-in order.
struct KeyCompare {
  MarlixCompareFn routine;  // an installed routine, or null for the built-in order
  const uint8_t *collate;   // the index's collate table
  uint32_t key_length;
  uint32_t handle;
  uint32_t sort_type;
  bool duplicates;
  uint32_t *in_use = nullptr;  // the index's in-use count, held while an installed routine runs

  // Compares the stored key `stored` with the searched key `searched`:
  // negative when stored sorts below, 0 when equal, positive above.
  int operator()(const void *stored, const void *searched) const {
    if (routine == nullptr) {
      if (sort_type == ix::kSortByte) return CompareBytes(stored, searched, key_length);
      return BuiltinOrder(sort_type, duplicates, collate, static_cast<const uint8_t *>(stored),
                          static_cast<const uint8_t *>(searched), key_length);
    }
    // The routine may call the engine: its index must not be closed under it.
    FileInUse guard(in_use);
    intptr_t r = routine(stored, searched, key_length, handle);
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
  }
};

// Looks the compare routine of the index's sort type up (system variable of
// that number).  Returns 0 with *compare filled, or MLX_BAD_SORT_TYPE (8533)
// when the sort type is 0 or above 19 or its system variable is 0.  Call it
// only when something is about to be compared (storing into an empty index
// compares nothing and must not fail here).  Does not touch the node buffer
// tag; callers clear it on 8533.
[[nodiscard]] int32_t ResolveCompare(const IndexControlBlock *icb, KeyCompare *compare);

// One comparison through the index's routine: *result receives the sign.
// Returns 0 or MLX_BAD_SORT_TYPE.
[[nodiscard]] int32_t CompareKeys(const IndexControlBlock *icb, const void *key1, const void *key2, int *result);

// The largest key of the index's order, from its compare routine called with
// two null keys.  *key points at a buffer of at least keyLength bytes owned
// by the routine (valid until its next call).  Returns 0 or MLX_BAD_SORT_TYPE
// (also when an installed routine returns a null address).
[[nodiscard]] int32_t LargestKey(const IndexControlBlock *icb, const uint8_t **key);

// The collate table of a new index of sort type 2 or 10..19.  `code_page`
// and `country` as given in the CreateIndexPack (0xFFFFFFFF is taken as 0; 0
// is replaced by the system's current value through the country-information
// service); `table` (may be null: the collate-table service gives it).  Bit
// 17 of `sort_function` selects the ANSI set for both services.
// Returns 0 with the results, or the service's code.
[[nodiscard]] int32_t SettleCollateTable(uint32_t sort_function, uint32_t code_page, uint32_t country,
                                         const uint8_t *table, uint32_t *out_code_page, uint32_t *out_country,
                                         uint8_t out_table[ix::kCollateSize]);

}  // namespace marlix
