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

#include "engine/index/index_format.h"

namespace marlix {

struct IndexControlBlock;

// The number conversion of key building and of SUBSTR arguments: scans at
// most `max_chars` characters (15 when 0 is given), skipping leading spaces,
// taking one '+' or '-', then decimal digits (value x 10 + digit, wrapping in
// 32 bits), stopping at any other character.  "  12.75" gives 12, "-3.9"
// gives -3, all spaces 0.  When `digits_end` is non-null it receives the
// number of characters consumed (spaces, sign and digits).
int32_t ParseKeyNumber(const char *text, uint32_t max_chars, uint32_t *digits_end = nullptr);

// The built-in key build of one index, prepared once for many records: the
// descriptors checked and decoded, the skip tag and the upper-case table
// read.  PrepareKeyParts fills it; BuildPreparedKey applies it.
struct PreparedKeyParts {
  enum class Kind : uint8_t { kCopy, kUpper, kInteger16, kInteger32 };
  struct Piece {
    uint32_t source;  // offset in the record (the tag byte is offset 0)
    uint32_t length;  // bytes in the key
    Kind kind;
  };
  Piece pieces[ix::kMaxParts] = {};
  uint32_t piece_count = 0;
  uint32_t key_length = 0;
  uint32_t number_chars = 0;       // the scan of an integer piece (ParseKeyNumber's max_chars)
  uintptr_t skip_tag = 0;          // system variable 36 at preparation
  const uint8_t *upper = nullptr;  // svc::UpperCaseTable() when a piece is upper-cased; null: service 29

  // Whether BuildPreparedKey calls service 29 (an upper-cased piece without
  // the table).
  bool CallsService() const {
    for (uint32_t i = 0; i < piece_count; ++i) {
      if (pieces[i].kind == Kind::kUpper && upper == nullptr) return true;
    }
    return false;
  }
};

// Prepares the built-in key build of `icb` (the checks below, in that
// order).  Returns 0 with *parts filled, or the code BuildKeyFromParts
// returns for these descriptors before it builds anything.  Also builds the
// upper-case table on its first use.  Requires the engine mutex held.
[[nodiscard]] int32_t PrepareKeyParts(IndexControlBlock *icb, PreparedKeyParts *parts);

// Builds the key of `record` into `key` (key_length bytes) with a prepared
// build: the bytes and results BuildKeyFromParts gives while the index's
// descriptors, system variable 36 and the upper-case service stay as they
// were at preparation.  Returns 0, MLX_SKIP_TAG (key built), or the code of
// service 29.  The record must hold at least the record length the build was
// checked against; the key may overlap it.  When `upper` is set or no piece
// is upper-cased it reads nothing but `parts`, the record and the immutable
// table, and may run without the engine mutex on any thread; otherwise it
// calls service 29 and requires the mutex.
[[nodiscard]] int32_t BuildPreparedKey(const PreparedKeyParts &parts, const void *record, void *key);

// The built-in key build of `icb` over `record` into `key` (keyLength bytes):
// PrepareKeyParts then BuildPreparedKey, the one definition of the build.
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

// Prepares the builds BuildKeyForRecord makes for `icb` while system
// variable 20 holds the built-in routine: 0 with *parts filled
// (BuildPreparedKey then gives the bytes and results BuildKeyForRecord
// gives); MLX_NO_KEY_BUILDER when variable 20 holds another routine or none,
// or PrepareKeyParts's code.  On any non-zero result the caller builds every
// key through BuildKeyForRecord.  Requires the engine mutex held.
[[nodiscard]] int32_t PrepareKeyForRecord(IndexControlBlock *icb, PreparedKeyParts *parts);

// BuildKey (code 67) without its pack: 8532 when system variable 20 is 0,
// 8306 for handle 0, else the routine called with `handle`, `record`, `key`
// and two places of its own; its result is returned.
[[nodiscard]] int32_t BuildKeyForHandle(uint32_t handle, const void *record, void *key);

}  // namespace marlix
