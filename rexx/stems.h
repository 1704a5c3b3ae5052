// Reading and setting the calling script's variables through the
// interpreter's variable pool.
//
// Names are passed as symbols (symbolic fetch and set), so the stem matches
// without regard to case and a tail word that is a variable of the script is
// replaced by its value, as in any compound symbol of the script itself.
//
// Conversions:
//   number read  at most 32 characters: spaces skipped, one optional + or -,
//                then decimal digits up to the first non-digit, modulo 2^32,
//                negated in two's complement after '-'; no digits gives 0.
//   number set   unsigned decimal, no sign, no leading zeros.
//   text read    the bytes unchanged into a buffer of fixed capacity; a
//                shorter value is followed by a zero byte.
//   text set     exactly the given bytes (zero bytes included).
// A read fails when the variable has no value or its value exceeds the
// capacity; a set fails when the pool reports more than "newly created".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace marlix::rexx {

// The number a variable value stands for (rule above), 32 bits.
uint32_t ParseNumber(std::string_view text);

// As ParseNumber, for pointer-sized pack fields (QSP.itemValue): a value
// whose digits fit in 32 bits converts exactly as ParseNumber (so -1 is
// 4294967295); larger values keep all 64 bits, so that an address a script
// queried can be set back unchanged.
uint64_t ParseWideNumber(std::string_view text);

// Decimal text of `value`, no sign and no leading zeros.
std::string NumberText(uint64_t value);

enum class FetchResult { kValue, kNoValue, kError };

// Fetches the value of the symbol `name` into `value`.
FetchResult FetchVariable(const std::string &name, std::string *value);

// Sets the symbol `name` to `length` bytes at `bytes`.  False when the pool
// reports a failure.
bool SetVariable(const std::string &name, const void *bytes, size_t length);

// The variables of one stem ("mlx_AP.", "mlx_TAP.3.").  Reads are sticky:
// after the first failed read every later read fails without touching the
// pool, so a handler reads all its inputs and checks ok() once.  Sets never
// change ok(); they return whether the pool took the value.
class StemVars {
 public:
  explicit StemVars(std::string stem) : stem_(std::move(stem)) {}

  bool ok() const { return ok_; }

  // Number inputs; the value must be set.
  bool Number(const char *field, uint32_t *out);
  bool Number(const char *field, int32_t *out);
  // Pointer-sized number input (ParseWideNumber).
  bool WideNumber(const char *field, uint64_t *out);
  // Number input that keeps *out when the variable has no value;
  // `present` (when given) tells whether it had one.
  bool OptionalNumber(const char *field, uint32_t *out, bool *present = nullptr);

  // Text input of at most `capacity` bytes into `buffer` (which holds at
  // least `capacity` bytes; a shorter value is followed by a zero byte).
  // `length` receives the value's length.
  bool Text(const char *field, void *buffer, size_t capacity, size_t *length = nullptr);
  // As Text; when the variable has no value, `*present` is false and the
  // buffer is left alone.
  bool OptionalText(const char *field, void *buffer, size_t capacity, bool *present);

  // Number outputs: 32-bit fields (a signed field as its unsigned 32-bit
  // value, so -1 is 4294967295) and pointer-sized fields.
  bool SetNumber(const char *field, uint32_t value);
  bool SetNumber(const char *field, int32_t value) { return SetNumber(field, static_cast<uint32_t>(value)); }
  bool SetWideNumber(const char *field, uint64_t value);
  bool SetText(const char *field, const void *bytes, size_t length);
  // Sets the zero-terminated text at `text`, at most `max_length` bytes;
  // a null pointer sets the empty text.
  bool SetCString(const char *field, const char *text, size_t max_length);

  std::string Name(const char *field) const { return stem_ + field; }

 private:
  bool FetchRequired(const char *field, std::string *value);

  std::string stem_;
  bool ok_ = true;
};

}  // namespace marlix::rexx
