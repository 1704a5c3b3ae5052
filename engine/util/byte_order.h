// Byte coding of the on-disk formats: 16- and 32-bit values stored little-
// endian (data, memo and index files) or big-endian (the collation weights),
// read and written byte by byte, so that no alignment and no host byte order
// is assumed.  The engine passes pointers; the tests and tools may pass any
// contiguous byte container (std::string, std::vector<uint8_t>) and an
// offset: a read past the end gives all ones, a write past the end is not
// made.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>

namespace marlix {

constexpr uint16_t Get16Le(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
constexpr uint32_t Get32Le(const uint8_t *p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
constexpr void Put16Le(uint8_t *p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
constexpr void Put32Le(uint8_t *p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

constexpr uint16_t Get16Be(const uint8_t *p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
constexpr uint32_t Get32Be(const uint8_t *p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}
constexpr void Put16Be(uint8_t *p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
constexpr void Put32Be(uint8_t *p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// ------------------------------------------------ container and offset forms
namespace byte_order_detail {
template <typename Bytes>
const uint8_t *At(const Bytes &bytes, size_t at, size_t width) {
  if (at > std::size(bytes) || std::size(bytes) - at < width) return nullptr;
  return reinterpret_cast<const uint8_t *>(std::data(bytes)) + at;
}
template <typename Bytes>
uint8_t *At(Bytes &bytes, size_t at, size_t width) {
  if (at > std::size(bytes) || std::size(bytes) - at < width) return nullptr;
  return reinterpret_cast<uint8_t *>(std::data(bytes)) + at;
}
}  // namespace byte_order_detail

template <typename Bytes>
uint16_t Get16Le(const Bytes &bytes, size_t at) {
  const uint8_t *p = byte_order_detail::At(bytes, at, 2);
  return p == nullptr ? 0xFFFF : Get16Le(p);
}
template <typename Bytes>
uint32_t Get32Le(const Bytes &bytes, size_t at) {
  const uint8_t *p = byte_order_detail::At(bytes, at, 4);
  return p == nullptr ? 0xFFFFFFFFu : Get32Le(p);
}
template <typename Bytes>
uint32_t Get32Be(const Bytes &bytes, size_t at) {
  const uint8_t *p = byte_order_detail::At(bytes, at, 4);
  return p == nullptr ? 0xFFFFFFFFu : Get32Be(p);
}
template <typename Bytes>
void Put16Le(Bytes &bytes, size_t at, uint16_t v) {
  if (uint8_t *p = byte_order_detail::At(bytes, at, 2)) Put16Le(p, v);
}
template <typename Bytes>
void Put32Le(Bytes &bytes, size_t at, uint32_t v) {
  if (uint8_t *p = byte_order_detail::At(bytes, at, 4)) Put32Le(p, v);
}
template <typename Bytes>
void Put32Be(Bytes &bytes, size_t at, uint32_t v) {
  if (uint8_t *p = byte_order_detail::At(bytes, at, 4)) Put32Be(p, v);
}

}  // namespace marlix
