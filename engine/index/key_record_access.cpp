// Key-and-record access: one positioning step on an index, then the record
// the key points at, read from the index's linked data file.  The record is
// read whatever its tag byte says.
#include "engine/data/data_file.h"
#include "engine/data/records.h"
#include "engine/index/btree.h"
#include "engine/index/index_control_block.h"
#include "marlix.h"

namespace marlix {
namespace {

// Reads record `rec_no` of the data file linked to `icb` into `record`.
int32_t ReadLinkedRecord(IndexControlBlock *icb, uint32_t rec_no, void *record) {
  if (record == nullptr) return MLX_NULL_RECORD_BUFFER;
  if (icb->xb_link == -1) return MLX_HANDLE_UNKNOWN;
  DataControlBlock *dcb = nullptr;
  int32_t rc = FindDataFile(static_cast<uint32_t>(icb->xb_link), &dcb);
  if (rc != MLX_OK) return rc;
  return ReadRecord(dcb, rec_no, record);
}

}  // namespace

int32_t GetFirst(IndexControlBlock *icb, void *key, uint32_t *rec_no, void *record) {
  int32_t rc = FirstKey(icb, key, rec_no);
  return rc != MLX_OK ? rc : ReadLinkedRecord(icb, *rec_no, record);
}

int32_t GetEqual(IndexControlBlock *icb, void *key, uint32_t *rec_no, void *record) {
  int32_t rc = EqualKey(icb, key, rec_no);
  return rc != MLX_OK ? rc : ReadLinkedRecord(icb, *rec_no, record);
}

int32_t GetNext(IndexControlBlock *icb, void *key, uint32_t *rec_no, void *record) {
  int32_t rc = NextKey(icb, key, rec_no);
  return rc != MLX_OK ? rc : ReadLinkedRecord(icb, *rec_no, record);
}

int32_t GetPrev(IndexControlBlock *icb, void *key, uint32_t *rec_no, void *record) {
  int32_t rc = PrevKey(icb, key, rec_no);
  return rc != MLX_OK ? rc : ReadLinkedRecord(icb, *rec_no, record);
}

int32_t GetLast(IndexControlBlock *icb, void *key, uint32_t *rec_no, void *record) {
  int32_t rc = LastKey(icb, key, rec_no);
  return rc != MLX_OK ? rc : ReadLinkedRecord(icb, *rec_no, record);
}

int32_t GetEqualOrGreater(IndexControlBlock *icb, void *key, uint32_t *rec_no, void *record) {
  int32_t rc = EqualOrGreaterKey(icb, key, rec_no);
  return rc != MLX_OK ? rc : ReadLinkedRecord(icb, *rec_no, record);
}

int32_t GetEqualOrLesser(IndexControlBlock *icb, void *key, uint32_t *rec_no, void *record) {
  int32_t rc = EqualOrLesserKey(icb, key, rec_no);
  return rc != MLX_OK ? rc : ReadLinkedRecord(icb, *rec_no, record);
}

}  // namespace marlix
