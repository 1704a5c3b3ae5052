// Keys typed on the command line (--from, --to) as the bytes of an index's
// keys, and their comparison in the index's own order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "marlix.h"

namespace marlix::tool {

// The key bytes of `text` for the index of `sip`: under an integer sort
// type the number as a little-endian integer of 2 or 4 bytes, else the
// text padded with blanks (cut at the key's length); with duplicates the
// enumerator gets `enumerator_fill` (0x00 for a lower bound, 0xFF for an
// upper one).
std::vector<uint8_t> KeyFromText(const SIP &sip, const std::string &text, uint8_t enumerator_fill);

// Compares two keys of the index of `sip` with its sort type's routine
// (system variable of that type); byte order when there is none.
int CompareKeys(const SIP &sip, const uint8_t *a, const uint8_t *b);

}  // namespace marlix::tool
