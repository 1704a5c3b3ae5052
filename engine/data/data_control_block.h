// The in-memory state of one open data file (and its memo file).
//
// One DataControlBlock exists per open data file, registered in the
// HandleTable next to the file's operating-system handle.  It is one
// zero-filled allocation made through the allocate service:
//
//   [DataControlBlock][field offsets, field count + 1 words][header image][file name]
//
// The header image holds the file header, the field descriptors, 0x0D and
// 0x1A byte for byte as in the file (dbf_format.h).  While the file is open
// the image is the authority for the record count, header length and record
// length; the file's own header is brought up to date only by a header write
// (WriteDataHeader).  The field offsets are computed once at open so that the
// record and key paths never walk the descriptors.
//
// Every member is changed only with the engine mutex held.  StatData reads the
// block without the mutex: `progress` and `flags` are atomic for it, the other
// values it reports are a snapshot.
#pragma once

#include <atomic>
#include <cstdint>
#include <type_traits>

#include "engine/data/dbf_format.h"
#include "engine/data/memo_state.h"

namespace marlix {

// Bit 0 of `kind`: this block is a data file (an index block has it clear).
inline constexpr uint32_t kDataFileKind = 0x1;

// `flags` bits.
inline constexpr uint16_t kDataHeaderDirty = 0x1;  // header image has unwritten changes
inline constexpr uint16_t kDataLocked = 0x2;       // whole-file lock held (kept by the lock code)
inline constexpr uint16_t kDataLockShared = 0x4;   // that lock is shared (kept by the lock code)

struct DataControlBlock {
  uint32_t kind;                   // kDataFileKind; must stay the first member (first byte bit 0)
  std::atomic<uint16_t> flags;     // kDataHeaderDirty, kDataLocked, kDataLockShared
  std::atomic<uint16_t> progress;  // low byte: percentage of a running PackRecords, 0 when idle
  uint32_t more;                   // reserved, always 0 (StatData morePtr)
  uint32_t field_count;            // number of field descriptors, 1..1024
  uint32_t as_mode;                // open mode given to OpenData, bit 31 cleared
  uint32_t handle;                 // operating-system handle of the data file
  uint32_t lock_count;             // whole-file lock nesting count (kept by the lock code)
  uint32_t lock_reserved;          // free for the lock code (for example a record-lock count)
  MemoState memo;                  // memo file state; memo.handle 0 = no memo file open
  uint32_t image_size;             // bytes in `header`: header length read at open + 1
  uint32_t *field_offsets;         // field_count + 1 entries: offset of field i in a record;
                                   // the last entry is 1 + the sum of all field lengths
  uint8_t *header;                 // the header image (image_size bytes)
  char *filename;                  // the name given to OpenData, NUL-terminated, cut to
                                   // MaxPathLength() - 1 characters
  // 0, MLX_DATA_STALE_HEADER: the file holds more whole records than the
  // count of its header (a header write was lost), or MLX_DATA_CUT_SHORT:
  // fewer (the file was cut short, so an append would land far beyond its
  // end).  Every write is refused until RecoverRecordCount.  Judged at open
  // and at every header re-read (data_file.cpp).
  int32_t refusal;
  uint32_t in_use;  // running operations that use this file (FileInUse, engine_state.h)
};

// Freed without a destructor call, through the free service.
static_assert(std::is_trivially_destructible_v<DataControlBlock>);
static_assert(std::is_standard_layout_v<DataControlBlock>);

// Header-image accessors.  The image is the authority while the file is open.
inline uint32_t RecordCount(const DataControlBlock *dcb) { return Get32Le(dcb->header + dbf::kRecordCountOffset); }
inline uint32_t RecordLength(const DataControlBlock *dcb) { return Get16Le(dcb->header + dbf::kRecordLengthOffset); }
inline uint32_t HeaderLength(const DataControlBlock *dcb) { return Get16Le(dcb->header + dbf::kHeaderLengthOffset); }
inline uint8_t FileId(const DataControlBlock *dcb) { return dcb->header[dbf::kFileIdOffset]; }
inline void SetRecordCount(DataControlBlock *dcb, uint32_t count) {
  Put32Le(dcb->header + dbf::kRecordCountOffset, count);
}
inline bool HeaderDirty(const DataControlBlock *dcb) { return (dcb->flags.load() & kDataHeaderDirty) != 0; }
inline void MarkHeaderDirty(DataControlBlock *dcb) { dcb->flags.fetch_or(kDataHeaderDirty); }

// Field access for key expressions and other readers of record images.
// `index` counts from 0 and must be below FieldCount(dcb).
inline uint32_t FieldCount(const DataControlBlock *dcb) { return dcb->field_count; }
// The 32 stored descriptor bytes of field `index`.
inline const uint8_t *FieldDescriptor(const DataControlBlock *dcb, uint32_t index) {
  return dcb->header + dbf::kHeaderSize + dbf::kDescriptorSize * index;
}
// The 11 stored name bytes of field `index` (NUL-padded; a file written by
// another program may fill all 11 without a NUL: use FieldNameCopy for a string).
inline const char *FieldName(const DataControlBlock *dcb, uint32_t index) {
  return reinterpret_cast<const char *>(FieldDescriptor(dcb, index));
}
// Copies the name of field `index` into `out` as a NUL-terminated string.
inline void FieldNameCopy(const DataControlBlock *dcb, uint32_t index, char out[dbf::kNameSize + 1]) {
  const char *name = FieldName(dcb, index);
  uint32_t i = 0;
  for (; i < dbf::kNameSize && name[i] != 0; ++i) out[i] = name[i];
  out[i] = 0;
}
inline char FieldType(const DataControlBlock *dcb, uint32_t index) {
  return static_cast<char>(FieldDescriptor(dcb, index)[dbf::kTypeOffset]);
}
// Offset of the field inside a record (the tag byte is offset 0).
inline uint32_t FieldOffset(const DataControlBlock *dcb, uint32_t index) { return dcb->field_offsets[index]; }
// Length of the field: byte 16 of its descriptor, or the 16-bit length when that is 0.
inline uint32_t FieldLength(const DataControlBlock *dcb, uint32_t index) {
  return dcb->field_offsets[index + 1] - dcb->field_offsets[index];
}
inline uint32_t FieldDecimals(const DataControlBlock *dcb, uint32_t index) {
  return FieldDescriptor(dcb, index)[dbf::kDecimalsOffset];
}

// Finds a field by name: the first field whose first 10 name bytes equal
// those of `name` (which must have at least 10 readable bytes or a NUL before;
// bytes after a NUL in `name` count as NUL).  Exact, case-sensitive.
// Stores the 0-based index.  Returns 0 or MLX_NO_SUCH_FIELD.
[[nodiscard]] int32_t FindField(const DataControlBlock *dcb, const char *name, uint32_t *index);

}  // namespace marlix
