// Memo blocks: reading, adding, rewriting, shortening and deleting memos, and
// the free list of runs that deleted memos and split remainders leave.
//
// Write order.  Every change is arranged so that a failure at any step
// leaves every other memo and the free list sound; at worst some free
// blocks are no longer reachable (leaked), never reachable twice:
//   1. AddMemo writes a split remainder (inside the chosen free run, so it is
//      unreferenced), then the link that takes the chosen run off the list,
//      and only then the memo into the run.  When the memo write fails, the
//      link is put back once the run's first 8 bytes are seen unchanged (for a
//      run at the end of the file: after the file is cut back to it).
//   2. UpdateMemo that grows in place writes the data first and the new
//      length last; a memo that moves is deleted only after the new copy is
//      complete, and a failed move deletes the new copy again.
//   3. UpdateMemo that shortens writes the new length first and frees the
//      blocks behind it afterwards, so a freed run never overlaps a memo.
//   4. DeleteMemo writes one link word, then changes the header image.
//   5. A failed write of a link word or of a live memo's block header may
//      have stored part of its bytes; the old bytes are written back.
// The next-free word in the header image reaches the file with the memo
// header write, except when AddMemo takes the head run: that link is written
// to offset 0 at once.
#include <cstring>

#include "engine/data/memo_format.h"
#include "engine/data/memo_state.h"
#include "engine/data/memo_stores.h"
#include "engine/platform/service_owners.h"
#include "engine/platform/services.h"
#include "marlix.h"

