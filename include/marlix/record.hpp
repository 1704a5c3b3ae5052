// marlix/record.hpp - one record image with typed access to its fields.
//
//   marlix::Record rec = table.new_record();
//   rec.set("NAME", "Ada Byron");           // C: blank-padded, refused when too long
//   rec.set("BALANCE", -10.5);              // N(10,2): "    -10.50"
//   rec.set("BALANCE", "-10.50");           // the same, exactly, from text
//   rec.set("JOINED", 2024y / 3 / 1);       // D: "20240301"
//   rec.set("ACTIVE", true);                // L: "T"
//   std::string_view name = rec.text("NAME");   // "Ada Byron" (trailing blanks trimmed)
//   double balance = rec.number("BALANCE");
//
// A record holds the tag byte and the fields exactly as the data file
// stores them (Schema::record_length bytes) and its record number (0 for a
// record not yet stored).  Setters convert and check the whole value before
// they touch the image, so a refused value leaves the record as it was.
// Memo text is read and written through the table (Table::memo,
// Table::set_memo), which owns the memo file.
#pragma once

#include <chrono>
#include <concepts>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "marlix/field.hpp"

namespace marlix {

class Record {
 public:
  Record() = default;
  explicit Record(std::shared_ptr<const Schema> schema)
      : schema_(std::move(schema)), image_(schema_->record_length, ' ') {}

  const Schema &schema() const { return *schema_; }
  // False for a default-constructed Record that belongs to no table.
  bool bound() const noexcept { return schema_ != nullptr; }
  const std::vector<Field> &fields() const { return schema_->fields; }
  const Field &field(FieldId id) const { return schema_->fields[id.Resolve(*schema_)]; }

  // Record number in its data file (0: not stored yet).
  int32_t number() const noexcept { return number_; }
  void set_number(int32_t n) noexcept { number_ = n; }

  // The tag byte: a deleted record stays in the file until the table is packed.
  bool deleted() const noexcept { return !image_.empty() && image_[0] == static_cast<char>(MLX_RECORD_DELETED); }

  // The whole image, tag byte first, as the data file stores it.
  std::string_view image() const noexcept { return image_; }
  char *data() noexcept { return image_.data(); }
  const char *data() const noexcept { return image_.data(); }
  // Fills every field with blanks (a new, live, empty record).
  void clear() {
    std::fill(image_.begin(), image_.end(), ' ');
    number_ = 0;
  }

  // ---- reading
  // The field's bytes as stored.
  std::string_view raw(FieldId id) const {
    const Field &f = field(id);
    return std::string_view(image_).substr(f.offset, f.length);
  }
  // The field's text without trailing blanks (and, for N, D and L, without
  // leading blanks either).
  std::string_view text(FieldId id) const {
    const Field &f = field(id);
    std::string_view s = std::string_view(image_).substr(f.offset, f.length);
    return f.type == 'C' || f.type == 'M' ? detail::TrimRight(s) : detail::Trim(s);
  }
  bool is_blank(FieldId id) const { return detail::IsBlank(raw(id)); }

