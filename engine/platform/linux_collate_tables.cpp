// The upper-case tables of the built-in collate and upper-case services,
// made from glibc's iconv and towupper (collate_tables.h), and the system
// code page taken from MARLIX_CODEPAGE.
#include <iconv.h>
#include <locale.h>
#include <strings.h>
#include <wctype.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "engine/platform/collate_tables.h"

namespace marlix::svc::detail {
namespace {

struct CodePage {
  uint32_t number;
  const char *iconv_name;  // null: the ASCII-only table
};

// The code pages with a table.  DBF files name them by their language byte.
constexpr CodePage kCodePages[] = {
    {437, "IBM437"},  {737, "CP737"},   {850, "IBM850"},  {852, "IBM852"},           {855, "IBM855"},
    {857, "IBM857"},  {860, "IBM860"},  {861, "IBM861"},  {863, "IBM863"},           {865, "IBM865"},
    {866, "IBM866"},  {869, "IBM869"},  {1250, "CP1250"}, {1251, "CP1251"},          {1252, "CP1252"},
    {1253, "CP1253"}, {1254, "CP1254"}, {1257, "CP1257"}, {kAsciiCodePage, nullptr}, {kUtf8CodePage, nullptr},
};
constexpr size_t kCount = sizeof(kCodePages) / sizeof(kCodePages[0]);

std::array<std::array<uint8_t, 256>, kCount> g_tables;
std::array<std::once_flag, kCount> g_built;

void FillAscii(uint8_t *table) {
  for (int i = 0; i < 256; ++i) table[i] = static_cast<uint8_t>(i);
  for (int c = 'a'; c <= 'z'; ++c) table[c] = static_cast<uint8_t>(c - 'a' + 'A');
}

// Converts `in_size` bytes with `cd` into `out` (at most out_size bytes);
// returns the bytes written, or 0 when the conversion fails.
size_t Convert(iconv_t cd, const void *in, size_t in_size, void *out, size_t out_size) {
  (void)iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char *in_p = static_cast<char *>(const_cast<void *>(in));
  char *out_p = static_cast<char *>(out);
  size_t in_left = in_size;
  size_t out_left = out_size;
  if (iconv(cd, &in_p, &in_left, &out_p, &out_left) == static_cast<size_t>(-1) || in_left != 0) return 0;
  return out_size - out_left;
}

// Bytes 0x80-0xFF: decode, upper-case, encode; kept when the capital is one
// byte of the same code page.
void FillFromGlibc(const char *name, uint8_t *table) {
  locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  if (utf8 == static_cast<locale_t>(nullptr)) return;
  iconv_t decode = iconv_open("WCHAR_T", name);
  iconv_t encode = iconv_open(name, "WCHAR_T");
  if (decode != reinterpret_cast<iconv_t>(-1) && encode != reinterpret_cast<iconv_t>(-1)) {
    for (int b = 0x80; b < 0x100; ++b) {
      const uint8_t byte = static_cast<uint8_t>(b);
      wchar_t wide = 0;
      if (Convert(decode, &byte, 1, &wide, sizeof(wide)) != sizeof(wide)) continue;
      const wchar_t capital = static_cast<wchar_t>(towupper_l(static_cast<wint_t>(wide), utf8));
      if (capital == wide) continue;
      uint8_t out[8];
      if (Convert(encode, &capital, sizeof(capital), out, sizeof(out)) == 1) table[b] = out[0];
    }
  }
  if (decode != reinterpret_cast<iconv_t>(-1)) iconv_close(decode);
  if (encode != reinterpret_cast<iconv_t>(-1)) iconv_close(encode);
  freelocale(utf8);
}

void Build(size_t index) {
  uint8_t *table = g_tables[index].data();
  FillAscii(table);
  if (kCodePages[index].iconv_name != nullptr) FillFromGlibc(kCodePages[index].iconv_name, table);
}

// 0: not read yet; kNone: read, names nothing.
constexpr uint32_t kNotRead = 0;
constexpr uint32_t kNone = 0xFFFFFFFFu;
std::atomic<uint32_t> g_environment{kNotRead};

uint32_t EnvironmentCodePage() {
  uint32_t value = g_environment.load(std::memory_order_acquire);
  if (value == kNotRead) {
    uint32_t parsed = ParseCodePageName(std::getenv("MARLIX_CODEPAGE"));
    value = parsed == 0 ? kNone : parsed;
    g_environment.store(value, std::memory_order_release);
  }
  return value == kNone ? 0 : value;
}

}  // namespace

const uint8_t *UpperCaseTableOf(uint32_t code_page) {
  for (size_t i = 0; i < kCount; ++i) {
    if (kCodePages[i].number == code_page) {
      std::call_once(g_built[i], Build, i);
      return g_tables[i].data();
    }
  }
  return nullptr;
}

uint32_t ParseCodePageName(const char *value) {
  if (value == nullptr) return 0;
  if (strcasecmp(value, "ASCII") == 0 || strcasecmp(value, "US-ASCII") == 0) return kAsciiCodePage;
  if (strcasecmp(value, "UTF-8") == 0 || strcasecmp(value, "UTF8") == 0) return kUtf8CodePage;
  if (strncasecmp(value, "CP", 2) == 0) value += 2;
  if (*value < '0' || *value > '9') return 0;
  char *end = nullptr;
  unsigned long number = std::strtoul(value, &end, 10);
  if (*end != '\0' || number > 0xFFFFFFFFul) return 0;
  for (const CodePage &page : kCodePages) {
    if (page.number == number) return page.number;
  }
  return 0;
}

uint32_t SystemCodePage(bool ansi) {
  uint32_t chosen = EnvironmentCodePage();
  if (chosen != 0) return chosen;
  return ansi ? kAnsiCodePage : kOemCodePage;
}

void RereadSystemCodePage() { g_environment.store(kNotRead, std::memory_order_release); }

}  // namespace marlix::svc::detail
