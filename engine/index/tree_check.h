// The index tree checker: walks an open index from its root and along its
// free-node chain and verifies every structural rule of the file:
//   - every node number read is non-zero and below `nextNode`;
//   - every reachable node holds 1 to `maxKeys` entries and its bytes after
//     the last entry are zero;
//   - keys are in strictly ascending order within each node and across the
//     tree (every key of a left subtree below its parent entry, every key of
//     a right subtree above it), so no two keys compare equal;
//   - no node is reached twice (no cycle, no shared subtree) and the descent
//     never needs more than 15 ancestors;
//   - `keys` equals the number of entries reachable;
//   - the free chain ends, holds each node once, stays below `nextNode`,
//     shares no node with the tree, and its nodes are zero after the link.
// It reads nodes through the index's node buffer, so the position of the
// index is kept but the buffer's tag may change.  Requires the engine mutex.
#pragma once

#include <cstdint>

namespace marlix {

struct IndexControlBlock;

struct TreeCheckReport {
    uint32_t reachable_nodes = 0;  // nodes reached from the root
    uint32_t entries = 0;          // entries in those nodes
    uint32_t free_nodes = 0;       // nodes on the free chain
    uint32_t depth = 0;            // levels of the deepest path (0 = empty)
    uint32_t bad_node = 0;         // node where the first fault was seen, or 0
    char message[160] = {};        // a short description of the first fault
};

// Checks the tree of `icb`.  Returns 0 when every rule holds, a node-read
// error code (38, 8316, 8508, system codes) when a node could not be read,
// MLX_BAD_SORT_TYPE when keys cannot be compared, and MLX_BAD_NODE_POSITION
// for a broken rule; `report` (may be null) then describes the first fault.
// Uses one allocation (a bitmap of `nextNode` bits), freed before returning;
// its failure is returned as the allocation's code.
[[nodiscard]] int32_t CheckIndexTree(IndexControlBlock *icb, TreeCheckReport *report);

}  // namespace marlix
