// The in-memory state of one open index: IndexControlBlock.
//
// One block per open index, registered in the HandleTable under the index
// file's operating-system handle.  It is one zero-filled allocation made
// through the allocate service at OpenIndex (or for the scratch block of
// CreateIndex) and freed at close:
//
//   [IndexControlBlock][node buffer: nodeSize][work node: nodeSize + 72]
//   [node images: 16 x LeftHalfSize(nodeSize)]
//
// The node images are the split nodes' left halves that a StoreKey builds
// before it changes the tree and writes after it (btree_modify.cpp); those
// it could not write stay there as the index's pending writes until they
// are written (or, instead, the old image of the node whose write failed).
//
// Members follow the documented order, so that a program reading the block
// through StatIndex's herePtr finds the counters where it expects them:
// kind, flags, more, xbLink, asMode, file name, current record number,
// current key, seven counters, lock count, the changing header part, the
// node-buffer tag, the position and the descent path (these three sit where
// the header's reserved bytes 0x070-0x15B are), the fixed header part, then
// what the engine needs beyond that (handle, buffer addresses).
//
// The header image is the authority while the index is open: rootNode, keys,
// freeNode and nextNode change here and reach the disk only through the
// header write (WriteIndexHeader in index_file.h).
//
// Threads: every member is changed with the engine mutex held.  StatIndex
// runs without the mutex; it reads `flags` through AtomicFlags (the rebuild
// stores its progress in the high 16 bits from the worker thread), the rest
// is a snapshot.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/index/index_format.h"

namespace marlix {

// `flags` bits (low 16 bits reported by StatIndex as flags, high 16 bits as progress).
inline constexpr uint32_t kIndexHeaderDirty = 0x1;   // header image has unwritten changes
inline constexpr uint32_t kIndexLocked = 0x2;        // whole-file lock held (kept by the lock code)
inline constexpr uint32_t kIndexLockShared = 0x4;    // that lock is shared (kept by the lock code)
inline constexpr uint32_t kIndexNoMerge = 0x800;     // delete without merging nodes (Update)
inline constexpr uint32_t kIndexProgressShift = 16;  // bits 16-31: rebuild progress, percent

// Bytes kept for the file name (the Linux maximum path length, 0 included).
inline constexpr uint32_t kIndexFileNameSize = 4096;
// Extra bytes of the work node beyond nodeSize: room for one more entry.
inline constexpr uint32_t kWorkNodeExtra = ix::kMaxKeyLength + ix::kEntryOverhead;
// Nodes one StoreKey can split: the node a descent ends in and its ancestors.
inline constexpr uint32_t kMaxSplits = ix::kMaxDepth + 1;
// Bytes of a split node's left half: the count, the leftmost child and
// (maxKeys + 1) / 2 entries, at most half of a node's entries plus one entry.
inline constexpr uint32_t LeftHalfSize(uint32_t node_size) {
  return ix::kNodeEntriesOffset + (node_size - ix::kNodeEntriesOffset + kWorkNodeExtra) / 2;
}
static_assert(kMaxSplits * LeftHalfSize(512) >= 512, "the node images hold a whole node");

// A position in the tree.  between 0: on entry `index` of `node`.  between 1:
// just before entry `index` (which may equal the entry count: after the last
// entry).  node 0: no position.  Descent-path entries use the same form: the
// ancestor, the index of the entry whose left child was followed, between 1.
struct IndexPosition {
  uint32_t node;
  int32_t index;
  uint32_t between;
};

struct IndexControlBlock {
  uint32_t kind;                       // bit 0 clear: an index (a data file has it set); first member
  alignas(4) uint32_t flags;           // kIndex* bits and progress; use AtomicFlags() from StatIndex
  uint32_t more;                       // reported as morePtr; never set, reads 0
  int32_t xb_link;                     // handle of the linked data file, or -1
  uint32_t as_mode;                    // open mode as passed to OpenIndex
  char file_name[kIndexFileNameSize];  // name as opened, 0-terminated

