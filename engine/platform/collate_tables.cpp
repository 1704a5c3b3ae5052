// The upper-case mappings of code pages 437 and 1252.  They serve as the
// built-in collation weights and as the built-in upper-case service.
//
// Code page 437: a-z, and the accented pairs that the code page holds in
// both cases (ü Ü, é É, ä Ä, å Å, ç Ç, æ Æ, ö Ö, ñ Ñ) and the Greek pairs
// σ Σ and φ Φ.  Its other small letters (â à ê ë è ï î ì ô ò û ù ÿ á í ó ú,
// α ß δ ε µ π τ) have no capital in the code page and map to themselves.
// Code page 1252: a-z, 0xE0-0xFE less 0xF7 (÷) to 0xC0-0xDE, š Š, œ Œ, ž Ž
// and ÿ Ÿ; ß and µ map to themselves.
#include "engine/platform/collate_tables.h"

#include <array>

namespace marlix::svc::detail {
namespace {

struct CasePair {
  uint8_t small;
  uint8_t capital;
};

constexpr CasePair kOemPairs[] = {
    {0x81, 0x9A}, {0x82, 0x90}, {0x84, 0x8E}, {0x86, 0x8F}, {0x87, 0x80},
    {0x91, 0x92}, {0x94, 0x99}, {0xA4, 0xA5}, {0xE5, 0xE4}, {0xED, 0xE8},
};

constexpr CasePair kAnsiPairs[] = {
    {0x9A, 0x8A}, {0x9C, 0x8C}, {0x9E, 0x8E}, {0xFF, 0x9F},
};

constexpr std::array<uint8_t, 256> BuildTable(bool ansi) {
  std::array<uint8_t, 256> table{};
  for (int i = 0; i < 256; ++i) table[i] = static_cast<uint8_t>(i);
  for (int c = 'a'; c <= 'z'; ++c) table[c] = static_cast<uint8_t>(c - 'a' + 'A');
  if (ansi) {
    for (int c = 0xE0; c <= 0xFE; ++c) {
      if (c != 0xF7) table[c] = static_cast<uint8_t>(c - 0x20);
    }
    for (const CasePair &pair : kAnsiPairs) table[pair.small] = pair.capital;
  } else {
    for (const CasePair &pair : kOemPairs) table[pair.small] = pair.capital;
  }
  return table;
}

constexpr std::array<uint8_t, 256> kOemUpper = BuildTable(false);
constexpr std::array<uint8_t, 256> kAnsiUpper = BuildTable(true);

}  // namespace

const uint8_t *UpperCaseTable(bool ansi) { return ansi ? kAnsiUpper.data() : kOemUpper.data(); }

}  // namespace marlix::svc::detail
