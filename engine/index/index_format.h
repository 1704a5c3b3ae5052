// The index file (.IX3) format, byte for byte.  Integers are little-endian,
// except the duplicate enumerator, which is big-endian.
//
// File layout:
//
//   file offset                     content
//   0                               header, 1024 bytes
//   1024 + (N - 1) x nodeSize       node number N, N = 1, 2, 3, ...
//
// Node number 0 stands for "no node" wherever a node number is stored.
//
// Header, 1024 bytes.  Offsets 0x000-0x06F are the part that changes while
// the index is used (a header flush rewrites exactly these 112 bytes); the
// rest is written once, when the file is created.
//
//   offset size  field          meaning
//   0x000  4     fileID         the four bytes "31ch" (0x33 0x31 0x63 0x68)
//   0x004  4     nodeSize       512, 1024 or 2048
//   0x008  4     rootNode       node number of the root; 0 when no key is stored
//   0x00C  4     keys           number of keys in the index
//   0x010  4     freeNode       head of the free-node chain; 0 = empty chain
//   0x014  4     nextNode       number the next appended node receives; 1 in a new file
//   0x018  4     keyLength      1..64, the 2-byte enumerator included when duplicates are allowed
//   0x01C  4     maxKeys        (nodeSize - 5) / (keyLength + 8)
//   0x020  4     codePage       code page of the collate table; 0 when none is stored
//   0x024  4     countryCode    country code of the collate table; 0 when none is stored
//   0x028  4     sortFunction   sort function word (below); bits 8-15 always 0 in the file
//   0x02C  4     partCount      key-part descriptors in use, 0..16
//   0x030  64    keyParts       16 key-part descriptors of 4 bytes (below)
//   0x070  8     mark           the engine's mark (below); zero when none
//   0x078  228   reserved       zero
//   0x15C  160   keyExp         upper-cased key expression, 0-terminated, 0-padded
//   0x1FC  4     collateLength  256 when a collate table is stored, else 0
//   0x200  256   collateTable   weight of each byte value; zero when none is stored
//   0x300  256   reserved       zero
//
// Sort function word:
//
//   bits   meaning
//   0-7    sort type: 1..6 built in, 10..19 installed by the application;
//          0 is accepted at creation but every comparison on it fails
//   8-15   at creation only: key length of an index without a data file
//   16     duplicates allowed: every key ends in a 2-byte enumerator
//   17     keys are in the ANSI rather than the OEM character set
//   18-31  kept unchanged, no meaning here
//
// Key-part descriptor (32 bits):
//
//   bits   meaning
//   0-7    field type letter; 0xC3 ("C" with bit 7) for an upper-cased part
//   8-15   length of the piece in the key
//   16-31  offset of the piece's source in the record, counted from the byte
//          after the record's tag byte
//
// Under an integer sort type (3..6) the key has one part: descriptor 0 has
// length 2 (types 3, 4) or 4 (types 5, 6) and descriptor 1 holds, as a plain
// 32-bit number, the source field's length in characters.
//
// Node, nodeSize bytes:
//
//   offset                    size       meaning
//   0                         1          entry count n, 0..maxKeys
//   1                         4          leftmost child (keys below entry 0); 0 = none
//   5 + i x (keyLength + 8)   keyLength  key of entry i
//   ... + keyLength           4          record number of entry i
//   ... + keyLength + 4       4          right child of entry i (keys between
//                                        entry i and entry i + 1); 0 = none
//   5 + n x (keyLength + 8)   ...        zero to the end of the node
//
// The 4 bytes in front of entry i (the leftmost child for i = 0, else the
// right child of entry i - 1) are the child to its left.
//
// A freed node keeps its place and is chained: its first 4 bytes hold the
// next free node (0 ends the chain), the rest is zero.  The chain is LIFO.
//
// Mark, 8 bytes at 0x070 (in bytes other programs leave zero; a header
// flush never writes them, so a mark outlives every flush):
//
//   offset size  meaning
//   0x070  4     tag: "RBLD" or "ZAPN"; zero bytes for no mark
//   0x074  4     value
//
//   "RBLD"  a rebuild is writing the tree (value 0).  Written and committed
//           before the rebuild's first node write or cut, cleared after the
//           header of the new tree is written.  A file carrying it is an
//           unfinished rebuild: the engine refuses it (reads and writes)
//           until a rebuild completes, so it never reads as a smaller tree.
//   "ZAPN"  the index was zapped when the file held `value` node positions;
//           those may lie beyond nextNode, unreferenced, and are reused
//           from node 1 on.  Written before the zap's header write; a
//           completed rebuild clears it.
//
// Stale header: the nodes of a write reach the file at once, nextNode only
// at a header write.  A file holding more node positions (a part-written
// one counts) than max(nextNode - 1, 1, zap value) has nodes its header
// does not count: an insert would hand them out again while the tree uses
// them, so the engine refuses writes to it until a rebuild.
//
// A new file is the header with rootNode 0, keys 0, freeNode 0 and nextNode 1
// followed by one all-zero node, so it is 1024 + nodeSize bytes long.
#pragma once

