// marlix/order.hpp - key orders for indexes, and the ready-made compare
// routines for signed decimal (N) and date (D) keys.
//
// Byte order puts "   -2.00" before "  -10.50" and "  100.00" before
// "    3.25": the text of a right-aligned number does not sort as the number.
// The routines here compare such keys by value.  They take four of the
// program's sort types (the caller-order slots), one per order with and
// without duplicate keys, because a routine is told only the key length and
// must know whether the last two bytes are the duplicate enumerator:
//
//   sort type 10  numeric, unique keys        sort type 11  numeric, duplicates
//   sort type 12  date, unique keys           sort type 13  date, duplicates
//
// Engine installs them at start-up (EngineOptions::install_orders); an index
// file made with them needs them installed in every program that opens it
// (the Python package installs the same routines in the same slots).
//
// Numeric keys: blank keys first, then numbers by value (-10.50 < -2.00 <
// 3.25 < 100.00), then keys that are not numbers (an overflow "****"), by
// bytes.  Keys of equal value but different text ("3.2" and "3.20") are told
// apart by their bytes, so that equal keys are always equal bytes.  Date keys:
// blank dates first, then YYYYMMDD dates, then anything else by bytes.
#pragma once

#include <cstdint>
#include <cstring>

#include "marlix.h"

// Routines installed in system variables 1 to 21 follow the convention
// marlix.h names for them (callee-cleans on 32-bit Windows); where the
// header names none, the platform's one convention holds.
#ifndef MARLIX_CALLBACK
#define MARLIX_CALLBACK
#endif

