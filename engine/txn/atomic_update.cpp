// The all-or-nothing Update.
//
// Design note: what is on disk after each phase, and what the undo does.
//
//  1. Check (phase 1) and save (phase 2) write nothing.  Phase 1 looks every
//     pack's files up and makes the table of distinct records (data file,
//     record number) in order of first appearance; phase 2 reads each of
//     them into its saved copy in the work area.  A failure here needs no
//     undo at all.
//  2. The work area (saved copies, removed-key list, added-key list,
//     record-write list) is one allocation through the allocate service,
//     registered as the Update buffer so that Exit frees it if a call is
//     ever left unfinished, and freed before the call returns.
//  3. Keys (phase 3), per pack whose new image differs from its saved record
//     and whose key value changed: the stored old key is found with
//     GetKeyForRecord and entered in the removed-key list BEFORE it is
//     deleted (without node merging), since a deletion that fails half way
//     may have taken it out of the tree; then the new key is stored
//     (StoreRecordKey, the one-pack insert core, which assigns the next free
//     enumerator) and entered in the added-key list, also when that StoreKey
//     failed after it had begun to write (marked: the undo removes it only if
//     it is there).  No record is written in this phase, so a failure here
//     leaves every record untouched.
//  4. Records (phase 4), in record-write list order: each entry is counted
//     as written BEFORE its write is attempted, so a write that fails half
//     way is put back like a complete one.  With system variable 37 set the
//     data header is written after each record.
//  5. A nextFlag of -1 ends the list like 0; once everything else succeeded
//     the call fails with 8397 at that pack (data side) and all is undone.
//  6. Undo, in this order, each step stopping at its first failure:
//     a. every record counted as written is rewritten from its saved copy
//        (failure: 8573 in the first pack's stat, result -1);
//     b. every key of the added-key list is deleted, in list order
//        (failure: 8574, result +1);
//     c. every key of the removed-key list is stored again under its record
//        number, in list order; a key found still stored for that record
//        counts as put back (failure: 8575, result +1).
//     All new keys go before any old key comes back, so a key that moved
//     from one record to another within the call never collides with itself.
//     Then each index holds its old key set and gets its old key count back.
//     A split that a StoreKey left half done (its pending node writes,
//     btree_modify.cpp) is mended by the first DeleteKey, StoreKey or look-up
//     of the undo on that index, before it changes anything; a write that
//     fails there fails that step.  The index of a key operation that failed
//     half way is checked with the tree checker all the same; a tree that
//     fails the check is reported with 8574 (new key) or 8575 (old key).
//  7. The failing pack's stat holds the code of the first failure; the
//     result is its signed position.
#include "engine/txn/atomic_update.h"

#include <cstring>

#include "engine/core/engine_state.h"
#include "engine/data/data_file.h"
#include "engine/data/records.h"
#include "engine/index/btree.h"
#include "engine/index/index_file.h"
#include "engine/index/index_format.h"
#include "engine/index/key_builder.h"
#include "engine/platform/services.h"
#include "engine/state/sysvars.h"
#include "engine/txn/atomic_insert.h"
#include "engine/txn/transaction_list.h"

namespace marlix::txn {
namespace {

inline constexpr uint32_t kNotQueued = 0xFFFFFFFF;

// One distinct record named by the list.
struct RecordSlot {
  uint32_t data_handle;
  uint32_t rec_no;
  uint32_t length;       // the data file's record length
  uint32_t copy_offset;  // of the saved copy in the work area
  uint32_t write_slot;   // its entry in the record-write list, or kNotQueued
};

struct RemovedKey {
  uint32_t index_handle;
  uint32_t rec_no;
  uint8_t key[ix::kMaxKeyLength];
};

struct AddedKey {
  uint32_t index_handle;
  uint32_t rec_no;
  bool may_be_stored;  // its StoreKey failed half way: remove it only if present
  uint8_t key[ix::kMaxKeyLength];
};

struct RecordWrite {
  uint32_t record;    // its slot in the record table
  const void *image;  // the new image (the caller's recData)
};

// The state of one call.  The tables of the list live here (not
// initialised beyond their counts); the lists that hold keys and the saved
// copies live in the work area.
struct UpdateState {
  PackList list;
  PackFiles files[kMaxPacks];
  uint32_t pack_record[kMaxPacks];  // record slot of each pack, or kNotQueued for recNo 0
  RecordSlot records[kMaxPacks];
  uint32_t record_count;
  IndexCounts counts;

