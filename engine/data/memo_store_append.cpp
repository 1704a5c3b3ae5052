// The memo stores of the layouts without a free list: dBASE III (text ended
// by 0x1A 0x1A in 512-byte blocks) and FoxPro (big-endian block headers).
// The byte layouts are in memo_format_append.h, the contracts in
// memo_stores.h.  One store serves both; a Layout value holds what differs.
//
// Every position read from the file is checked against the file's size
// before use: a memo number past the end gives 38, a memo that runs past the
// end or lacks its end mark MLX_MEMO_DAMAGED; the end-mark scan stops at the
// end of the file.
//
// Write order.  A new memo (AddMemo, or UpdateMemo when the text outgrows
// its blocks) is written behind the end of the file first; only then does
// the next free block move behind it, at offset 0 of the file and in the
// header image.  A failure on the way cuts the file back to its old size and
// puts back the old next-free word, so the file is as before.  A rewrite in
// place writes the text first and the end mark (or the grown length) last.
#include <cstring>

#include "engine/data/memo_format.h"
#include "engine/data/memo_format_append.h"
#include "engine/data/memo_state.h"
#include "engine/data/memo_stores.h"
#include "engine/platform/services.h"
#include "marlix.h"

namespace marlix {
namespace {

// Pieces in which an end-mark scan reads and a moving memo is copied.
constexpr uint32_t kPiece = 2048;

// An open memo file of one of the two layouts, checked once per call.
struct Store {
  MemoState *state;
  uint32_t handle;
  uint32_t block_size;
  bool fox;             // FoxPro layout, else dBASE III
  uint32_t file_size;   // bytes in the file when the call began
  uint32_t first_memo;  // the lowest block a memo can start in
};

// Bytes a memo of `size` bytes needs besides its text: the end mark or the
// block header.
uint64_t Overhead(const Store &s) { return s.fox ? memo::kFoxBlockHeaderSize : memo::kDbase3EndSize; }

uint64_t BlocksFor(const Store &s, uint64_t size) { return (size + Overhead(s) + s.block_size - 1) / s.block_size; }

// Byte position where the text of a memo starting in `block` begins.
uint64_t TextStart(const Store &s, uint32_t block) {
  return static_cast<uint64_t>(block) * s.block_size + (s.fox ? memo::kFoxBlockHeaderSize : 0);
}

uint32_t NextFree(const Store &s) {
  const uint8_t *word = s.state->header + memo::kAppendNextFreeOffset;
  return s.fox ? Get32Be(word) : Get32Le(word);
}

void EncodeWord(const Store &s, uint8_t *out, uint32_t value) {
  if (s.fox) {
    Put32Be(out, value);
  } else {
    Put32Le(out, value);
  }
}

int32_t OpenStore(MemoState *state, bool fox, Store *s) {
  if (state == nullptr || state->handle == 0) return MLX_NO_MEMO_FILE;
  uint32_t block_size = MemoBlockSize(*state);
  if (block_size < memo::kMinBlockSize) return MLX_MEMO_BLOCK_TOO_SMALL;
  uint32_t file_size = 0;
  int32_t rc = svc::FileSize(state->handle, &file_size);
  if (rc != MLX_OK) return rc;
  uint32_t first = fox ? memo::FoxFirstMemo(block_size) : 1;
  *s = Store{state, state->handle, block_size, fox, file_size, first};
  return MLX_OK;
}

// Remembers `block` as the last memo seen, with its size in the length word
// of the block-header image (memo_state.h).
void Remember(const Store &s, uint32_t block, uint64_t size) {
  s.state->last_record = block;
  std::memset(s.state->last_header, 0, sizeof(s.state->last_header));
  Put32Le(s.state->last_header + memo::kLengthOffset, size + memo::kBlockHeaderSize > UINT32_MAX
                                                          ? UINT32_MAX
                                                          : static_cast<uint32_t>(size + memo::kBlockHeaderSize));
}

// True when `next` (the byte after a 0x1A) makes that 0x1A the end of a
// memo (memo_format_append.h).
bool EndsText(uint8_t next) { return memo::Dbase3EndFollows(next); }

// Finds the end of the text that starts at `from`: the first 0x1A followed
// by 0x1A, by 0x00 or by the end of the file.  *at receives its position.
int32_t FindEndMark(const Store &s, uint64_t from, uint64_t *at) {
  uint8_t piece[kPiece];
  bool previous_was_end = false;
  for (uint64_t position = from; position < s.file_size;) {
    uint32_t take = static_cast<uint32_t>(s.file_size - position < kPiece ? s.file_size - position : kPiece);
    int32_t rc = svc::ReadAt(s.handle, static_cast<uint32_t>(position), piece, take);
    if (rc != MLX_OK) return rc;
    for (uint32_t i = 0; i < take; ++i) {
      if (previous_was_end && EndsText(piece[i])) {
        *at = position + i - 1;
        return MLX_OK;
      }
      previous_was_end = piece[i] == memo::kDbase3EndByte;
    }
    position += take;
  }
  if (previous_was_end) {
    *at = s.file_size - 1;
    return MLX_OK;
  }
  return MLX_MEMO_DAMAGED;
}

// Where memo `memo_no` is: *start receives the position of its text, *size
// its length.  The memo number must be above 0 (checked by the callers).
// FoxPro: *type receives the type word.
int32_t LocateMemo(const Store &s, uint32_t memo_no, uint64_t *start, uint64_t *size, uint32_t *type) {
  if (memo_no < s.first_memo) return MLX_NOT_A_MEMO_BLOCK;
  const uint64_t block_at = static_cast<uint64_t>(memo_no) * s.block_size;
  if (block_at + (s.fox ? memo::kFoxBlockHeaderSize : 1) > s.file_size) return MLX_OS_HANDLE_EOF;
  *start = TextStart(s, memo_no);
  if (s.fox) {
    uint8_t header[memo::kFoxBlockHeaderSize];
    int32_t rc = svc::ReadAt(s.handle, static_cast<uint32_t>(block_at), header, sizeof(header));
    if (rc != MLX_OK) return rc;
    *type = Get32Be(header + memo::kFoxTypeOffset);
    *size = Get32Be(header + memo::kFoxLengthOffset);
    if (*start + *size > s.file_size) return MLX_MEMO_DAMAGED;
    return MLX_OK;
  }
  *type = 0;
  uint64_t end = 0;
  int32_t rc = FindEndMark(s, *start, &end);
  if (rc != MLX_OK) return rc;
  *size = end - *start;
  return MLX_OK;
}

// Writes `length` zero bytes at `position`.
int32_t WriteZeros(const Store &s, uint64_t position, uint64_t length) {
  static const uint8_t kZeros[512] = {};
  while (length > 0) {
    uint32_t take = static_cast<uint32_t>(length < sizeof(kZeros) ? length : sizeof(kZeros));
    int32_t rc = svc::WriteAt(s.handle, static_cast<uint32_t>(position), kZeros, take);
    if (rc != MLX_OK) return rc;
    position += take;
    length -= take;
  }
  return MLX_OK;
}

// Copies `length` bytes from `from` to `to` (the ranges do not overlap).
int32_t CopyBytes(const Store &s, uint64_t from, uint64_t to, uint64_t length) {
  uint8_t piece[kPiece];
  for (uint64_t done = 0; done < length;) {
    uint32_t take = static_cast<uint32_t>(length - done < kPiece ? length - done : kPiece);
    int32_t rc = svc::ReadAt(s.handle, static_cast<uint32_t>(from + done), piece, take);
    if (rc == MLX_OK) rc = svc::WriteAt(s.handle, static_cast<uint32_t>(to + done), piece, take);
    if (rc != MLX_OK) return rc;
    done += take;
  }
  return MLX_OK;
}

// The byte of the file at `position`.
int32_t ByteAt(const Store &s, uint64_t position, uint8_t *byte) {
  return svc::ReadAt(s.handle, static_cast<uint32_t>(position), byte, 1);
}

// dBASE III: true when `data` placed between the bytes `before` (or none,
// -1) and `after` would hold a 0x1A that ends the text (followed by 0x1A or
// 0x00), so that the memo would read shorter.
bool MakesEndMark(int before, const uint8_t *data, uint32_t bytes, int after) {
  const int end = memo::kDbase3EndByte;
  if (before == end && EndsText(data[0])) return true;
  if (data[bytes - 1] == end && EndsText(static_cast<uint8_t>(after))) return true;
  for (uint32_t i = 1; i < bytes; ++i) {
    if (data[i - 1] == end && EndsText(data[i])) return true;
  }
  return false;
}

// The block where the next memo goes: the next free block, or the block
// just beyond the end of the file when that is further (a next-free word
// left behind by a writer never points into memos).  A next free block
// beyond the end of the file is damage, and so is a FoxPro file shorter
// than its header.
int32_t AppendBlock(const Store &s, uint32_t *block) {
  if (s.fox && s.file_size < memo::kFoxHeaderSize) return MLX_MEMO_DAMAGED;
  uint64_t end_block = (static_cast<uint64_t>(s.file_size) + s.block_size - 1) / s.block_size;
  if (end_block < s.first_memo) end_block = s.first_memo;
  uint64_t next = NextFree(s);
  if (next > end_block) return MLX_MEMO_DAMAGED;
  *block = static_cast<uint32_t>(end_block);
  return MLX_OK;
}

// The new memo's parts, written behind the end of the file in this order:
// `copy_length` bytes copied from `copy_from`, `gap` zeros, `data`.
struct NewMemo {
  uint64_t copy_from;
  uint64_t copy_length;
  uint64_t gap;
  const uint8_t *data;
  uint32_t bytes;
  uint32_t type;  // FoxPro type word
};

// Writes a new memo of `m` at the end of the file and moves the next free
// block behind it.  On failure the file is cut back and the header kept.
int32_t AppendMemo(const Store &s, const NewMemo &m, uint32_t *memo_no) {
  uint32_t block = 0;
  int32_t rc = AppendBlock(s, &block);
  if (rc != MLX_OK) return rc;
  const uint64_t size = m.copy_length + m.gap + m.bytes;
  const uint64_t blocks = BlocksFor(s, size);
  const uint64_t end = (static_cast<uint64_t>(block) + blocks) * s.block_size;
  if (end > memo::kFileLimit || block + blocks > UINT32_MAX) return MLX_OFFSET_OVERFLOW;

  const uint64_t start = TextStart(s, block);
  if (s.fox) {
    uint8_t header[memo::kFoxBlockHeaderSize];
    Put32Be(header + memo::kFoxTypeOffset, m.type);
    Put32Be(header + memo::kFoxLengthOffset, static_cast<uint32_t>(size));
    rc = svc::WriteAt(s.handle, static_cast<uint32_t>(start - sizeof(header)), header, sizeof(header));
  }
  if (rc == MLX_OK) rc = CopyBytes(s, m.copy_from, start, m.copy_length);
  if (rc == MLX_OK) rc = WriteZeros(s, start + m.copy_length, m.gap);
  if (rc == MLX_OK) {
    rc = svc::WriteAt(s.handle, static_cast<uint32_t>(start + m.copy_length + m.gap), m.data, m.bytes);
  }
  uint64_t tail = start + size;
  if (rc == MLX_OK && !s.fox) {
    const uint8_t mark[memo::kDbase3EndSize] = {memo::kDbase3EndByte, memo::kDbase3EndByte};
    rc = svc::WriteAt(s.handle, static_cast<uint32_t>(tail), mark, sizeof(mark));
    tail += sizeof(mark);
  }
  if (rc == MLX_OK) rc = WriteZeros(s, tail, end - tail);

  uint8_t old_word[4];
  std::memcpy(old_word, s.state->header + memo::kAppendNextFreeOffset, sizeof(old_word));
  uint8_t word[4];
  EncodeWord(s, word, static_cast<uint32_t>(block + blocks));
  if (rc == MLX_OK) {
    rc = svc::WriteAt(s.handle, memo::kAppendNextFreeOffset, word, sizeof(word));
    if (rc != MLX_OK) (void)svc::WriteAt(s.handle, memo::kAppendNextFreeOffset, old_word, sizeof(old_word));
  }
  if (rc != MLX_OK) {
    (void)svc::SetFileSize(s.handle, s.file_size);
    return rc;
  }
  std::memcpy(s.state->header + memo::kAppendNextFreeOffset, word, sizeof(word));
  s.state->flags |= kMemoHeaderDirty;
  Remember(s, block, size);
  *memo_no = block;
  return MLX_OK;
}

// Writes the end of a memo of `size` bytes whose text starts at `start`:
// the end mark (dBASE III) or the length word of its block header (FoxPro).
int32_t WriteMemoEnd(const Store &s, uint64_t start, uint64_t size) {
  uint8_t bytes[4];
  if (s.fox) {
    Put32Be(bytes, static_cast<uint32_t>(size));
    uint64_t at = start - memo::kFoxBlockHeaderSize + memo::kFoxLengthOffset;
    return svc::WriteAt(s.handle, static_cast<uint32_t>(at), bytes, 4);
  }
  bytes[0] = bytes[1] = memo::kDbase3EndByte;
  return svc::WriteAt(s.handle, static_cast<uint32_t>(start + size), bytes, memo::kDbase3EndSize);
}

// ------------------------------------------------------------ operations

// Finds memo `memo_no` (`zero_code` when it is 0) and remembers its size.
int32_t FindMemo(MemoState *state, bool fox, uint32_t memo_no, int32_t zero_code, uint64_t *size) {
  Store s;
  int32_t rc = OpenStore(state, fox, &s);
  if (rc != MLX_OK) return rc;
  if (memo_no == 0) return zero_code;
  uint64_t start = 0;
  uint32_t type = 0;
  rc = LocateMemo(s, memo_no, &start, size, &type);
  if (rc != MLX_OK) return rc;
  Remember(s, memo_no, *size);
  return MLX_OK;
}

int32_t OpReadSize(MemoState *state, bool fox, uint32_t memo_no, uint32_t *bytes) {
  uint64_t size = 0;
  int32_t rc = FindMemo(state, fox, memo_no, MLX_MEMO_NUMBER_ZERO, &size);
  if (rc == MLX_OK) *bytes = static_cast<uint32_t>(size);
  return rc;
}

int32_t OpRead(MemoState *state, bool fox, uint32_t memo_no, uint32_t offset, void *data, uint32_t *bytes) {
  Store s;
  int32_t rc = OpenStore(state, fox, &s);
  if (rc != MLX_OK) return rc;
  if (memo_no == 0) return MLX_MEMO_NUMBER_ZERO;
  uint64_t start = 0, size = 0;
  uint32_t type = 0;
  rc = LocateMemo(s, memo_no, &start, &size, &type);
  if (rc != MLX_OK) return rc;
  Remember(s, memo_no, size);
  if (offset >= size) {
    *bytes = 0;
    return MLX_MEMO_OFFSET_BEYOND_END;
  }
  uint32_t count = static_cast<uint32_t>(*bytes < size - offset ? *bytes : size - offset);
  if (data == nullptr) return MLX_NULL_MEMO_BUFFER;
  rc = svc::ReadAt(s.handle, static_cast<uint32_t>(start + offset), data, count);
  if (rc != MLX_OK) return rc;
  *bytes = count;
  return MLX_OK;
}

int32_t OpStore(MemoState *state, bool fox, const void *data, uint32_t bytes, uint32_t *memo_no) {
  Store s;
  int32_t rc = OpenStore(state, fox, &s);
  if (rc != MLX_OK) return rc;
  if (bytes == 0) return MLX_MEMO_BYTES_ZERO;
  if (data == nullptr) return MLX_NULL_MEMO_BUFFER;
  const auto *text = static_cast<const uint8_t *>(data);
  if (!fox && MakesEndMark(-1, text, bytes, memo::kDbase3EndByte)) return MLX_MEMO_TEXT_HOLDS_END_MARK;
  NewMemo m{0, 0, 0, text, bytes, memo::kFoxTypeText};
  return AppendMemo(s, m, memo_no);
}

// UpdateMemo without data: the memo ends after `bytes` bytes from now on.
int32_t Shorten(const Store &s, uint32_t memo_no, uint64_t start, uint64_t size, uint32_t bytes) {
  if (bytes > size) return MLX_MEMO_SHORTEN_GROWS;
  if (!s.fox) {
    uint8_t last = 0;
    int32_t rc = ByteAt(s, start + bytes - 1, &last);
    if (rc != MLX_OK) return rc;
    if (last == memo::kDbase3EndByte) return MLX_MEMO_TEXT_HOLDS_END_MARK;
  }
  int32_t rc = WriteMemoEnd(s, start, bytes);
  if (rc != MLX_OK) return rc;
  Remember(s, memo_no, bytes);
  return MLX_OK;
}

// UpdateMemo with data: `bytes` bytes at text offset `offset`.
int32_t Rewrite(const Store &s, uint32_t *memo_no, uint64_t start, uint64_t size, uint32_t type, uint32_t offset,
                const uint8_t *data, uint32_t bytes) {
  const uint64_t new_end = static_cast<uint64_t>(offset) + bytes;
  if (new_end + Overhead(s) > UINT32_MAX) return MLX_OFFSET_OVERFLOW;
  const uint64_t new_size = new_end > size ? new_end : size;
  const uint64_t keep = offset < size ? offset : size;  // old text kept before the new bytes
  const uint64_t gap = offset - keep;                   // zeros between the old end and `offset`

  if (!s.fox) {
    int before = -1;
    if (gap > 0) {
      before = 0;
    } else if (keep > 0) {
      uint8_t b = 0;
      int32_t rc = ByteAt(s, start + keep - 1, &b);
      if (rc != MLX_OK) return rc;
      before = b;
    }
    int after = memo::kDbase3EndByte;
    if (new_end < size) {
      uint8_t b = 0;
      int32_t rc = ByteAt(s, start + new_end, &b);
      if (rc != MLX_OK) return rc;
      after = b;
    }
    if (MakesEndMark(before, data, bytes, after)) return MLX_MEMO_TEXT_HOLDS_END_MARK;
  }

  if (BlocksFor(s, new_size) <= BlocksFor(s, size)) {
    // In place: the text first, the new end last.
    int32_t rc = WriteZeros(s, start + keep, gap);
    if (rc == MLX_OK) rc = svc::WriteAt(s.handle, static_cast<uint32_t>(start + offset), data, bytes);
    if (rc == MLX_OK && new_size > size) rc = WriteMemoEnd(s, start, new_size);
    if (rc != MLX_OK) return rc;
    Remember(s, *memo_no, new_size);
    return MLX_OK;
  }
  // Outgrows its blocks: a new copy at the end; the old memo stays as it is.
  // (new_end > size here, so no old text follows the new bytes.)
  NewMemo m{start, keep, gap, data, bytes, type};
  return AppendMemo(s, m, memo_no);
}

int32_t OpWrite(MemoState *state, bool fox, uint32_t *memo_no, uint32_t offset, const void *data, uint32_t bytes) {
  Store s;
  int32_t rc = OpenStore(state, fox, &s);
  if (rc != MLX_OK) return rc;
  if (bytes == 0) return MLX_MEMO_BYTES_ZERO;
  if (*memo_no == 0) return MLX_MEMO_NUMBER_ZERO;
  uint64_t start = 0, size = 0;
  uint32_t type = 0;
  rc = LocateMemo(s, *memo_no, &start, &size, &type);
  if (rc != MLX_OK) return rc;
  Remember(s, *memo_no, size);
  if (data == nullptr) {
    rc = Shorten(s, *memo_no, start, size, bytes);
  } else {
    uint32_t number = *memo_no;
    rc = Rewrite(s, &number, start, size, type, offset, static_cast<const uint8_t *>(data), bytes);
    if (rc == MLX_OK) *memo_no = number;
  }
  if (rc == MLX_OK) state->flags |= kMemoHeaderDirty;
  return rc;
}

// Checks that memo_no is a memo; there is no free list to put it on.
int32_t OpFree(MemoState *state, bool fox, uint32_t memo_no) {
  uint64_t size = 0;
  return FindMemo(state, fox, memo_no, MLX_BLOCK_NUMBER_ZERO, &size);
}

// The operations bound to a layout, for the store tables.
template <bool kFox>
struct Bound {
  static int32_t ReadSize(MemoState *m, uint32_t no, uint32_t *bytes) { return OpReadSize(m, kFox, no, bytes); }
  static int32_t Read(MemoState *m, uint32_t no, uint32_t offset, void *data, uint32_t *bytes) {
    return OpRead(m, kFox, no, offset, data, bytes);
  }
  static int32_t Store(MemoState *m, const void *data, uint32_t bytes, uint32_t *no) {
    return OpStore(m, kFox, data, bytes, no);
  }
  static int32_t Write(MemoState *m, uint32_t *no, uint32_t offset, const void *data, uint32_t bytes) {
    return OpWrite(m, kFox, no, offset, data, bytes);
  }
  static int32_t Free(MemoState *m, uint32_t no) { return OpFree(m, kFox, no); }
};

}  // namespace

const MemoStoreOps kDbase3Store = {Bound<false>::ReadSize, Bound<false>::Read, Bound<false>::Store, Bound<false>::Write,
                                   Bound<false>::Free};
const MemoStoreOps kFoxProStore = {Bound<true>::ReadSize, Bound<true>::Read, Bound<true>::Store, Bound<true>::Write,
                                   Bound<true>::Free};

}  // namespace marlix
