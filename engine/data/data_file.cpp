// Data-file operations: create, open, close, status, header read and write,
// header copy and zap, descriptor lookup.  The byte layout is in
// dbf_format.h; the control block in data_control_block.h.
#include "engine/data/data_file.h"

#include <cstring>
#include <new>

#include "engine/core/engine_state.h"
#include "engine/data/file_versions.h"
#include "engine/data/memo_state.h"
#include "engine/platform/file_map.h"
#include "engine/platform/open_modes.h"
#include "engine/platform/service_owners.h"
#include "engine/platform/services.h"

namespace marlix {

namespace {

constexpr uint32_t Align8(uint32_t n) { return (n + 7u) & ~7u; }

uint8_t UpperAscii(uint8_t c) { return (c >= 'a' && c <= 'z') ? static_cast<uint8_t>(c - 'a' + 'A') : c; }

bool HasTerminator(const char *name) { return std::memchr(name, 0, dbf::kNameSize) != nullptr; }

// Zero-fills the name bytes behind the first NUL (all 11 bytes are kept
// when there is none).
void ZeroPadName(char *name) {
  bool seen_nul = false;
  for (uint32_t i = 0; i < dbf::kNameSize; ++i) {
    if (seen_nul) name[i] = 0;
    if (name[i] == 0) seen_nul = true;
  }
}

// Upper-cases a name through the case service and zero-pads it.  A name
// that fills all 11 bytes is upper-cased within them.
[[nodiscard]] int32_t NormaliseName(char *name) {
  int32_t rc = svc::UpperCaseField(name, dbf::kNameSize);
  if (rc != MLX_OK) return rc;
  ZeroPadName(name);
  return MLX_OK;
}

// Encodes one public FD record into 32 descriptor bytes.
void EncodeDescriptor(const FD &fd, uint8_t *out) {
  std::memcpy(out + dbf::kNameOffset, fd.fieldName, dbf::kNameSize);
  out[dbf::kTypeOffset] = UpperAscii(static_cast<uint8_t>(fd.fieldType));
  Put32Le(out + dbf::kDataAddressOffset, fd.fieldDA);
  out[dbf::kLengthOffset] = fd.fieldLen;
  out[dbf::kDecimalsOffset] = fd.fieldDC;
  Put16Le(out + dbf::kAltLengthOffset, fd.altFieldLength);
  std::memcpy(out + dbf::kReservedOffset, fd.reserved, dbf::kReservedSize);
}

void DecodeDescriptor(const uint8_t *in, FD *fd) {
  std::memcpy(fd->fieldName, in + dbf::kNameOffset, dbf::kNameSize);
  fd->fieldType = static_cast<char>(in[dbf::kTypeOffset]);
  fd->fieldDA = Get32Le(in + dbf::kDataAddressOffset);
  fd->fieldLen = in[dbf::kLengthOffset];
  fd->fieldDC = in[dbf::kDecimalsOffset];
  fd->altFieldLength = Get16Le(in + dbf::kAltLengthOffset);
  std::memcpy(fd->reserved, in + dbf::kReservedOffset, dbf::kReservedSize);
}

// Allocates into `memory` a zero-filled control block with room for
// `field_count` offsets, an image of `image_size` bytes and a file name of
// the maximum path length.
[[nodiscard]] int32_t AllocateControlBlock(uint32_t field_count, uint32_t image_size, svc::ServiceBuffer *memory,
                                           DataControlBlock **out) {
  uint32_t name_size = MaxPathLength() != 0 ? MaxPathLength() : 1;
  uint32_t offsets_at = Align8(sizeof(DataControlBlock));
  uint32_t image_at = Align8(offsets_at + 4 * (field_count + 1));
  uint32_t name_at = Align8(image_at + image_size);
  int32_t rc = memory->Allocate(name_at + name_size);
  if (rc != MLX_OK) return rc;
  auto *bytes = memory->As<uint8_t>();
  auto *dcb = new (bytes) DataControlBlock{};
  dcb->kind = kDataFileKind;
  dcb->field_count = field_count;
  dcb->image_size = image_size;
  dcb->field_offsets = reinterpret_cast<uint32_t *>(bytes + offsets_at);
  dcb->header = bytes + image_at;
  dcb->filename = reinterpret_cast<char *>(bytes + name_at);
  *out = dcb;
  return MLX_OK;
}

// Stores today's date in header bytes 1-3.
void StampDate(uint8_t *header) {
  uint32_t time = 0, date = 0, weekday = 0;
  svc::GetDateTime(&time, &date, &weekday);
  header[dbf::kYearOffset] = static_cast<uint8_t>((date & 0xFFFFu) - 1900u);
  header[dbf::kMonthOffset] = static_cast<uint8_t>(date >> 16);
  header[dbf::kDayOffset] = static_cast<uint8_t>(date >> 24);
}

// Computes the field offsets from the descriptors in the image and checks
// that the fields fit in the record length, so that no reader of a record
// image ever reaches past it.  A record length of 0 is accepted: no record
// can be read, written or added then (every record function refuses it), so
// no record image of that file ever exists.
[[nodiscard]] int32_t ComputeFieldOffsets(DataControlBlock *dcb) {
  uint32_t offset = 1;
  for (uint32_t i = 0; i < dcb->field_count; ++i) {
    dcb->field_offsets[i] = offset;
    offset += dbf::DescriptorFieldLength(FieldDescriptor(dcb, i));
  }
  dcb->field_offsets[dcb->field_count] = offset;
  uint32_t record_length = RecordLength(dcb);
  if (record_length != 0 && offset > record_length) return MLX_RECORD_TOO_LONG;
  return MLX_OK;
}

void CopyName(char *to, const char *from) {
  uint32_t cap = MaxPathLength() != 0 ? MaxPathLength() : 1;
  uint32_t i = 0;
  for (; i + 1 < cap && from[i] != 0; ++i) to[i] = from[i];
  to[i] = 0;
}

// The block holds only trivially destructible members: freeing the memory ends it.
[[nodiscard]] int32_t FreeControlBlock(DataControlBlock *dcb) { return svc::FreeMemory(dcb); }

// Whole records the file holds behind the header, counted from its length.
// The end-of-file byte behind the last record is no record (with records of
// one byte it would look like one).
[[nodiscard]] int32_t CountWholeRecords(DataControlBlock *dcb, uint64_t *records) {
  *records = 0;
  const uint32_t record_length = RecordLength(dcb);
  const uint32_t header_length = HeaderLength(dcb);
  if (record_length == 0) return MLX_OK;
  uint32_t file_size = 0;
  int32_t rc = svc::FileSize(dcb->handle, &file_size);
  if (rc != MLX_OK) return rc;
  if (file_size <= header_length) return MLX_OK;
  uint64_t whole = (file_size - header_length) / record_length;
  if (record_length == 1 && whole > RecordCount(dcb)) {
    uint8_t last = 0;
    rc = svc::ReadAt(dcb->handle, file_size - 1, &last, 1);
    if (rc != MLX_OK) return rc;
    if (last == dbf::kEndOfFile) --whole;
  }
  *records = whole;
  return MLX_OK;
}

// Sets the refusal from the header image just read: a file holding more
// whole records than the count has records a header write would cut off
// and an append would overwrite; one holding fewer was cut short, and an
// append would write far beyond its end.
[[nodiscard]] int32_t JudgeHeader(DataControlBlock *dcb) {
  uint64_t whole = 0;
  int32_t rc = CountWholeRecords(dcb, &whole);
  if (rc != MLX_OK) return rc;
  const uint32_t count = RecordCount(dcb);
  if (RecordLength(dcb) == 0) {  // nothing can be written: the record functions refuse it
    dcb->refusal = MLX_OK;
    return MLX_OK;
  }
  dcb->refusal = whole > count ? MLX_DATA_STALE_HEADER : (whole < count ? MLX_DATA_CUT_SHORT : MLX_OK);
  return MLX_OK;
}

}  // namespace

int32_t FindField(const DataControlBlock *dcb, const char *name, uint32_t *index) {
  for (uint32_t i = 0; i < dcb->field_count; ++i) {
    const char *stored = FieldName(dcb, i);
    bool equal = true;
    bool name_ended = false;
    for (uint32_t k = 0; k < dbf::kNameCompareSize; ++k) {
      char given = name_ended ? 0 : name[k];
      if (given == 0) name_ended = true;
      if (given != stored[k]) {
        equal = false;
        break;
      }
    }
    if (equal) {
      *index = i;
      return MLX_OK;
    }
  }
  return MLX_NO_SUCH_FIELD;
}

int32_t FindDataFile(uint32_t handle, DataControlBlock **dcb) {
  void *block = nullptr;
  int32_t rc = FindHandle(handle, nullptr, &block);
  if (rc != MLX_OK) return rc;
  if (!IsDataFileBlock(block)) return MLX_WRONG_HANDLE_KIND;
  *dcb = static_cast<DataControlBlock *>(block);
  return MLX_OK;
}

bool MemoLayoutOf(const DataControlBlock *dcb, MemoLayout *layout) {
  bool has_memo_field = false;
  for (uint32_t i = 0; i < dcb->field_count && !has_memo_field; ++i) {
    has_memo_field = IsMemoFieldType(static_cast<uint8_t>(FieldType(dcb, i)));
  }
  return MemoLayoutForVersion(FileId(dcb), dcb->header[dbf::kTableFlagsOffset], has_memo_field, layout);
}

namespace {

// CreateDataFile without the check of memo fields against the file
// identifier: CopyDataHeader reproduces whatever structure the open file has.
int32_t WriteNewDataFile(const char *filename, uint32_t no_fields, FD *fields, uint32_t file_id) {
  if (no_fields < dbf::kMinFields || no_fields > dbf::kMaxFields) return MLX_FIELD_OUT_OF_RANGE;
  if (filename == nullptr || fields == nullptr) return MLX_OS_INVALID_PARAMETER;

  // The image of the new file: header, descriptors, 0x0D, 0x1A.
  const uint32_t header_length = dbf::HeaderLengthFor(no_fields);
  const uint32_t image_size = header_length + 1;
  RetainedBuffer memory(Retained::kCreateData);
  int32_t rc = memory.Allocate(image_size);
  if (rc != MLX_OK) return rc;
  uint8_t *image = memory.bytes();

  uint32_t record_length = 1;
  for (uint32_t i = 0; i < no_fields && rc == MLX_OK; ++i) {
    FD &fd = fields[i];
    if (!HasTerminator(fd.fieldName)) {
      rc = MLX_FIELD_NAME_UNTERMINATED;
      break;
    }
    rc = NormaliseName(fd.fieldName);
    if (rc != MLX_OK) break;
    uint8_t *descriptor = image + dbf::kHeaderSize + dbf::kDescriptorSize * i;
    EncodeDescriptor(fd, descriptor);
    record_length += dbf::DescriptorFieldLength(descriptor);
  }
  if (rc == MLX_OK && record_length > dbf::kMaxRecordLength) rc = MLX_RECORD_TOO_LONG;

  if (rc == MLX_OK) {
    image[header_length - 1] = dbf::kHeaderTerminator;
    image[header_length] = dbf::kEndOfFile;
    image[dbf::kFileIdOffset] = static_cast<uint8_t>(file_id);
    Put16Le(image + dbf::kHeaderLengthOffset, static_cast<uint16_t>(header_length));
    Put16Le(image + dbf::kRecordLengthOffset, static_cast<uint16_t>(record_length));

    // The create service never replaces an existing file.
    rc = svc::CreateFile(const_cast<char *>(filename));
    if (rc == MLX_OK) {
      svc::ServiceFile file;
      rc = file.Open(filename, kCreateOpenMode);
      if (rc == MLX_OK) rc = svc::WriteAt(file.handle(), 0, image, image_size);
      int32_t close_rc = file.Close();
      if (rc == MLX_OK) rc = close_rc;
    }
    bool has_memo_field = false;
    for (uint32_t i = 0; i < no_fields; ++i) {
      has_memo_field =
          has_memo_field || IsMemoFieldType(image[dbf::kHeaderSize + dbf::kDescriptorSize * i + dbf::kTypeOffset]);
    }
    MemoLayout layout = MemoLayout::kFreeList;
    if (rc == MLX_OK && MemoLayoutForVersion(static_cast<uint8_t>(file_id), 0, has_memo_field, &layout)) {
      rc = CreateMemoFile(nullptr, filename, layout);
    }
  }

  return rc;
}

}  // namespace

// A memo field ('M') in a file whose identifier announces no memo file
// would leave a file that other programs refuse (they look for the memo
// file) and memos that nothing can store: refused before anything is made.
int32_t CreateDataFile(const char *filename, uint32_t no_fields, FD *fields, uint32_t file_id) {
  if (no_fields < dbf::kMinFields || no_fields > dbf::kMaxFields) return MLX_FIELD_OUT_OF_RANGE;
  if (filename == nullptr || fields == nullptr) return MLX_OS_INVALID_PARAMETER;
  bool has_memo_field = false;
  for (uint32_t i = 0; i < no_fields; ++i) {
    has_memo_field = has_memo_field || UpperAscii(static_cast<uint8_t>(fields[i].fieldType)) == 'M';
  }
  MemoLayout layout = MemoLayout::kFreeList;
  if (has_memo_field && !MemoLayoutForVersion(static_cast<uint8_t>(file_id), 0, true, &layout)) {
    return MLX_MEMO_FIELD_WITHOUT_MEMO_FILE;
  }
  return WriteNewDataFile(filename, no_fields, fields, file_id);
}

namespace {

// A slot of the handle table taken for a file being opened: cleared again
// unless the open keeps it.
class SlotClaim {
 public:
  explicit SlotClaim(int32_t slot, uint32_t handle, void *block) : slot_(slot) { FillSlot(slot, handle, block); }
  SlotClaim(const SlotClaim &) = delete;
  SlotClaim &operator=(const SlotClaim &) = delete;
  ~SlotClaim() {
    if (!kept_) ClearSlot(slot_);
  }
  void Keep() { kept_ = true; }

