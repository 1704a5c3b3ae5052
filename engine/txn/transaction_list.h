// Transaction lists: AccessPacks chained through nextFlag, and the per-call
// bookkeeping that Insert and Update keep about them.
//
// A list is walked from its first pack; a pack's nextFlag is the address of
// the next pack, 0 ends the list and the all-ones value is not a valid link.
// At most kMaxPacks packs take part in one call; a 257th pack is refused with
// MLX_TOO_MANY_PACKS.  Both list functions return a signed, 1-based position:
// negative when the failing step belonged to a data file, positive when it
// belonged to an index; the code is then in the stat of the pack at that
// position.
//
// None of this survives the call; nothing here touches a file.
#pragma once

#include <cstdint>

#include "marlix.h"

namespace marlix::txn {

// The largest number of packs one Insert or Update processes.
inline constexpr uint32_t kMaxPacks = 256;
// A recNo of 0x80000000 in an Insert pack: use the previous pack's record.
inline constexpr int32_t kUsePreviousRecord = INT32_MIN;
// Bit 16 of the sort function word: keys end in a 2-byte big-endian
// duplicate enumerator.
inline constexpr uint32_t kDuplicatesAllowed = 0x10000;

// True for the invalid link (nextFlag all ones).
[[nodiscard]] bool IsBadLink(const AP *link);

// The signed positions of a data-side or an index-side failure at 1-based
// position n.
[[nodiscard]] constexpr int32_t DataSide(uint32_t n) { return -static_cast<int32_t>(n); }
[[nodiscard]] constexpr int32_t IndexSide(uint32_t n) { return static_cast<int32_t>(n); }

// The packs of a list in list order, as far as the walk went.
//   count     packs collected (at most kMaxPacks)
//   too_many  a pack followed the kMaxPacks-th one; it is `extra`
//   bad_link  the last collected pack's nextFlag is the invalid link
struct PackList {
  AP *packs[kMaxPacks];
  uint32_t count;
  bool too_many;
  AP *extra;
  bool bad_link;
};

// Walks the list that starts at `first` (not null) into `out`, stopping at a
// 0 link, at the invalid link (bad_link) or after kMaxPacks packs when
// another one follows (too_many).  Reads only nextFlag; never fails.
void CollectPacks(AP *first, PackList *out);

// The touched-files table of Insert: for every data file that the call gave
// a record, in the order the files were first touched, its record count
// before the call touched it.  Since each pack adds at most one record the
// table cannot overflow a list of kMaxPacks packs.
class TouchedFiles {
 public:
  struct Entry {
    uint32_t data_handle;
    uint32_t saved_count;
  };

  // True when `data_handle` is in the table.
  [[nodiscard]] bool Contains(uint32_t data_handle) const;
  // Enters the file with its count unless it is there already.  Returns 0,
  // or MLX_TOO_MANY_PACKS when the table is full (cannot happen within the
  // pack limit).
  [[nodiscard]] int32_t Enter(uint32_t data_handle, uint32_t saved_count);
  [[nodiscard]] uint32_t size() const { return count_; }
  [[nodiscard]] const Entry &at(uint32_t i) const { return entries_[i]; }

 private:
  Entry entries_[kMaxPacks];  // only the first count_ are meaningful
  uint32_t count_ = 0;
};

// The key counts of the indexes a call touched, as they were before the
// call.  After an undo that restored every key, each index holds exactly its
// old key set again, so its count is put back from here; this also mends a
// count that a key operation failing half way left off by one.
class IndexCounts {
 public:
  // Remembers the index with its count unless it is there already.
  void Enter(uint32_t index_handle, uint32_t key_count);
  [[nodiscard]] uint32_t size() const { return count_; }
  [[nodiscard]] uint32_t handle(uint32_t i) const { return entries_[i].index_handle; }
  [[nodiscard]] uint32_t saved_count(uint32_t i) const { return entries_[i].key_count; }

 private:
  struct Entry {
    uint32_t index_handle;
    uint32_t key_count;
  };
  Entry entries_[kMaxPacks];  // only the first count_ are meaningful
  uint32_t count_ = 0;
};

// The record a later Insert pack can refer to with kUsePreviousRecord: the
// data file and record number of the last pack whose recNo was 0 or named an
// existing record.
struct PreviousRecord {
  bool present = false;
  uint32_t data_handle = 0;
  uint32_t rec_no = 0;
};

// Reads the 2-byte big-endian duplicate enumerator at the end of a key of
// `key_length` bytes (key_length >= 2), and stores one there.
[[nodiscard]] uint16_t ReadEnumerator(const uint8_t *key, uint32_t key_length);
void StoreEnumerator(uint8_t *key, uint32_t key_length, uint16_t value);

}  // namespace marlix::txn
