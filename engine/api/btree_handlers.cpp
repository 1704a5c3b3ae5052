// Pack adapters of the key functions (60-66, 68, 69, 110, 111) and the
// key-and-record functions (70-74, 112, 113).  Each reads its AccessPack,
// checks the handle and the key buffer, calls the operation and writes `recNo`
// (only when the operation says so) and, on failure, `stat`.
#include "engine/api/handlers.h"
#include "engine/index/btree.h"
#include "engine/index/index_file.h"
#include "marlix.h"

namespace marlix::handlers {

namespace {

using KeyOperation = int32_t (*)(IndexControlBlock *, void *, uint32_t *);
using RecordOperation = int32_t (*)(IndexControlBlock *, void *, uint32_t *, void *);

// Looks the index up and checks the key buffer.
// An unfinished rebuild is refused before anything is looked at: its header
// describes a tree that is no longer there (an empty one, say).  Only the
// current key, which reads no node, stays available.
int32_t Prepare(AP *ap, IndexControlBlock **icb, bool reads_tree = true) {
  int32_t rc = FindIndexFile(ap->handle, icb);
  if (rc != MLX_OK) return rc;
  if (reads_tree && (*icb)->refusal == MLX_INDEX_INCOMPLETE) return MLX_INDEX_INCOMPLETE;
  return ap->keyData == nullptr ? MLX_NULL_KEY_BUFFER : MLX_OK;
}

int32_t CurrentKeyOp(IndexControlBlock *icb, void *key, uint32_t *rec_no);

int32_t RunKey(void *pack, KeyOperation op) {
  AP *ap = static_cast<AP *>(pack);
  IndexControlBlock *icb = nullptr;
  int32_t rc = Prepare(ap, &icb, op != &CurrentKeyOp);
  if (rc != MLX_OK) return rc;
  uint32_t rec_no = 0;
  rc = op(icb, ap->keyData, &rec_no);
  if (rc == MLX_OK) ap->recNo = static_cast<int32_t>(rec_no);
  return rc;
}

int32_t RunRecord(void *pack, RecordOperation op) {
  AP *ap = static_cast<AP *>(pack);
  IndexControlBlock *icb = nullptr;
  int32_t rc = Prepare(ap, &icb);
  if (rc != MLX_OK) return rc;
  // The record buffer is looked at by the record read, after the key step
  // (a null one fails there with 8310, as for GetRecord).
  uint32_t rec_no = static_cast<uint32_t>(ap->recNo);
  const uint32_t before = rec_no;
  rc = op(icb, ap->keyData, &rec_no, ap->recData);
  // The record number is reported once the key step found it, also when
  // the record read then failed.
  if (rec_no != before || rc == MLX_OK) ap->recNo = static_cast<int32_t>(rec_no);
  return rc;
}

int32_t EqualKeyOp(IndexControlBlock *icb, void *key, uint32_t *rec_no) { return marlix::EqualKey(icb, key, rec_no); }
int32_t NextKeyOp(IndexControlBlock *icb, void *key, uint32_t *rec_no) { return marlix::NextKey(icb, key, rec_no); }
int32_t PrevKeyOp(IndexControlBlock *icb, void *key, uint32_t *rec_no) { return marlix::PrevKey(icb, key, rec_no); }
int32_t CurrentKeyOp(IndexControlBlock *icb, void *key, uint32_t *rec_no) {
  return marlix::GetCurrentKey(icb, key, rec_no);
}

}  // namespace

int32_t FirstKey(void *pack) { return RunKey(pack, marlix::FirstKey); }
int32_t EqualKey(void *pack) { return RunKey(pack, EqualKeyOp); }
int32_t NextKey(void *pack) { return RunKey(pack, NextKeyOp); }
int32_t PrevKey(void *pack) { return RunKey(pack, PrevKeyOp); }
int32_t LastKey(void *pack) { return RunKey(pack, marlix::LastKey); }
int32_t EqualOrGreaterKey(void *pack) { return RunKey(pack, marlix::EqualOrGreaterKey); }
int32_t EqualOrLesserKey(void *pack) { return RunKey(pack, marlix::EqualOrLesserKey); }
int32_t GetCurrentKey(void *pack) { return RunKey(pack, CurrentKeyOp); }

int32_t StoreKey(void *pack) {
  AP *ap = static_cast<AP *>(pack);
  IndexControlBlock *icb = nullptr;
  int32_t rc = Prepare(ap, &icb);
  if (rc != MLX_OK) return rc;
  return marlix::StoreKey(icb, ap->keyData, static_cast<uint32_t>(ap->recNo));
}

int32_t DeleteKey(void *pack) {
  AP *ap = static_cast<AP *>(pack);
  IndexControlBlock *icb = nullptr;
  int32_t rc = Prepare(ap, &icb);
  if (rc != MLX_OK) return rc;
  return marlix::DeleteKey(icb, ap->keyData, 0);
}

int32_t GetKeyForRecord(void *pack) {
  AP *ap = static_cast<AP *>(pack);
  IndexControlBlock *icb = nullptr;
  int32_t rc = Prepare(ap, &icb);
  if (rc != MLX_OK) return rc;
  return marlix::GetKeyForRecord(icb, static_cast<uint32_t>(ap->recNo), ap->recData, ap->keyData);
}

int32_t GetFirst(void *pack) { return RunRecord(pack, marlix::GetFirst); }
int32_t GetEqual(void *pack) { return RunRecord(pack, marlix::GetEqual); }
int32_t GetNext(void *pack) { return RunRecord(pack, marlix::GetNext); }
int32_t GetPrev(void *pack) { return RunRecord(pack, marlix::GetPrev); }
int32_t GetLast(void *pack) { return RunRecord(pack, marlix::GetLast); }
int32_t GetEqualOrGreater(void *pack) { return RunRecord(pack, marlix::GetEqualOrGreater); }
int32_t GetEqualOrLesser(void *pack) { return RunRecord(pack, marlix::GetEqualOrLesser); }

}  // namespace marlix::handlers
