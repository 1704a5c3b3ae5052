// Node reads, writes, allocation and freeing through the one node buffer of
// an open index.
#include "engine/index/node_io.h"

#include <algorithm>
#include <cstring>

#include "engine/index/node_verify.h"
#include "engine/platform/services.h"
#include "engine/state/sysvars.h"
#include "marlix.h"

namespace marlix {

int32_t NodeOffset(const IndexControlBlock *icb, uint32_t node, uint32_t *offset) {
  if (node == 0) return MLX_NODE_ZERO_READ;
  uint64_t product = static_cast<uint64_t>(node - 1) * NodeSize(icb);
  if (product > 0xFFFFFFFFull) return MLX_OFFSET_OVERFLOW;
  uint64_t sum = product + ix::kHeaderSize;
  if (sum > 0xFFFFFFFFull) return MLX_OFFSET_OVERFLOW;
  if (sum > static_cast<uint64_t>(SysVar(SYSVAR_MAX_INDEX_OFFSET) & 0xFFFFFFFFu)) return MLX_OFFSET_OVERFLOW;
  *offset = static_cast<uint32_t>(sum);
  return MLX_OK;
}

int32_t CheckNodeImage(const IndexControlBlock *icb, const uint8_t *image) {
  // A count above maxKeys would make every entry access run past the buffer.
  if (image[ix::kNodeCountOffset] > MaxKeys(icb)) return MLX_BAD_NODE_POSITION;
  return MLX_OK;
}

int32_t ReadNode(IndexControlBlock *icb, uint32_t node) {
  ++icb->node_read_count;
  if (icb->refusal == MLX_INDEX_INCOMPLETE) {
    icb->node_tag = 0;
    return MLX_INDEX_INCOMPLETE;
  }
  if (node == 0) {
    icb->node_tag = 0;
    return MLX_NODE_ZERO_READ;
  }
  if (node == icb->node_tag) {
    ++icb->node_hit_count;
    return MLX_OK;
  }
  icb->node_tag = 0;
  int32_t rc = ReadNodeImage(icb, node, icb->node);
  if (rc != MLX_OK) return rc;
  icb->node_tag = node;
  return MLX_OK;
}

int32_t ReadNodeImage(IndexControlBlock *icb, uint32_t node, uint8_t *image) {
  if (icb->refusal == MLX_INDEX_INCOMPLETE) return MLX_INDEX_INCOMPLETE;
  uint32_t offset = 0;
  int32_t rc = NodeOffset(icb, node, &offset);
  if (rc != MLX_OK) return rc;
  rc = svc::ReadAt(icb->handle, offset, image, NodeSize(icb));
  if (rc != MLX_OK) return rc;
  return CheckNodeImage(icb, image);
}

int32_t ViewNodeImage(const IndexControlBlock *icb, uint32_t node, const uint8_t *file, uint64_t file_size,
                      const uint8_t **image) {
  if (icb->refusal == MLX_INDEX_INCOMPLETE) return MLX_INDEX_INCOMPLETE;
  uint32_t offset = 0;
  int32_t rc = NodeOffset(icb, node, &offset);
  if (rc != MLX_OK) return rc;
  if (uint64_t{offset} + NodeSize(icb) > file_size) return MLX_OS_HANDLE_EOF;
  rc = CheckNodeImage(icb, file + offset);
  if (rc != MLX_OK) return rc;
  *image = file + offset;
  return MLX_OK;
}

namespace {

// Clears the bytes after the last entry (from offset 4 for a freed node) and
// writes `image` as node `node`.
int32_t WriteImage(IndexControlBlock *icb, uint32_t node, uint8_t *image, bool freed) {
  if (node == 0) return MLX_NODE_ZERO_WRITE;
  if (icb->refusal != MLX_OK) return icb->refusal;
  const uint32_t node_size = NodeSize(icb);
  uint32_t end = 4;
  if (!freed) {
    uint32_t count = image[ix::kNodeCountOffset];
    if (count > MaxKeys(icb)) return MLX_BAD_NODE_POSITION;
    end = ix::kNodeEntriesOffset + count * ix::EntrySize(KeyLength(icb));
  }
  if (end < node_size) std::memset(image + end, 0, node_size - end);
  if (!freed) VerifyNodeImage(icb, node, image);
  uint32_t offset = 0;
  int32_t rc = NodeOffset(icb, node, &offset);
  if (rc != MLX_OK) return rc;
  ++icb->write_attempts;
  return svc::WriteAt(icb->handle, offset, image, node_size);
}

}  // namespace

int32_t WriteNode(IndexControlBlock *icb, uint32_t node) {
  icb->node_tag = 0;
  int32_t rc = WriteImage(icb, node, icb->node, false);
  if (rc != MLX_OK) return rc;
  icb->node_tag = node;
  return MLX_OK;
}

int32_t WriteNodeImage(IndexControlBlock *icb, uint32_t node, uint8_t *image) {
  if (image == icb->node) return WriteNode(icb, node);
  if (icb->node_tag == node) icb->node_tag = 0;
  int32_t rc = WriteImage(icb, node, image, false);
  if (rc != MLX_OK) icb->node_tag = 0;
  return rc;
}

namespace {

// Whether the file already holds node position `number`, which nextNode
// says is new: the header lags behind nodes written through another handle
// or before a crash, and handing the position out would put a node of the
// tree to a second use.  Positions up to the zap floor are expected to be
// there, and so is node 1 of a new file, which is all zeros: a node 1 with
// an entry count or a child was written through another handle.
int32_t CheckFreshNode(IndexControlBlock *icb, uint32_t number, uint32_t offset) {
  if (number <= icb->zap_floor) return MLX_OK;
  uint32_t file_size = 0;
  int32_t rc = svc::FileSize(icb->handle, &file_size);
  if (rc != MLX_OK) return rc;
  if (file_size <= offset) return MLX_OK;
  if (number == 1) {
    uint8_t head[ix::kNodeEntriesOffset] = {};
    rc = svc::ReadAt(icb->handle, offset, head, sizeof head);
    if (rc != MLX_OK) return rc;
    if (std::all_of(head, head + sizeof head, [](uint8_t b) { return b == 0; })) return MLX_OK;
  }
  icb->refusal = MLX_INDEX_STALE_HEADER;
  return MLX_INDEX_STALE_HEADER;
}

}  // namespace

int32_t AllocateNode(IndexControlBlock *icb, uint32_t *node) {
  if (icb->refusal != MLX_OK) return icb->refusal;
  ++icb->write_attempts;
  const uint32_t node_size = NodeSize(icb);
  uint32_t head = FreeNodeHead(icb);
  uint32_t number = 0;
  if (head != 0) {
    // The freed node's first 4 bytes hold the next free node; it is read
    // without the entry-count check (its first byte is part of a link).
    icb->node_tag = 0;
    uint32_t offset = 0;
    int32_t rc = NodeOffset(icb, head, &offset);
    if (rc != MLX_OK) return rc;
    ++icb->node_read_count;
    rc = svc::ReadAt(icb->handle, offset, icb->node, node_size);
    if (rc != MLX_OK) return rc;
    uint32_t next_free = Get32Le(icb->node);
    // A link to itself or beyond the file is damage; refuse it rather than
    // hand out a node twice or read past the end later.
    if (next_free == head || next_free >= NextNode(icb)) return MLX_BAD_NODE_POSITION;
    SetFreeNodeHead(icb, next_free);
    number = head;
  } else {
    number = NextNode(icb);
    uint32_t offset = 0;
    int32_t rc = NodeOffset(icb, number, &offset);
    if (rc != MLX_OK) return rc;
    rc = CheckFreshNode(icb, number, offset);
    if (rc != MLX_OK) return rc;
    SetNextNode(icb, number + 1);
  }
  std::memset(icb->node, 0, node_size);
  icb->node_tag = number;
  *node = number;
  return MLX_OK;
}

int32_t FreeCurrentNode(IndexControlBlock *icb) {
  const uint32_t node = icb->node_tag;
  if (node == 0) return MLX_NODE_ZERO_WRITE;
  Put32Le(icb->node, FreeNodeHead(icb));
  icb->node_tag = 0;
  int32_t rc = WriteImage(icb, node, icb->node, true);
  if (rc != MLX_OK) return rc;
  // The buffer now holds a free-chain link, not a node of the tree: it is
  // not kept as node `node`.
  SetFreeNodeHead(icb, node);
  VerifyFreeChain(icb);
  return MLX_OK;
}

}  // namespace marlix
