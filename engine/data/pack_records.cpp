// Record packing: removes the deleted records of a data file in place.
//
// The file is processed in blocks of whole records.  Two positions walk the
// records area: the read position (next block to read) and the write
// position (where the next kept record goes); the write position never
// passes the read position, so a block is always read before anything is
// written over it.  Per block there is one read and at most one write; the
// deleted records are squeezed out inside the buffer by block moves of the
// runs in between.
//
// After step k fails the records before the write position are packed, those
// from the read position on are untouched, the ones in between are stale,
// and the header on disk still carries the old count.  Nothing is repaired:
// the caller keeps a copy (BackupFile) to go back to.
#include <cstring>

#include "engine/core/engine_state.h"
#include "engine/data/data_file.h"
#include "engine/data/records.h"
#include "engine/platform/file_map.h"
#include "engine/platform/routine_calls.h"
#include "engine/platform/services.h"
#include "engine/state/sysvars.h"

namespace marlix {

namespace {

constexpr uint64_t kDefaultPackBuffer = 131072;  // 128 KB

// Progress through the control block and the callback of system variable 43.
class PackProgress {
 public:
  explicit PackProgress(uint32_t handle) {
    record_.reserved = 0;
    record_.fileKind = 1;
    record_.handle = handle;
    record_.percent = 0;
  }

  void Report(DataControlBlock *dcb, uint32_t percent) {
    if (dcb != nullptr) dcb->progress.store(static_cast<uint16_t>(percent));
    record_.percent = percent;
    auto callback = reinterpret_cast<MarlixProgressFn>(SysVar(SYSVAR_PROGRESS_CALLBACK));
    if (callback != nullptr) (void)svc::CallProgressRoutine(callback, &record_);
  }

 private:
  MarlixProgress record_;
};

// Moves the records whose tag byte is not 0x2A to the front of the buffer,
// in order, and returns how many there are.
uint32_t SqueezeDeleted(uint8_t *buffer, uint32_t records, uint32_t record_length) {
  uint32_t kept = 0;
  uint32_t i = 0;
  while (i < records) {
    while (i < records && buffer[static_cast<size_t>(i) * record_length] == dbf::kTagDeleted) ++i;
    uint32_t run_start = i;
    while (i < records && buffer[static_cast<size_t>(i) * record_length] != dbf::kTagDeleted) ++i;
    uint32_t run = i - run_start;
    if (run != 0 && run_start != kept) {
      std::memmove(buffer + static_cast<size_t>(kept) * record_length,
                   buffer + static_cast<size_t>(run_start) * record_length, static_cast<size_t>(run) * record_length);
    }
    kept += run;
  }
  return kept;
}

// The blocks loop and the header write; `buffer` holds `per_buffer` records.
[[nodiscard]] int32_t PackBlocks(DataControlBlock *dcb, uint8_t *buffer, uint32_t per_buffer, PackProgress *progress) {
  const uint32_t count = RecordCount(dcb);
  const uint32_t record_length = RecordLength(dcb);
  uint32_t read_pos = HeaderLength(dcb);
  uint32_t write_pos = read_pos;
  uint32_t records_read = 0;
  uint32_t kept_total = 0;
  while (records_read < count) {
    uint32_t percent = static_cast<uint32_t>(static_cast<uint64_t>(records_read) * 100 / count);
    if (percent == 0) percent = 1;
    if (percent > 99) percent = 99;
    progress->Report(dcb, percent);

    const uint32_t block = count - records_read < per_buffer ? count - records_read : per_buffer;
    const uint32_t bytes = block * record_length;
    int32_t rc = svc::ReadAt(dcb->handle, read_pos, buffer, bytes);
    if (rc != MLX_OK) return rc;
    read_pos += bytes;
    records_read += block;

    const uint32_t kept = SqueezeDeleted(buffer, block, record_length);
    if (kept != 0) {
      rc = svc::WriteAt(dcb->handle, write_pos, buffer, kept * record_length);
      if (rc != MLX_OK) return rc;
      write_pos += kept * record_length;
      kept_total += kept;
    }
  }

  int32_t rc = svc::SetFileSize(dcb->handle, write_pos);
  svc::RefreshFileMap(dcb->handle);
  if (rc != MLX_OK) return rc;
  SetRecordCount(dcb, kept_total);
  MarkHeaderDirty(dcb);
  return WriteDataHeaderOnly(dcb);
}

}  // namespace

int32_t PackRecords(uint32_t handle) {
  PackProgress progress(handle);
  DataControlBlock *dcb = nullptr;
  int32_t rc = FindDataFile(handle, &dcb);
  // A pack from inside a callback of an operation on this file (a nested
  // call) is refused without a word to the callback; so is a file whose
  // writes are refused, with the usual final report.
  if (rc == MLX_OK && dcb->in_use != 0) return MLX_FILE_IN_USE;
  if (rc == MLX_OK && dcb->refusal != MLX_OK) rc = dcb->refusal;
  uint32_t first_offset = 0;
  if (rc == MLX_OK) rc = RecordOffset(dcb, 1, &first_offset);
  if (rc != MLX_OK) {
    progress.Report(nullptr, 0);
    return rc;
  }
  // While the pack runs, its callback cannot close the file; a thread that
  // ends inside the callback leaves the progress at 0.
  FileInUse in_use(&dcb->in_use);
  struct ProgressReset {
    DataControlBlock *dcb;
    ~ProgressReset() { dcb->progress.store(0); }
  } progress_reset{dcb};

  const uint64_t record_length = RecordLength(dcb);
  const uint64_t count = RecordCount(dcb);
  // Every block is addressed with 32-bit offsets, up to the end of the last record.
  if (HeaderLength(dcb) + count * record_length > 0xFFFFFFFFull) {
    progress.Report(dcb, 0);
    return MLX_OFFSET_OVERFLOW;
  }
  uint64_t size = SysVar(SYSVAR_PACK_BUFFER_SIZE);
  if (size == 0) {
    size = record_length * count;
    if (size > kDefaultPackBuffer) size = kDefaultPackBuffer;
  }
  uint64_t per_buffer = size / record_length;
  if (per_buffer > count) per_buffer = count;
  // The block read is one service call with a 32-bit count.
  if (per_buffer * record_length > 0xFFFFFFFFull) per_buffer = 0xFFFFFFFFull / record_length;

  RetainedBuffer memory(Retained::kPackRecords);
  if (per_buffer == 0) {
    rc = MLX_PACK_BUFFER_TOO_SMALL;
  } else {
    rc = memory.Allocate(static_cast<uint32_t>(per_buffer * record_length));
  }
  if (rc == MLX_OK) {
    rc = PackBlocks(dcb, memory.bytes(), static_cast<uint32_t>(per_buffer), &progress);
    memory.Reset();
  }
  progress.Report(dcb, 0);
  return rc;
}

}  // namespace marlix
