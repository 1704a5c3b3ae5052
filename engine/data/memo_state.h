// Memo state of an open data file and the hooks through which the data-file
// code creates, opens, re-reads, writes and closes the companion memo file.
//
// A DataControlBlock embeds one MemoState (`memo`).  It is zero-filled with the
// control block; a zero `handle` means that no memo file is open.  All hooks
// require the engine mutex held (the data-file functions that call them run
// under it) and touch the file only through the platform services.
#pragma once

#include <cstdint>

namespace marlix {

// Size of the memo header image: the first 24 bytes of block 0.
inline constexpr uint32_t kMemoHeaderImageSize = 24;
// Size of the header that starts every memo's first block.
inline constexpr uint32_t kMemoBlockHeaderSize = 8;

// memo.flags bit 0: the header image holds changes not yet written.
inline constexpr uint32_t kMemoHeaderDirty = 0x1;

// The on-disk layout of a memo file, chosen once when the file is opened or
// created (from the data file's version byte, file_versions.h); every memo
// operation goes to the store of that layout.
enum class MemoLayout : uint32_t {
  kFreeList = 0,  // the engine's own: block headers and a free list (memo_format.h)
  kDbase3 = 1,    // 512-byte blocks, text ended by 0x1A 0x1A (memo_format_append.h)
  kFoxPro = 2,    // .fpt: big-endian block size and block headers (memo_format_append.h)
};

struct MemoState {
  uint32_t handle;                            // OS handle of the memo file, 0 when none is open
  uint32_t flags;                             // kMemoHeaderDirty
  uint8_t header[kMemoHeaderImageSize];       // byte image of the file's first 24 bytes
  uint32_t last_record;                       // memo number whose block header was read/written last
  uint8_t last_header[kMemoBlockHeaderSize];  // that block header, byte for byte (the free-list
                                              // layout); the other layouts keep 0 and the memo's
                                              // size + 8 as a little-endian word at offset 4
  MemoLayout layout;                          // kFreeList in a zero-filled state
};

// Block size of the open memo file: the little-endian word at offset 20 of
// the header image (free-list layout), 512 (dBASE III), the big-endian
// 16-bit word at offset 6 (FoxPro).
[[nodiscard]] uint32_t MemoBlockSize(const MemoState &memo);

// Length word of the last block header read or written (memo size + 8),
// reported by StatData as memoLastSize.
[[nodiscard]] uint32_t MemoLastSize(const MemoState &memo);

// Derives the memo file name from a data file name: the extension (a '.'
// among the last four characters, not the first character) is replaced by
// '.' and the three-character extension of system variable 39.  When the
// data file's extension is all lower case the memo extension is lower-cased.
// A FoxPro memo file takes the extension FPT instead (lower-cased alike).
// Writes a NUL-terminated name into out (out_size bytes).
// Returns 0, MLX_NAME_NOT_TERMINATED when data_name has no NUL within the
// maximum path length, MLX_OS_FILENAME_TOO_LONG when out is too small.
[[nodiscard]] int32_t BuildMemoFileName(const char *data_name, char *out, uint32_t out_size,
                                        MemoLayout layout = MemoLayout::kFreeList);

// Creates a new memo file for the data file data_name (never over an existing
// file), empty, in `layout`.  Free-list layout: block 0 with next-free 1, the
// data file's base name and the block size of system variable 38, zeros up
// to min(block size, 512).  dBASE III: one 512-byte block with next free 1
// and 0x03 at offset 16.  FoxPro: the 512-byte header with block size 64 and
// next free 8.  The file is closed again; `memo` is not changed (it may be null).
// Returns 0, MLX_MEMO_BLOCK_TOO_SMALL for a block size below 24 and
// MLX_MEMO_BLOCK_TOO_LARGE above 65536 (free-list layout), 8535, or the platform's code (80 when the file exists).
[[nodiscard]] int32_t CreateMemoFile(MemoState *memo, const char *data_name, MemoLayout layout = MemoLayout::kFreeList);

// Opens the memo file of data_name in `layout` with the (already folded)
// platform open mode as_mode and reads its 24-byte header into memo->header.
// flags, last_record and last_header start at 0.  On failure memo->handle
// stays 0 and nothing is left open.
// Returns 0, 8535, MLX_OS_HANDLE_EOF (38) for a short header,
// MLX_OS_SHARING_VIOLATION when the memo name is the data file's own name
// (a data file with the memo extension), or the platform's code.  OpenData
// turns any failure into MLX_MEMO_NOT_OPENED.
[[nodiscard]] int32_t OpenMemoFile(MemoState *memo, const char *data_name, uint32_t as_mode,
                                   MemoLayout layout = MemoLayout::kFreeList);

// Writes the header if dirty (WriteMemoHeader), then closes the memo file and
// clears the whole memo state, also when the header write failed.
// Returns 0 (also when no memo file is open), or the first failing code.
[[nodiscard]] int32_t CloseMemoFile(MemoState *memo);

// Reads the first 24 bytes of the memo file again into memo->header.
// Refused while the image holds unwritten changes: re-reading then would
// forget freed runs.  On failure the image is unchanged.
// Returns 0 (also when no memo file is open), MLX_HEADER_DIRTY, 38 on a
// short read, or the platform's code.
[[nodiscard]] int32_t ReadMemoHeader(MemoState *memo);

// When the header image is dirty: writes its 24 bytes at offset 0, commits the
// file to disk and clears the dirty bit (only when all of that succeeded).
// Returns 0 (also when clean or when no memo file is open) or the platform's code.
[[nodiscard]] int32_t WriteMemoHeader(MemoState *memo);

// ---------------------------------------------------------------- memos
// The memo operations behind GetMemoSize, GetMemo, AddMemo, UpdateMemo and
// DeleteMemo.  Each needs an open memo file (MLX_NO_MEMO_FILE) with a block
// size of 24..65536 (MLX_MEMO_BLOCK_TOO_SMALL, MLX_MEMO_BLOCK_TOO_LARGE), and remembers in
// last_record / last_header every complete block header it reads, and the
// block header AddMemo (or a moving UpdateMemo) writes for a new memo; a
// memo's length change in place does not count as a new header.  Memo blocks are
// written to the file at once; a change of the free list's head only marks
// the header image dirty (AddMemo taking the head run also writes the new
// head to offset 0 at once).  A failure leaves every other memo and the free
// list sound; at worst a few free blocks stay unreachable.  Positions beyond
// 2^31 - 1 give MLX_OFFSET_OVERFLOW.

// Size of memo memo_no.  *bytes receives length - 8 (modulo 2^32) also when
// the block turns out not to begin a memo, or a length below 8 is refused.
// Returns 0, MLX_MEMO_NUMBER_ZERO, 38 (short block header),
// MLX_NOT_A_MEMO_BLOCK, or the platform's code.
[[nodiscard]] int32_t ReadMemoSize(MemoState *memo, uint32_t memo_no, uint32_t *bytes);

// Copies up to *bytes data bytes of memo memo_no, from data offset `offset`,
// into `data`; *bytes receives how many were delivered.  A null `data` is
// refused only after the memo and the offset have been checked.
// Returns 0, MLX_MEMO_NUMBER_ZERO, 38, MLX_NOT_A_MEMO_BLOCK,
// MLX_MEMO_OFFSET_BEYOND_END (*bytes = 0), MLX_NULL_MEMO_BUFFER, or the
// platform's code.
[[nodiscard]] int32_t ReadMemo(MemoState *memo, uint32_t memo_no, uint32_t offset, void *data, uint32_t *bytes);

// Stores `bytes` bytes from `data` as a new memo in the first free run that
// holds it (or at the end of the file); *memo_no receives its number.
// Returns 0, MLX_MEMO_BYTES_ZERO, MLX_NULL_MEMO_BUFFER, MLX_FREE_BLOCK_IN_USE
// / MLX_BLOCK_NUMBER_ZERO (damaged free list), 38, or the platform's code.
[[nodiscard]] int32_t StoreMemo(MemoState *memo, const void *data, uint32_t bytes, uint32_t *memo_no);

// With data: writes `bytes` bytes at data offset `offset` of memo *memo_no,
// in place when the new end fits in the memo's blocks, else into a new run
// (the old one is deleted and *memo_no receives the new number).
// Without data (null): shortens the memo to `bytes` bytes and frees the
// whole blocks behind it; *memo_no stays.
// Returns 0, MLX_MEMO_BYTES_ZERO, MLX_MEMO_NUMBER_ZERO, 38,
// MLX_NOT_A_MEMO_BLOCK, MLX_MEMO_SHORTEN_GROWS, the allocation's codes, or
// the platform's code.  On failure *memo_no is unchanged.
[[nodiscard]] int32_t WriteMemo(MemoState *memo, uint32_t *memo_no, uint32_t offset, const void *data, uint32_t bytes);

// Deletes memo memo_no: its run is pushed on the free list.
// Returns 0, MLX_BLOCK_NUMBER_ZERO (memo_no 0), 38, MLX_NOT_A_MEMO_BLOCK, or
// the platform's code.
[[nodiscard]] int32_t FreeMemo(MemoState *memo, uint32_t memo_no);

}  // namespace marlix
