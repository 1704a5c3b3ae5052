// The two memo file layouts that keep no free list: new memos are appended
// at the end and a deleted memo's blocks stay where they are.  Which layout
// a memo file has follows from its data file's version byte (file_versions.h).
//
// dBASE III layout (the .dbt of a data file with version 0x83).  Blocks of a
// fixed 512 bytes; block n starts at byte n * 512; integers little-endian.
//
// Block 0, the header (its first 24 bytes are held in MemoState::header):
//   offset  size  meaning
//   0       4     next free block: where the next memo is appended
//   4       12    unused, kept as read
//   16      1     0x03 in a file this engine creates; kept as read otherwise
//   17      rest  unused, kept as read
//
// A memo, from the first byte of its first block (no block header):
//   0       s     the memo's text
//   s       2     0x1A 0x1A: the end of the memo
//   s + 2   ...   unused up to the end of the block (zeros when written here)
// A memo of s bytes takes ceil((s + 2) / 512) blocks.  Some writers leave
// the last memo of the file unpadded: the file may end inside a block; some
// end a memo with one 0x1A and the zeros of the block.  So a reader takes
// the text up to the first 0x1A that is followed by 0x1A, by 0x00 or by the
// end of the file, and a writer refuses text that holds such a pair.
//
// FoxPro layout (the .fpt of a data file with version 0xF5, or 0x30, 0x31,
// 0x32 with a memo flag or a memo field).  Integers are BIG-endian.
//
// The header, the first 512 bytes of the file:
//   offset  size  meaning
//   0       4     next free block: where the next memo is appended
//   4       2     unused, kept as read
//   6       2     block size in bytes
//   8       504   unused, kept as read
// Block n starts at byte n * block size; the header covers the first
// ceil(512 / block size) blocks, so the first memo number is that count.
//
// A memo, at the start of its first block:
//   0       4     type: 0 picture, 1 text, 2 object (kept as read; 1 for new memos)
//   4       4     data length s
//   8       s     the data
//   8 + s   ...   unused up to the end of the block (zeros when written here)
// A memo of s bytes takes ceil((s + 8) / block size) blocks.
//
// Both layouts: AddMemo writes at the next free block and moves it behind the
// new memo; UpdateMemo rewrites a memo in place while its new text fits the
// blocks it has and appends a new copy otherwise; DeleteMemo frees nothing.
#pragma once

#include <cstdint>

#include "engine/util/byte_order.h"

namespace marlix::memo {

// dBASE III layout.
inline constexpr uint32_t kDbase3BlockSize = 512;
inline constexpr uint32_t kDbase3VersionOffset = 16;
inline constexpr uint8_t kDbase3Version = 0x03;
inline constexpr uint8_t kDbase3EndByte = 0x1A;
inline constexpr uint32_t kDbase3EndSize = 2;  // 0x1A 0x1A
inline constexpr uint8_t kDbase3PadByte = 0x00;

// FoxPro layout.
inline constexpr uint32_t kFoxHeaderSize = 512;
inline constexpr uint32_t kFoxBlockSizeOffset = 6;
inline constexpr uint32_t kFoxTypeOffset = 0;
inline constexpr uint32_t kFoxLengthOffset = 4;
inline constexpr uint32_t kFoxBlockHeaderSize = 8;
inline constexpr uint32_t kFoxTypeText = 1;
inline constexpr uint32_t kFoxDefaultBlockSize = 64;

// Both: the next free block word.
inline constexpr uint32_t kAppendNextFreeOffset = 0;

// dBASE III: true when a 0x1A followed by `next` ends a memo's text (a
// 0x1A that is the file's last byte ends it too).
constexpr bool Dbase3EndFollows(uint8_t next) { return next == kDbase3EndByte || next == kDbase3PadByte; }

// FoxPro: the lowest block a memo can start in, the blocks the header covers.
constexpr uint32_t FoxFirstMemo(uint32_t block_size) { return (kFoxHeaderSize + block_size - 1) / block_size; }

}  // namespace marlix::memo