#include <cstdint>

#include "engine/util/assert.h"
#include "engine/util/byte_order.h"

namespace marlix::ix {

// ------------------------------------------------------------ header
inline constexpr uint32_t kHeaderSize = 1024;
inline constexpr uint32_t kChangingHeaderSize = 112;  // 0x000..0x06F

inline constexpr uint32_t kFileIdOffset = 0x000;
inline constexpr uint32_t kNodeSizeOffset = 0x004;
inline constexpr uint32_t kRootNodeOffset = 0x008;
inline constexpr uint32_t kKeysOffset = 0x00C;
inline constexpr uint32_t kFreeNodeOffset = 0x010;
inline constexpr uint32_t kNextNodeOffset = 0x014;
inline constexpr uint32_t kKeyLengthOffset = 0x018;
inline constexpr uint32_t kMaxKeysOffset = 0x01C;
inline constexpr uint32_t kCodePageOffset = 0x020;
inline constexpr uint32_t kCountryCodeOffset = 0x024;
inline constexpr uint32_t kSortFunctionOffset = 0x028;
inline constexpr uint32_t kPartCountOffset = 0x02C;
inline constexpr uint32_t kKeyPartsOffset = 0x030;
inline constexpr uint32_t kReservedOffset = 0x070;
inline constexpr uint32_t kMarkOffset = 0x070;
inline constexpr uint32_t kMarkSize = 8;
inline constexpr uint8_t kRebuildMark[4] = {'R', 'B', 'L', 'D'};
inline constexpr uint8_t kZapMark[4] = {'Z', 'A', 'P', 'N'};
inline constexpr uint32_t kKeyExpOffset = 0x15C;
inline constexpr uint32_t kCollateLengthOffset = 0x1FC;
inline constexpr uint32_t kCollateTableOffset = 0x200;
inline constexpr uint32_t kTailReservedOffset = 0x300;

inline constexpr uint32_t kReservedSize = kKeyExpOffset - kReservedOffset;  // 236
inline constexpr uint32_t kFixedHeaderSize = kHeaderSize - kKeyExpOffset;   // 676
inline constexpr uint32_t kKeyExpSize = 160;
inline constexpr uint32_t kCollateSize = 256;
inline constexpr uint32_t kMaxParts = 16;

// The signature "31ch" as the little-endian word at offset 0, and the older
// format's signature "30ch".
inline constexpr uint8_t kFileId[4] = {0x33, 0x31, 0x63, 0x68};
inline constexpr uint8_t kOldFileId[4] = {0x33, 0x30, 0x63, 0x68};
inline constexpr uint8_t kOldFormatFirstByte = 0x14;
inline constexpr uint32_t kFileIdWord = 0x68633133;

// ------------------------------------------------------------ sort function
inline constexpr uint32_t kSortTypeMask = 0xFF;
inline constexpr uint32_t kCreateKeyLengthMask = 0xFF00;  // creation-time key length
inline constexpr uint32_t kCreateKeyLengthShift = 8;
inline constexpr uint32_t kDuplicatesAllowed = 0x10000;
inline constexpr uint32_t kAnsiCharacterSet = 0x20000;

inline constexpr uint32_t kSortByte = 1;
inline constexpr uint32_t kSortNational = 2;
inline constexpr uint32_t kSortSigned16 = 3;
inline constexpr uint32_t kSortUnsigned16 = 4;
inline constexpr uint32_t kSortSigned32 = 5;
inline constexpr uint32_t kSortUnsigned32 = 6;
inline constexpr uint32_t kSortCallerFirst = 10;
inline constexpr uint32_t kSortCallerLast = 19;

inline constexpr uint32_t SortType(uint32_t sort_function) { return sort_function & kSortTypeMask; }
inline constexpr bool IsIntegerSort(uint32_t sort_type) {
  return sort_type >= kSortSigned16 && sort_type <= kSortUnsigned32;
}
inline constexpr bool IsCallerSort(uint32_t sort_type) {
  return sort_type >= kSortCallerFirst && sort_type <= kSortCallerLast;
}
// Sort types CreateIndex accepts: 0..6 and 10..19.
inline constexpr bool IsValidSortType(uint32_t sort_type) {
  return sort_type <= kSortUnsigned32 || IsCallerSort(sort_type);
}
// Sort types that store a collate table: 2 and 10..19.
inline constexpr bool UsesCollateTable(uint32_t sort_type) {
  return sort_type == kSortNational || IsCallerSort(sort_type);
}
// Width of the integer of an integer sort type: 2 or 4 bytes.
inline constexpr uint32_t IntegerWidth(uint32_t sort_type) { return sort_type <= kSortUnsigned16 ? 2u : 4u; }

// ------------------------------------------------------------ key parts
inline constexpr uint8_t kUpperCaseMark = 0x80;
inline constexpr uint8_t kUpperCharacterType = 'C' | kUpperCaseMark;  // 0xC3

inline constexpr uint32_t PackKeyPart(uint8_t type, uint32_t length, uint32_t offset) {
  return static_cast<uint32_t>(type) | ((length & 0xFF) << 8) | ((offset & 0xFFFF) << 16);
}
inline constexpr uint8_t KeyPartType(uint32_t part) { return static_cast<uint8_t>(part); }
inline constexpr uint32_t KeyPartLength(uint32_t part) { return (part >> 8) & 0xFF; }
inline constexpr uint32_t KeyPartOffset(uint32_t part) { return part >> 16; }

// ------------------------------------------------------------ keys and nodes
inline constexpr uint32_t kMaxKeyLength = 64;
inline constexpr uint32_t kEnumeratorSize = 2;
inline constexpr uint32_t kMaxDepth = 15;  // ancestors above the node a descent ends in

inline constexpr uint32_t kNodeCountOffset = 0;
inline constexpr uint32_t kNodeLeftChildOffset = 1;
inline constexpr uint32_t kNodeEntriesOffset = 5;
// An entry: key (key length bytes), record number, right child.
inline constexpr uint32_t kEntryRecNoSize = 4;
inline constexpr uint32_t kEntryChildSize = 4;
inline constexpr uint32_t kEntryOverhead = kEntryRecNoSize + kEntryChildSize;
inline constexpr uint32_t kMaxNodeSize = 2048;

// Node positions, whole or begun, in a file of `file_size` bytes.
inline constexpr uint64_t NodePositionsIn(uint64_t file_size, uint32_t node_size) {
  return file_size <= kHeaderSize ? 0 : (file_size - kHeaderSize + node_size - 1) / node_size;
}

inline constexpr bool IsValidNodeSize(uint32_t node_size) {
  return node_size == 512 || node_size == 1024 || node_size == 2048;
}
inline constexpr uint32_t MaxKeysFor(uint32_t node_size, uint32_t key_length) {
  return (node_size - kNodeEntriesOffset) / (key_length + kEntryOverhead);
}
inline constexpr uint32_t EntrySize(uint32_t key_length) { return key_length + kEntryOverhead; }

}  // namespace marlix::ix

