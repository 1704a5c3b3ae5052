// The verify build's node and free-chain checks (node_verify.h).
#include "engine/index/node_verify.h"

#if defined(MARLIX_VERIFY)

#include "engine/index/collation.h"
#include "engine/index/index_format.h"
#include "engine/index/node_io.h"
#include "engine/platform/services.h"
#include "engine/util/assert.h"
#include "engine/util/byte_order.h"

namespace marlix {

void VerifyNodeImage(const IndexControlBlock *icb, uint32_t node, const uint8_t *image) {
  NodeView view{const_cast<uint8_t *>(image), KeyLength(icb)};
  const uint32_t count = view.Count();
  MARLIX_ASSERT(count <= MaxKeys(icb));
  const uint32_t next_node = NextNode(icb);
  // Runs to count inclusive because n entries have n + 1 children: with count 3, slots 0 to 3 are
  // read. A child of 0 passes.
  for (uint32_t i = 0; i <= count; ++i) {
    const uint32_t child = view.LeftChild(i);
    MARLIX_ASSERT(child < next_node && child != node);
  }
  KeyCompare compare{};
  // ResolveCompare must run before compare.routine is read, since it fills compare. Each early
  // return skips only the key order check; the count and children are already checked.
  if (count < 2 || ResolveCompare(icb, &compare) != MLX_OK || compare.routine != nullptr) return;
  for (uint32_t i = 1; i < count; ++i) MARLIX_ASSERT(compare(view.Key(i - 1), view.Key(i)) < 0);
}

void VerifyFreeChain(const IndexControlBlock *icb) {
  const uint32_t next_node = NextNode(icb);
  uint32_t steps = 0;
  for (uint32_t node = FreeNodeHead(icb); node != 0; ++steps) {
    // The step bound makes a looping chain fail instead of running forever: with next_node 4, the
    // fifth visit has steps 4 and asserts.
    MARLIX_ASSERT(node < next_node && steps < next_node);
    uint32_t offset = 0;
    if (NodeOffset(icb, node, &offset) != MLX_OK) return;
    uint8_t link[4];
    if (svc::ReadAt(icb->handle, offset, link, sizeof link) != MLX_OK) return;
    node = Get32Le(link);
  }
}

}  // namespace marlix

#endif  // MARLIX_VERIFY
