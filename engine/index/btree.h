// B-tree operations on an open index: search and navigation, key insertion
// and deletion, and key-and-record access.
//
// Position model.  Every open index keeps one current position in its tree
// (IndexControlBlock): a node number (0 = no position), an entry index and a
// between flag.  Flag 0 means the position is on entry `index`; flag 1 means
// it lies just before entry `index` (which may equal the node's entry count:
// after its last entry) with no key between the position and that entry.
// The descent path holds up to 15 ancestors of the position's node, each as
// (node, index, 1): the child followed from that ancestor is the child to the
// left of entry `index`.  A position with flag 1 always has a zero child to
// its left, so stepping from it never skips a subtree.
//
// Current key.  The key and record number of the entry the last successful
// positioning call landed on; GetCurrentKey returns them from memory.
//
// Every function here requires the engine mutex to be held and a non-null
// control block of an open index.  Key buffers hold `keyLength` bytes of the
// index (enumerator included when duplicates are allowed); record-number
// outputs must be non-null.  The handlers check a null key buffer (8311)
// before calling in; a null record buffer is refused (8310) by
// GetKeyForRecord before anything else, and by the key-and-record functions
// at their record read, after the key step.  Failures from file access, an offset check
// or a node number 0 clear the node-buffer tag and leave the position as it
// was before the call; 8501, 8503, 8504, 8505 and 8507 set the position as
// described at each function.
#pragma once

#include <cstdint>

