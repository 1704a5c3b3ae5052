// The memo file as a whole: its name, creation, opening, closing and the
// header reads and writes that follow the data file's header.  The memo
// blocks themselves are handled in memo_store.cpp.
#include <cstring>

#include "engine/core/engine_state.h"
#include "engine/data/memo_format.h"
#include "engine/data/memo_format_append.h"
#include "engine/data/memo_state.h"
#include "engine/platform/open_modes.h"
#include "engine/platform/service_owners.h"
#include "engine/platform/services.h"
#include "engine/state/sysvars.h"
#include "marlix.h"

namespace marlix {
namespace {

// Mode of the short open made to write a new file's header block: read and
// write, deny read and write.

// The extension of a FoxPro memo file, packed as system variable 39 packs one.
constexpr uint32_t kFoxProExtension = 'F' | 'P' << 8 | 'T' << 16;

// Longest path the name scans look at when Init has recorded none.
constexpr uint32_t kFallbackMaxPath = 4096;

uint32_t PathLimit() {
  uint32_t limit = MaxPathLength();
  return limit == 0 ? kFallbackMaxPath : limit;
}

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// Length of `name` bounded by the maximum path length, or 8535.
int32_t BoundedLength(const char *name, uint32_t *length) {
  if (name == nullptr) return MLX_NAME_NOT_TERMINATED;
  uint32_t limit = PathLimit();
  uint32_t n = static_cast<uint32_t>(strnlen(name, limit));
  if (n >= limit) return MLX_NAME_NOT_TERMINATED;
  *length = n;
  return MLX_OK;
}

// Start of the file's own name: just after the last path separator.
uint32_t BaseNameStart(const char *name, uint32_t length) {
  uint32_t start = 0;
  for (uint32_t i = 0; i < length; ++i) {
    if (IsSeparator(name[i])) start = i + 1;
  }
  return start;
}

// Position of the extension's '.', or `length` when there is none.  The '.'
// must be among the last four characters, inside the file's own name and not
// its first character (".profile" has no extension).
uint32_t ExtensionDot(const char *name, uint32_t length) {
  uint32_t base = BaseNameStart(name, length);
  uint32_t from = length > 4 ? length - 4 : 0;
  if (from < base + 1) from = base + 1;
  for (uint32_t i = length; i > from; --i) {
    if (name[i - 1] == '.') return i - 1;
  }
  return length;
}

bool ExtensionIsLowerCase(const char *ext, uint32_t length) {
  bool any_letter = false;
  for (uint32_t i = 0; i < length; ++i) {
    char c = ext[i];
    if (c >= 'A' && c <= 'Z') return false;
    if (c >= 'a' && c <= 'z') any_letter = true;
  }
  return any_letter;
}

// The 24-byte header of a new memo file.
void BuildNewHeader(const char *data_name, uint32_t name_length, uint32_t block_size, uint8_t *header) {
  std::memset(header, 0, memo::kHeaderSize);
  Put32Le(header + memo::kNextFreeOffset, 1);
  uint32_t base = BaseNameStart(data_name, name_length);
  for (uint32_t i = 0; i < memo::kBaseNameSize && base + i < name_length; ++i) {
    char c = data_name[base + i];
    if (c == '.') break;
    header[memo::kBaseNameOffset + i] = static_cast<uint8_t>(c);
  }
  Put32Le(header + memo::kBlockSizeOffset, block_size);
}

// Memo name buffer: the data name can be as long as the path limit allows,
// and the memo name adds at most ".XYZ".
struct NameBuffer {
  svc::ServiceBuffer memory;
  char *text = nullptr;
};

int32_t BuildNameIntoBuffer(const char *data_name, NameBuffer *buffer, MemoLayout layout) {
  uint32_t length = 0;
  int32_t rc = BoundedLength(data_name, &length);
  if (rc != MLX_OK) return rc;
  const uint32_t size = length + 8;
  rc = buffer->memory.Allocate(size);
  if (rc != MLX_OK) return rc;
  buffer->text = buffer->memory.As<char>();
  return BuildMemoFileName(data_name, buffer->text, size, layout);
}

// The first block of a new memo file of a layout without a free list.
void BuildNewAppendHeader(MemoLayout layout, uint8_t *block) {
  std::memset(block, 0, memo::kMaxInitialHeaderWrite);
  if (layout == MemoLayout::kDbase3) {
    Put32Le(block + memo::kAppendNextFreeOffset, 1);
    block[memo::kDbase3VersionOffset] = memo::kDbase3Version;
  } else {
    Put32Be(block + memo::kAppendNextFreeOffset, memo::kFoxHeaderSize / memo::kFoxDefaultBlockSize);
    Put16Be(block + memo::kFoxBlockSizeOffset, memo::kFoxDefaultBlockSize);
  }
}

}  // namespace

uint32_t MemoBlockSize(const MemoState &memo) {
  switch (memo.layout) {
    case MemoLayout::kDbase3:
      return memo::kDbase3BlockSize;
    case MemoLayout::kFoxPro:
      return Get16Be(memo.header + memo::kFoxBlockSizeOffset);
    case MemoLayout::kFreeList:
      break;
  }
  return Get32Le(memo.header + memo::kBlockSizeOffset);
}

uint32_t MemoLastSize(const MemoState &memo) { return Get32Le(memo.last_header + memo::kLengthOffset); }

int32_t BuildMemoFileName(const char *data_name, char *out, uint32_t out_size, MemoLayout layout) {
  uint32_t length = 0;
  int32_t rc = BoundedLength(data_name, &length);
  if (rc != MLX_OK) return rc;
  uint32_t dot = ExtensionDot(data_name, length);
  bool lower = dot < length && ExtensionIsLowerCase(data_name + dot + 1, length - dot - 1);

  char ext[3];
  uint32_t ext_length = 0;
  uint32_t ext_value =
      layout == MemoLayout::kFoxPro ? kFoxProExtension : static_cast<uint32_t>(SysVar(SYSVAR_MEMO_EXTENSION));
  for (uint32_t i = 0; i < 3; ++i) {
    char c = static_cast<char>((ext_value >> (8 * i)) & 0xFF);
    if (c == '\0') break;
    if (lower && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    ext[ext_length++] = c;
  }

  if (static_cast<uint64_t>(dot) + 1 + ext_length + 1 > out_size) return MLX_OS_FILENAME_TOO_LONG;
  std::memmove(out, data_name, dot);
  out[dot] = '.';
  std::memcpy(out + dot + 1, ext, ext_length);
  out[dot + 1 + ext_length] = '\0';
  return MLX_OK;
}

int32_t CreateMemoFile(MemoState * /*memo*/, const char *data_name, MemoLayout layout) {
  uint32_t block_size = memo::kMaxInitialHeaderWrite;
  if (layout == MemoLayout::kFreeList) {
    uintptr_t block_value = SysVar(SYSVAR_MEMO_BLOCK_SIZE);
    if (block_value < memo::kMinBlockSize) return MLX_MEMO_BLOCK_TOO_SMALL;
    if (block_value > memo::kMaxBlockSize) return MLX_MEMO_BLOCK_TOO_LARGE;
    block_size = static_cast<uint32_t>(block_value);
  }

  uint32_t name_length = 0;
  int32_t rc = BoundedLength(data_name, &name_length);
  if (rc != MLX_OK) return rc;
  NameBuffer name;
  rc = BuildNameIntoBuffer(data_name, &name, layout);
  if (rc != MLX_OK) return rc;

  rc = svc::CreateFile(name.text);
  if (rc != MLX_OK) return rc;
  svc::ServiceFile file;
  rc = file.Open(name.text, kCreateOpenMode);
  if (rc == MLX_OK) {
    uint8_t block[memo::kMaxInitialHeaderWrite] = {};
    if (layout == MemoLayout::kFreeList) {
      BuildNewHeader(data_name, name_length, block_size, block);
    } else {
      BuildNewAppendHeader(layout, block);
    }
    uint32_t count = block_size < memo::kMaxInitialHeaderWrite ? block_size : memo::kMaxInitialHeaderWrite;
    rc = svc::WriteAt(file.handle(), 0, block, count);
    int32_t close_rc = file.Close();
    if (rc == MLX_OK) rc = close_rc;
  }
  // A memo file without its header block would only make the next open
  // fail; the file is new and holds nothing else, so take it away again.
  if (rc != MLX_OK) (void)svc::DeleteFile(name.text);
  return rc;
}

int32_t OpenMemoFile(MemoState *memo, const char *data_name, uint32_t as_mode, MemoLayout layout) {
  NameBuffer name;
  int32_t rc = BuildNameIntoBuffer(data_name, &name, layout);
  if (rc != MLX_OK) return rc;
  // A data file named with the memo extension would be its own memo file:
  // memo writes would land in its records.
  if (std::strcmp(name.text, data_name) == 0) return MLX_OS_SHARING_VIOLATION;
  svc::ServiceFile file;
  rc = file.Open(name.text, as_mode);
  if (rc != MLX_OK) return rc;
  uint8_t header[memo::kHeaderSize];
  rc = svc::ReadAt(file.handle(), 0, header, memo::kHeaderSize);
  if (rc != MLX_OK) return rc;
  std::memset(memo, 0, sizeof(*memo));
  std::memcpy(memo->header, header, memo::kHeaderSize);
  memo->handle = file.Release();
  memo->layout = layout;
  return MLX_OK;
}

int32_t CloseMemoFile(MemoState *memo) {
  if (memo->handle == 0) return MLX_OK;
  int32_t rc = WriteMemoHeader(memo);
  int32_t close_rc = svc::CloseFile(memo->handle);
  if (rc == MLX_OK) rc = close_rc;
  std::memset(memo, 0, sizeof(*memo));
  return rc;
}

int32_t ReadMemoHeader(MemoState *memo) {
  if (memo->handle == 0) return MLX_OK;
  // Re-reading over unwritten changes would forget freed runs and could
  // bring back a head that is in use by now.
  if ((memo->flags & kMemoHeaderDirty) != 0) return MLX_HEADER_DIRTY;
  uint8_t header[memo::kHeaderSize];
  int32_t rc = svc::ReadAt(memo->handle, 0, header, memo::kHeaderSize);
  if (rc != MLX_OK) return rc;
  std::memcpy(memo->header, header, memo::kHeaderSize);
  return MLX_OK;
}

int32_t WriteMemoHeader(MemoState *memo) {
  if (memo->handle == 0 || (memo->flags & kMemoHeaderDirty) == 0) return MLX_OK;
  int32_t rc = svc::WriteAt(memo->handle, 0, memo->header, memo::kHeaderSize);
  if (rc != MLX_OK) return rc;
  rc = svc::CommitFile(memo->handle);
  if (rc != MLX_OK) return rc;
  memo->flags &= ~kMemoHeaderDirty;
  return MLX_OK;
}

}  // namespace marlix
