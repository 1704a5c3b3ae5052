// The memo file: variable-length memos of a data file, stored in fixed-size
// blocks.  All integers are 32-bit little-endian.  Block n starts at byte
// n * block size; a memo's number is the number of its first block.
//
// Block 0, the header (its first 24 bytes are held in MemoState::header):
//   offset  size  meaning
//   0       4     next-free: the first free run of the free list (1 when new)
//   4       4     0
//   8       8     the data file's base name, at most 8 characters, 0x00-padded
//   16      4     0
//   20      4     block size in bytes, 24..65536
//   24      rest  zero; a new file is written up to min(block size, 512)
//
// First block of a memo:
//   0       4     kMemoMarker (bytes FF FF 08 00): this block begins a memo
//   4       4     memo length = number of data bytes + 8
//   8       ...   the data, then zeros to the end of the memo's last block
// A memo of s bytes takes ceil((s + 8) / block size) consecutive blocks.
//
// First block of a free run:
//   0       4     link: block number of the next free run
//   4       4     length; the run holds ceil(length / block size) blocks
//                 (a length of 0 counts as one block)
//   8       8     "AddFreed" when the run is a remainder split off a reused
//                 run (its length is then blocks * block size - 8); a
//                 deleted memo keeps its length and data instead
// The list starts at next-free and always ends at the block just beyond the
// end of the file, where a read gives fewer than 8 bytes and new memos are
// appended.  A link of 0 or a marker on the list means the list is damaged.
// Freed runs are pushed at the head: the last freed run is reused first.
#pragma once

#include <cstdint>

#include "engine/util/byte_order.h"

namespace marlix::memo {

// Header (block 0) offsets.
inline constexpr uint32_t kNextFreeOffset = 0;
inline constexpr uint32_t kBaseNameOffset = 8;
inline constexpr uint32_t kBaseNameSize = 8;
inline constexpr uint32_t kBlockSizeOffset = 20;
inline constexpr uint32_t kHeaderSize = 24;

// A new file's header block is written up to this many bytes at most.
inline constexpr uint32_t kMaxInitialHeaderWrite = 512;
inline constexpr uint32_t kMinBlockSize = 24;
// The largest block size: a memo write pads its last block, so a damaged
// size must not turn a short memo into a huge write.
inline constexpr uint32_t kMaxBlockSize = 65536;
// How far beyond the end of the file the list's end may lie (an append that
// failed leaves it there): appends further out are refused.
inline constexpr uint64_t kMaxEndGap = 1u << 20;
inline constexpr uint32_t kDefaultBlockSize = 512;

// Block header of a memo's first block.
inline constexpr uint32_t kMarkerOffset = 0;
inline constexpr uint32_t kLengthOffset = 4;
inline constexpr uint32_t kBlockHeaderSize = 8;
inline constexpr uint32_t kMemoMarker = 0x0008FFFF;

// Free run: link word replaces the marker; a split remainder carries a tag.
inline constexpr uint32_t kLinkOffset = 0;
inline constexpr uint32_t kRemainderTagOffset = 8;
inline constexpr char kRemainderTag[8] = {'A', 'd', 'd', 'F', 'r', 'e', 'e', 'd'};
inline constexpr uint32_t kRemainderRecordSize = 16;

// GetMemo reads at most this many leading bytes of a memo's first block.
inline constexpr uint32_t kLeadingReadMax = 512;
// UpdateMemo copies a moving memo in pieces of this size.
inline constexpr uint32_t kMoveCopyPiece = 2048;

// Every byte a memo file uses lies below this position: the seek service
// takes signed 32-bit positions.
inline constexpr uint64_t kFileLimit = 0x80000000;

// Blocks a memo of `size` data bytes occupies.
inline uint64_t BlocksForSize(uint64_t size, uint32_t block_size) {
  return (size + kBlockHeaderSize + block_size - 1) / block_size;
}

// Blocks a free run holds, from its length word.
inline uint64_t RunCapacity(uint32_t length, uint32_t block_size) {
  if (length == 0) return 1;
  return (static_cast<uint64_t>(length) + block_size - 1) / block_size;
}

}  // namespace marlix::memo
