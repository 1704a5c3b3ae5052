// marlix/field.hpp - fields of a data file and the text forms of their values.
//
// A data file stores every value as text of the field's fixed length:
//   C  text, blank-padded on the right
//   N  a number right-aligned, with exactly `decimals` digits after the point
//   D  YYYYMMDD, blank when there is no date
//   L  T or F (Y, N and ? are read too), blank when unknown
//   M  the memo number, ten digits, blank when there is no memo
// The functions here turn typed values into those texts and back.  A value
// that does not fit (too long, too many digits, a date outside 0001-9999, a
// fraction in a field without decimals) is refused with a FieldError naming
// the field and the value: nothing is ever cut or rounded away silently.
#pragma once

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "marlix/error.hpp"

namespace marlix {

// One field of a table: its name (at most 10 characters), type letter,
// length in bytes, decimal count and, once the table is open, its offset in
// the record (the tag byte is offset 0, so the first field is at 1).
struct Field {
  std::string name;
  char type = MLX_FIELD_CHARACTER;
  uint32_t length = 0;
  uint32_t decimals = 0;
  uint32_t offset = 0;

  static Field character(std::string name, uint32_t length) { return {std::move(name), 'C', length, 0, 0}; }
  static Field numeric(std::string name, uint32_t length, uint32_t decimals = 0) {
    return {std::move(name), 'N', length, decimals, 0};
  }
  static Field date(std::string name) { return {std::move(name), 'D', 8, 0, 0}; }
  static Field logical(std::string name) { return {std::move(name), 'L', 1, 0, 0}; }
  static Field memo(std::string name) { return {std::move(name), 'M', 10, 0, 0}; }
};

// An exact decimal number: units / 10^scale (-1050 with scale 2 is -10.50).
struct Decimal {
  int64_t units = 0;
  uint32_t scale = 0;
  double to_double() const { return static_cast<double>(units) / std::pow(10.0, scale); }
  friend bool operator==(const Decimal &, const Decimal &) = default;
};

namespace detail {

inline std::string Upper(std::string_view s) {
  std::string out(s);
  for (char &c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

[[noreturn]] inline void Refuse(const Field &f, std::string_view value, const std::string &why) {
  throw FieldError(MLX_OS_INVALID_PARAMETER, f.name, std::string(value), why);
}

inline std::string Describe(const Field &f) {
  std::string s = std::string(1, f.type) + "(" + std::to_string(f.length);
  if (f.decimals != 0) s += "," + std::to_string(f.decimals);
  return s + ")";
}

inline bool IsBlank(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c == ' ' || c == '\0'; });
}

inline std::string_view TrimRight(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.remove_suffix(1);
  return s;
}

inline std::string_view Trim(std::string_view s) {
  s = TrimRight(s);
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  return s;
}

// Writes text into the field's bytes: left-aligned and blank-padded for C,
// right-aligned for N.  Refuses text longer than the field.
inline void Place(const Field &f, char *dest, std::string_view text, bool right_align, std::string_view shown) {
  if (text.size() > f.length) Refuse(f, shown, "longer than the field " + Describe(f));
  std::memset(dest, ' ', f.length);
  std::memcpy(dest + (right_align ? f.length - text.size() : 0), text.data(), text.size());
}

// The text of a decimal number in field form: sign, digits, point and
// exactly f.decimals fraction digits.  `digits` is the number's text as
// given ("-10.5", "3", "+7.250"); refuses anything else, and any non-zero
// digit beyond the field's decimals.
inline std::string NumberTextFor(const Field &f, std::string_view given) {
  std::string_view s = Trim(given);
  bool negative = false;
  if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  size_t point = s.find('.');
  std::string_view int_part = s.substr(0, point);
  std::string_view frac_part = point == std::string_view::npos ? std::string_view{} : s.substr(point + 1);
  auto all_digits = [](std::string_view d) {
    return std::all_of(d.begin(), d.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if ((int_part.empty() && frac_part.empty()) || !all_digits(int_part) || !all_digits(frac_part))
    Refuse(f, given, "not a number");
  while (frac_part.size() > f.decimals && frac_part.back() == '0') frac_part.remove_suffix(1);
  if (frac_part.size() > f.decimals)
    Refuse(f, given, "has more than " + std::to_string(f.decimals) + " decimals for " + Describe(f));
  while (int_part.size() > 1 && int_part.front() == '0') int_part.remove_prefix(1);
  std::string out;
  bool zero = std::all_of(int_part.begin(), int_part.end(), [](char c) { return c == '0'; }) &&
              std::all_of(frac_part.begin(), frac_part.end(), [](char c) { return c == '0'; });
  if (negative && !zero) out += '-';
  out += int_part.empty() ? std::string_view("0") : int_part;
  if (f.decimals != 0) {
    out += '.';
    out += frac_part;
    out.append(f.decimals - frac_part.size(), '0');
  }
  return out;
}

template <class I>
std::string IntegerText(I v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

inline std::string DecimalText(Decimal d) {
  uint64_t magnitude = d.units < 0 ? 0 - static_cast<uint64_t>(d.units) : static_cast<uint64_t>(d.units);
  std::string digits = IntegerText(magnitude);
  if (digits.size() <= d.scale) digits.insert(0, d.scale - digits.size() + 1, '0');
  if (d.scale != 0) digits.insert(digits.size() - d.scale, ".");
  return (d.units < 0 ? "-" : "") + digits;
}

// A double in field form with f.decimals digits.  Refuses a value with
// more decimals than the field keeps (1.5 in N(4,0)); the rounding error of
// binary doubles (0.1 + 0.2) is no such digit.
inline std::string DoubleText(const Field &f, double v) {
  char shown[64];
  std::snprintf(shown, sizeof shown, "%.15g", v);
  if (!std::isfinite(v)) Refuse(f, shown, "not a finite number");
  char buf[400];
  int n = std::snprintf(buf, sizeof buf, "%.*f", static_cast<int>(f.decimals), v);
  if (n < 0 || n >= static_cast<int>(sizeof buf)) Refuse(f, shown, "too large");
  double back = std::strtod(buf, nullptr);
  if (std::fabs(back - v) > 1e-9 * std::max(1.0, std::fabs(v)))
    Refuse(f, shown, "has more than " + std::to_string(f.decimals) + " decimals for " + Describe(f));
  std::string text(buf, static_cast<size_t>(n));
  if (text.find_first_not_of("-0.") == std::string::npos && text[0] == '-') text.erase(0, 1);  // -0.00 is 0.00
  return text;
}

// Parses the text of an N field.  Returns false for text that is not a number.
inline bool ParseDecimal(std::string_view text, Decimal &out) {
  std::string_view s = Trim(text);
  if (s.empty()) {
    out = {};
    return true;
  }
  bool negative = false;
  if (s.front() == '-' || s.front() == '+') {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  int64_t units = 0;
  uint32_t scale = 0;
  bool seen_point = false, seen_digit = false;
  for (char c : s) {
    if (c == '.' && !seen_point) {
      seen_point = true;
      continue;
    }
    if (c < '0' || c > '9') return false;
    if (units > (INT64_MAX - 9) / 10) return false;
    units = units * 10 + (c - '0');
    seen_digit = true;
    if (seen_point) ++scale;
  }
  if (!seen_digit) return false;
  out = {negative ? -units : units, scale};
  return true;
}

inline std::string DateText(const Field &f, std::chrono::year_month_day d) {
  int y = static_cast<int>(d.year());
  if (!d.ok() || y < 1 || y > 9999) {
    char shown[40];
    std::snprintf(shown, sizeof shown, "%d-%02u-%02u", y, static_cast<unsigned>(d.month()),
                  static_cast<unsigned>(d.day()));
    Refuse(f, shown, "not a date between 0001-01-01 and 9999-12-31");
  }
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d%02u%02u", y, static_cast<unsigned>(d.month()), static_cast<unsigned>(d.day()));
  return buf;
}

// A D field's date; year_month_day{} (not ok()) for a blank or malformed one.
inline std::chrono::year_month_day ParseDate(std::string_view text) {
  if (text.size() < 8) return {};
  int v[3] = {0, 0, 0};
  const int widths[3] = {4, 2, 2};
  size_t at = 0;
  for (int part = 0; part < 3; ++part)
    for (int i = 0; i < widths[part]; ++i, ++at) {
      char c = text[at];
      if (c < '0' || c > '9') return {};
      v[part] = v[part] * 10 + (c - '0');
    }
  std::chrono::year_month_day d{std::chrono::year{v[0]}, std::chrono::month{static_cast<unsigned>(v[1])},
                                std::chrono::day{static_cast<unsigned>(v[2])}};
  return d.ok() ? d : std::chrono::year_month_day{};
}

}  // namespace detail

// The fields of an open table and the record length, shared by its records.
struct Schema {
  std::vector<Field> fields;
  uint32_t record_length = 1;

  // The position (from 0) of a field by name, case-insensitively; -1 if none.
  int find(std::string_view name) const {
    for (size_t i = 0; i < fields.size(); ++i) {
      const std::string &n = fields[i].name;
      if (n.size() == name.size() && std::equal(n.begin(), n.end(), name.begin(), [](char a, char b) {
            auto up = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; };
            return up(a) == up(b);
          }))
        return static_cast<int>(i);
    }
    return -1;
  }
};

// Names a field by name or by position (from 0).
class FieldId {
 public:
  FieldId(const char *name) : name_(name) {}
  FieldId(std::string_view name) : name_(name) {}
  FieldId(const std::string &name) : name_(name) {}
  FieldId(int position) : position_(position) {}
  FieldId(size_t position) : position_(static_cast<long>(position)) {}

  // The field's position in the schema, or a FieldError naming it.
  size_t Resolve(const Schema &schema) const {
    if (position_ >= 0) {
      if (static_cast<size_t>(position_) >= schema.fields.size())
        throw FieldError(MLX_FIELD_OUT_OF_RANGE, "#" + std::to_string(position_), "",
                         "the table has " + std::to_string(schema.fields.size()) + " fields");
      return static_cast<size_t>(position_);
    }
    int found = schema.find(name_);
    if (found < 0) throw FieldError(MLX_NO_SUCH_FIELD, std::string(name_), "", "no field of that name");
    return static_cast<size_t>(found);
  }

 private:
  std::string_view name_;
  long position_ = -1;
};

}  // namespace marlix
