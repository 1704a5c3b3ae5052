// Internal to the platform layer: the fixed single-byte character tables.
// They do not depend on the process locale, so that index files order the
// same on every machine.
#pragma once

#include <cstdint>

namespace marlix::svc::detail {

inline constexpr uint32_t kOemCodePage = 437;
inline constexpr uint32_t kAnsiCodePage = 1252;

// The upper-case mapping of code page 437 (OEM) or 1252 (ANSI): 256 bytes,
// byte i = the capital of character i, or i itself when the code page has no
// capital for it.  Byte 0 maps to 0.
const uint8_t *UpperCaseTable(bool ansi);

}  // namespace marlix::svc::detail
