// Record operations by record number.  Each positioned operation is one
// seek and one read or write of the service layer; the offsets come from the
// header image, nothing is allocated per call.
#include "engine/data/records.h"

#include "engine/data/data_file.h"
#include "engine/platform/services.h"
#include "engine/state/sysvars.h"

namespace marlix {

namespace {

// The highest byte offset a record may start at: system variable 40.
uint64_t MaxDataOffset() { return static_cast<uint64_t>(SysVar(SYSVAR_MAX_DATA_OFFSET)); }

// Checks a record start offset computed in 64 bits against 32 bits and
// system variable 40.
[[nodiscard]] int32_t CheckOffset(uint64_t offset, uint32_t *out) {
  if (offset > 0xFFFFFFFFull || offset > MaxDataOffset()) return MLX_OFFSET_OVERFLOW;
  *out = static_cast<uint32_t>(offset);
  return MLX_OK;
}

[[nodiscard]] int32_t WriteTag(DataControlBlock *dcb, int64_t rec_no, uint8_t tag) {
  if (dcb->refusal != MLX_OK) return dcb->refusal;
  uint32_t offset = 0;
  int32_t rc = RecordOffset(dcb, rec_no, &offset);
  if (rc != MLX_OK) return rc;
  return svc::WriteAt(dcb->handle, offset, &tag, 1);
}

}  // namespace

int32_t RecordOffset(const DataControlBlock *dcb, int64_t rec_no, uint32_t *offset) {
  if (rec_no < 1 || rec_no > static_cast<int64_t>(RecordCount(dcb))) return MLX_BAD_RECORD_NUMBER;
  const uint64_t record_length = RecordLength(dcb);
  if (record_length == 0) return MLX_ZERO_LENGTH;
  return CheckOffset(HeaderLength(dcb) + static_cast<uint64_t>(rec_no - 1) * record_length, offset);
}

int32_t ReadRecord(DataControlBlock *dcb, uint32_t rec_no, void *record) {
  if (record == nullptr) return MLX_NULL_RECORD_BUFFER;
  uint32_t offset = 0;
  int32_t rc = RecordOffset(dcb, rec_no, &offset);
  if (rc != MLX_OK) return rc;
  return svc::ReadAt(dcb->handle, offset, record, RecordLength(dcb));
}

int32_t AppendRecord(DataControlBlock *dcb, const void *record, uint32_t *rec_no) {
  if (record == nullptr) return MLX_NULL_RECORD_BUFFER;
  if (dcb->refusal != MLX_OK) return dcb->refusal;
  const uint32_t record_length = RecordLength(dcb);
  if (record_length == 0) return MLX_ZERO_LENGTH;
  const uint32_t count = RecordCount(dcb);
  // The record count must stay a valid (signed) record number.
  if (count >= 0x7FFFFFFFu) return MLX_OFFSET_OVERFLOW;
  uint32_t offset = 0;
  int32_t rc = CheckOffset(HeaderLength(dcb) + static_cast<uint64_t>(count) * record_length, &offset);
  if (rc != MLX_OK) return rc;
  rc = svc::WriteAt(dcb->handle, offset, record, record_length);
  if (rc != MLX_OK) return rc;
  SetRecordCount(dcb, count + 1);
  MarkHeaderDirty(dcb);
  *rec_no = count + 1;
  return MLX_OK;
}

int32_t WriteRecord(DataControlBlock *dcb, uint32_t rec_no, const void *record) {
  if (record == nullptr) return MLX_NULL_RECORD_BUFFER;
  if (dcb->refusal != MLX_OK) return dcb->refusal;
  uint32_t offset = 0;
  int32_t rc = RecordOffset(dcb, rec_no, &offset);
  if (rc != MLX_OK) return rc;
  rc = svc::WriteAt(dcb->handle, offset, record, RecordLength(dcb));
  if (rc != MLX_OK) return rc;
  MarkHeaderDirty(dcb);
  return MLX_OK;
}

int32_t DeleteRecord(DataControlBlock *dcb, int64_t rec_no) { return WriteTag(dcb, rec_no, dbf::kTagDeleted); }

int32_t UndeleteRecord(DataControlBlock *dcb, int64_t rec_no) { return WriteTag(dcb, rec_no, dbf::kTagLive); }

int32_t DebumpRecord(uint32_t handle, int32_t rec_no) {
  if (rec_no <= 0) return MLX_BAD_RECORD_NUMBER;
  DataControlBlock *dcb = nullptr;
  int32_t rc = FindDataFile(handle, &dcb);
  if (rc != MLX_OK) return rc;
  rc = WriteDataHeader(dcb);
  if (rc != MLX_OK) return rc;
  // The count on disk decides: another program may have added records.
  rc = ReadDataHeaderCore(dcb);
  if (rc != MLX_OK) return rc;
  if (dcb->refusal != MLX_OK) return dcb->refusal;
  const uint32_t count = RecordCount(dcb);
  if (static_cast<uint32_t>(rec_no) != count) return MLX_BAD_RECORD_NUMBER;
  SetRecordCount(dcb, count - 1);
  MarkHeaderDirty(dcb);
  rc = WriteDataHeaderOnly(dcb);
  if (rc != MLX_OK) SetRecordCount(dcb, count);
  return rc;
}

}  // namespace marlix