  uint8_t *work;  // the bytes of work_memory
  RetainedBuffer work_memory{Retained::kUpdate};
  RemovedKey *removed;
  uint32_t removed_count;
  AddedKey *added;
  uint32_t added_count;
  RecordWrite *writes;
  uint32_t write_count;
  uint32_t written;  // record writes attempted in phase 4
  // The index of a key operation that failed half way, and the code its
  // undo reports when the index's tree fails the check afterwards.
  uint32_t suspect_index;
  int32_t suspect_code;
};

uint32_t RoundUp4(uint32_t n) { return (n + 3u) & ~3u; }

uint8_t *SavedCopy(const UpdateState &s, uint32_t record) { return s.work + s.records[record].copy_offset; }

// Phase 1.  Fills the pack and record tables.  Returns 0 or the signed
// failing position (the code already in that pack's stat).
[[nodiscard]] int32_t CheckList(AP *first, UpdateState *s) {
  CollectPacks(first, &s->list);
  s->record_count = 0;
  // The length of the list is judged before any pack: a 257th pack fails
  // the call whatever the packs before it hold.
  if (s->list.too_many) {
    for (uint32_t i = 0; i < s->list.count; ++i) s->list.packs[i]->stat = MLX_OK;
    s->list.extra->stat = MLX_TOO_MANY_PACKS;
    return IndexSide(kMaxPacks + 1);
  }
  bool names_a_record = false;
  for (uint32_t i = 0; i < s->list.count; ++i) {
    AP *pack = s->list.packs[i];
    pack->stat = MLX_OK;
    bool data_side = false;
    int32_t rc = FindPackFiles(pack->handle, &s->files[i], &data_side);
    if (rc != MLX_OK) {
      pack->stat = rc;
      return data_side ? DataSide(i + 1) : IndexSide(i + 1);
    }
    s->pack_record[i] = kNotQueued;
    if (pack->recNo == 0) continue;
    names_a_record = true;
    // A negative number is entered by its magnitude and refused in phase 3.
    const uint32_t rec_no =
        pack->recNo < 0 ? 0u - static_cast<uint32_t>(pack->recNo) : static_cast<uint32_t>(pack->recNo);
    uint32_t slot = 0;
    while (slot < s->record_count &&
           (s->records[slot].data_handle != s->files[i].data_handle || s->records[slot].rec_no != rec_no)) {
      ++slot;
    }
    if (slot == s->record_count) {
      s->records[slot] = RecordSlot{s->files[i].data_handle, rec_no, RecordLength(s->files[i].dcb), 0, kNotQueued};
      ++s->record_count;
    }
    s->pack_record[i] = slot;
  }
  if (!names_a_record) {
    s->list.packs[s->list.count - 1]->stat = MLX_UPDATE_NO_RECORD;
    return DataSide(s->list.count);
  }
  return 0;
}

// Allocates the work area (registered for Exit while it lives).
[[nodiscard]] int32_t AllocateWork(UpdateState *s) {
  uint64_t size = 0;
  for (uint32_t r = 0; r < s->record_count; ++r) {
    s->records[r].copy_offset = static_cast<uint32_t>(size);
    size += RoundUp4(s->records[r].length);
  }
  const uint64_t removed_at = size;
  size += static_cast<uint64_t>(s->list.count) * sizeof(RemovedKey);
  const uint64_t added_at = size;
  size += static_cast<uint64_t>(s->list.count) * sizeof(AddedKey);
  size = (size + 7u) & ~uint64_t{7};
  const uint64_t writes_at = size;
  size += static_cast<uint64_t>(s->record_count) * sizeof(RecordWrite);
  if (size > 0xFFFFFFFFu) return MLX_OS_NOT_ENOUGH_MEMORY;

  int32_t rc = s->work_memory.Allocate(static_cast<uint32_t>(size));
  if (rc != MLX_OK) return rc;
  s->work = s->work_memory.bytes();
  s->removed = reinterpret_cast<RemovedKey *>(s->work + removed_at);
  s->added = reinterpret_cast<AddedKey *>(s->work + added_at);
  s->writes = reinterpret_cast<RecordWrite *>(s->work + writes_at);
  return MLX_OK;
}

// Phase 2: reads every named record into its saved copy.
[[nodiscard]] int32_t SaveRecords(UpdateState *s) {
  for (uint32_t r = 0; r < s->record_count; ++r) {
    DataControlBlock *dcb = nullptr;
    int32_t rc = FindDataFile(s->records[r].data_handle, &dcb);
    if (rc == MLX_OK) rc = ReadRecord(dcb, s->records[r].rec_no, SavedCopy(*s, r));
    if (rc != MLX_OK) {
      // The position counts records; the code goes to the pack at that place.
      s->list.packs[r]->stat = rc;
      return DataSide(r + 1);
    }
  }
  return 0;
}

// Phase 3 for pack i whose record image differs from the stored one: moves
// its key when the key value changed.  Returns 0 or the code.
[[nodiscard]] int32_t MoveKey(UpdateState *s, uint32_t i, uint32_t rec_no, const uint8_t *saved) {
  AP *pack = s->list.packs[i];
  const PackFiles &files = s->files[i];
  IndexControlBlock *icb = files.icb;
  uint8_t *new_key = static_cast<uint8_t *>(pack->keyData);
  if (new_key == nullptr) return MLX_NULL_KEY_BUFFER;
  int32_t rc = BuildKeyForRecord(icb, pack->recData, new_key);
  if (rc != MLX_OK && rc != MLX_SKIP_TAG) return rc;
  uint8_t old_key[ix::kMaxKeyLength];
  rc = BuildKeyForRecord(icb, saved, old_key);
  if (rc != MLX_OK && rc != MLX_SKIP_TAG) return rc;

  const uint32_t key_length = KeyLength(icb);
  uint32_t value_length = key_length;
  if (DuplicatesAllowed(icb)) value_length = key_length >= 2 ? key_length - 2 : 0;
  if (std::memcmp(new_key, old_key, value_length) == 0) return MLX_OK;

  // The key actually stored for this record (its enumerator included).
  rc = GetKeyForRecord(icb, rec_no, saved, old_key);
  if (rc != MLX_OK) return rc;
  s->counts.Enter(files.index_handle, KeyCount(icb));
  // Entered before the deletion: a DeleteKey that fails half way may have
  // taken the key out of the tree already, and the undo stores it again.
  RemovedKey &removed = s->removed[s->removed_count++];
  removed.index_handle = files.index_handle;
  removed.rec_no = rec_no;
  std::memcpy(removed.key, old_key, key_length);
  const bool had_no_merge = (LoadFlags(icb) & kIndexNoMerge) != 0;
  SetFlagBits(icb, kIndexNoMerge);
  // The new key is stored next, from a search of its own.
  const uint32_t attempts = icb->write_attempts;
  rc = DeleteKey(icb, old_key, kDeleteNoMerge | kDeleteNoReposition);
  if (!had_no_merge) ClearFlagBits(icb, kIndexNoMerge);
  if (rc != MLX_OK) {
    if (MayHaveWritten(rc) && icb->write_attempts != attempts) {
      s->suspect_index = files.index_handle;
      s->suspect_code = MLX_UPDATE_UNDO_OLD_KEY_FAILED;
    }
    return rc;
  }

  bool may_be_stored = false;
  rc = StoreRecordKey(files, pack->recData, new_key, rec_no, &may_be_stored);
  if (rc != MLX_OK && !may_be_stored) return rc;
  AddedKey &added = s->added[s->added_count++];
  added.index_handle = files.index_handle;
  added.rec_no = rec_no;
  added.may_be_stored = rc != MLX_OK;
  std::memcpy(added.key, new_key, key_length);
  if (rc != MLX_OK) {
    s->suspect_index = files.index_handle;
    s->suspect_code = MLX_UPDATE_UNDO_NEW_KEY_FAILED;
  }
  return rc;
}

// Phase 3.  Returns 0 or the signed failing position.
[[nodiscard]] int32_t MoveKeys(UpdateState *s, bool commit_each) {
  for (uint32_t i = 0; i < s->list.count; ++i) {
    AP *pack = s->list.packs[i];
    if (pack->recNo == 0) continue;
    int32_t rc = MLX_OK;
    if (pack->recNo < 0)
      rc = MLX_UPDATE_RECORD_MISSING;
    else if (pack->recData == nullptr)
      rc = MLX_NULL_RECORD_BUFFER;
    if (rc != MLX_OK) {
      pack->stat = rc;
      return IndexSide(i + 1);
    }
    const uint32_t slot = s->pack_record[i];
    RecordSlot &record = s->records[slot];
    const uint8_t *saved = SavedCopy(*s, slot);
    if (std::memcmp(pack->recData, saved, record.length) == 0) continue;  // changes nothing

    rc = MoveKey(s, i, record.rec_no, saved);
    if (rc != MLX_OK) {
      pack->stat = rc;
      return IndexSide(i + 1);
    }
    if (record.write_slot == kNotQueued) {
      record.write_slot = s->write_count;
      s->writes[s->write_count++] = RecordWrite{slot, pack->recData};
    }
    if (commit_each) {
      rc = WriteIndexHeader(s->files[i].icb);
      if (rc != MLX_OK) {
        pack->stat = rc;
        return IndexSide(i + 1);
      }
    }
  }
  return 0;
}

// Phase 4.  Returns 0 or the signed failing position.
[[nodiscard]] int32_t WriteRecords(UpdateState *s, bool commit_each) {
  for (uint32_t w = 0; w < s->write_count; ++w) {
    const RecordSlot &record = s->records[s->writes[w].record];
    s->written = w + 1;
    DataControlBlock *dcb = nullptr;
    int32_t rc = FindDataFile(record.data_handle, &dcb);
    if (rc == MLX_OK) rc = WriteRecord(dcb, record.rec_no, s->writes[w].image);
    if (rc == MLX_OK && commit_each) rc = WriteDataHeader(dcb);
    if (rc != MLX_OK) {
      s->list.packs[w]->stat = rc;
      return DataSide(w + 1);
    }
  }
  return 0;
}

// Puts back what phases 3 and 4 changed.  Returns the result of the call.
[[nodiscard]] int32_t Undo(AP *first, UpdateState *s, int32_t failure) {
  for (uint32_t w = 0; w < s->written; ++w) {
    const uint32_t slot = s->writes[w].record;
    DataControlBlock *dcb = nullptr;
    int32_t rc = FindDataFile(s->records[slot].data_handle, &dcb);
    if (rc == MLX_OK) rc = WriteRecord(dcb, s->records[slot].rec_no, SavedCopy(*s, slot));
    if (rc != MLX_OK) {
      first->stat = MLX_UPDATE_UNDO_RECORD_FAILED;
      return DataSide(1);
    }
  }
  for (uint32_t k = 0; k < s->added_count; ++k) {
    const AddedKey &added = s->added[k];
    int32_t rc = MLX_OK;
    if (added.may_be_stored) {
      rc = RemoveKeyIfStored(added.index_handle, added.key, added.rec_no);
    } else {
      IndexControlBlock *icb = nullptr;
      rc = FindIndexFile(added.index_handle, &icb);
      if (rc == MLX_OK) rc = DeleteKey(icb, added.key, 0);
    }
    if (rc != MLX_OK) {
      first->stat = MLX_UPDATE_UNDO_NEW_KEY_FAILED;
      return IndexSide(1);
    }
  }
  for (uint32_t k = 0; k < s->removed_count; ++k) {
    const RemovedKey &removed = s->removed[k];
    IndexControlBlock *icb = nullptr;
    int32_t rc = FindIndexFile(removed.index_handle, &icb);
    if (rc == MLX_OK) rc = StoreKey(icb, removed.key, removed.rec_no);
    if (rc == MLX_KEY_EXISTS) {
      // Still there (its deletion failed before it changed the tree) when
      // the stored entry is this record's.
      uint32_t found = 0;
      rc = EqualKey(icb, removed.key, &found);
      if (rc == MLX_OK && found != removed.rec_no) rc = MLX_KEY_EXISTS;
    }
    if (rc != MLX_OK) {
      first->stat = MLX_UPDATE_UNDO_OLD_KEY_FAILED;
      return IndexSide(1);
    }
  }
  RestoreKeyCounts(s->counts);
  if (s->suspect_index != 0 && !IndexIsSound(s->suspect_index)) {
    first->stat = s->suspect_code;
    return IndexSide(1);
  }
  return failure;
}

}  // namespace

int32_t AtomicUpdate(AP *first) {
  if (SysVar(SYSVAR_KEY_BUILDER) == 0) {
    first->stat = MLX_NO_KEY_BUILDER;
    return IndexSide(1);
  }
  UpdateState state;
  state.work = nullptr;
  state.removed_count = 0;
  state.added_count = 0;
  state.write_count = 0;
  state.written = 0;
  state.suspect_index = 0;
  state.suspect_code = 0;

  int32_t failure = CheckList(first, &state);
  if (failure != 0) return failure;
  int32_t rc = AllocateWork(&state);
  if (rc != MLX_OK) {
    first->stat = rc;
    return DataSide(1);
  }
  failure = SaveRecords(&state);
  const bool commit_each = SysVar(SYSVAR_COMMIT_EACH_PACK) != 0;
  if (failure == 0) failure = MoveKeys(&state, commit_each);
  if (failure == 0) failure = WriteRecords(&state, commit_each);
  if (failure == 0 && state.list.bad_link) {
    const uint32_t last = state.list.count;
    state.list.packs[last - 1]->stat = MLX_BAD_LIST_LINK;
    failure = DataSide(last);
  }
  if (failure != 0) failure = Undo(first, &state, failure);
  return failure;
}

}  // namespace marlix::txn
