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
// It reads each node once, into an image of its own, so the position of the
// index is kept (the node buffer's tag is cleared at the end).  Requires the
// engine mutex.
//
// Beside it, the checks of an index against its file and its data file
// (IndexChecker below), used by the `marlix` tool and the tests.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "engine/check/check_report.h"
#include "engine/check/file_reader.h"
#include "engine/index/key_builder.h"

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

// Called for every node of the tree once the checker has checked it (node
// by node, not in key order), with its `count` entries: entry i starts at
// entries + i x (keyLength + 8) with its key (keyLength bytes), then its
// record number (4 bytes, little-endian) and its right child.
using TreeNodeVisitor = void (*)(void *context, const uint8_t *entries, uint32_t count);

// Where the tree checker takes the nodes of the tree from: by default
// through the index's file handle (a copy of each); when `file` is set, in
// place from that read-only view of the whole index file (`size` bytes, the
// file as on disk, e.g. FileReader::Map).  The free chain is always read
// through the handle.
struct NodeSource {
  const uint8_t *file = nullptr;
  uint64_t size = 0;
};

// CheckIndexTree, handing the entries of each node it has checked to `visit`.
[[nodiscard]] int32_t CheckIndexTree(IndexControlBlock *icb, TreeCheckReport *report, TreeNodeVisitor visit,
                                     void *context, NodeSource source = {});

namespace check {

// The checks of one open index, in order: Prepare (on the calling thread),
// Tree (CheckIndexTree, which also collects every key into a table by
// record number), then the keys against the records of the linked data
// file: Record is called for every record the data file holds (in order,
// counted ones and whole ones beyond the count alike), and Finish (on the
// calling thread again) makes the look-ups left for it.
// Rules: every record that is not deleted has exactly one key, the one the
// index's own key expression builds from it (the enumerator of an index
// with duplicates aside); a deleted record has that key or none; every key
// names a record the file holds.  Under a unique index a record whose key
// value another record holds has no key of its own.
// Findings are kept by the checker, not reported at once: the ones of the
// index as a whole (Head), then the ones of single records in record order
// (RecordFindingCount, RecordOf, RecordText), so that the table check can
// put the findings of several checkers and of the record scan in record
// order whichever thread found them.  Their text starts with `label` (the
// index's name).
// Threads: Prepare and Finish require the engine mutex (held by the caller,
// as in any call from inside the engine, or the caller is the only thread).
// Tree, Record and AddPart too, unless RunsApart() says yes: then they may
// run on another thread while the caller waits for it, holding the mutex or
// being the only engine user, and after Tree several threads may run
// RecordIn at once, each on a part of its own.  Those threads touch this
// checker, the index's own control block, the immutable tables Prepare has
// fetched (the upper-case table, the index's header image), a map of the
// index file and the built-in file services, which are safe for concurrent
// use on distinct handles; nothing else.
class IndexChecker {
 public:
  IndexChecker(IndexControlBlock *icb, std::string label) : icb_(icb), label_(std::move(label)) {}

  // What the engine found at open, the key build and the key table.
  // `records`: the records the data file holds; `counted`: its header's
  // count.  Returns false when the index cannot be checked at all (an
  // unfinished rebuild; kept as a finding): Tree then returns false.
  bool Prepare(uint32_t records, uint32_t counted);
  // Whether Tree and Record may run on another thread (see above): the
  // built-in file services, the built-in order and a key build that calls
  // no service are in force.
  bool RunsApart() const { return apart_; }
  // The tree check, collecting every key into a table by record number.
  // Returns false when the tree is broken (kept as a finding); Record then
  // does nothing.
  // With `walkers` above 1 (only when RunsApart), the subtrees below the
  // root's children are walked by that many threads at once; anything
  // amiss there and the tree is walked again by this thread alone, so that
  // the findings are those of one walk.
  bool Tree(TreeCheckReport *tree = nullptr, uint32_t walkers = 1);
  void Record(uint32_t rec_no, const uint8_t *record) { RecordIn(&own_, rec_no, record); }
  // Looks up the keys of the records a unique index holds no key for (a
  // record whose key value another record holds needs none).
  void Finish();

