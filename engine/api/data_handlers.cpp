// Pack adapters of the data-file and record functions: read the pack, call
// the operation, write the pack's outputs.
#include "engine/api/handlers.h"
#include "engine/data/data_file.h"
#include "engine/data/records.h"
#include "marlix.h"

namespace marlix::handlers {

namespace {

// Runs `op` on the data file named by a handle pack.
template <typename Op>
int32_t WithDataFile(uint32_t handle, Op op) {
  DataControlBlock *dcb = nullptr;
  // The lookup comes first, so an operation runs only once its handle has been found; a failed
  // lookup returns its own code and the operation is never called.
  int32_t rc = FindDataFile(handle, &dcb);
  if (rc != MLX_OK) return rc;
  return op(dcb);
}

}  // namespace

int32_t CreateData(void *pack) {
  auto *cdp = static_cast<CDP *>(pack);
  return CreateDataFile(cdp->filename, cdp->noFields, cdp->fieldListPtr, cdp->fileID);
}

int32_t OpenData(void *pack) {
  auto *op = static_cast<OP *>(pack);
  uint32_t handle = 0;
  int32_t rc = OpenDataFile(op->filename, op->asMode, &handle);
  // The handle is also handed out with MLX_MEMO_NOT_OPENED, so a caller that sees this nonzero
  // code still has a handle to close. After any other failure the pack keeps its old value.
  if (rc == MLX_OK || rc == MLX_MEMO_NOT_OPENED) op->handle = handle;
  return rc;
}

int32_t CloseData(void *pack) { return CloseDataFile(static_cast<HP *>(pack)->handle); }

// Dispatch runs this code without the engine mutex, so another thread's call may be at work
// meanwhile.
int32_t StatData(void *pack) { return StatDataFile(static_cast<SDP *>(pack)); }

int32_t ReadDataHeader(void *pack) {
  return WithDataFile(static_cast<HP *>(pack)->handle, [](DataControlBlock *dcb) { return ReadDataHeaderCore(dcb); });
}

int32_t FlushDataHeader(void *pack) {
  return WithDataFile(static_cast<HP *>(pack)->handle, [](DataControlBlock *dcb) { return WriteDataHeader(dcb); });
}

int32_t CopyDataHeader(void *pack) {
  auto *cp = static_cast<CP *>(pack);
  // The pack's handle is signed, but a negative one has no special meaning here, unlike in
  // BackupFile: -3 is looked up as 4294967293.
  return WithDataFile(static_cast<uint32_t>(cp->handle),
                      [cp](DataControlBlock *dcb) { return marlix::CopyDataHeader(dcb, cp->filename); });
}

int32_t ZapDataHeader(void *pack) {
  return WithDataFile(static_cast<HP *>(pack)->handle,
                      [](DataControlBlock *dcb) { return marlix::ZapDataHeader(dcb); });
}

int32_t GetDescriptor(void *pack) {
  auto *dp = static_cast<DP *>(pack);
  return WithDataFile(dp->handle, [dp](DataControlBlock *dcb) -> int32_t {
    // The lookup works on copies, seeded with the caller's number and descriptor, so a failure
    // leaves all three pack fields as they were.
    uint32_t number = dp->fieldNumber;
    uint32_t offset = 0;
    FD fd = dp->FD;
    int32_t rc = GetFieldDescriptor(dcb, &number, &offset, &fd);
    if (rc != MLX_OK) return rc;
    dp->fieldNumber = number;
    dp->fieldOffset = offset;
    dp->FD = fd;
    return MLX_OK;
  });
}

int32_t GetRecord(void *pack) {
  auto *ap = static_cast<AP *>(pack);
  // Tested before the handle, so a null buffer together with a bad handle reports the buffer.
  if (ap->recData == nullptr) return MLX_NULL_RECORD_BUFFER;
  return WithDataFile(ap->handle, [ap](DataControlBlock *dcb) -> int32_t {
    // Must precede the cast below, which would turn -1 into record 4294967295.
    if (ap->recNo <= 0) return MLX_BAD_RECORD_NUMBER;
    return ReadRecord(dcb, static_cast<uint32_t>(ap->recNo), ap->recData);
  });
}

int32_t AddRecord(void *pack) {
  auto *ap = static_cast<AP *>(pack);
  return WithDataFile(ap->handle, [ap](DataControlBlock *dcb) -> int32_t {
    uint32_t rec_no = 0;
    int32_t rc = AppendRecord(dcb, ap->recData, &rec_no);
    // The incoming recNo is ignored; it is replaced by the new record's number on success only.
    if (rc == MLX_OK) ap->recNo = static_cast<int32_t>(rec_no);
    return rc;
  });
}

int32_t UpdateRecord(void *pack) {
  auto *ap = static_cast<AP *>(pack);
  return WithDataFile(ap->handle, [ap](DataControlBlock *dcb) -> int32_t {
    // The position is checked before the buffer, as for every positioned function.
    uint32_t offset = 0;
    // Called for its result code alone; the offset is not used afterwards.
    int32_t rc = RecordOffset(dcb, ap->recNo, &offset);
    if (rc != MLX_OK) return rc;
    return WriteRecord(dcb, static_cast<uint32_t>(ap->recNo), ap->recData);
  });
}

int32_t DeleteRecord(void *pack) {
  auto *ap = static_cast<AP *>(pack);
  // The number is passed on signed and unchecked, so its range is left to the operation.
  return WithDataFile(ap->handle,
                      [ap](DataControlBlock *dcb) -> int32_t { return marlix::DeleteRecord(dcb, ap->recNo); });
}

int32_t UndeleteRecord(void *pack) {
  auto *ap = static_cast<AP *>(pack);
  return WithDataFile(ap->handle,
                      [ap](DataControlBlock *dcb) -> int32_t { return marlix::UndeleteRecord(dcb, ap->recNo); });
}

int32_t DebumpRecord(void *pack) {
  auto *ap = static_cast<AP *>(pack);
  // Takes the handle itself, not a control block, so no lookup happens here.
  return marlix::DebumpRecord(ap->handle, ap->recNo);
}

// Without the qualifier the name would find this handler, which takes a pack pointer and not a
// handle.
int32_t PackRecords(void *pack) { return marlix::PackRecords(static_cast<HP *>(pack)->handle); }

}  // namespace marlix::handlers
