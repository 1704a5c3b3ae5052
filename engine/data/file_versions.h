// What a data file's version byte (header offset 0) says about its memo file:
//
//   version byte                      memo file   layout
//   AND 0x88 == 0x88 (0x8B, 0x8E ...) name.DBT    free list (memo_format.h)
//   0x83                              name.DBT    dBASE III (memo_format_append.h)
//   0xF5                              name.FPT    FoxPro (memo_format_append.h)
//   0x30, 0x31, 0x32, with bit 1 of   name.FPT    FoxPro
//     the table flags (offset 28) or
//     a memo-type field (M, G, P, W)
//   anything else                     none
//
// The layout is decided here once; the memo code never looks at version bytes.
#pragma once

#include <cstdint>

#include "engine/data/memo_state.h"

namespace marlix {

// True when a data file with `version`, table flags `table_flags` and (for
// the FoxPro versions 0x30-0x32) `has_memo_field` (a field of type M, G, P
// or W) has a memo file; *layout then receives its layout.  *layout is left
// unchanged otherwise.
[[nodiscard]] bool MemoLayoutForVersion(uint8_t version, uint8_t table_flags, bool has_memo_field, MemoLayout *layout);

// True for the field types whose record bytes hold a memo number.
[[nodiscard]] bool IsMemoFieldType(uint8_t type);

}  // namespace marlix