  // What a record can be found to lack, and one such finding.
  enum class Kind : uint8_t { kCannotBuild, kManyKeys, kWrongKey, kNoKey, kNoKeyUnlessHeld };
  struct RecordFinding {
    uint32_t rec_no;
    Kind kind;
    int32_t detail;  // kCannotBuild: the code; kNoKeyUnlessHeld: its key, at detail x 64 in the held keys
  };
  // The findings of the records of one part of the data file: when the
  // checker runs apart, after Tree, the records may be split into parts,
  // each checked by RecordIn on a thread of its own (which reads only what
  // Tree left and writes only its part), then taken over by AddPart in
  // record order.  Record uses a part of the checker's own.
  struct RecordPart {
    std::vector<RecordFinding> found;
    std::vector<uint8_t> held_keys;  // the keys Finish looks up, kMaxKeyLength bytes each
    uint8_t built[ix::kMaxKeyLength] = {};
  };
  void RecordIn(RecordPart *part, uint32_t rec_no, const uint8_t *record) const;
  // Takes the findings of `part` over; its records follow those of every
  // part taken before.
  void AddPart(RecordPart &&part);

  bool TreeSound() const { return sound_; }
  // Every finding of this checker (after Finish).
  size_t FindingCount() const { return head_.size() + records_found_.size(); }
  // The findings of the index as a whole, in the order found.
  const std::vector<std::string> &Head() const { return head_; }
  // The findings of single records, in record order.
  size_t RecordFindingCount() const { return records_found_.size(); }
  uint32_t RecordOf(size_t i) const { return records_found_[i].rec_no; }
  std::string RecordText(size_t i) const;

 private:
  void AddHead(const std::string &text);
  void AllocateSlots(size_t bytes);  // zero-filled; std::bad_alloc when there is no room
  // What one tree walk keeps while it puts the keys into the table: the
  // entries of the node it met last (written one node later, when the slots
  // their records need have been fetched) and the keys naming no record.
  struct TakeContext {
    IndexChecker *checker = nullptr;
    bool shared = false;  // other walks write the table at the same time
    uint32_t pending_count = 0;
    uint32_t beyond = 0, beyond_first = 0;
    uint8_t pending[ix::kMaxNodeSize] = {};
  };
  static void Take(void *context, const uint8_t *entries, uint32_t count);
  void TakeEntries(TakeContext *take, const uint8_t *entries, uint32_t count);
  // The parallel tree walk; false when it found anything amiss (nothing kept).
  bool TreeApart(NodeSource source, uint32_t walkers, TreeCheckReport *out);

  IndexControlBlock *icb_;
  std::string label_;
  std::vector<std::string> head_;
  std::vector<RecordFinding> records_found_;
  std::vector<uint8_t> held_keys_;  // keys Finish looks up, kMaxKeyLength bytes each
  RecordPart own_;                  // Record's findings
  uint32_t key_length_ = 0;
  uint32_t value_length_ = 0;  // compared bytes: the key without its enumerator
  uint32_t records_ = 0;
  uint32_t counted_ = 0;
  // One slot per record number (records_ + 1 of them, slot_size_ bytes
  // each): a state byte (0 no key, 1 one key, 2 more than one), then the
  // first key's value_length_ bytes.
  // Allocated in 2 MB pieces and, on Linux, marked for huge pages: the walks
  // write it in random order, which small pages make slow (a page fault and
  // a translation miss for nearly every key).
  std::unique_ptr<uint8_t, void (*)(void *)> slots_{nullptr, &std::free};
  size_t slots_bytes_ = 0;
  uint32_t slot_size_ = 0;
  TakeContext take_;           // the tree walk of this thread
  PreparedKeyParts prepared_;  // the key build, when prepared_ok_
  bool prepared_ok_ = false;
  bool apart_ = false;
  bool checkable_ = false;
  FileReader index_file_;  // the index file mapped for a tree check apart
  bool sound_ = false;
  uint32_t beyond_ = 0, beyond_first_ = 0;  // keys naming records the file does not hold
};

}  // namespace check

}  // namespace marlix
