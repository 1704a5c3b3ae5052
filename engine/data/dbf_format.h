// The data file (.DBF) format, byte for byte.  All multi-byte integers are
// unsigned little-endian.
//
// File header, 32 bytes:
//
//   offset size  meaning
//   0      1     file identifier; identifier AND 0x88 == 0x88: a memo file exists
//   1      1     year of the last update minus 1900 (0 in a new file)
//   2      1     month of the last update, 1-12 (0 in a new file)
//   3      1     day of the last update, 1-31 (0 in a new file)
//   4      4     record count
//   8      2     header length: 32 x field count + 33 (or more: see the terminator)
//   10     2     record length: 1 (tag byte) + the sum of the field lengths
//   12     2     reserved, kept as read
//   14     1     transaction flag, reported, never set
//   15     1     encryption flag, reported, never set
//   16     12    reserved, kept as read
//   28     1     table flags, kept as read (FoxPro: bit 1 = the table has a memo file)
//   29     1     language byte: the code page of the text (language_byte.h); 0 in a new file
//   30     2     reserved, kept as read
//
// Field descriptors follow, 32 bytes each, in field order (the same layout as
// the public FD record):
//
//   offset size  meaning
//   0      11    field name, NUL-padded; at most 10 characters
//   11     1     field type letter (never interpreted here)
//   12     4     field data address, kept as given
//   16     1     field length 1-255; 0 = the length is in bytes 18-19
//   17     1     decimal count, kept as given
//   18     2     16-bit field length, used only when byte 16 is 0
//   20     12    reserved, kept as given
//
// Then one terminator byte 0x0D.  The field count is the number of
// descriptors before it; the header length normally ends right behind it,
// but files of some writers keep more bytes between the terminator and the
// header length (FoxPro's 263-byte block): those are read with the header
// and never written, as every header write covers the first 32 bytes only.  Record n
// (from 1) starts at header length + (n - 1) x record length: a tag byte
// (0x20 live, 0x2A deleted) and the fields in descriptor order.  One byte
// 0x1A follows the last record and the file ends there; every header write
// puts it back and cuts the file behind it.  A new file is therefore
// 32 x field count + 34 bytes long.
#pragma once

#include <cstdint>

#include "engine/util/byte_order.h"

namespace marlix::dbf {

inline constexpr uint32_t kHeaderSize = 32;
inline constexpr uint32_t kDescriptorSize = 32;
inline constexpr uint32_t kMinFields = 1;
inline constexpr uint32_t kMaxFields = 1024;
inline constexpr uint32_t kMaxRecordLength = 65535;
inline constexpr uint32_t kNameSize = 11;         // name bytes of a descriptor
inline constexpr uint32_t kNameCompareSize = 10;  // bytes compared by a lookup by name

inline constexpr uint8_t kHeaderTerminator = 0x0D;
inline constexpr uint8_t kEndOfFile = 0x1A;
inline constexpr uint8_t kTagLive = 0x20;
inline constexpr uint8_t kTagDeleted = 0x2A;
inline constexpr uint8_t kMemoFlags = 0x88;

// Header offsets.
inline constexpr uint32_t kFileIdOffset = 0;
inline constexpr uint32_t kYearOffset = 1;
inline constexpr uint32_t kMonthOffset = 2;
inline constexpr uint32_t kDayOffset = 3;
inline constexpr uint32_t kRecordCountOffset = 4;
inline constexpr uint32_t kHeaderLengthOffset = 8;
inline constexpr uint32_t kRecordLengthOffset = 10;
inline constexpr uint32_t kTransactionFlagOffset = 14;
inline constexpr uint32_t kEncryptionFlagOffset = 15;
inline constexpr uint32_t kTableFlagsOffset = 28;
inline constexpr uint32_t kLanguageByteOffset = 29;

// Descriptor offsets.
inline constexpr uint32_t kNameOffset = 0;
inline constexpr uint32_t kTypeOffset = 11;
inline constexpr uint32_t kDataAddressOffset = 12;
inline constexpr uint32_t kLengthOffset = 16;
inline constexpr uint32_t kDecimalsOffset = 17;
inline constexpr uint32_t kAltLengthOffset = 18;
inline constexpr uint32_t kReservedOffset = 20;
inline constexpr uint32_t kReservedSize = 12;

// Header length of a file with `fields` fields (terminator included).
inline constexpr uint32_t HeaderLengthFor(uint32_t fields) { return kHeaderSize * fields + kHeaderSize + 1; }

// Field count implied by a header length: (length - 33) / 32 rounded down,
// 0 for a length below 33.
inline constexpr uint32_t FieldCountFor(uint32_t header_length) {
  return header_length < kHeaderSize + 1 ? 0 : (header_length - kHeaderSize - 1) / kDescriptorSize;
}

// Field count of a header image of `header_length` bytes: the descriptors
// before the first 0x0D that sits where a descriptor would start, at most
// FieldCountFor(header_length).
inline uint32_t FieldCountOfImage(const uint8_t *header, uint32_t header_length) {
  const uint32_t implied = FieldCountFor(header_length);
  for (uint32_t i = 0; i < implied; ++i) {
    if (header[kHeaderSize + kDescriptorSize * i] == kHeaderTerminator) return i;
  }
  return implied;
}

// Length of the field described by the 32 bytes at `descriptor`: byte 16, or
// the 16-bit word at 18 when byte 16 is 0.
inline uint32_t DescriptorFieldLength(const uint8_t *descriptor) {
  uint8_t len = descriptor[kLengthOffset];
  return len != 0 ? len : Get16Le(descriptor + kAltLengthOffset);
}

// The stored year byte as a calendar year: 1900 + byte from 70 up, else 2000 + byte.
inline constexpr uint32_t CalendarYear(uint8_t stored) { return stored >= 70 ? 1900u + stored : 2000u + stored; }

}  // namespace marlix::dbf