namespace marlix {

struct IndexControlBlock;

// DeleteKey option (the same bit as the control block's no-merge flag): do
// not merge an underfull node with a sibling after the removal.
inline constexpr uint32_t kDeleteNoMerge = 0x800;
// DeleteKey option for a caller that stores a key next (Update): under the
// built-in order the position is not searched again after the removal; the
// position is then cleared and the current key kept.  With an installed
// compare routine the option does nothing, so that routine sees the same
// calls as without it.
inline constexpr uint32_t kDeleteNoReposition = 0x1000;

// ---------------------------------------------------------------- search

// FirstKey: resets the position, sets key[0] to 0, then steps to the first
// key.  Success: key and *rec_no hold the first key.  Empty index: 8505 with
// the position and current key cleared (key[0] stays 0).
[[nodiscard]] int32_t FirstKey(IndexControlBlock *icb, void *key, uint32_t *rec_no);

// LastKey: looks the largest key of the order up through the compare routine
// (8533 when the sort type has none), searches it, and steps back when it is
// not stored.  Success: key and *rec_no hold the last key.  Empty: 8505.
[[nodiscard]] int32_t LastKey(IndexControlBlock *icb, void *key, uint32_t *rec_no);

// EqualKey: exact search.  Found: the entry becomes the current key and
// *rec_no is set; `key` is not written.  Not found: 8501, the position lies
// between the neighbours of `key`, the current key is unchanged.
[[nodiscard]] int32_t EqualKey(IndexControlBlock *icb, const void *key, uint32_t *rec_no);

// EqualOrGreaterKey / EqualOrLesserKey: the equal entry (`key` left as
// passed), else the next greater (lesser) key, copied to `key`.  No such key:
// 8503 (8504) with the position rules of NextKey (PrevKey).
[[nodiscard]] int32_t EqualOrGreaterKey(IndexControlBlock *icb, void *key, uint32_t *rec_no);
[[nodiscard]] int32_t EqualOrLesserKey(IndexControlBlock *icb, void *key, uint32_t *rec_no);

// NextKey / PrevKey: step forward (back) from the current position.  When
// `use_reposition` is true and bit 0 of system variable 42 is set and key[0]
// is non-zero, `key` is first searched exactly (not found: 8501) and the step
// starts there.  Success: the key is copied to `key`, *rec_no set.
// NextKey at the end: 8503, the position goes onto the last key and the
// current key is kept.  PrevKey at the beginning, or with no position: 8504,
// the position goes onto the first key and the current key is cleared.
// Empty index: 8505 with the position and current key cleared.
[[nodiscard]] int32_t NextKey(IndexControlBlock *icb, void *key, uint32_t *rec_no, bool use_reposition = true);
[[nodiscard]] int32_t PrevKey(IndexControlBlock *icb, void *key, uint32_t *rec_no, bool use_reposition = true);

// GetCurrentKey: copies the current key to `key` and its record number to
// *rec_no; no file access.  Always 0.
[[nodiscard]] int32_t GetCurrentKey(const IndexControlBlock *icb, void *key, uint32_t *rec_no);

// GetKeyForRecord: builds the key of `record` with the key-build routine of
// system variable 20 (8532 when none; 8601 when the index has no linked data
// file) and finds the stored entry of record `rec_no` with that key value,
// following a run of duplicates by their value bytes.  Success: the stored
// key (enumerator included) is in `key` and becomes the current key.  No
// such entry: 8501; the end of the index reached inside the run: 8503.
// `record` must be non-null.
[[nodiscard]] int32_t GetKeyForRecord(IndexControlBlock *icb, uint32_t rec_no, const void *record, void *key);

// ---------------------------------------------------------------- change

// StoreKey: inserts `key` with `rec_no`, splitting full nodes at their middle
// up to a new root.  The header is marked dirty first (also on failure), then
// the index's pending node writes are made (WritePendingNodes; their failure
// is the result); nodes are written at once; `keys` grows by one.  A split
// whose write fails leaves the node images it still needs as pending node
// writes: the left halves of the split nodes not yet cut back when the
// failure came after the point of no return (`keys` then counts the new
// key), else the parent's old image.  Success: the stored key is the current
// position and current key.  An equal entry: 8502 with the position on it
// and the current key unchanged.  `rec_no` 0 on an index with a linked data
// file: 8609, the position left where the key would go (no change when the
// index is empty).  A descent deeper than 15 ancestors: 8507.
[[nodiscard]] int32_t StoreKey(IndexControlBlock *icb, const void *key, uint32_t rec_no);

// StoreDuplicate: the next enumerator of a value already stored, on an index
// with duplicates: makes the pending node writes (their failure is the
// result, with `*store_tried` false), sets the enumerator bytes (the last 2
// of `key`) to 0xFFFF and looks the key up as EqualKey does (found: 8554),
// steps back as PrevKey without the re-position look-up onto the value's
// highest enumerator (its key is copied to `key`; 0xFFFF: 8554), raises the
// enumerator by one and stores the key with `rec_no` as StoreKey does.  Under
// the built-in order the store goes into the place the look-up found,
// without a second search.  Results and positions as those three calls;
// `*store_tried` tells whether the store step ran (false for the look-up's
// and the step's failures and 8554).  A key length of 2 or less: 8523.
[[nodiscard]] int32_t StoreDuplicate(IndexControlBlock *icb, void *key, uint32_t rec_no, bool *store_tried);

// DeleteKey: removes the entry comparing equal to `key` (record number not
// consulted).  A key with two subtrees is replaced by its successor; an
// emptied node is unlinked and freed; an underfull node is merged with its
// left, else its right sibling when the two fit, unless `flags` (or the
// control block's flags word) holds kDeleteNoMerge.  The header is marked
// dirty first, then the pending node writes are made (their failure is the
// result).  Success: `keys` drops by one and the position lies between the
// deleted key's neighbours, the current key being the entry now at that
// place in its node (zero key and record number 0 after the node's last
// entry or when the index became empty).  Not stored: 8501 (position between
// the neighbours).  Empty index: 8505.
[[nodiscard]] int32_t DeleteKey(IndexControlBlock *icb, const void *key, uint32_t flags);

// WritePendingNodes: writes the node images that a failed StoreKey left to
// be written (btree_modify.cpp), the last one first, which makes the tree
// sound again with exactly the keys `keys` counts.  0 at once when none is
// pending.  Once all are written the position is cleared (the current key
// stays); a failing write returns its code, the images not written staying
// pending.
[[nodiscard]] int32_t WritePendingNodes(IndexControlBlock *icb);

// ---------------------------------------------------------------- records

// Key-and-record access: one positioning step as above, then record *rec_no
// of the index's linked data file is read into `record` (at least the data
// file's record length).  A failing key step returns its code and changes
// neither *rec_no nor `record`.  After a successful key step: 8310 when
// `record` is null (the position has moved all the same), 8306 when the
// index has no linked data file or it is no longer open, 8308 when the link
// names an index, or the record read's code; *rec_no and `key` then hold the
// key step's results and the position stays on the key found.
[[nodiscard]] int32_t GetFirst(IndexControlBlock *icb, void *key, uint32_t *rec_no, void *record);
[[nodiscard]] int32_t GetEqual(IndexControlBlock *icb, void *key, uint32_t *rec_no, void *record);
[[nodiscard]] int32_t GetNext(IndexControlBlock *icb, void *key, uint32_t *rec_no, void *record);
[[nodiscard]] int32_t GetPrev(IndexControlBlock *icb, void *key, uint32_t *rec_no, void *record);
[[nodiscard]] int32_t GetLast(IndexControlBlock *icb, void *key, uint32_t *rec_no, void *record);
[[nodiscard]] int32_t GetEqualOrGreater(IndexControlBlock *icb, void *key, uint32_t *rec_no, void *record);
[[nodiscard]] int32_t GetEqualOrLesser(IndexControlBlock *icb, void *key, uint32_t *rec_no, void *record);

}  // namespace marlix