 private:
  int32_t slot_;
  bool kept_ = false;
};

// Reads the descriptors into the control block of a file just opened and
// checks them: field count, offsets within the record, names.
[[nodiscard]] int32_t LoadDescriptors(DataControlBlock *dcb, uint32_t os_handle, uint32_t header_length,
                                      uint32_t as_mode) {
  // The whole header, descriptors, terminator and any bytes behind it up to
  // the header length; the byte behind it in the image is the end-of-file
  // byte, as in a file just written.
  int32_t rc = svc::ReadAt(os_handle, 0, dcb->header, header_length);
  if (rc != MLX_OK) return rc;
  const uint32_t field_count = dbf::FieldCountOfImage(dcb->header, header_length);
  if (field_count < dbf::kMinFields || field_count > dbf::kMaxFields) return MLX_FIELD_OUT_OF_RANGE;
  dcb->field_count = field_count;
  dcb->header[header_length] = dbf::kEndOfFile;
  rc = ComputeFieldOffsets(dcb);
  if (rc != MLX_OK) return rc;
  const bool keep_names = (as_mode & MARLIX_KEEP_FIELD_NAMES) != 0;
  for (uint32_t i = 0; i < field_count; ++i) {
    char *name = reinterpret_cast<char *>(dcb->header + dbf::kHeaderSize + dbf::kDescriptorSize * i);
    if (keep_names) {
      ZeroPadName(name);
    } else {
      rc = NormaliseName(name);
      if (rc != MLX_OK) return rc;
    }
  }
  return MLX_OK;
}

}  // namespace

int32_t OpenDataFile(const char *filename, uint32_t as_mode, uint32_t *handle) {
  if (filename == nullptr) return MLX_OS_INVALID_PARAMETER;
  int32_t slot = 0;
  int32_t rc = FindFreeSlot(&slot);
  if (rc != MLX_OK) return rc;

  // Declared so that a failed open clears the slot, closes the file and
  // then frees the block.
  svc::ServiceBuffer memory;
  svc::ServiceFile file;
  const uint32_t mode = FoldOpenMode(as_mode);
  rc = file.Open(filename, mode);
  if (rc != MLX_OK) return rc;
  const uint32_t os_handle = file.handle();
  svc::MapFile(os_handle);

  uint8_t first[dbf::kHeaderSize] = {};
  rc = svc::ReadAt(os_handle, 0, first, dbf::kHeaderSize);
  const uint32_t header_length = Get16Le(first + dbf::kHeaderLengthOffset);
  // The header length bounds the field count; the terminator may end the
  // descriptors earlier (dbf_format.h).  The block is sized for the bound.
  const uint32_t implied_count = dbf::FieldCountFor(header_length);
  if (rc == MLX_OK && (implied_count < dbf::kMinFields || implied_count > dbf::kMaxFields)) {
    rc = MLX_FIELD_OUT_OF_RANGE;
  }
  DataControlBlock *dcb = nullptr;
  if (rc == MLX_OK) rc = AllocateControlBlock(implied_count, header_length + 1, &memory, &dcb);
  if (rc != MLX_OK) return rc;
  SlotClaim claim(slot, os_handle, dcb);

  rc = LoadDescriptors(dcb, os_handle, header_length, as_mode);
  if (rc != MLX_OK) return rc;
  dcb->handle = os_handle;
  rc = JudgeHeader(dcb);
  if (rc != MLX_OK) return rc;
  dcb->as_mode = as_mode & ~MARLIX_KEEP_FIELD_NAMES;
  CopyName(dcb->filename, filename);
  // The slot owns file and block from here; CloseDataFile gives them back.
  claim.Keep();
  (void)file.Release();
  (void)memory.Release();
  *handle = os_handle;

  MemoLayout layout = MemoLayout::kFreeList;
  if (MemoLayoutOf(dcb, &layout)) {
    if (OpenMemoFile(&dcb->memo, filename, mode, layout) != MLX_OK) return MLX_MEMO_NOT_OPENED;
  }
  return MLX_OK;
}

int32_t CloseDataFile(uint32_t handle) {
  int32_t slot = 0;
  void *block = nullptr;
  int32_t rc = FindHandle(handle, &slot, &block);
  if (rc != MLX_OK) return rc;
  if (!IsDataFileBlock(block)) return MLX_WRONG_HANDLE_KIND;
  auto *dcb = static_cast<DataControlBlock *>(block);
  if (dcb->in_use != 0) return MLX_FILE_IN_USE;

  int32_t bits = 0;
  if (WriteDataHeaderOnly(dcb) != MLX_OK) bits |= MLX_CLOSE_BIT_HEADER;
  rc = svc::CloseFile(handle);
  if (rc != MLX_OK) return rc;  // still registered: the caller may retry
  ClearSlot(slot);
  if (CloseMemoFile(&dcb->memo) != MLX_OK) bits |= MLX_CLOSE_BIT_MEMO;
  if (FreeControlBlock(dcb) != MLX_OK) bits |= MLX_CLOSE_BIT_FREE;
  return bits != 0 ? MLX_CLOSE_PROBLEM + bits : MLX_OK;
}

int32_t StatDataFile(SDP *sdp) {
  DataControlBlock *dcb = nullptr;
  int32_t rc = FindDataFile(sdp->handle, &dcb);
  if (rc != MLX_OK) return rc;
  const uint8_t *h = dcb->header;
  sdp->fileType = dcb->kind;
  sdp->flags = dcb->flags.load(std::memory_order_relaxed);
  sdp->progress = dcb->progress.load(std::memory_order_relaxed) & 0xFFu;
  sdp->morePtr = dcb->more;
  sdp->fields = dcb->field_count;
  sdp->asMode = dcb->as_mode;
  sdp->filename = dcb->filename;
  sdp->fileID = h[dbf::kFileIdOffset];
  sdp->lastUpdate = (dbf::CalendarYear(h[dbf::kYearOffset]) << 16) |
                    (static_cast<uint32_t>(h[dbf::kMonthOffset]) << 8) | h[dbf::kDayOffset];
  sdp->records = RecordCount(dcb);
  sdp->recordLength = RecordLength(dcb);
  sdp->xactionFlag = h[dbf::kTransactionFlagOffset];
  sdp->encryptFlag = h[dbf::kEncryptionFlagOffset];
  sdp->herePtr = dcb;
  sdp->memoHandle = dcb->memo.handle;
  sdp->memoBlockSize = MemoBlockSize(dcb->memo);
  sdp->memoFlags = dcb->memo.flags;
  sdp->memoLastRecord = dcb->memo.last_record;
  sdp->memoLastSize = MemoLastSize(dcb->memo);
  sdp->lockCount = dcb->lock_count;
  return MLX_OK;
}

int32_t WriteDataHeaderOnly(DataControlBlock *dcb) {
  if (!HeaderDirty(dcb)) return MLX_OK;
  if (dcb->refusal != MLX_OK) return dcb->refusal;
  uint8_t *h = dcb->header;
  StampDate(h);

  int32_t rc = svc::WriteAt(dcb->handle, 0, h, dbf::kHeaderSize);
  const uint64_t record_length = RecordLength(dcb);
  const uint64_t header_length = HeaderLength(dcb);
  const uint64_t end = header_length + static_cast<uint64_t>(RecordCount(dcb)) * record_length;
  if (rc == MLX_OK && (record_length == 0 || header_length == 0)) rc = MLX_ZERO_LENGTH;
  if (rc == MLX_OK && end >= 0xFFFFFFFFull) rc = MLX_OFFSET_OVERFLOW;
  if (rc == MLX_OK) {
    const uint8_t eof = dbf::kEndOfFile;
    rc = svc::WriteAt(dcb->handle, static_cast<uint32_t>(end), &eof, 1);
  }
  if (rc == MLX_OK) rc = svc::SetFileSize(dcb->handle, static_cast<uint32_t>(end + 1));
  if (rc == MLX_OK) rc = svc::CommitFile(dcb->handle);
  if (rc != MLX_OK) return rc;  // still dirty; the image keeps today's date
  dcb->flags.fetch_and(static_cast<uint16_t>(~kDataHeaderDirty));
  return MLX_OK;
}

int32_t WriteDataHeader(DataControlBlock *dcb) {
  int32_t rc = WriteDataHeaderOnly(dcb);
  int32_t memo_rc = WriteMemoHeader(&dcb->memo);
  return rc != MLX_OK ? rc : memo_rc;
}

int32_t ReadDataHeaderCore(DataControlBlock *dcb) {
  if (HeaderDirty(dcb) || (dcb->memo.flags & kMemoHeaderDirty) != 0) return MLX_HEADER_DIRTY;
  svc::RefreshFileMap(dcb->handle);  // another process may have changed the file
  uint8_t fresh[dbf::kHeaderSize];
  int32_t rc = svc::ReadAt(dcb->handle, 0, fresh, dbf::kHeaderSize);
  if (rc != MLX_OK) return rc;
  // The descriptors are not re-read, so the layout they describe must not
  // have changed under us.
  if (Get16Le(fresh + dbf::kHeaderLengthOffset) != HeaderLength(dcb)) return MLX_FIELD_OUT_OF_RANGE;
  if (Get16Le(fresh + dbf::kRecordLengthOffset) != RecordLength(dcb)) return MLX_RECORD_TOO_LONG;
  uint8_t previous[dbf::kHeaderSize];
  std::memcpy(previous, dcb->header, dbf::kHeaderSize);
  std::memcpy(dcb->header, fresh, dbf::kHeaderSize);
  rc = JudgeHeader(dcb);
  if (rc != MLX_OK) {
    std::memcpy(dcb->header, previous, dbf::kHeaderSize);
    return rc;
  }
  return ReadMemoHeader(&dcb->memo);
}

int32_t RecoverRecordCount(DataControlBlock *dcb, uint32_t *recovered) {
  *recovered = 0;
  if (HeaderDirty(dcb)) return MLX_HEADER_DIRTY;
  if (RecordLength(dcb) == 0 || HeaderLength(dcb) == 0) return MLX_ZERO_LENGTH;
  uint64_t whole = 0;
  int32_t rc = CountWholeRecords(dcb, &whole);
  if (rc != MLX_OK) return rc;
  const uint32_t count = RecordCount(dcb);
  if (whole == count) {
    dcb->refusal = MLX_OK;
    return MLX_OK;
  }
  if (whole >= 0x7FFFFFFFull) return MLX_OFFSET_OVERFLOW;
  dcb->refusal = MLX_OK;
  SetRecordCount(dcb, static_cast<uint32_t>(whole));
  MarkHeaderDirty(dcb);
  rc = WriteDataHeaderOnly(dcb);
  // On failure the count stays recovered with the header dirty: it matches
  // the records on disk, and the next header write finishes the repair.
  if (rc != MLX_OK) return rc;
  *recovered = whole > count ? static_cast<uint32_t>(whole) - count : 0;
  return MLX_OK;
}

int32_t CutDataFile(DataControlBlock *dcb, uint32_t record_count) {
  if (record_count > RecordCount(dcb)) return MLX_BAD_RECORD_NUMBER;
  SetRecordCount(dcb, record_count);
  MarkHeaderDirty(dcb);
  return WriteDataHeaderOnly(dcb);
}

int32_t CopyDataHeader(DataControlBlock *dcb, const char *filename) {
  const uint32_t count = dcb->field_count;
  svc::ServiceBuffer memory;
  int32_t rc = memory.Allocate(count * static_cast<uint32_t>(sizeof(FD)));
  if (rc != MLX_OK) return rc;
  auto *fields = memory.As<FD>();
  for (uint32_t i = 0; i < count; ++i) DecodeDescriptor(FieldDescriptor(dcb, i), &fields[i]);
  return WriteNewDataFile(filename, count, fields, FileId(dcb));
}

int32_t ZapDataHeader(DataControlBlock *dcb) {
  const uint32_t previous = RecordCount(dcb);
  const int32_t refusal = dcb->refusal;  // a zap cuts every record by intent
  dcb->refusal = MLX_OK;
  SetRecordCount(dcb, 0);
  MarkHeaderDirty(dcb);
  svc::RefreshFileMap(dcb->handle);
  int32_t rc = WriteDataHeaderOnly(dcb);
  if (rc != MLX_OK) {
    SetRecordCount(dcb, previous);
    dcb->refusal = refusal;
  }
  return rc;
}

int32_t GetFieldDescriptor(const DataControlBlock *dcb, uint32_t *field_number, uint32_t *field_offset, FD *fd) {
  uint32_t index = 0;
  if (*field_number == 0) {
    bool found = false;
    for (uint32_t i = 0; i < dcb->field_count && !found; ++i) {
      if (std::memcmp(FieldName(dcb, i), fd->fieldName, dbf::kNameCompareSize) == 0) {
        index = i;
        found = true;
      }
    }
    if (!found) return MLX_NO_SUCH_FIELD;
    *field_number = index + 1;
  } else {
    if (*field_number > dcb->field_count) return MLX_FIELD_OUT_OF_RANGE;
    index = *field_number - 1;
  }
  *field_offset = FieldOffset(dcb, index);
  DecodeDescriptor(FieldDescriptor(dcb, index), fd);
  return MLX_OK;
}

}  // namespace marlix