namespace marlix {

// A view of one node image: the entry count (byte 0), the leftmost child
// (bytes 1-4), then the entries (of the node buffer, the work node, or any
// buffer of nodeSize bytes).  Entry accessors return pointers into the image; nothing
// is copied.  Indices are not checked: callers keep them below the count,
// which ReadNode has checked against maxKeys (Entry(count) is the end of the
// entries and may be used as an insertion point when count < maxKeys).
struct NodeView {
  uint8_t *base;
  uint32_t key_length;

  uint32_t Count() const { return base[ix::kNodeCountOffset]; }
  void SetCount(uint32_t n) {
    MARLIX_ASSERT(n <= 0xFF);
    base[ix::kNodeCountOffset] = static_cast<uint8_t>(n);
  }
  uint32_t Stride() const { return key_length + ix::kEntryOverhead; }
  uint8_t *Entry(uint32_t i) const { return base + ix::kNodeEntriesOffset + i * Stride(); }
  uint8_t *Key(uint32_t i) const { return Entry(i); }
  uint32_t RecNo(uint32_t i) const { return Get32Le(Entry(i) + key_length); }
  void SetRecNo(uint32_t i, uint32_t rec_no) { Put32Le(Entry(i) + key_length, rec_no); }
  // The key and record number of entry i, the part of an entry that moves
  // between nodes, and the right child after it.
  uint32_t KeyRecNoSize() const { return key_length + ix::kEntryRecNoSize; }
  uint8_t *RightChildField(uint32_t i) const { return Entry(i) + KeyRecNoSize(); }
  uint32_t RightChild(uint32_t i) const { return Get32Le(RightChildField(i)); }
  void SetRightChild(uint32_t i, uint32_t node) { Put32Le(RightChildField(i), node); }
  // The child to the left of entry i: the leftmost child for i = 0, else the
  // right child of entry i - 1.  Valid for i = 0 .. Count().
  uint8_t *LeftChildField(uint32_t i) const { return Entry(i) - ix::kEntryChildSize; }
  uint32_t LeftChild(uint32_t i) const { return Get32Le(LeftChildField(i)); }
  void SetLeftChild(uint32_t i, uint32_t node) { Put32Le(LeftChildField(i), node); }
  // Offset of the first byte after entry n - 1.
  uint32_t EndOffset(uint32_t n) const { return ix::kNodeEntriesOffset + n * Stride(); }
};

}  // namespace marlix
