// Order, equality and copies of short byte strings (keys, up to a few dozen
// bytes), in line: CompareBytes orders as memcmp does, bytes as unsigned
// numbers, first byte first.  Strings of 4 bytes or more are read as 32- or
// 64-bit words (an unaligned load each; the last word overlaps the one
// before it rather than reading past the end), which beats a call to the
// C library for the lengths keys have.  No byte outside [p, p + n) is read
// or written.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace marlix {

namespace byte_compare_detail {

inline uint64_t Load64Be(const uint8_t *p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
  return v;
}
inline uint32_t Load32Be(const uint8_t *p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap32(v);
  return v;
}
inline int Sign(uint64_t a, uint64_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

}  // namespace byte_compare_detail

// Negative, 0 or positive as the first `n` bytes of `a` sort below, equal or
// above those of `b` (the sign memcmp gives; the value is -1, 0 or 1).
inline int CompareBytes(const void *a, const void *b, size_t n) {
  using namespace byte_compare_detail;
  const auto *x = static_cast<const uint8_t *>(a);
  const auto *y = static_cast<const uint8_t *>(b);
  if (n < 4) {
    for (size_t i = 0; i < n; ++i) {
      if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
    }
    return 0;
  }
  if (n < 8) {
    // Bytes 0..3 and n-4..n-1 as one number: the first difference decides.
    const uint64_t u = uint64_t{Load32Be(x)} << 32 | Load32Be(x + n - 4);
    const uint64_t v = uint64_t{Load32Be(y)} << 32 | Load32Be(y + n - 4);
    return Sign(u, v);
  }
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const uint64_t u = Load64Be(x + i);
    const uint64_t v = Load64Be(y + i);
    if (u != v) return Sign(u, v);
  }
  if (i == n) return 0;
  return Sign(Load64Be(x + n - 8), Load64Be(y + n - 8));
}

// Whether the first `n` bytes of `a` and `b` are the same.
inline bool EqualBytes(const void *a, const void *b, size_t n) { return CompareBytes(a, b, n) == 0; }

// Copies `n` bytes from `from` to `to` (the ranges must not overlap).
inline void CopyBytes(void *to, const void *from, size_t n) {
  auto *t = static_cast<uint8_t *>(to);
  const auto *f = static_cast<const uint8_t *>(from);
  if (n >= 8 && n <= 16) {
    uint64_t head, tail;
    std::memcpy(&head, f, 8);
    std::memcpy(&tail, f + n - 8, 8);
    std::memcpy(t, &head, 8);
    std::memcpy(t + n - 8, &tail, 8);
  } else if (n >= 4 && n < 8) {
    uint32_t head, tail;
    std::memcpy(&head, f, 4);
    std::memcpy(&tail, f + n - 4, 4);
    std::memcpy(t, &head, 4);
    std::memcpy(t + n - 4, &tail, 4);
  } else if (n != 0) {
    std::memcpy(t, f, n);
  }
}

}  // namespace marlix
