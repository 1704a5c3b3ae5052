/*
 * Keeps copies of index nodes in memory, in one block per open index hung on its control block.
 * Read, store, drop and invalidate each derive the tag and image pointers afresh from the node
 * size, so that size must stay the same while a block is attached. A node's number modulo the slot
 * count picks its slot, and a store replaces whatever was there.
 */
#include "engine/index/node_cache.h"

#include <cstring>

#include "engine/index/index_control_block.h"
#include "engine/platform/services.h"
#include "marlix.h"

namespace marlix {
namespace {

struct CacheView {
  uint32_t slots = 0;
  uint32_t *tags = nullptr;
  uint8_t *images = nullptr;
};

CacheView View(IndexControlBlock *icb) {
  // Without a block, tags stay null and slots 0; callers test tags before taking a remainder by
  // slots.
  CacheView view;
  if (icb->node_cache == nullptr) return view;
  view.slots = kNodeCacheBudget / NodeSize(icb);
  view.tags = static_cast<uint32_t *>(icb->node_cache);
  view.images = static_cast<uint8_t *>(icb->node_cache) + view.slots * sizeof(uint32_t);
  return view;
}

bool BuiltinServicesInForce() {
  const uintptr_t *vectors = svc::VectorTable();
  for (uint32_t slot : {VECTOR_SEEK_FILE, VECTOR_READ_FILE, VECTOR_WRITE_FILE, VECTOR_ALLOCATE_MEMORY,
                        VECTOR_FREE_MEMORY}) {
    // A nonzero vector means a replacement service is installed.
    if (vectors[slot] != 0) return false;
  }
  return true;
}

}  // namespace

void AttachNodeCache(IndexControlBlock *icb) {
  if (icb->node_cache != nullptr || !BuiltinServicesInForce()) return;
  const uint32_t slots = kNodeCacheBudget / NodeSize(icb);
  void *memory = nullptr;
  if (svc::AllocateMemory(slots * sizeof(uint32_t) + kNodeCacheBudget, &memory) != MLX_OK) return;
  icb->node_cache = memory;  // zero-filled: every tag empty
}

void ReleaseNodeCache(IndexControlBlock *icb) {
  if (icb->node_cache == nullptr) return;
  void *memory = icb->node_cache;
  icb->node_cache = nullptr;
  (void)svc::FreeMemory(memory);
}

void InvalidateNodeCache(IndexControlBlock *icb) {
  CacheView view = View(icb);
  // Clearing the tags is enough: an image is reachable only through a matching tag.
  if (view.tags != nullptr) std::memset(view.tags, 0, view.slots * sizeof(uint32_t));
}

bool ReadCachedNode(IndexControlBlock *icb, uint32_t node, uint8_t *out) {
  CacheView view = View(icb);
  // Node 0 must be turned away here, since its number would match the tag of an empty slot.
  if (view.tags == nullptr || node == 0) return false;
  if (!BuiltinServicesInForce()) {
    // A replacement service sees every node read; what is held may no
    // longer match the file by the time the built-ins return.
    InvalidateNodeCache(icb);
    return false;
  }
  // With 1024-byte nodes there are 256 slots, so nodes 1 and 257 share slot 1.
  const uint32_t slot = node % view.slots;
  if (view.tags[slot] != node) return false;
  std::memcpy(out, view.images + static_cast<size_t>(slot) * NodeSize(icb), NodeSize(icb));
  return true;
}

void StoreCachedNode(IndexControlBlock *icb, uint32_t node, const uint8_t *image) {
  CacheView view = View(icb);
  if (view.tags == nullptr || node == 0) return;
  if (!BuiltinServicesInForce()) {
    InvalidateNodeCache(icb);
    return;
  }
  const uint32_t slot = node % view.slots;
  std::memcpy(view.images + static_cast<size_t>(slot) * NodeSize(icb), image, NodeSize(icb));
  view.tags[slot] = node;
}

void DropCachedNode(IndexControlBlock *icb, uint32_t node) {
  CacheView view = View(icb);
  if (view.tags == nullptr || node == 0) return;
  const uint32_t slot = node % view.slots;
  // The slot may hold another node with the same remainder, whose image stays usable.
  if (view.tags[slot] == node) view.tags[slot] = 0;
}

}  // namespace marlix
