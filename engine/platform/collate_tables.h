// Internal to the platform layer: the single-byte upper-case tables of the
// code pages that data files carry, and the system code page.
//
// Each table is built once, at its first use, from glibc: every byte of the
// code page is decoded with iconv, upper-cased with towupper_l under the
// C.UTF-8 locale (never the process locale, so that index files order the
// same on every machine), and encoded again; a character whose capital is
// not one byte of the same code page maps to itself.  a-z map to A-Z in
// every table.  The ASCII-only table (code pages 20127 and 65001, for
// UTF-8 data) changes a-z alone and leaves every byte above 0x7F as it is.
//
// The system code page is the one MARLIX_CODEPAGE names (a number such as
// 850 or 1251, optionally written cp850; or ASCII, UTF-8), read from the
// environment at first use; when it is unset or names no code page of the
// list, 437 for the OEM set and 1252 for the ANSI set.
#pragma once

#include <cstdint>

namespace marlix::svc::detail {

inline constexpr uint32_t kOemCodePage = 437;
inline constexpr uint32_t kAnsiCodePage = 1252;
inline constexpr uint32_t kAsciiCodePage = 20127;
inline constexpr uint32_t kUtf8CodePage = 65001;

// The upper-case table of `code_page` (256 bytes: byte i = the capital of
// character i, or i), or null for a code page without a table.  Byte 0 maps
// to 0.  Thread-safe; the table stays valid for the life of the process.
const uint8_t *UpperCaseTableOf(uint32_t code_page);

// The system code page of the OEM (`ansi` false) or ANSI character set.
uint32_t SystemCodePage(bool ansi);

// Reads MARLIX_CODEPAGE again (for a host or a test that changed it after
// the first use).  Not safe while another thread calls the services.
void RereadSystemCodePage();

// The code page a MARLIX_CODEPAGE value names, or 0 when it names none.
uint32_t ParseCodePageName(const char *value);

}  // namespace marlix::svc::detail
