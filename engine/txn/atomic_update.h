// The all-or-nothing Update: existing records rewritten and their keys moved
// by one call over a transaction list, put back as a whole when any step
// fails.  Requires the engine mutex held; takes no file locks.
#pragma once

#include <cstdint>

#include "marlix.h"

namespace marlix::txn {

// UPDATE_XB over the list that starts at `first` (not null).  Each pack names
// a record (recNo 1..count; 0: the pack does nothing) of the data file linked
// to its index and carries the record's new image; keyData receives the new
// key as stored when the key changed.  Every pack's stat is set to 0 when the
// list is checked; a failing step puts its code into the stat of the pack at
// the reported position.
// Returns 0 on success, else the signed position (negative: data side):
//   +257 (8309) more than 256 packs;  +n / -n a pack's index / linked data
//   handle (8306, 8308);  -last (8571) no pack names a record;  -1 the work
//   area cannot be allocated;  -n (8609, 38, ...) the n-th distinct record
//   cannot be read;  +n a key step of pack n (8310, 8572, key build,
//   GetKeyForRecord, DeleteKey, StoreKey, index header write);  -n the n-th
//   record write or its data header write;  -n (8397) the pack whose
//   nextFlag is -1.
// After a failure the records and keys are as before the call; when that
// undo fails the result is -1 (8573, records) or +1 (8574 new keys, 8575 old
// keys) with that code in the first pack's stat.
[[nodiscard]] int32_t AtomicUpdate(AP *first);

}  // namespace marlix::txn