  // An N field as an exact decimal; a blank field is 0.
  Decimal decimal(FieldId id) const {
    const Field &f = field(id);
    std::string_view s = raw(id);
    Decimal d;
    if (!detail::ParseDecimal(s, d))
      throw FieldError(MLX_OS_INVALID_PARAMETER, f.name, std::string(s), "the stored text is not a number");
    return d;
  }
  // An N field as a whole number; refused when the stored value has a fraction.
  int64_t integer(FieldId id) const {
    Decimal d = decimal(id);
    int64_t scale = 1;
    for (uint32_t i = 0; i < d.scale; ++i) scale *= 10;
    if (d.units % scale != 0)
      throw FieldError(MLX_OS_INVALID_PARAMETER, field(id).name, std::string(text(id)), "not a whole number");
    return d.units / scale;
  }
  // An N field as a double (blank: 0).
  double number(FieldId id) const {
    const Field &f = field(id);
    std::string_view s = detail::Trim(raw(id));
    if (s.empty()) return 0.0;
    double v = 0;
    auto r = std::from_chars(s.data() + (s.front() == '+' ? 1 : 0), s.data() + s.size(), v);
    if (r.ec != std::errc() || r.ptr != s.data() + s.size())
      throw FieldError(MLX_OS_INVALID_PARAMETER, f.name, std::string(s), "the stored text is not a number");
    return v;
  }
  // A D field; year_month_day{} (whose ok() is false) for a blank date.
  std::chrono::year_month_day date(FieldId id) const { return detail::ParseDate(raw(id)); }
  // An L field: T, t, Y and y are true, anything else false.
  bool boolean(FieldId id) const {
    std::string_view s = raw(id);
    return !s.empty() && (s[0] == 'T' || s[0] == 't' || s[0] == 'Y' || s[0] == 'y');
  }
  // An M field's memo number, 0 when the record has no memo.
  uint32_t memo_number(FieldId id) const {
    std::string_view s = detail::Trim(raw(id));
    uint32_t n = 0;
    if (s.empty()) return 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), n);
    if (r.ec != std::errc() || r.ptr != s.data() + s.size())
      throw FieldError(MLX_OS_INVALID_PARAMETER, field(id).name, std::string(s), "not a memo number");
    return n;
  }

  // ---- writing (each refuses a value that does not fit, changing nothing)
  void set(FieldId id, std::string_view value) {
    const Field &f = field(id);
    char *dest = image_.data() + f.offset;
    switch (f.type) {
      case 'N':
      case 'F':
        if (detail::IsBlank(value)) return Blank(f);
        return detail::Place(f, dest, detail::NumberTextFor(f, value), true, value);
      case 'D': {
        if (detail::IsBlank(value)) return Blank(f);
        std::string digits;
        for (char c : value)
          if (c != '-') digits += c;
        auto d = detail::ParseDate(digits);
        if (digits.size() != 8 || !d.ok()) detail::Refuse(f, value, "not a date (YYYYMMDD or YYYY-MM-DD)");
        return detail::Place(f, dest, digits, false, value);
      }
      case 'L': {
        std::string_view v = detail::Trim(value);
        if (v.empty() || v == "?") return detail::Place(f, dest, v, false, value);
        if (v.size() == 1 && std::string_view("TtFfYyNn").find(v[0]) != std::string_view::npos)
          return detail::Place(f, dest, std::string(1, detail::Upper(v)[0]), false, value);
        detail::Refuse(f, value, "not a logical value (T, F, Y, N, ?)");
      }
      case 'M':
        detail::Refuse(f, value, "memo text is written with Table::set_memo");
      default:
        return detail::Place(f, dest, value, false, value);
    }
  }
  void set(FieldId id, const char *value) {
    if (value == nullptr) return set_blank(id);
    set(id, std::string_view(value));
  }
  // A single char would otherwise be taken as a bool or a number: give text.
  void set(FieldId id, char value) = delete;
  void set(FieldId id, const std::string &value) { set(id, std::string_view(value)); }

  template <std::integral I>
  requires(!std::same_as<I, bool> && !std::same_as<I, char>) void set(FieldId id, I value) {
    const Field &f = field(id);
    RequireNumeric(f, detail::IntegerText(value));
    detail::Place(f, image_.data() + f.offset, detail::NumberTextFor(f, detail::IntegerText(value)), true,
                  detail::IntegerText(value));
  }
  template <std::floating_point F>
  void set(FieldId id, F value) {
    const Field &f = field(id);
    std::string text = detail::DoubleText(f, static_cast<double>(value));
    RequireNumeric(f, text);
    detail::Place(f, image_.data() + f.offset, text, true, text);
  }
  void set(FieldId id, Decimal value) {
    const Field &f = field(id);
    std::string text = detail::DecimalText(value);
    RequireNumeric(f, text);
    detail::Place(f, image_.data() + f.offset, detail::NumberTextFor(f, text), true, text);
  }
  void set(FieldId id, std::chrono::year_month_day value) {
    const Field &f = field(id);
    std::string text = detail::DateText(f, value);
    if (f.type != 'D') detail::Refuse(f, text, "a date needs a D field, this is " + detail::Describe(f));
    detail::Place(f, image_.data() + f.offset, text, false, text);
  }
  void set(FieldId id, bool value) {
    const Field &f = field(id);
    if (f.type != 'L')
      detail::Refuse(f, value ? "true" : "false", "a bool needs an L field, this is " + detail::Describe(f));
    image_[f.offset] = value ? 'T' : 'F';
  }
  // Blanks the field (no value).
  void set_blank(FieldId id) { Blank(field(id)); }

  // Puts a memo number into an M field (0 blanks it); Table::set_memo calls it.
  void set_memo_number(FieldId id, uint32_t memo_no) {
    const Field &f = field(id);
    if (f.type != 'M') detail::Refuse(f, std::to_string(memo_no), "not a memo field");
    if (memo_no == 0) return Blank(f);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%0*u", static_cast<int>(f.length < 10 ? f.length : 10), memo_no);
    detail::Place(f, image_.data() + f.offset, buf, true, buf);
  }

  // Memos that set_memo replaced: freed once the record is stored.
  std::vector<uint32_t> &replaced_memos() noexcept { return replaced_memos_; }

  void set_deleted(bool deleted) { image_[0] = static_cast<char>(deleted ? MLX_RECORD_DELETED : MLX_RECORD_LIVE); }

 private:
  void Blank(const Field &f) { std::memset(image_.data() + f.offset, ' ', f.length); }
  static void RequireNumeric(const Field &f, std::string_view shown) {
    if (f.type != 'N' && f.type != 'F')
      detail::Refuse(f, shown, "a number needs an N field, this is " + detail::Describe(f));
  }

  std::shared_ptr<const Schema> schema_;
  std::string image_;
  int32_t number_ = 0;
  std::vector<uint32_t> replaced_memos_;
};

}  // namespace marlix
