// The all-or-nothing Insert.
//
// Design note: what is on disk after each step, and what the undo does.
//
//  1. Nothing is written before the first pack.  Without a key-build routine
//     (system variable 20 is 0) the call fails at once: 8532 in the first
//     pack's stat, result +1.
//  2. Each pack is worked in list order: its stat is set to 0; the 257th pack
//     fails with 8309 (+257); the data part, then the index part, then the
//     optional commit, then the link.
//  3. Data part, recNo 0.  The data file is entered in the touched-files
//     table with its record count BEFORE the record is appended, so that an
//     append that fails half way (a short write over the end-of-file byte)
//     is cut back by the undo like a complete one.  After a complete append
//     the record is on disk at header length + old count x record length,
//     the count in memory is one higher and the header is dirty; the header
//     on disk still has the old count.
//  4. Index part.  After a successful StoreKey the key's nodes are on disk
//     and the index header in memory is dirty.  The key as stored is copied
//     into the call's own key list at once, with its index handle; the undo
//     works from that copy, never from the caller's keyData buffer, so a
//     buffer shared by several packs cannot make it delete the wrong key.
//  5. A pack is complete after its index part.  With system variable 37 set,
//     its index header and then its data file's header are written; a
//     failure there is reported at this pack (+n index, -n data) and the
//     pack's key counts among those to remove.
//  6. A nextFlag of -1 fails the complete pack with 8397 (-n).
//  7. Undo, keys: the key of every complete pack is deleted, in list order,
//     from the saved copies.  When the failing pack's own StoreKey failed
//     after it had begun to write, its node may hold the key all the same (a
//     write that failed half way): the key is looked up and deleted when it
//     is there with this pack's record number.  A failed DeleteKey or look-up
//     stops the undo with 8564 in the first pack's stat and result +1: the
//     records stay, so that every key left behind still points at a record.
//     Once every key is gone each index holds its old key set again and gets
//     its old key count back (which mends a count that a half-done StoreKey
//     left one off).  A StoreKey whose split failed half way leaves the node
//     images it still needs as the index's pending node writes
//     (btree_modify.cpp); the look-up of the failing pack's key and every
//     DeleteKey make them first, and a write that fails there stops the undo
//     like a failed removal.  The tree of the failing pack's index is checked
//     at the end all the same, and a tree that fails the check is reported
//     like a failed removal.
//  8. Undo, records: every touched data file gets its saved count back and
//     its header written, which puts the end-of-file byte behind the last
//     old record and cuts the file there.  A file whose header write fails
//     is reported with 8565 in the first pack's stat and result -1; the
//     other files are cut back all the same (each cut stands alone).
//  9. Otherwise the result is the failing position: complete packs plus one
//     when the failure came before the pack was complete; negative for a
//     data step, positive for an index step.  The failing pack keeps its
//     own code in its stat (unless it is the first pack and the undo failed).
#include "engine/txn/atomic_insert.h"

#include <cstring>

#include "engine/check/index_check.h"
#include "engine/data/data_file.h"
#include "engine/data/records.h"
#include "engine/index/btree.h"
#include "engine/index/index_file.h"
#include "engine/index/index_format.h"
#include "engine/index/key_builder.h"
#include "engine/state/sysvars.h"
#include "engine/txn/transaction_list.h"

