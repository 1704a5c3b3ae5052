// The verify build (MARLIX_VERIFY): every node image the B-tree writes, and
// so every node a split or a merge touches, is checked before it goes to the
// file, and the free chain is walked after every node freed.  A failed check
// is an engine fault and fails a MARLIX_ASSERT.  In other builds both calls
// are empty.
#pragma once

#include <cstdint>

#include "engine/index/index_control_block.h"

namespace marlix {

#if defined(MARLIX_VERIFY)
// The image of node `node`: no more entries than maxKeys, keys strictly
// ascending in the built-in order of the index (an installed compare routine
// is not called), every child below nextNode and none the node itself.
void VerifyNodeImage(const IndexControlBlock *icb, uint32_t node, const uint8_t *image);
// The free chain from the header's head: every link below nextNode, no loop.
void VerifyFreeChain(const IndexControlBlock *icb);
#else
inline void VerifyNodeImage(const IndexControlBlock *, uint32_t, const uint8_t *) {}
inline void VerifyFreeChain(const IndexControlBlock *) {}
#endif

}  // namespace marlix
