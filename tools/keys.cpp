/*
 * Turns typed text into key bytes and orders keys as their index does. Both functions take the
 * sort type from the index's SIP, so they must be given that of the index the keys belong to.
 */
#include "tools/keys.h"

#include <cstdlib>
#include <cstring>

#include "tools/table.h"

namespace marlix::tool {

std::vector<uint8_t> KeyFromText(const SIP &sip, const std::string &text, uint8_t enumerator_fill) {
  const uint32_t length = sip.keyLength;
  const bool dups = (sip.sortFunction & MLX_SORT_DUPLICATES) != 0;
  const uint32_t value_length = dups && length > MLX_ENUMERATOR_BYTES ? length - MLX_ENUMERATOR_BYTES : length;
  std::vector<uint8_t> key(length, ' ');
  const uint32_t type = sip.sortFunction & MLX_SORT_TYPE_MASK;
  if (type >= MLX_SORT_INT16 && type <= MLX_SORT_UINT32) {
    const int64_t n = std::strtoll(text.c_str(), nullptr, 10);
    std::fill(key.begin(), key.end(), 0);
    const uint32_t bytes = type <= MLX_SORT_UINT16 ? 2 : 4;
    // Low byte first: 300 becomes 2C 01, and -2 in two bytes becomes FE FF.
    for (uint32_t i = 0; i < bytes && i < value_length; ++i) key[i] = static_cast<uint8_t>(n >> (8 * i));
  } else {
    std::memcpy(key.data(), text.data(), std::min<size_t>(text.size(), value_length));
  }
  for (uint32_t i = value_length; i < length; ++i) key[i] = enumerator_fill;
  return key;
}

int CompareKeys(const SIP &sip, const uint8_t *a, const uint8_t *b) {
  const uint32_t type = sip.sortFunction & MLX_SORT_TYPE_MASK;
  auto cmp = reinterpret_cast<MarlixCompareFn>(type >= 1 && type <= 19 ? QuerySysVar(type) : 0);
  // With no routine installed for the type, bytes decide; only the sign of the result counts, as
  // memcmp need not return 1 or -1.
  if (cmp == nullptr) return std::memcmp(a, b, sip.keyLength);
  const intptr_t r = cmp(a, b, sip.keyLength, sip.handle);
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

}  // namespace marlix::tool
