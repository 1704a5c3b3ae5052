// Node-level operations of an open index: read, write, allocate and free
// nodes through the control block's one node buffer, and cheap views of the
// entries of a node image.
//
// The node buffer holds one node; `node_tag` names it (0 = none).  A read of
// the node already held costs nothing.  Every failure here that came from
// file access, an offset check or a node number 0 clears the tag, so that the
// next operation reads from the file again.  Callers that fail for their own
// reasons after a read (an unusable sort type, say) clear it with
// InvalidateNodeBuffer.
//
// Every function requires the engine mutex held and an open index whose
// header image passed the checks of OpenIndex (node size, key length and
// maxKeys consistent), or a scratch block built by CreateIndex.
#pragma once

#include <cstdint>
#include <cstring>

#include "engine/index/index_control_block.h"
#include "engine/index/index_format.h"

namespace marlix {

// ------------------------------------------------------------ node images

inline NodeView NodeBufferView(const IndexControlBlock *icb) { return NodeView{icb->node, KeyLength(icb)}; }
inline NodeView WorkNodeView(const IndexControlBlock *icb) { return NodeView{icb->work, KeyLength(icb)}; }

// ------------------------------------------------------------ offsets

// File offset of node `node`: (node - 1) x nodeSize + 1024 in 32 bits.
// Returns 0, MLX_NODE_ZERO_READ for node 0, or MLX_OFFSET_OVERFLOW (8316)
// when the computation carries out of 32 bits or the result exceeds system
// variable 41 (maximum index-file offset).
[[nodiscard]] int32_t NodeOffset(const IndexControlBlock *icb, uint32_t node, uint32_t *offset);

// ------------------------------------------------------------ node I/O

// Makes node `node` the content of the node buffer.  When node_tag == node
// nothing is read (counted as a hit).  Otherwise the node is read from the
// file.  Counts every request in node_read_count.
// Returns 0; MLX_NODE_ZERO_READ (8508) for node 0; MLX_OFFSET_OVERFLOW;
// MLX_OS_HANDLE_EOF (38) when fewer than nodeSize bytes were read;
// MLX_BAD_NODE_POSITION (8510) when the image fails CheckNodeImage, from the
// file or the cache (a damaged node: its entries are never decoded);
// MLX_INDEX_INCOMPLETE for an unfinished rebuild; or the platform's code.
// On failure the tag is 0 and the buffer content is undefined.
[[nodiscard]] int32_t ReadNode(IndexControlBlock *icb, uint32_t node);

// Reads node `node` from the file into `image` (nodeSize bytes) with the
// checks of ReadNode, leaving the node buffer and its tag alone and counting
// nothing.  Codes as ReadNode; on failure `image` is undefined.
[[nodiscard]] int32_t ReadNodeImage(IndexControlBlock *icb, uint32_t node, uint8_t *image);

// Node `node` in `file`, a view of the whole index file (`file_size`
// bytes): *image points at its nodeSize bytes there, which passed the checks
// of ReadNode.  Codes as ReadNode (a node that ends past the view:
// MLX_OS_HANDLE_EOF).  Touches neither the node buffer nor a counter.
[[nodiscard]] int32_t ViewNodeImage(const IndexControlBlock *icb, uint32_t node, const uint8_t *file,
                                    uint64_t file_size, const uint8_t **image);

// The checks every node image passes before the tree uses it, whichever
// path brought it (the file, the node cache, a mapped view): its entry count
// is at most maxKeys.  Returns 0 or MLX_BAD_NODE_POSITION.
[[nodiscard]] int32_t CheckNodeImage(const IndexControlBlock *icb, const uint8_t *image);

// Writes the node buffer as node `node`: the bytes after its last entry are
// cleared first, the tag becomes `node`, and nodeSize bytes are written at
// once.  The entry count in the buffer must not exceed maxKeys.
// Returns 0, MLX_NODE_ZERO_WRITE (8509), MLX_BAD_NODE_POSITION (count above
// maxKeys: nothing written), the index's refusal (icb->refusal: nothing
// written), MLX_OFFSET_OVERFLOW or the platform's code
// (39 for a short write); on failure the tag is 0.
[[nodiscard]] int32_t WriteNode(IndexControlBlock *icb, uint32_t node);

// Writes `image` (nodeSize bytes, e.g. the work node) as node `node` with the
// same tail clearing, without touching the node buffer's content.  The tag
// is cleared when it named `node` (the buffer no longer holds that node's
// bytes).  Codes as WriteNode.
[[nodiscard]] int32_t WriteNodeImage(IndexControlBlock *icb, uint32_t node, uint8_t *image);

// Takes a node for use: the head of the free chain when there is one (it is
// read, and freeNode becomes the number in its first 4 bytes), else nextNode
// (which grows by one; the node extends the file when it is written).  The
// node buffer is then cleared to zeros and its tag is the new node, so that
// the caller fills it and writes it.  Marks the header dirty.
// A fresh node (nextNode) that the file already holds is refused with
// MLX_INDEX_STALE_HEADER, which becomes the index's refusal: the header
// lags behind the nodes (index_format.h).
// Returns 0 with *node set, the index's refusal, or a read code (the header
// is then unchanged);
// MLX_OFFSET_OVERFLOW when the new node's offset is out of bounds;
// MLX_BAD_NODE_POSITION when the free chain's link is damaged (points at
// itself or at or beyond nextNode).
[[nodiscard]] int32_t AllocateNode(IndexControlBlock *icb, uint32_t *node);

// Frees the node in the node buffer (its tag): its first 4 bytes become the
// current freeNode, the rest is cleared, it is written, and freeNode becomes
// its number.  Marks the header dirty.  The caller counts freed_node_count
// (it knows why the node was freed).  Afterwards the buffer holds no node
// (tag 0).
// Returns 0, MLX_NODE_ZERO_WRITE when the buffer holds no node, or a write
// code (freeNode then unchanged).
[[nodiscard]] int32_t FreeCurrentNode(IndexControlBlock *icb);

// Forgets what the node buffer holds (tag 0).
inline void InvalidateNodeBuffer(IndexControlBlock *icb) { icb->node_tag = 0; }

}  // namespace marlix
