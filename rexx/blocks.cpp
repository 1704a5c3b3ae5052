// The plug-in's memory blocks and their count.  Every block a handler needs
// beyond its fixed locals comes from Blocks::Allocate and is freed before the
// handler returns, so the count is 0 between calls; mlx_Exit reports it as
// mlx_EP.rxAllocsLeft.
#include <cstdlib>

#include "rexx/plugin.h"

namespace marlix::rexx {
namespace {

// Per process, updated without locking; the engine serialises its own calls.
uint32_t g_allocs_left = 0;

}  // namespace

uint32_t AllocsLeft() { return g_allocs_left; }

void *Blocks::Allocate(size_t size, int32_t *error) {
  if (size == 0) {
    if (error) *error = MLX_OS_INVALID_PARAMETER;
    return nullptr;
  }
  if (count_ == kMaxBlocks) {
    if (error) *error = MLX_OS_NOT_ENOUGH_MEMORY;
    return nullptr;
  }
  void *block = std::calloc(1, size);
  if (block == nullptr) {
    if (error) *error = MLX_OS_NOT_ENOUGH_MEMORY;
    return nullptr;
  }
  ++g_allocs_left;
  blocks_[count_++] = block;
  return block;
}

void Blocks::FreeAll() {
  while (count_ > 0) {
    std::free(blocks_[--count_]);
    blocks_[count_] = nullptr;
    --g_allocs_left;
  }
}

}  // namespace marlix::rexx