namespace marlix {

// A key order: the sort type that CreateIndex stores.  Pass one to
// Index::create (IndexOptions converts from it).
struct Order {
  uint32_t unique_type;      // the sort type without duplicates
  uint32_t duplicates_type;  // the sort type to use when duplicates are allowed
  friend bool operator==(Order, Order) = default;
};

namespace order {
inline constexpr Order bytes{MLX_SORT_BYTES, MLX_SORT_BYTES};           // bytes as unsigned numbers
inline constexpr Order national{MLX_SORT_NATIONAL, MLX_SORT_NATIONAL};  // by the collate table (case-insensitive)
inline constexpr Order int16{MLX_SORT_INT16, MLX_SORT_INT16};           // one N field as a signed 16-bit number
inline constexpr Order int32{MLX_SORT_INT32, MLX_SORT_INT32};           // one N field as a signed 32-bit number
inline constexpr uint32_t kNumericSlot = 10;                            // unique; 11 with duplicates
inline constexpr uint32_t kDateSlot = 12;                               // unique; 13 with duplicates
inline constexpr Order numeric{kNumericSlot, kNumericSlot + 1};         // one N field, by value
inline constexpr Order date{kDateSlot, kDateSlot + 1};                  // one D field, blank first
}  // namespace order

namespace detail {

// A key text's class: 0 blank, 1 a well-formed value, 2 anything else.
// For numbers, the parts of the value are returned for comparison.
struct NumberText {
  bool negative = false;
  const unsigned char *int_digits = nullptr;  // without leading zeros
  uint32_t int_length = 0;
  const unsigned char *frac_digits = nullptr;  // without trailing zeros
  uint32_t frac_length = 0;
};

inline int ClassifyNumber(const unsigned char *p, uint32_t n, NumberText &out) {
  uint32_t i = 0;
  while (i < n && (p[i] == ' ' || p[i] == 0)) ++i;
  if (i == n) return 0;
  if (p[i] == '+' || p[i] == '-') out.negative = p[i++] == '-';
  uint32_t start = i;
  while (i < n && p[i] >= '0' && p[i] <= '9') ++i;
  uint32_t int_end = i;
  uint32_t frac_start = i, frac_end = i;
  if (i < n && p[i] == '.') {
    frac_start = ++i;
    while (i < n && p[i] >= '0' && p[i] <= '9') ++i;
    frac_end = i;
  }
  if (int_end == start && frac_end == frac_start) return 2;  // no digit at all
  while (i < n && (p[i] == ' ' || p[i] == 0)) ++i;
  if (i != n) return 2;
  while (start < int_end && p[start] == '0') ++start;
  while (frac_end > frac_start && p[frac_end - 1] == '0') --frac_end;
  out.int_digits = p + start;
  out.int_length = int_end - start;
  out.frac_digits = p + frac_start;
  out.frac_length = frac_end - frac_start;
  if (out.int_length == 0 && out.frac_length == 0) out.negative = false;  // -0 is 0
  return 1;
}

inline int CompareMagnitude(const NumberText &a, const NumberText &b) {
  if (a.int_length != b.int_length) return a.int_length < b.int_length ? -1 : 1;
  int c = std::memcmp(a.int_digits, b.int_digits, a.int_length);
  if (c != 0) return c < 0 ? -1 : 1;
  uint32_t common = a.frac_length < b.frac_length ? a.frac_length : b.frac_length;
  c = std::memcmp(a.frac_digits, b.frac_digits, common);
  if (c != 0) return c < 0 ? -1 : 1;
  if (a.frac_length != b.frac_length) return a.frac_length < b.frac_length ? -1 : 1;
  return 0;
}

inline int CompareBytes(const unsigned char *a, const unsigned char *b, uint32_t n) {
  int c = std::memcmp(a, b, n);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

inline int CompareNumberKeys(const unsigned char *a, const unsigned char *b, uint32_t n) {
  NumberText x, y;
  int ca = ClassifyNumber(a, n, x), cb = ClassifyNumber(b, n, y);
  if (ca != cb) return ca < cb ? -1 : 1;
  if (ca == 1) {
    if (x.negative != y.negative) return x.negative ? -1 : 1;
    int m = CompareMagnitude(x, y);
    if (m != 0) return x.negative ? -m : m;
  }
  return CompareBytes(a, b, n);
}

inline int ClassifyDate(const unsigned char *p, uint32_t n) {
  uint32_t blanks = 0;
  while (blanks < n && (p[blanks] == ' ' || p[blanks] == 0)) ++blanks;
  if (blanks == n) return 0;
  if (n < 8) return 2;
  for (uint32_t i = 0; i < 8; ++i)
    if (p[i] < '0' || p[i] > '9') return 2;
  return 1;
}

inline int CompareDateKeys(const unsigned char *a, const unsigned char *b, uint32_t n) {
  int ca = ClassifyDate(a, n), cb = ClassifyDate(b, n);
  if (ca != cb) return ca < cb ? -1 : 1;
  return CompareBytes(a, b, n);
}

// The largest key of both orders: bytes 0xFF compare as "not a value", above
// every value, and above every other such key.
inline const unsigned char *LargestKey() {
  static const unsigned char kLargest[MLX_MAX_KEY_LENGTH] = {
      0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
      0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
      0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
      0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  return kLargest;
}

template <int (*Compare)(const unsigned char *, const unsigned char *, uint32_t), bool kDuplicates>
intptr_t MARLIX_CALLBACK OrderRoutine(const void *key1, const void *key2, uint32_t key_length, uint32_t /*handle*/) {
  if (key1 == nullptr || key2 == nullptr) return reinterpret_cast<intptr_t>(LargestKey());
  auto a = static_cast<const unsigned char *>(key1);
  auto b = static_cast<const unsigned char *>(key2);
  uint32_t value_length = key_length;
  if (kDuplicates) value_length = key_length >= MLX_ENUMERATOR_BYTES ? key_length - MLX_ENUMERATOR_BYTES : 0;
  int c = Compare(a, b, value_length);
  if (c != 0 || !kDuplicates || key_length < MLX_ENUMERATOR_BYTES) return c;
  return CompareBytes(a + value_length, b + value_length, MLX_ENUMERATOR_BYTES);  // big-endian enumerator
}

// Puts the four routines into system variables 10 to 13.
inline int32_t InstallOrders() {
  MarlixCompareFn routines[4] = {&OrderRoutine<CompareNumberKeys, false>, &OrderRoutine<CompareNumberKeys, true>,
                                 &OrderRoutine<CompareDateKeys, false>, &OrderRoutine<CompareDateKeys, true>};
  for (uint32_t i = 0; i < 4; ++i) {
    QSP qsp{};
    qsp.func = SET_SYSVARS_XB;
    qsp.item = order::kNumericSlot + i;
    qsp.itemValue = reinterpret_cast<uintptr_t>(routines[i]);
    int32_t rc = MARLIX(&qsp);
    if (rc != 0) return rc;
  }
  return 0;
}

}  // namespace detail
}  // namespace marlix
