// The variable-pool helpers of stems.h.
#define INCL_RXSHV
#include "rexx/stems.h"

#include <rexxsaa.h>

#include <cstring>

namespace marlix::rexx {
namespace {

// The limit covers the whole value, leading spaces and sign included. The StemVars readers check
// it before parsing; ParseNumber and ParseWideNumber themselves accept any length.
constexpr size_t kMaxNumberLength = 32;

// Scans sign and digits; `negative` tells whether a '-' came first.
uint64_t ScanDigits(std::string_view text, bool *negative, bool *fits32) {
  size_t at = 0;
  while (at < text.size() && text[at] == ' ') ++at;
  *negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    *negative = text[at] == '-';
    ++at;
  }
  uint64_t value = 0;
  *fits32 = true;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    value = value * 10 + static_cast<uint64_t>(text[at] - '0');
    // Once false, the flag stays false. One step takes a value below 2^32 to less than 2^36, so
    // the flag drops before 64-bit arithmetic can wrap, and a later wrap to a small value cannot
    // hide the overflow.
    if (value > 0xFFFFFFFFull) *fits32 = false;
  }
  return value;
}

}  // namespace

uint32_t ParseNumber(std::string_view text) {
  bool negative = false;
  bool fits32 = true;
  // Keeping the low 32 bits gives the result modulo 2^32 even when the digits wrapped 64 bits,
  // because 2^32 divides 2^64. "4294967297" becomes 1, and "-1" becomes 0 - 1 = 4294967295.
  uint32_t value = static_cast<uint32_t>(ScanDigits(text, &negative, &fits32));
  return negative ? 0u - value : value;
}

uint64_t ParseWideNumber(std::string_view text) {
  bool negative = false;
  bool fits32 = true;
  uint64_t value = ScanDigits(text, &negative, &fits32);
  // The 32-bit path leaves the upper half zero: "-1" gives 4294967295, while "-4294967296" does
  // not fit and gives 18446744069414584320.
  if (fits32) return ParseNumber(text);
  return negative ? 0ull - value : value;
}

std::string NumberText(uint64_t value) { return std::to_string(value); }

// `value` is changed only when the result is kValue.
FetchResult FetchVariable(const std::string &name, std::string *value) {
  SHVBLOCK block{};
  block.shvnext = nullptr;
  block.shvcode = RXSHV_SYFET;
  block.shvname.strptr = const_cast<char *>(name.data());
  block.shvname.strlength = name.size();
  block.shvnamelen = name.size();
  // A null value pointer asks the interpreter to allocate the value, so
  // values of any length arrive whole and the caller checks the length.
  block.shvvalue.strptr = nullptr;
  block.shvvalue.strlength = 0;
  block.shvvaluelen = 0;
  RexxVariablePool(&block);
  FetchResult result = FetchResult::kValue;
  // Tested before the error bits: fetching an unset variable reports RXSHV_NEWV and delivers the
  // variable's own name, which must not pass for a value the script assigned.
  if (block.shvret & RXSHV_NEWV) {
    result = FetchResult::kNoValue;
  } else if (block.shvret & (RXSHV_BADN | RXSHV_MEMFL | RXSHV_BADF | RXSHV_TRUNC)) {
    result = FetchResult::kError;
  } else if (block.shvvalue.strptr == nullptr && block.shvvalue.strlength != 0) {
    result = FetchResult::kError;
  }
  if (result == FetchResult::kValue) {
    // The explicit length keeps zero bytes inside the value.
    value->assign(block.shvvalue.strptr ? block.shvvalue.strptr : "", block.shvvalue.strlength);
  }
  // Runs for every result, not just kValue, and only after the bytes have been copied.
  if (block.shvvalue.strptr != nullptr) RexxFreeMemory(block.shvvalue.strptr);
  return result;
}