  uint32_t current_rec_no;  // record number of the current key
  uint8_t current_key[ix::kMaxKeyLength];

  uint32_t search_count;      // searches from the root, and steps from the stored position
  uint32_t node_read_count;   // node read requests
  uint32_t node_hit_count;    // read requests served by the node buffer
  uint32_t deletion_count;    // keys deleted
  uint32_t insertion_count;   // keys stored
  uint32_t split_count;       // node splits
  uint32_t freed_node_count;  // nodes freed because they became empty

  uint32_t lock_count;  // index-lock nesting count (kept by the lock code)

  uint8_t header[ix::kChangingHeaderSize];  // header bytes 0x000-0x06F

  // In place of the header's reserved bytes 0x070-0x15B (236 bytes):
  uint32_t node_tag;                  // node held in the node buffer; 0 = none
  IndexPosition position;             // current position
  uint32_t path_count;                // ancestors in use, 0..15
  IndexPosition path[ix::kMaxDepth];  // the descent path, root first
  uint8_t header_gap[ix::kReservedSize - 4 - sizeof(IndexPosition) * (ix::kMaxDepth + 1) - 4];

  uint8_t header_fixed[ix::kFixedHeaderSize];  // header bytes 0x15C-0x3FF

  // Engine-side fields beyond the documented block.
  uint32_t handle;         // operating-system handle of the index file (0 for a scratch block)
  uint32_t lock_reserved;  // free for the lock code
  uint8_t *node;           // node buffer: nodeSize bytes, in this allocation
  uint8_t *work;           // work node: nodeSize + kWorkNodeExtra bytes, in this allocation
  // 0, or the code every write is refused with: MLX_INDEX_STALE_HEADER (the
  // file holds nodes its header does not count) or MLX_INDEX_INCOMPLETE (an
  // unfinished rebuild, refused for reads too).  Judged at open and at every
  // header re-read (index_file.cpp); a completed rebuild or a zap clears it.
  int32_t refusal;
  uint32_t zap_floor;       // node positions a zap left unreferenced (index_format.h, mark)
  uint32_t write_attempts;  // node writes and allocations begun (the undo asks whether any began)
  uint32_t in_use;          // running operations that use this index (FileInUse, engine_state.h)
  // The pending writes (btree_modify.cpp): node pending_node[k] is still to
  // be written with the image PendingImage(k), for k = pending_count - 1
  // down to 0.
  uint32_t pending_count;
  uint32_t pending_node[kMaxSplits];
  uint8_t *node_images;  // kMaxSplits x LeftHalfSize(nodeSize) bytes, in this allocation
};

static_assert(offsetof(IndexControlBlock, header_fixed) - offsetof(IndexControlBlock, header) == ix::kKeyExpOffset,
              "the in-memory header keeps its documented shape");

// Bytes to allocate for a block with `node_size`-byte nodes.
inline constexpr uint32_t IndexControlBlockSize(uint32_t node_size) {
  return static_cast<uint32_t>(sizeof(IndexControlBlock)) + node_size + node_size + kWorkNodeExtra +
         kMaxSplits * LeftHalfSize(node_size);
}
// Points `node`, `work` and `node_images` into the allocation (call once
// after allocating).
inline void AttachNodeBuffers(IndexControlBlock *icb, uint32_t node_size) {
  uint8_t *base = reinterpret_cast<uint8_t *>(icb) + sizeof(IndexControlBlock);
  icb->node = base;
  icb->work = base + node_size;
  icb->node_images = icb->work + node_size + kWorkNodeExtra;
}
// Forgets the pending writes: for a tree that is no longer the one they were
// made for (a header read from the file, an emptied or rebuilt index).
inline void DropPendingNodes(IndexControlBlock *icb) { icb->pending_count = 0; }

// ------------------------------------------------------------ flags
inline std::atomic_ref<uint32_t> AtomicFlags(IndexControlBlock *icb) { return std::atomic_ref<uint32_t>(icb->flags); }
inline uint32_t LoadFlags(const IndexControlBlock *icb) {
  return std::atomic_ref<uint32_t>(const_cast<IndexControlBlock *>(icb)->flags).load(std::memory_order_relaxed);
}
inline void SetFlagBits(IndexControlBlock *icb, uint32_t bits) {
  AtomicFlags(icb).fetch_or(bits, std::memory_order_relaxed);
}
inline void ClearFlagBits(IndexControlBlock *icb, uint32_t bits) {
  AtomicFlags(icb).fetch_and(~bits, std::memory_order_relaxed);
}
inline bool HeaderDirty(const IndexControlBlock *icb) { return (LoadFlags(icb) & kIndexHeaderDirty) != 0; }
inline void MarkHeaderDirty(IndexControlBlock *icb) { SetFlagBits(icb, kIndexHeaderDirty); }
// Stores the rebuild progress (0..99) in bits 16-31, leaving the low half alone.
inline void StoreProgress(IndexControlBlock *icb, uint32_t percent) {
  std::atomic_ref<uint32_t> f = AtomicFlags(icb);
  uint32_t old = f.load(std::memory_order_relaxed);
  while (!f.compare_exchange_weak(old, (old & 0xFFFF) | (percent << kIndexProgressShift), std::memory_order_relaxed)) {
  }
}

// ------------------------------------------------------------ header image
// Reads or writes the 32-bit header field at header offset `offset`, which
// must lie in the changing part (below 0x070) or the fixed part (0x15C up).
inline const uint8_t *HeaderAt(const IndexControlBlock *icb, uint32_t offset) {
  return offset < ix::kChangingHeaderSize ? icb->header + offset : icb->header_fixed + (offset - ix::kKeyExpOffset);
}
inline uint8_t *HeaderAt(IndexControlBlock *icb, uint32_t offset) {
  return offset < ix::kChangingHeaderSize ? icb->header + offset : icb->header_fixed + (offset - ix::kKeyExpOffset);
}
inline uint32_t HeaderWord(const IndexControlBlock *icb, uint32_t offset) { return Get32Le(HeaderAt(icb, offset)); }
inline void SetHeaderWord(IndexControlBlock *icb, uint32_t offset, uint32_t value) {
  Put32Le(HeaderAt(icb, offset), value);
}

inline uint32_t NodeSize(const IndexControlBlock *icb) { return HeaderWord(icb, ix::kNodeSizeOffset); }
inline uint32_t RootNode(const IndexControlBlock *icb) { return HeaderWord(icb, ix::kRootNodeOffset); }
inline uint32_t KeyCount(const IndexControlBlock *icb) { return HeaderWord(icb, ix::kKeysOffset); }
inline uint32_t FreeNodeHead(const IndexControlBlock *icb) { return HeaderWord(icb, ix::kFreeNodeOffset); }
inline uint32_t NextNode(const IndexControlBlock *icb) { return HeaderWord(icb, ix::kNextNodeOffset); }
inline uint32_t KeyLength(const IndexControlBlock *icb) { return HeaderWord(icb, ix::kKeyLengthOffset); }
inline uint32_t MaxKeys(const IndexControlBlock *icb) { return HeaderWord(icb, ix::kMaxKeysOffset); }
inline uint32_t CodePage(const IndexControlBlock *icb) { return HeaderWord(icb, ix::kCodePageOffset); }
inline uint32_t CountryCode(const IndexControlBlock *icb) { return HeaderWord(icb, ix::kCountryCodeOffset); }
inline uint32_t SortFunction(const IndexControlBlock *icb) { return HeaderWord(icb, ix::kSortFunctionOffset); }
inline uint32_t SortTypeOf(const IndexControlBlock *icb) { return ix::SortType(SortFunction(icb)); }
inline bool DuplicatesAllowed(const IndexControlBlock *icb) {
  return (SortFunction(icb) & ix::kDuplicatesAllowed) != 0;
}
inline uint32_t PartCount(const IndexControlBlock *icb) { return HeaderWord(icb, ix::kPartCountOffset); }
inline uint32_t KeyPart(const IndexControlBlock *icb, uint32_t i) {
  return HeaderWord(icb, ix::kKeyPartsOffset + 4 * i);
}
inline uint32_t CollateLength(const IndexControlBlock *icb) { return HeaderWord(icb, ix::kCollateLengthOffset); }
// The stored key expression (160 bytes, 0-terminated) and collate table (256 bytes).
inline const char *KeyExpression(const IndexControlBlock *icb) {
  return reinterpret_cast<const char *>(HeaderAt(icb, ix::kKeyExpOffset));
}
inline char *KeyExpression(IndexControlBlock *icb) {
  return reinterpret_cast<char *>(HeaderAt(icb, ix::kKeyExpOffset));
}
inline const uint8_t *CollateTable(const IndexControlBlock *icb) { return HeaderAt(icb, ix::kCollateTableOffset); }
inline uint8_t *CollateTable(IndexControlBlock *icb) { return HeaderAt(icb, ix::kCollateTableOffset); }

// Room k of the node images: a left half; room 0 may also hold a whole node
// (the rooms together are larger than a node).
inline uint8_t *PendingImage(const IndexControlBlock *icb, uint32_t k) {
  return icb->node_images + k * LeftHalfSize(NodeSize(icb));
}

// Setters of the four counters of the tree; each marks the header dirty.
inline void SetRootNode(IndexControlBlock *icb, uint32_t v) {
  SetHeaderWord(icb, ix::kRootNodeOffset, v);
  MarkHeaderDirty(icb);
}
inline void SetKeyCount(IndexControlBlock *icb, uint32_t v) {
  SetHeaderWord(icb, ix::kKeysOffset, v);
  MarkHeaderDirty(icb);
}
inline void SetFreeNodeHead(IndexControlBlock *icb, uint32_t v) {
  SetHeaderWord(icb, ix::kFreeNodeOffset, v);
  MarkHeaderDirty(icb);
}
inline void SetNextNode(IndexControlBlock *icb, uint32_t v) {
  SetHeaderWord(icb, ix::kNextNodeOffset, v);
  MarkHeaderDirty(icb);
}

// Copies the whole 1024-byte header image out (reserved bytes as zeros).
inline void StoreHeaderImage(const IndexControlBlock *icb, uint8_t out[ix::kHeaderSize]) {
  std::memset(out, 0, ix::kHeaderSize);
  std::memcpy(out, icb->header, ix::kChangingHeaderSize);
  std::memcpy(out + ix::kKeyExpOffset, icb->header_fixed, ix::kFixedHeaderSize);
}
// Takes a 1024-byte header read from disk as the image.  Like reading the
// header into the documented block, this clears the node-buffer tag, the
// position and the descent path (whatever the file holds in its reserved
// bytes); the current key and record number are kept.  Pending writes are
// dropped: the tree may have been changed through another handle since.
inline void LoadHeaderImage(IndexControlBlock *icb, const uint8_t in[ix::kHeaderSize]) {
  DropPendingNodes(icb);
  std::memcpy(icb->header, in, ix::kChangingHeaderSize);
  std::memcpy(icb->header_fixed, in + ix::kKeyExpOffset, ix::kFixedHeaderSize);
  icb->node_tag = 0;
  icb->position = IndexPosition{};
  icb->path_count = 0;
  std::memset(icb->path, 0, sizeof icb->path);
}

// Clears the position and the descent path (the current key stays).
inline void ClearPosition(IndexControlBlock *icb) {
  icb->position = IndexPosition{};
  icb->path_count = 0;
}
// Clears the current key and record number.
inline void ClearCurrentKey(IndexControlBlock *icb) {
  std::memset(icb->current_key, 0, sizeof icb->current_key);
  icb->current_rec_no = 0;
}

}  // namespace marlix
