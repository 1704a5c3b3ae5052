// The all-or-nothing Insert: records added to data files and their keys
// stored in indexes by one call over a transaction list, undone as a whole
// when any step fails.  Also the one-pack key store that Update reuses.
//
// Everything here requires the engine mutex held (the entry point takes it
// for INSERT_XB and UPDATE_XB) and takes no file locks: the caller locks the
// files first when other programs share them.
#pragma once

#include <cstdint>

#include "engine/data/data_control_block.h"
#include "engine/index/index_control_block.h"
#include "engine/txn/transaction_list.h"
#include "marlix.h"

namespace marlix::txn {

// The files of one pack: the index named by its handle and the data file
// linked to that index when it was opened.
struct PackFiles {
  uint32_t index_handle;
  IndexControlBlock *icb;
  uint32_t data_handle;
  DataControlBlock *dcb;
};

// Looks up the index `index_handle` and its linked data file.
// Returns 0 with *files filled; MLX_HANDLE_UNKNOWN or MLX_WRONG_HANDLE_KIND
// when the index handle is not an open index (*data_side false) or its link
// is not an open data file, -1 included (*data_side true); the data file's
// refusal (MLX_DATA_STALE_HEADER, *data_side true) or the index's
// (MLX_INDEX_STALE_HEADER, MLX_INDEX_INCOMPLETE, *data_side false).
[[nodiscard]] int32_t FindPackFiles(uint32_t index_handle, PackFiles *files, bool *data_side);

// Builds the key of `record` for `files.icb` into `key` and stores it under
// record number `rec_no`.  When the index allows duplicates and the key is
// already stored, the next free enumerator is taken: the key with
// enumerator 0xFFFF is looked up (present: MLX_ENUMERATOR_EXHAUSTED), the
// step back from where it would stand gives the highest enumerator in use
// for that value, and the key is stored with that enumerator plus one.
// On success `key` holds the key exactly as stored (keyLength bytes) and
// the key is the index's current key.
// On failure *may_be_stored tells whether the failing step was a StoreKey
// that had begun to write: its node may then have reached the disk with the
// key in it (a write that failed half way), and `key` holds the key it was
// storing.  Otherwise this call stored nothing.
// Returns 0 or the code of the key build (8610 is not a failure), StoreKey,
// EqualKey or PrevKey; MLX_KEY_EXISTS for a duplicate in a unique index;
// MLX_BAD_KEY_LENGTH for an index whose key length cannot carry an
// enumerator.
[[nodiscard]] int32_t StoreRecordKey(const PackFiles &files, const void *record, uint8_t *key, uint32_t rec_no,
                                     bool *may_be_stored);

// Whether a failed StoreKey or DeleteKey with result `code` may have changed
// nodes before it failed: every code but the refusals that come before any
// write (key exists or not stored, record number 0, no compare routine,
// descent too deep, empty index, null key).
[[nodiscard]] bool MayHaveWritten(int32_t code);

// Removes `key` from the index `index_handle` when it is stored there with
// record number `rec_no` (the undo of a StoreKey that failed half way);
// a key that is not stored, or stored for another record, is left alone.
// Returns 0 or the code of the look-up or of DeleteKey.
[[nodiscard]] int32_t RemoveKeyIfStored(uint32_t index_handle, const uint8_t *key, uint32_t rec_no);

// Puts every index of `counts` back to its saved key count (see IndexCounts).
void RestoreKeyCounts(const IndexCounts &counts);

// Whether the tree of index `index_handle` passes the tree checker: the
// test an undo makes after a key operation failed half way, because such a
// failure can leave a key visible twice, which no key-level undo mends.
// False also when the check itself cannot run (a read fails).
[[nodiscard]] bool IndexIsSound(uint32_t index_handle);

// INSERT_XB over the list that starts at `first` (not null).  Every reached
// pack's stat is set to 0, a failing pack's stat receives its code.
// Returns 0 when every pack succeeded; -n when the data part of pack n
// failed; +n when its index part failed.  After a failure every key stored
// and every record added by the call has been removed again (data headers
// written with their old counts); when that undo fails the result is +1
// with MLX_INSERT_UNDO_KEY_FAILED, or -1 with MLX_INSERT_UNDO_DATA_FAILED,
// in the first pack's stat.
[[nodiscard]] int32_t AtomicInsert(AP *first);

}  // namespace marlix::txn
