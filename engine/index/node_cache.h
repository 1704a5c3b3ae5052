// A small direct-mapped cache of node images behind the node buffer of an
// open index.  A node read that misses the node buffer is served from here
// when the image is held, and every node written goes here as it goes to the
// file, so a descent from the root reads the upper levels from memory.
//
// The cache is dropped whenever the file may have changed behind the index:
// a header re-read (and so every first lock, which re-reads the header), a
// rebuild, a zap, and any failed node write.  It is used only while the
// built-in file and memory services are in force: with a replacement seek,
// read, write, allocate or free service every node read reaches the
// service, exactly as without the cache (checked at every use).
//
// Layout of the one allocation: kNodeCacheBudget bytes of node images,
// slots = budget / node size, preceded by one tag per slot (0 = empty).
#pragma once

#include <cstdint>

namespace marlix {

struct IndexControlBlock;

inline constexpr uint32_t kNodeCacheBudget = 256 * 1024;

// Allocates the cache of an open index (nothing happens when a replacement
// service is installed or the allocation fails: the index works without it).
void AttachNodeCache(IndexControlBlock *icb);
// Frees the cache; the index then works without one.
void ReleaseNodeCache(IndexControlBlock *icb);
// Forgets every image held.
void InvalidateNodeCache(IndexControlBlock *icb);
// Copies node `node`'s image into `out` when held; false when not.
bool ReadCachedNode(IndexControlBlock *icb, uint32_t node, uint8_t *out);
// Holds `image` as node `node` (after it reached the file).
void StoreCachedNode(IndexControlBlock *icb, uint32_t node, const uint8_t *image);
// Forgets node `node` (its file image is unknown or no longer a tree node).
void DropCachedNode(IndexControlBlock *icb, uint32_t node);

}  // namespace marlix