namespace marlix::txn {
namespace {

// One key stored by the call: where, and the bytes as stored.
struct StoredKey {
  uint32_t index_handle;
  uint8_t key[ix::kMaxKeyLength];
};

// The per-call bookkeeping of Insert.  Left uninitialised on purpose (it is
// large and only the used prefix of each table is read).
struct InsertState {
  uint32_t completed;
  PreviousRecord previous;
  TouchedFiles touched;
  IndexCounts counts;
  StoredKey keys[kMaxPacks];
  // The failing pack's key when its StoreKey may have written it.
  bool failed_key_may_be_stored;
  uint32_t failed_rec_no;
  StoredKey failed_key;
};

// The data part of one pack: adds or names its record.  On success
// *rec_no is the record the pack's key belongs to.
[[nodiscard]] int32_t RunDataPart(AP *pack, const PackFiles &files, InsertState *state, uint32_t *rec_no) {
  const int32_t requested = pack->recNo;
  if (requested == 0) {
    if (pack->recData == nullptr) return MLX_NULL_RECORD_BUFFER;
    int32_t rc = state->touched.Enter(files.data_handle, RecordCount(files.dcb));
    if (rc != MLX_OK) return rc;
    uint32_t added = 0;
    rc = AppendRecord(files.dcb, pack->recData, &added);
    if (rc != MLX_OK) return rc;
    pack->recNo = static_cast<int32_t>(added);
    state->previous = PreviousRecord{true, files.data_handle, added};
    *rec_no = added;
    return MLX_OK;
  }
  if (requested == kUsePreviousRecord) {
    if (!state->previous.present) return MLX_INSERT_NO_PREVIOUS_RECORD;
    if (state->previous.data_handle != files.data_handle) return MLX_INSERT_OTHER_DATA_FILE;
    *rec_no = state->previous.rec_no;
    pack->recNo = -static_cast<int32_t>(state->previous.rec_no);
    return MLX_OK;
  }
  if (requested < 0) {
    // An existing record, used as it is: neither written nor range-checked.
    *rec_no = static_cast<uint32_t>(-requested);
    state->previous = PreviousRecord{true, files.data_handle, *rec_no};
    return MLX_OK;
  }
  return MLX_INSERT_BAD_RECNO;
}

// Removes what the call did.  `failure` is the signed failing position.
[[nodiscard]] int32_t Undo(AP *first, const InsertState &state, int32_t failure) {
  for (uint32_t i = 0; i < state.completed; ++i) {
    IndexControlBlock *icb = nullptr;
    int32_t rc = FindIndexFile(state.keys[i].index_handle, &icb);
    if (rc == MLX_OK) rc = DeleteKey(icb, state.keys[i].key, 0);
    if (rc != MLX_OK) {
      first->stat = MLX_INSERT_UNDO_KEY_FAILED;
      return IndexSide(1);
    }
  }
  if (state.failed_key_may_be_stored) {
    int32_t rc = RemoveKeyIfStored(state.failed_key.index_handle, state.failed_key.key, state.failed_rec_no);
    if (rc != MLX_OK) {
      first->stat = MLX_INSERT_UNDO_KEY_FAILED;
      return IndexSide(1);
    }
  }
  RestoreKeyCounts(state.counts);
  if (state.failed_key_may_be_stored && !IndexIsSound(state.failed_key.index_handle)) {
    first->stat = MLX_INSERT_UNDO_KEY_FAILED;
    return IndexSide(1);
  }
  bool cut_failed = false;
  for (uint32_t i = 0; i < state.touched.size(); ++i) {
    const TouchedFiles::Entry &entry = state.touched.at(i);
    DataControlBlock *dcb = nullptr;
    int32_t rc = FindDataFile(entry.data_handle, &dcb);
    if (rc == MLX_OK) rc = CutDataFile(dcb, entry.saved_count);
    if (rc != MLX_OK) cut_failed = true;
  }
  if (cut_failed) {
    first->stat = MLX_INSERT_UNDO_DATA_FAILED;
    return DataSide(1);
  }
  return failure;
}

}  // namespace

int32_t FindPackFiles(uint32_t index_handle, PackFiles *files, bool *data_side) {
  *data_side = false;
  int32_t rc = FindIndexFile(index_handle, &files->icb);
  if (rc != MLX_OK) return rc;
  files->index_handle = index_handle;
  *data_side = true;
  // An index without a linked data file carries -1, which is never an open
  // file's handle.
  const int32_t link = files->icb->xb_link;
  if (link <= 0) return MLX_HANDLE_UNKNOWN;
  files->data_handle = static_cast<uint32_t>(link);
  rc = FindDataFile(files->data_handle, &files->dcb);
  if (rc != MLX_OK) return rc;
  // A file whose writes are refused fails the pack before anything is written.
  if (files->dcb->refusal != MLX_OK) return files->dcb->refusal;
  *data_side = false;
  if (files->icb->refusal != MLX_OK) return files->icb->refusal;
  return MLX_OK;
}

int32_t StoreRecordKey(const PackFiles &files, const void *record, uint8_t *key, uint32_t rec_no, bool *may_be_stored) {
  *may_be_stored = false;
  IndexControlBlock *icb = files.icb;
  int32_t rc = BuildKeyForRecord(icb, record, key);
  if (rc != MLX_OK && rc != MLX_SKIP_TAG) return rc;
  // Only a StoreKey that began a node write or allocation may have stored
  // the key: a read that fails before (a damaged node, 8510) stored nothing,
  // and the undo must not stumble over the same damage.
  uint32_t attempts = icb->write_attempts;
  rc = StoreKey(icb, key, rec_no);
  if (rc != MLX_KEY_EXISTS || !DuplicatesAllowed(icb)) {
    *may_be_stored = MayHaveWritten(rc) && icb->write_attempts != attempts;
    return rc;
  }

  // The value is stored already: the next enumerator after its highest.
  const uint32_t key_length = KeyLength(icb);
  if (key_length <= 2 || key_length > ix::kMaxKeyLength) return MLX_BAD_KEY_LENGTH;
  bool store_tried = false;
  attempts = icb->write_attempts;
  rc = StoreDuplicate(icb, key, rec_no, &store_tried);
  *may_be_stored = store_tried && MayHaveWritten(rc) && icb->write_attempts != attempts;
  return rc;
}

bool MayHaveWritten(int32_t code) {
  switch (code) {
    case MLX_OK:
    case MLX_KEY_EXISTS:
    case MLX_KEY_NOT_FOUND:
    case MLX_INDEX_EMPTY:
    case MLX_BAD_RECORD_NUMBER:
    case MLX_BAD_SORT_TYPE:
    case MLX_TREE_TOO_DEEP:
    case MLX_NULL_KEY_BUFFER:
      return false;
    default:
      return true;
  }
}

int32_t RemoveKeyIfStored(uint32_t index_handle, const uint8_t *key, uint32_t rec_no) {
  IndexControlBlock *icb = nullptr;
  int32_t rc = FindIndexFile(index_handle, &icb);
  if (rc != MLX_OK) return rc;
  // A split that failed half way is mended first: the look-up must see the
  // tree whole.
  rc = WritePendingNodes(icb);
  if (rc != MLX_OK) return rc;
  uint32_t found = 0;
  rc = EqualKey(icb, key, &found);
  if (rc == MLX_KEY_NOT_FOUND || rc == MLX_INDEX_EMPTY) return MLX_OK;
  if (rc != MLX_OK) return rc;
  if (found != rec_no) return MLX_OK;
  return DeleteKey(icb, key, 0);
}

bool IndexIsSound(uint32_t index_handle) {
  IndexControlBlock *icb = nullptr;
  if (FindIndexFile(index_handle, &icb) != MLX_OK) return false;
  return CheckIndexTree(icb, nullptr) == MLX_OK;
}

void RestoreKeyCounts(const IndexCounts &counts) {
  for (uint32_t i = 0; i < counts.size(); ++i) {
    IndexControlBlock *icb = nullptr;
    if (FindIndexFile(counts.handle(i), &icb) != MLX_OK) continue;
    if (KeyCount(icb) != counts.saved_count(i)) SetKeyCount(icb, counts.saved_count(i));
  }
}

int32_t AtomicInsert(AP *first) {
  if (SysVar(SYSVAR_KEY_BUILDER) == 0) {
    first->stat = MLX_NO_KEY_BUILDER;
    return IndexSide(1);
  }
  InsertState state;
  state.completed = 0;
  state.previous = PreviousRecord{};
  state.failed_key_may_be_stored = false;
  const bool commit_each = SysVar(SYSVAR_COMMIT_EACH_PACK) != 0;

  AP *pack = first;
  int32_t failure = 0;
  for (;;) {
    pack->stat = MLX_OK;
    if (state.completed == kMaxPacks) {
      pack->stat = MLX_TOO_MANY_PACKS;
      failure = IndexSide(kMaxPacks + 1);
      break;
    }
    const uint32_t position = state.completed + 1;

    PackFiles files{};
    bool data_side = false;
    int32_t rc = FindPackFiles(pack->handle, &files, &data_side);
    uint32_t rec_no = 0;
    if (rc == MLX_OK) rc = RunDataPart(pack, files, &state, &rec_no);
    if (rc != MLX_OK) {
      pack->stat = rc;
      failure = DataSide(position);
      break;
    }

    uint8_t *key = static_cast<uint8_t *>(pack->keyData);
    if (key == nullptr) {
      pack->stat = MLX_NULL_KEY_BUFFER;
      failure = IndexSide(position);
      break;
    }
    state.counts.Enter(files.index_handle, KeyCount(files.icb));
    bool may_be_stored = false;
    rc = StoreRecordKey(files, pack->recData, key, rec_no, &may_be_stored);
    if (rc != MLX_OK) {
      if (may_be_stored) {
        state.failed_key_may_be_stored = true;
        state.failed_rec_no = rec_no;
        state.failed_key.index_handle = files.index_handle;
        std::memcpy(state.failed_key.key, key, KeyLength(files.icb));
      }
      pack->stat = rc;
      failure = IndexSide(position);
      break;
    }
    StoredKey &saved = state.keys[state.completed];
    saved.index_handle = files.index_handle;
    std::memcpy(saved.key, key, KeyLength(files.icb));
    state.completed = position;

    if (commit_each) {
      rc = WriteIndexHeader(files.icb);
      if (rc != MLX_OK) {
        pack->stat = rc;
        failure = IndexSide(position);
        break;
      }
      rc = WriteDataHeader(files.dcb);
      if (rc != MLX_OK) {
        pack->stat = rc;
        failure = DataSide(position);
        break;
      }
    }

    AP *next = pack->nextFlag;
    if (next == nullptr) return MLX_OK;
    if (IsBadLink(next)) {
      pack->stat = MLX_BAD_LIST_LINK;
      failure = DataSide(position);
      break;
    }
    pack = next;
  }
  return Undo(first, state, failure);
}

}  // namespace marlix::txn
