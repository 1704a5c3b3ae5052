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

struct MemoState {
    uint32_t handle;                             // OS handle of the memo file, 0 when none is open
    uint32_t flags;                              // kMemoHeaderDirty
    uint8_t header[kMemoHeaderImageSize];        // byte image of the file's first 24 bytes
    uint32_t last_record;                        // memo number whose block header was read/written last
    uint8_t last_header[kMemoBlockHeaderSize];   // that block header, byte for byte
};

// Block size held in the header image (the little-endian word at offset 20).
[[nodiscard]] uint32_t MemoBlockSize(const MemoState &memo);

// Length word of the last block header read or written (memo size + 8),
// reported by StatData as memoLastSize.
[[nodiscard]] uint32_t MemoLastSize(const MemoState &memo);

// Derives the memo file name from a data file name: the extension (a '.'
// among the last four characters, not the first character) is replaced by
// '.' and the three-character extension of system variable 39.  When the
// data file's extension is all lower case the memo extension is lower-cased.
// Writes a NUL-terminated name into out (out_size bytes).
// Returns 0, MLX_NAME_NOT_TERMINATED when data_name has no NUL within the
// maximum path length, MLX_OS_FILENAME_TOO_LONG when out is too small.
[[nodiscard]] int32_t BuildMemoFileName(const char *data_name, char *out, uint32_t out_size);

// Creates a new memo file for the data file data_name (never over an existing
// file): block 0 with next-free 1, the data file's base name and the block
// size of system variable 38, zeros up to min(block size, 512).  The file is
// closed again; `memo` is not changed (it may be null).
// Returns 0, MLX_MEMO_BLOCK_TOO_SMALL for a block size below 24, 8535, or the
// platform's code (80 when the file exists).
[[nodiscard]] int32_t CreateMemoFile(MemoState *memo, const char *data_name);

// Opens the memo file of data_name with the (already folded) platform open
// mode as_mode and reads its 24-byte header into memo->header.  flags,
// last_record and last_header start at 0.  On failure memo->handle stays 0
// and nothing is left open.
// Returns 0, 8535, MLX_OS_HANDLE_EOF (38) for a short header, or the
// platform's code.  OpenData turns any failure into MLX_MEMO_NOT_OPENED.
[[nodiscard]] int32_t OpenMemoFile(MemoState *memo, const char *data_name, uint32_t as_mode);

// Writes the header if dirty (WriteMemoHeader), then closes the memo file and
// clears the whole memo state, also when the header write failed.
// Returns 0 (also when no memo file is open), or the first failing code.
[[nodiscard]] int32_t CloseMemoFile(MemoState *memo);

// Reads the first 24 bytes of the memo file again into memo->header.
// Returns 0 (also when no memo file is open), 38 on a short read, or the
// platform's code; on failure the image is unchanged.
[[nodiscard]] int32_t ReadMemoHeader(MemoState *memo);

// When the header image is dirty: writes its 24 bytes at offset 0, commits the
// file to disk and clears the dirty bit (only when all of that succeeded).
// Returns 0 (also when clean or when no memo file is open) or the platform's code.
[[nodiscard]] int32_t WriteMemoHeader(MemoState *memo);

}  // namespace marlix
