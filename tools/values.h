// Typed values of record fields, and their text in CSV and JSON.
//
//   C  text, trailing blanks and NULs cut, decoded from the file's code page
//   N F  a number (the field's text without blanks; empty is null)
//   D  YYYY-MM-DD (blank is null; any other text is kept as text)
//   L  true (T t Y y) / false (F f N n) / null (anything else)
//   M  the memo's text, decoded as C (no memo is null)
//   other types: their bytes as text, trailing blanks cut
#pragma once

#include <iconv.h>

#include <cstdint>
#include <string>

#include "tools/table.h"

namespace marlix::tool {

// The glibc iconv name of the code page a data file's language byte
// (header offset 29, engine/data/language_byte.h) names, or "" when it
// names none.
std::string CodePageOfLanguage(uint8_t language);

// Character decoding to UTF-8 through iconv.  ASCII text passes as it is;
// a byte the code page does not have becomes U+FFFD.
class Decoder {
 public:
  Decoder() = default;
  Decoder(const Decoder &) = delete;
  Decoder &operator=(const Decoder &) = delete;
  ~Decoder();
  // Returns false when iconv does not know `code_page`.
  bool Open(const std::string &code_page);
  std::string ToUtf8(const char *text, size_t length);

 private:
  iconv_t cd_ = reinterpret_cast<iconv_t>(-1);
};

struct Value {
  enum Kind { kNull, kText, kNumber, kBool } kind = kNull;
  std::string text;  // kText, kNumber
  bool truth = false;
};

// The value of field `f` in `record` (memo text read through `table`).
Value FieldValue(const Field &f, const uint8_t *record, const Table &table, Decoder &decoder);

// `text` as one CSV cell (quoted when it holds a comma, quote, CR or LF).
void AppendCsv(std::string *out, const std::string &text);
// The CSV text of a value: nulls empty, booleans true/false.
std::string CsvText(const Value &v);
// `text` as a JSON string literal.
void AppendJsonString(std::string *out, const std::string &text);
// A value as JSON.
void AppendJson(std::string *out, const Value &v);

}  // namespace marlix::tool