bool SetVariable(const std::string &name, const void *bytes, size_t length) {
  SHVBLOCK block{};
  block.shvnext = nullptr;
  block.shvcode = RXSHV_SYSET;
  block.shvname.strptr = const_cast<char *>(name.data());
  block.shvname.strlength = name.size();
  block.shvnamelen = name.size();
  // Stands in for the bytes of an empty value, so the pool gets a non-null pointer with length 0
  // even when the caller passes null, as SetCString can.
  static char empty = 0;
  block.shvvalue.strptr = length ? static_cast<char *>(const_cast<void *>(bytes)) : &empty;
  block.shvvalue.strlength = length;
  block.shvvaluelen = length;
  RexxVariablePool(&block);
  return (block.shvret & ~static_cast<unsigned>(RXSHV_NEWV)) == 0;
}

bool StemVars::FetchRequired(const char *field, std::string *value) {
  if (!ok_) return false;
  // An unset variable counts as a failure here, just like a pool error.
  if (FetchVariable(Name(field), value) != FetchResult::kValue) ok_ = false;
  return ok_;
}

bool StemVars::Number(const char *field, uint32_t *out) {
  std::string value;
  if (!FetchRequired(field, &value)) return false;
  if (value.size() > kMaxNumberLength) return ok_ = false;
  *out = ParseNumber(value);
  return true;
}

bool StemVars::Number(const char *field, int32_t *out) {
  // Reading through the unsigned overload turns "-5" into 4294967291, which the cast brings back
  // to -5. The local keeps *out untouched on failure.
  uint32_t value = 0;
  if (!Number(field, &value)) return false;
  *out = static_cast<int32_t>(value);
  return true;
}

bool StemVars::WideNumber(const char *field, uint64_t *out) {
  std::string value;
  if (!FetchRequired(field, &value)) return false;
  if (value.size() > kMaxNumberLength) return ok_ = false;
  *out = ParseWideNumber(value);
  return true;
}

bool StemVars::OptionalNumber(const char *field, uint32_t *out, bool *present) {
  if (present) *present = false;
  if (!ok_) return false;
  std::string value;
  FetchResult result = FetchVariable(Name(field), &value);
  // Success with *out unchanged, so the caller's preset is the default: HandleInit's JFTsize stays
  // 0.
  if (result == FetchResult::kNoValue) return true;
  if (present) *present = result == FetchResult::kValue;
  if (result == FetchResult::kError || value.size() > kMaxNumberLength) return ok_ = false;
  *out = ParseNumber(value);
  return true;
}

bool StemVars::Text(const char *field, void *buffer, size_t capacity, size_t *length) {
  std::string value;
  if (!FetchRequired(field, &value)) return false;
  if (value.size() > capacity) return ok_ = false;
  std::memcpy(buffer, value.data(), value.size());
  // A value of exactly `capacity` bytes gets no terminator. HandleCopyPack therefore passes one
  // byte less than the size of its zeroed buffer.
  if (value.size() < capacity) static_cast<char *>(buffer)[value.size()] = 0;
  if (length) *length = value.size();
  return true;
}

bool StemVars::OptionalText(const char *field, void *buffer, size_t capacity, bool *present) {
  *present = false;
  if (!ok_) return false;
  std::string value;
  FetchResult result = FetchVariable(Name(field), &value);
  if (result == FetchResult::kNoValue) return true;
  if (result == FetchResult::kError || value.size() > capacity) return ok_ = false;
  std::memcpy(buffer, value.data(), value.size());
  if (value.size() < capacity) static_cast<char *>(buffer)[value.size()] = 0;
  *present = true;
  return true;
}

bool StemVars::SetNumber(const char *field, uint32_t value) { return SetWideNumber(field, value); }

bool StemVars::SetWideNumber(const char *field, uint64_t value) {
  std::string text = NumberText(value);
  return SetVariable(Name(field), text.data(), text.size());
}

bool StemVars::SetText(const char *field, const void *bytes, size_t length) {
  return SetVariable(Name(field), bytes, length);
}

bool StemVars::SetCString(const char *field, const char *text, size_t max_length) {
  // strnlen stops at max_length, so a fixed-size field filled to its end needs no terminator.
  size_t length = text ? strnlen(text, max_length) : 0;
  return SetVariable(Name(field), text, length);
}

}  // namespace marlix::rexx