namespace marlix {
namespace {

// Staging buffer for memo writes: this much on the stack, larger writes take
// an allocated buffer of up to kLargeStage bytes when one can be had.
constexpr uint32_t kSmallStage = 4096;
constexpr uint32_t kLargeStage = 256 * 1024;

// Free-list walks look for a cycle once they are this long.
constexpr uint64_t kWalkCheckAfter = 1024;

// One open memo file and its block size, checked once per call.
struct Store {
  MemoState *state;
  uint32_t handle;
  uint32_t block_size;
};

int32_t OpenStore(MemoState *state, Store *store) {
  if (state == nullptr || state->handle == 0) return MLX_NO_MEMO_FILE;
  uint32_t block_size = MemoBlockSize(*state);
  if (block_size < memo::kMinBlockSize) return MLX_MEMO_BLOCK_TOO_SMALL;
  if (block_size > memo::kMaxBlockSize) return MLX_MEMO_BLOCK_TOO_LARGE;
  *store = Store{state, state->handle, block_size};
  return MLX_OK;
}

// Byte position `extra` bytes into block `block`; `length` bytes from there
// must stay below the file limit.
int32_t Position(const Store &s, uint64_t block, uint64_t extra, uint64_t length, uint32_t *position) {
  uint64_t p = block * s.block_size + extra;
  if (p + length > memo::kFileLimit) return MLX_OFFSET_OVERFLOW;
  *position = static_cast<uint32_t>(p);
  return MLX_OK;
}

// Reads up to `want` bytes at `position`; *got receives how many arrived
// (fewer only at the end of the file).
int32_t ReadSome(uint32_t handle, uint32_t position, void *buffer, uint32_t want, uint32_t *got) {
  int32_t offset = static_cast<int32_t>(position);
  int32_t rc = svc::SeekFile(handle, 0, &offset);
  if (rc != MLX_OK) return rc;
  uint32_t total = 0;
  while (total < want) {
    uint32_t count = want - total;
    rc = svc::ReadFile(handle, &count, static_cast<uint8_t *>(buffer) + total);
    if (rc != MLX_OK) return rc;
    if (count == 0) break;
    total += count;
  }
  *got = total;
  return MLX_OK;
}

void Remember(MemoState *state, uint32_t block, const uint8_t *header) {
  state->last_record = block;
  std::memcpy(state->last_header, header, memo::kBlockHeaderSize);
}

void MarkDirty(MemoState *state) { state->flags |= kMemoHeaderDirty; }

uint32_t NextFree(const MemoState *state) { return Get32Le(state->header + memo::kNextFreeOffset); }

// Reads the 8-byte block header of `block`.  A complete read is remembered as
// the last block header.  *got < 8 means the block lies at the end of the file.
int32_t ReadBlockHeader(const Store &s, uint32_t block, uint8_t header[8], uint32_t *got) {
  uint32_t position = 0;
  int32_t rc = Position(s, block, 0, memo::kBlockHeaderSize, &position);
  if (rc != MLX_OK) return rc;
  rc = ReadSome(s.handle, position, header, memo::kBlockHeaderSize, got);
  if (rc != MLX_OK) return rc;
  if (*got == memo::kBlockHeaderSize) Remember(s.state, block, header);
  return MLX_OK;
}

// Reads the block header of memo `memo_no` and checks that it starts a memo.
// *length receives the length word (at least 8).
int32_t ReadMemoHeaderOf(const Store &s, uint32_t memo_no, uint32_t *length) {
  uint8_t header[memo::kBlockHeaderSize];
  uint32_t got = 0;
  int32_t rc = ReadBlockHeader(s, memo_no, header, &got);
  if (rc != MLX_OK) return rc;
  if (got < memo::kBlockHeaderSize) return MLX_OS_HANDLE_EOF;
  if (Get32Le(header) != memo::kMemoMarker) return MLX_NOT_A_MEMO_BLOCK;
  *length = Get32Le(header + memo::kLengthOffset);
  if (*length < memo::kBlockHeaderSize) return MLX_NOT_A_MEMO_BLOCK;
  return MLX_OK;
}

// After a failed write that may have stored part of its bytes (a write that
// stopped short), puts back the `length` bytes that were at `position`.
// Best effort: the failure being reported stays the caller's result.
void PutBack(uint32_t handle, uint32_t position, const uint8_t *old, uint32_t length) {
  (void)svc::WriteAt(handle, position, old, length);
}

// Writes the block header (marker, length) of memo `block`, whose length word
// was `old_length`.  This is a change of a memo's length, not a new block
// header: the last block header remembered stays the one read before.
int32_t WriteBlockHeader(const Store &s, uint32_t block, uint32_t length, uint32_t old_length) {
  uint8_t header[memo::kBlockHeaderSize];
  Put32Le(header + memo::kMarkerOffset, memo::kMemoMarker);
  Put32Le(header + memo::kLengthOffset, length);
  uint32_t position = 0;
  int32_t rc = Position(s, block, 0, memo::kBlockHeaderSize, &position);
  if (rc != MLX_OK) return rc;
  rc = svc::WriteAt(s.handle, position, header, memo::kBlockHeaderSize);
  if (rc != MLX_OK) {
    Put32Le(header + memo::kLengthOffset, old_length);
    PutBack(s.handle, position, header, memo::kBlockHeaderSize);
    return rc;
  }
  return MLX_OK;
}

// Stores `link` as the successor of `previous` on the free list, in place of
// `old_link`: in the link word of run `previous`, or, for previous 0, in the
// next-free word at offset 0 of the file and in the header image.
int32_t StoreLink(const Store &s, uint32_t previous, uint32_t link, uint32_t old_link) {
  uint8_t word[4];
  Put32Le(word, link);
  uint32_t position = 0;
  int32_t rc = Position(s, previous, 0, sizeof(word), &position);
  if (rc != MLX_OK) return rc;
  rc = svc::WriteAt(s.handle, position, word, sizeof(word));
  if (rc != MLX_OK) {
    Put32Le(word, old_link);
    PutBack(s.handle, position, word, sizeof(word));
    return rc;
  }
  if (previous == 0) Put32Le(s.state->header + memo::kNextFreeOffset, link);
  MarkDirty(s.state);
  return MLX_OK;
}

// A piece of a memo write: `length` bytes from `data`, or zeros when null.
struct Segment {
  const uint8_t *data;
  uint64_t length;
};

// Writes the segments one after the other from `position`, through one
// staging buffer so that a small memo costs one write call.
int32_t WriteSegments(uint32_t handle, uint32_t position, const Segment *segments, int count) {
  uint64_t total = 0;
  for (int i = 0; i < count; ++i) total += segments[i].length;
  if (total == 0) return MLX_OK;

  uint8_t local[kSmallStage];
  uint8_t *stage = local;
  uint32_t capacity = kSmallStage;
  svc::ServiceBuffer allocated;
  if (total > kSmallStage) {
    uint32_t want = total < kLargeStage ? static_cast<uint32_t>(total) : kLargeStage;
    if (allocated.Allocate(want) == MLX_OK) {
      stage = allocated.As<uint8_t>();
      capacity = want;
    }
  }

  int32_t rc = MLX_OK;
  uint32_t filled = 0;
  for (int i = 0; i < count && rc == MLX_OK; ++i) {
    uint64_t done = 0;
    while (done < segments[i].length) {
      uint64_t room = capacity - filled;
      uint64_t left = segments[i].length - done;
      uint32_t take = static_cast<uint32_t>(left < room ? left : room);
      if (segments[i].data != nullptr) {
        std::memcpy(stage + filled, segments[i].data + done, take);
      } else {
        std::memset(stage + filled, 0, take);
      }
      filled += take;
      done += take;
      if (filled == capacity) {
        rc = svc::WriteAt(handle, position, stage, filled);
        if (rc != MLX_OK) break;
        position += filled;
        filled = 0;
      }
    }
  }
  if (rc == MLX_OK && filled > 0) rc = svc::WriteAt(handle, position, stage, filled);
  return rc;
}

// Where a memo of `size` bytes goes: the chosen block, the run before it on
// the list (0 = the header), and what replaces the chosen run on the list.
struct Allocation {
  uint32_t block;
  uint32_t previous;
  uint32_t link;
  bool at_end;                                 // appended behind the end of the file
  uint8_t old_header[memo::kBlockHeaderSize];  // the chosen run's first 8 bytes
  bool split;                                  // a remainder is split off at `link`
  uint8_t remainder[memo::kRemainderRecordSize];
};

// The list ends at the block just beyond the end of the file, or a little
// further when an append failed after its link was stored (its blocks were
// cut off again).  A link far beyond the end (a damaged next-free, say) is
// refused rather than grow the file there.
int32_t CheckListEnd(const Store &s, uint32_t block) {
  uint32_t file_size = 0;
  int32_t rc = svc::FileSize(s.handle, &file_size);
  if (rc != MLX_OK) return rc;
  const uint64_t end_block = (uint64_t{file_size} + s.block_size - 1) / s.block_size;
  if (block > end_block && (block - end_block) * uint64_t{s.block_size} > memo::kMaxEndGap) {
    return MLX_MEMO_BEYOND_END;
  }
  return MLX_OK;
}

// Walks the free list from its head (first fit) for a run that holds `size`
// data bytes.
int32_t FindRun(const Store &s, uint64_t size, Allocation *a) {
  uint64_t needed = memo::BlocksForSize(size, s.block_size);
  uint32_t previous = 0;
  uint32_t current = NextFree(s.state);
  uint64_t steps = 0;
  uint64_t step_limit = 0;  // runs the file can hold; known once the walk is long
  for (;;) {
    if (current == 0) return MLX_BLOCK_NUMBER_ZERO;
    uint8_t header[memo::kBlockHeaderSize];
    uint32_t got = 0;
    int32_t rc = ReadBlockHeader(s, current, header, &got);
    if (rc != MLX_OK) return rc;
    *a = Allocation{};
    a->block = current;
    a->previous = previous;
    if (got < memo::kBlockHeaderSize) {
      rc = CheckListEnd(s, current);
      if (rc != MLX_OK) return rc;
      uint64_t end = current + needed;
      if (end > UINT32_MAX) return MLX_OFFSET_OVERFLOW;
      uint32_t position = 0;
      rc = Position(s, current, 0, needed * s.block_size, &position);
      if (rc != MLX_OK) return rc;
      a->link = static_cast<uint32_t>(end);
      a->at_end = true;
      return MLX_OK;
    }
    uint32_t link = Get32Le(header + memo::kLinkOffset);
    uint32_t length = Get32Le(header + memo::kLengthOffset);
    if (link == memo::kMemoMarker) return MLX_FREE_BLOCK_IN_USE;
    if (link == 0) return MLX_BLOCK_NUMBER_ZERO;
    uint64_t capacity = memo::RunCapacity(length, s.block_size);
    if (capacity * s.block_size - memo::kBlockHeaderSize >= size) {
      uint32_t position = 0;
      rc = Position(s, current, 0, needed * s.block_size, &position);
      if (rc != MLX_OK) return rc;
      std::memcpy(a->old_header, header, sizeof(header));
      a->link = link;
      if (capacity > needed) {
        uint64_t rest = (capacity - needed) * s.block_size - memo::kBlockHeaderSize;
        a->split = true;
        Put32Le(a->remainder + memo::kLinkOffset, link);
        Put32Le(a->remainder + memo::kLengthOffset, rest > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(rest));
        std::memcpy(a->remainder + memo::kRemainderTagOffset, memo::kRemainderTag, sizeof(memo::kRemainderTag));
        a->link = static_cast<uint32_t>(current + needed);
      }
      return MLX_OK;
    }
    previous = current;
    current = link;
    // A sound list visits each run once, and the file holds at most one
    // run per block: a longer walk has come round in a circle.
    ++steps;
    if (steps == kWalkCheckAfter) {
      uint32_t file_size = 0;
      rc = svc::FileSize(s.handle, &file_size);
      if (rc != MLX_OK) return rc;
      step_limit = file_size / s.block_size + 1;
    }
    if (step_limit != 0 && steps > step_limit) return MLX_FREE_BLOCK_IN_USE;
  }
}

// After a failed memo write into an allocated run: puts the run back on the
// free list when its first bytes show it untouched.  Best effort; when that is
// not certain the run stays off the list (leaked, never reused twice).
void ReturnRun(const Store &s, const Allocation &a) {
  uint32_t position = 0;
  if (Position(s, a.block, 0, memo::kBlockHeaderSize, &position) != MLX_OK) return;
  if (a.at_end && svc::SetFileSize(s.handle, position) != MLX_OK) return;
  uint8_t header[memo::kBlockHeaderSize];
  uint32_t got = 0;
  if (ReadSome(s.handle, position, header, sizeof(header), &got) != MLX_OK) return;
  bool untouched = a.at_end ? got < memo::kBlockHeaderSize
                            : got == memo::kBlockHeaderSize && std::memcmp(header, a.old_header, sizeof(header)) == 0;
  if (untouched) (void)StoreLink(s, a.previous, a.block, a.link);
}

// Allocates a run for a memo of `size` data bytes and writes its block
// header.  With `body`, writes the segments after it and zeros to the end of
// the run's last block.  *block receives the memo number.
int32_t AllocateRun(const Store &s, uint64_t size, const Segment *body, int body_count, uint32_t *block) {
  Allocation a;
  int32_t rc = FindRun(s, size, &a);
  if (rc != MLX_OK) return rc;
  if (a.split) {
    uint32_t position = 0;
    rc = Position(s, a.link, 0, memo::kRemainderRecordSize, &position);
    if (rc == MLX_OK) rc = svc::WriteAt(s.handle, position, a.remainder, memo::kRemainderRecordSize);
    if (rc != MLX_OK) return rc;
  }
  rc = StoreLink(s, a.previous, a.link, a.block);
  if (rc != MLX_OK) return rc;

  uint8_t header[memo::kBlockHeaderSize];
  Put32Le(header + memo::kMarkerOffset, memo::kMemoMarker);
  Put32Le(header + memo::kLengthOffset, static_cast<uint32_t>(size + memo::kBlockHeaderSize));
  uint32_t position = static_cast<uint32_t>(static_cast<uint64_t>(a.block) * s.block_size);
  if (body == nullptr) {
    rc = svc::WriteAt(s.handle, position, header, sizeof(header));
  } else {
    uint64_t run_bytes = memo::BlocksForSize(size, s.block_size) * s.block_size;
    Segment segments[4];
    int n = 0;
    segments[n++] = Segment{header, sizeof(header)};
    for (int i = 0; i < body_count; ++i) segments[n++] = body[i];
    segments[n++] = Segment{nullptr, run_bytes - memo::kBlockHeaderSize - size};
    rc = WriteSegments(s.handle, position, segments, n);
  }
  if (rc != MLX_OK) {
    ReturnRun(s, a);
    return rc;
  }
  Remember(s.state, a.block, header);
  *block = a.block;
  return MLX_OK;
}

// Deletes memo `memo_no`: its first word becomes the link to the current
// head, and the header image's next-free word becomes memo_no.
int32_t FreeRun(const Store &s, uint32_t memo_no) {
  if (memo_no == 0) return MLX_BLOCK_NUMBER_ZERO;
  uint8_t header[memo::kBlockHeaderSize];
  uint32_t got = 0;
  int32_t rc = ReadBlockHeader(s, memo_no, header, &got);
  if (rc != MLX_OK) return rc;
  if (got < memo::kBlockHeaderSize) return MLX_OS_HANDLE_EOF;
  if (Get32Le(header) != memo::kMemoMarker) return MLX_NOT_A_MEMO_BLOCK;
  uint8_t word[4];
  Put32Le(word, NextFree(s.state));
  uint32_t position = static_cast<uint32_t>(static_cast<uint64_t>(memo_no) * s.block_size);
  rc = svc::WriteAt(s.handle, position, word, sizeof(word));
  if (rc != MLX_OK) {
    PutBack(s.handle, position, header, sizeof(word));
    return rc;
  }
  Put32Le(s.state->header + memo::kNextFreeOffset, memo_no);
  MarkDirty(s.state);
  return MLX_OK;
}

// Copies the first `bytes` data bytes of memo `from` into memo `to`.
int32_t CopyMemoData(const Store &s, uint32_t from, uint32_t to, uint32_t bytes) {
  uint8_t piece[memo::kMoveCopyPiece];
  uint32_t source = 0;
  uint32_t target = 0;
  int32_t rc = Position(s, from, memo::kBlockHeaderSize, bytes, &source);
  if (rc == MLX_OK) rc = Position(s, to, memo::kBlockHeaderSize, bytes, &target);
  for (uint32_t done = 0; rc == MLX_OK && done < bytes;) {
    uint32_t take = bytes - done < sizeof(piece) ? bytes - done : static_cast<uint32_t>(sizeof(piece));
    uint32_t got = 0;
    rc = ReadSome(s.handle, source + done, piece, take, &got);
    if (rc == MLX_OK && got < take) rc = MLX_OS_HANDLE_EOF;
    if (rc == MLX_OK) rc = svc::WriteAt(s.handle, target + done, piece, take);
    done += take;
  }
  return rc;
}

// UpdateMemo with data: see WriteMemo.
int32_t RewriteMemo(const Store &s, uint32_t *memo_no, uint32_t length, uint32_t offset, const uint8_t *data,
                    uint32_t bytes) {
  uint64_t size = length - memo::kBlockHeaderSize;
  uint64_t new_end = static_cast<uint64_t>(offset) + bytes;
  if (new_end > UINT32_MAX - memo::kBlockHeaderSize) return MLX_OFFSET_OVERFLOW;
  uint64_t run_data = memo::RunCapacity(length, s.block_size) * s.block_size - memo::kBlockHeaderSize;
  uint32_t position = 0;

  if (new_end <= size) {
    int32_t rc = Position(s, *memo_no, memo::kBlockHeaderSize + offset, bytes, &position);
    if (rc != MLX_OK) return rc;
    return svc::WriteAt(s.handle, position, data, bytes);
  }

  if (new_end <= run_data) {
    // Grows inside its last block: data and zeros first, the length last.
    uint64_t start = offset < size ? offset : size;
    int32_t rc = Position(s, *memo_no, memo::kBlockHeaderSize + start, run_data - start, &position);
    if (rc != MLX_OK) return rc;
    Segment segments[3] = {{nullptr, offset - start}, {data, bytes}, {nullptr, run_data - new_end}};
    rc = WriteSegments(s.handle, position, segments, 3);
    if (rc != MLX_OK) return rc;
    return WriteBlockHeader(s, *memo_no, static_cast<uint32_t>(new_end + memo::kBlockHeaderSize), length);
  }

  // Moves: a complete new copy first, then the old memo is deleted.
  uint32_t moved = 0;
  int32_t rc = AllocateRun(s, new_end, nullptr, 0, &moved);
  if (rc != MLX_OK) return rc;
  uint32_t keep = static_cast<uint32_t>(offset < size ? offset : size);
  rc = CopyMemoData(s, *memo_no, moved, keep);
  if (rc == MLX_OK) {
    uint64_t new_run_data = memo::BlocksForSize(new_end, s.block_size) * s.block_size - memo::kBlockHeaderSize;
    rc = Position(s, moved, memo::kBlockHeaderSize + keep, new_run_data - keep, &position);
    Segment segments[3] = {{nullptr, offset - keep}, {data, bytes}, {nullptr, new_run_data - new_end}};
    if (rc == MLX_OK) rc = WriteSegments(s.handle, position, segments, 3);
  }
  if (rc == MLX_OK) rc = FreeRun(s, *memo_no);
  if (rc != MLX_OK) {
    (void)FreeRun(s, moved);
    return rc;
  }
  *memo_no = moved;
  return MLX_OK;
}

// UpdateMemo without data: see WriteMemo.
int32_t ShortenMemo(const Store &s, uint32_t memo_no, uint32_t length, uint32_t bytes) {
  uint64_t size = length - memo::kBlockHeaderSize;
  if (bytes > size) return MLX_MEMO_SHORTEN_GROWS;
  uint64_t blocks = memo::RunCapacity(length, s.block_size);
  uint64_t kept = memo::BlocksForSize(bytes, s.block_size);
  int32_t rc = WriteBlockHeader(s, memo_no, bytes + memo::kBlockHeaderSize, length);
  if (rc != MLX_OK || kept >= blocks) return rc;

  // The blocks behind the shortened memo become a free run of their own,
  // as if a memo of freed * block size - 8 bytes had been deleted there.
  uint64_t freed = blocks - kept;
  uint64_t freed_length = freed * s.block_size;
  uint8_t header[memo::kBlockHeaderSize];
  Put32Le(header + memo::kMarkerOffset, memo::kMemoMarker);
  Put32Le(header + memo::kLengthOffset, freed_length > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(freed_length));
  uint8_t run[memo::kBlockHeaderSize];
  std::memcpy(run, header, sizeof(run));
  Put32Le(run + memo::kLinkOffset, NextFree(s.state));
  uint32_t first_freed = static_cast<uint32_t>(memo_no + kept);
  uint32_t position = 0;
  rc = Position(s, first_freed, 0, sizeof(run), &position);
  if (rc == MLX_OK) rc = svc::WriteAt(s.handle, position, run, sizeof(run));
  if (rc != MLX_OK) return rc;
  Put32Le(s.state->header + memo::kNextFreeOffset, first_freed);
  // Freeing the run reads back the header it was given, as deleting a memo
  // does: that is the last block header seen.
  Remember(s.state, first_freed, header);
  return MLX_OK;
}

int32_t FreeListReadMemoSize(MemoState *state, uint32_t memo_no, uint32_t *bytes) {
  Store s;
  int32_t rc = OpenStore(state, &s);
  if (rc != MLX_OK) return rc;
  if (memo_no == 0) return MLX_MEMO_NUMBER_ZERO;
  uint8_t header[memo::kBlockHeaderSize];
  uint32_t got = 0;
  rc = ReadBlockHeader(s, memo_no, header, &got);
  if (rc != MLX_OK) return rc;
  if (got < memo::kBlockHeaderSize) return MLX_OS_HANDLE_EOF;
  // The size is reported from the length word whatever the block turns out
  // to be (modulo 2^32 for a length below 8, which is refused).
  uint32_t length = Get32Le(header + memo::kLengthOffset);
  *bytes = length - memo::kBlockHeaderSize;
  if (Get32Le(header) != memo::kMemoMarker || length < memo::kBlockHeaderSize) return MLX_NOT_A_MEMO_BLOCK;
  return MLX_OK;
}

int32_t FreeListReadMemo(MemoState *state, uint32_t memo_no, uint32_t offset, void *data, uint32_t *bytes) {
  Store s;
  int32_t rc = OpenStore(state, &s);
  if (rc != MLX_OK) return rc;
  if (memo_no == 0) return MLX_MEMO_NUMBER_ZERO;

  uint8_t leading[memo::kLeadingReadMax];
  uint32_t want = s.block_size < sizeof(leading) ? s.block_size : static_cast<uint32_t>(sizeof(leading));
  uint32_t position = 0;
  rc = Position(s, memo_no, 0, memo::kBlockHeaderSize, &position);
  if (rc != MLX_OK) return rc;
  uint32_t got = 0;
  rc = ReadSome(s.handle, position, leading, want, &got);
  if (rc != MLX_OK) return rc;
  if (got < memo::kBlockHeaderSize) return MLX_OS_HANDLE_EOF;
  Remember(state, memo_no, leading);
  uint32_t length = Get32Le(leading + memo::kLengthOffset);
  if (Get32Le(leading) != memo::kMemoMarker || length < memo::kBlockHeaderSize) return MLX_NOT_A_MEMO_BLOCK;

  uint32_t size = length - memo::kBlockHeaderSize;
  if (offset >= size) {
    *bytes = 0;
    return MLX_MEMO_OFFSET_BEYOND_END;
  }
  uint32_t count = *bytes < size - offset ? *bytes : size - offset;
  // Only now is the buffer needed: the checks of the memo itself come first.
  if (data == nullptr) return MLX_NULL_MEMO_BUFFER;
  uint64_t first = static_cast<uint64_t>(memo::kBlockHeaderSize) + offset;
  if (first + count <= got) {
    std::memcpy(data, leading + first, count);
    *bytes = count;
    return MLX_OK;
  }
  rc = Position(s, memo_no, first, count, &position);
  if (rc != MLX_OK) return rc;
  uint32_t delivered = 0;
  rc = ReadSome(s.handle, position, data, count, &delivered);
  if (rc != MLX_OK) return rc;
  *bytes = delivered;
  return MLX_OK;
}

int32_t FreeListStoreMemo(MemoState *state, const void *data, uint32_t bytes, uint32_t *memo_no) {
  Store s;
  int32_t rc = OpenStore(state, &s);
  if (rc != MLX_OK) return rc;
  if (bytes == 0) return MLX_MEMO_BYTES_ZERO;
  if (data == nullptr) return MLX_NULL_MEMO_BUFFER;
  if (bytes > UINT32_MAX - memo::kBlockHeaderSize) return MLX_OFFSET_OVERFLOW;
  Segment body{static_cast<const uint8_t *>(data), bytes};
  return AllocateRun(s, bytes, &body, 1, memo_no);
}

int32_t FreeListWriteMemo(MemoState *state, uint32_t *memo_no, uint32_t offset, const void *data, uint32_t bytes) {
  Store s;
  int32_t rc = OpenStore(state, &s);
  if (rc != MLX_OK) return rc;
  if (bytes == 0) return MLX_MEMO_BYTES_ZERO;
  if (*memo_no == 0) return MLX_MEMO_NUMBER_ZERO;
  uint32_t length = 0;
  rc = ReadMemoHeaderOf(s, *memo_no, &length);
  if (rc != MLX_OK) return rc;
  if (data == nullptr) {
    rc = ShortenMemo(s, *memo_no, length, bytes);
  } else {
    rc = RewriteMemo(s, memo_no, length, offset, static_cast<const uint8_t *>(data), bytes);
  }
  if (rc == MLX_OK) MarkDirty(state);
  return rc;
}

int32_t FreeListFreeMemo(MemoState *state, uint32_t memo_no) {
  Store s;
  int32_t rc = OpenStore(state, &s);
  if (rc != MLX_OK) return rc;
  return FreeRun(s, memo_no);
}

}  // namespace

const MemoStoreOps kFreeListStore = {FreeListReadMemoSize, FreeListReadMemo, FreeListStoreMemo, FreeListWriteMemo,
                                     FreeListFreeMemo};

}  // namespace marlix
