// Building keys from records.
//
// The key of a record is made by the key-build routine of system variable 20
// (Init installs BuiltinKeyBuild).  The built-in routine walks the index's
// key-part descriptors (index_format.h) over the record image, tag byte
// first:
//   - "C" without the upper-case mark, and every type but "C" and "N": the
//     piece's bytes are copied;
//   - "C" with the mark (0xC3): copied, then upper-cased in place by the
//     upper-case service up to the first 0 byte; that byte and the rest of
//     the piece become 0;
//   - "N" under an integer sort type (3..6): the field's text (its length is
//     the following descriptor slot) becomes a 32-bit integer stored
//     little-endian in 2 (types 3, 4: the low 16 bits) or 4 bytes; "N" under
//     any other type is copied.
// With duplicates allowed the enumerator 0x0000 follows the pieces.  When
// system variable 36 (skip tag) is non-zero and equals the record's tag byte
// the key is built all the same and the warning MLX_SKIP_TAG (8610) returned.
#pragma once

#include <cstdint>

namespace marlix {

struct IndexControlBlock;

// The number conversion of key building and of SUBSTR arguments: scans at
// most `max_chars` characters (15 when 0 is given), skipping leading spaces,
// taking one '+' or '-', then decimal digits (value x 10 + digit, wrapping in
// 32 bits), stopping at any other character.  "  12.75" gives 12, "-3.9"
// gives -3, all spaces 0.  When `digits_end` is non-null it receives the
// number of characters consumed (spaces, sign and digits).
int32_t ParseKeyNumber(const char *text, uint32_t max_chars, uint32_t *digits_end = nullptr);

// The built-in key build of `icb` over `record` into `key` (keyLength bytes).
// Requires a linked data file (MLX_NO_LINKED_DATA_FILE otherwise).  The
// descriptors are checked before anything is written: pieces longer in sum
// than keyLength, or (while the linked data file is open) sources beyond its
// record length, fail with MLX_BAD_KEY_LENGTH (a damaged header).
// Returns 0 or MLX_SKIP_TAG (key built), or the error code.  Requires the
// engine mutex held; the record must hold at least the data file's record
// length, which the descriptors' offsets were compiled against.
[[nodiscard]] int32_t BuildKeyFromParts(IndexControlBlock *icb, const void *record, void *key);

// Builds the key of `record` into `key` through the routine of system
// variable 20: the built-in in line (BuildKeyFromParts), a replacement through
// its address with the real index handle.  Returns 0, MLX_SKIP_TAG (8610,
// a warning: the key was built), MLX_NO_KEY_BUILDER (8532) when system
// variable 20 is 0, MLX_NULL_RECORD_BUFFER / MLX_NULL_KEY_BUFFER, or the
// routine's code.  Requires the engine mutex held.
[[nodiscard]] int32_t BuildKeyForRecord(IndexControlBlock *icb, const void *record, void *key);

// BuildKey (code 67) without its pack: 8532 when system variable 20 is 0,
// 8306 for handle 0, else the routine called with `handle`, `record`, `key`
// and two places of its own; its result is returned.
[[nodiscard]] int32_t BuildKeyForHandle(uint32_t handle, const void *record, void *key);

}  // namespace marlix
