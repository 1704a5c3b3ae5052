/*
 * Turns raw record bytes into typed values and writes those values as CSV or JSON text. FieldValue
 * cuts a field out of the record by its offset and length, picks a kind from the field type, and
 * passes character and memo text through the Decoder. The Decoder must have been opened with a
 * code page, such as one named by CodePageOfLanguage, before it converts anything; until then text
 * passes through unconverted. CsvText yields bare text that AppendCsv can then quote, while
 * AppendJson does its own quoting and number clean-up.
 */
#include "tools/values.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/check/memo_check.h"
#include "engine/data/language_byte.h"

namespace marlix::tool {
namespace {

std::string TrimRight(const uint8_t *p, size_t n) {
  while (n > 0 && (p[n - 1] == ' ' || p[n - 1] == 0)) --n;
  return std::string(reinterpret_cast<const char *>(p), n);
}

std::string Trim(const uint8_t *p, size_t n) {
  size_t b = 0;
  while (b < n && (p[b] == ' ' || p[b] == 0)) ++b;
  // A field of nothing but blanks leaves b equal to n, so the length passed on is 0 and the result
  // is empty.
  return TrimRight(p + b, n - b);
}

// A decimal number: optional sign, digits with at most one point, an
// optional exponent.  (No strtod: it is the hot path of a dump.)
bool IsNumber(const std::string &s) {
  size_t i = 0;
  const size_t n = s.size();
  if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
  size_t digits = 0;
  bool point = false;
  for (; i < n; ++i) {
    if (s[i] >= '0' && s[i] <= '9') {
      ++digits;
    } else if (s[i] == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  // A lone sign or point, such as "-" or ".", ends here.
  if (digits == 0) return false;
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    size_t exp_digits = 0;
    while (i < n && s[i] >= '0' && s[i] <= '9') ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  // Anything left over disqualifies the text: "12 3" stops at the blank with i = 2 and n = 4.
  return i == n;
}

// A number as JSON writes it: no leading '+', a digit on each side of the point.
std::string JsonNumber(std::string s) {
  if (!s.empty() && s[0] == '+') s.erase(0, 1);
  bool negative = !s.empty() && s[0] == '-';
  // The sign is set aside so the steps below see the first digit: "-.5" becomes ".5", then "0.5",
  // then "-0.5". Leading zeros go while another digit follows, so "007" gives "7" but "0.5" and
  // "000" keep one zero.
  std::string body = negative ? s.substr(1) : s;
  if (!body.empty() && body[0] == '.') body = "0" + body;
  if (!body.empty() && body.back() == '.') body.pop_back();
  while (body.size() > 1 && body[0] == '0' && body[1] != '.' && body[1] != 'e' && body[1] != 'E') body.erase(0, 1);
  return (negative ? "-" : "") + body;
}

}  // namespace

std::string CodePageOfLanguage(uint8_t language) {
  switch (const uint32_t cp = CodePageOfLanguageByte(language)) {
    case 0:
      return "";
    case 10000:
      return "MACINTOSH";
    case 10006:
      return "MAC-GREEK";
    case 10007:
      return "MAC-CYRILLIC";
    case 10029:
      return "MAC-CENTRALEUROPE";
    case 895:
      return "KEYBCS2";
    default:
      return "CP" + std::to_string(cp);
  }
}

Decoder::~Decoder() {
  if (cd_ != reinterpret_cast<iconv_t>(-1)) iconv_close(cd_);
}

bool Decoder::Open(const std::string &code_page) {
  cd_ = iconv_open("UTF-8", code_page.c_str());
  return cd_ != reinterpret_cast<iconv_t>(-1);
}

std::string Decoder::ToUtf8(const char *text, size_t length) {
  bool ascii = true;
  for (size_t i = 0; i < length && ascii; ++i) ascii = static_cast<unsigned char>(text[i]) < 0x80;
  // Without an open descriptor the bytes are returned as they came, whatever their code page.
  if (ascii || cd_ == reinterpret_cast<iconv_t>(-1)) return std::string(text, length);
  std::string out;
  out.reserve(length * 2);
  char buffer[1024];
  char *in = const_cast<char *>(text);
  size_t in_left = length;
  (void)iconv(cd_, nullptr, nullptr, nullptr, nullptr);
  // Each iconv call advances in and in_left past what it converted, so every pass resumes where
  // the last one stopped.
  while (in_left > 0) {
    char *o = buffer;
    size_t o_left = sizeof buffer;
    size_t rc = iconv(cd_, &in, &in_left, &o, &o_left);
    out.append(buffer, static_cast<size_t>(o - buffer));
    if (rc == static_cast<size_t>(-1)) {
      // The buffer was merely full; its content is already in out, so the next pass starts with it
      // empty.
      if (errno == E2BIG) continue;
      out += "\xEF\xBF\xBD";  // a byte the code page does not have
      // iconv leaves in at the byte it could not convert, so stepping over it by hand keeps the
      // loop from stalling there.
      ++in;
      --in_left;
    }
  }
  return out;
}

Value FieldValue(const Field &f, const uint8_t *record, const Table &table, Decoder &decoder) {
  const uint8_t *p = record + f.offset;
  // Starts as kNull, so each early return of an untouched v below means null.
  Value v;
  switch (f.type) {
    case 'C': {
      // Leading blanks are kept, and a blank field becomes empty text rather than null.
      std::string s = TrimRight(p, f.length);
      v.kind = Value::kText;
      v.text = decoder.ToUtf8(s.data(), s.size());
      return v;
    }
    case 'N':
    case 'F': {
      std::string s = Trim(p, f.length);
      if (s.empty()) return v;
      // Text that does not parse, such as "***", stays kText, so JSON gets a quoted string instead
      // of a malformed number.
      v.kind = IsNumber(s) ? Value::kNumber : Value::kText;
      v.text = s;
      return v;
    }
    case 'D': {
      std::string s = Trim(p, f.length);
      if (s.empty() || s == "00000000") return v;
      v.kind = Value::kText;
      // Only eight digits are split, so the substr calls stay in range: "20240131" becomes
      // "2024-01-31".
      bool digits = s.size() == 8;
      for (char c : s) digits = digits && c >= '0' && c <= '9';
      v.text = digits ? s.substr(0, 4) + "-" + s.substr(4, 2) + "-" + s.substr(6, 2) : s;
      return v;
    }
    case 'L': {
      const char c = f.length > 0 ? static_cast<char>(p[0]) : '?';
      if (c == 'T' || c == 't' || c == 'Y' || c == 'y') {
        v.kind = Value::kBool;
        v.truth = true;
      } else if (c == 'F' || c == 'f' || c == 'N' || c == 'n') {
        v.kind = Value::kBool;
        v.truth = false;
      }
      return v;
    }
    case 'M': {
      uint32_t number = 0;
      if (!check::ParseMemoNumber(p, f.length, &number) || number == 0 || !table.HasMemoFile()) return v;
      std::string text;
      // A failed memo read also yields null, just like a field with no memo.
      if (table.Memo(number, &text) != 0) return v;
      v.kind = Value::kText;
      v.text = decoder.ToUtf8(text.data(), text.size());
      return v;
    }
    default:
      v.kind = Value::kText;
      v.text = TrimRight(p, f.length);
      return v;
  }
}

void AppendCsv(std::string *out, const std::string &text) {
  bool plain = true;
  for (char c : text) plain = plain && c != ',' && c != '"' && c != '\r' && c != '\n';
  if (plain) {
    out->append(text);
    return;
  }
  *out += '"';
  for (char c : text) {
    // Quotes inside a quoted cell are doubled: a"b is written as "a""b".
    if (c == '"') *out += '"';
    *out += c;
  }
  *out += '"';
}

std::string CsvText(const Value &v) {
  switch (v.kind) {
    case Value::kNull:
      return "";
    case Value::kBool:
      return v.truth ? "true" : "false";
    default:
      return v.text;
  }
}

void AppendJsonString(std::string *out, const std::string &text) {
  *out += '"';
  // Unsigned, because as negative chars the UTF-8 bytes from 0x80 up would pass the c < 0x20 test
  // and be escaped.
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        *out += "\\\"";
        break;
      case '\\':
        *out += "\\\\";
        break;
      case '\n':
        *out += "\\n";
        break;
      case '\r':
        *out += "\\r";
        break;
      case '\t':
        *out += "\\t";
        break;
      default:
        if (c < 0x20) {
          char esc[8];
          std::snprintf(esc, sizeof esc, "\\u%04x", c);
          *out += esc;
        } else {
          *out += static_cast<char>(c);
        }
    }
  }
  *out += '"';
}

void AppendJson(std::string *out, const Value &v) {
  switch (v.kind) {
    case Value::kNull:
      *out += "null";
      break;
    case Value::kBool:
      *out += v.truth ? "true" : "false";
      break;
    case Value::kNumber:
      *out += JsonNumber(v.text);
      break;
    case Value::kText:
      AppendJsonString(out, v.text);
      break;
  }
}

}  // namespace marlix::tool
