// The built-in key builder (system variable 20), the number conversion of
// key fields, and the BuildKey operation.
#include "engine/index/key_builder.h"

#include <cstring>

#include "engine/core/engine_state.h"
#include "engine/data/data_file.h"
#include "engine/index/builtin_routines.h"
#include "engine/index/index_control_block.h"
#include "engine/index/index_file.h"
#include "engine/platform/services.h"
#include "engine/state/sysvars.h"
#include "engine/util/byte_compare.h"
#include "marlix.h"

namespace marlix {

namespace {

constexpr uint32_t kDefaultNumberChars = 15;

// The record length of the index's linked data file, or -1 when it is not
// open (the descriptors cannot be checked against it then).  An open file
// whose record length is 0 fits no key part.
int64_t LinkedRecordLength(const IndexControlBlock *icb) {
  DataControlBlock *dcb = nullptr;
  if (icb->xb_link < 0 || FindDataFile(static_cast<uint32_t>(icb->xb_link), &dcb) != MLX_OK) return -1;
  return RecordLength(dcb);
}

}  // namespace

int32_t ParseKeyNumber(const char *text, uint32_t max_chars, uint32_t *digits_end) {
  if (max_chars == 0) max_chars = kDefaultNumberChars;
  uint32_t i = 0;
  while (i < max_chars && text[i] == ' ') ++i;
  bool negative = false;
  if (i < max_chars && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  uint32_t value = 0;  // unsigned: wraps in 32 bits as the conversion requires
  while (i < max_chars && text[i] >= '0' && text[i] <= '9') {
    value = value * 10u + static_cast<uint32_t>(text[i] - '0');
    ++i;
  }
  if (digits_end != nullptr) *digits_end = i;
  if (negative) value = 0u - value;
  return static_cast<int32_t>(value);
}

int32_t PrepareKeyParts(IndexControlBlock *icb, PreparedKeyParts *prepared) {
  if (icb->xb_link == -1) return MLX_NO_LINKED_DATA_FILE;
  const uint32_t key_length = KeyLength(icb);
  if (key_length > ix::kMaxKeyLength) return MLX_BAD_KEY_LENGTH;
  const uint32_t sort_type = SortTypeOf(icb);
  const bool integer = ix::IsIntegerSort(sort_type);
  const bool duplicates = DuplicatesAllowed(icb);
  uint32_t parts = PartCount(icb);
  if (parts > ix::kMaxParts) return MLX_BAD_KEY_LENGTH;
  if (integer && parts > 1) parts = 1;

  // Check every descriptor against the key and the record before writing,
  // so that a damaged header cannot make the build run past either buffer.
  const int64_t record_length = LinkedRecordLength(icb);
  uint32_t total = duplicates ? ix::kEnumeratorSize : 0;
  for (uint32_t i = 0; i < parts; ++i) {
    const uint32_t part = KeyPart(icb, i);
    total += ix::KeyPartLength(part);
    uint32_t source_length = ix::KeyPartLength(part);
    if (integer && ix::KeyPartType(part) == 'N') {
      source_length = KeyPart(icb, 1);
      if (source_length == 0) source_length = kDefaultNumberChars;  // the conversion's default scan
    }
    if (record_length >= 0 && 1 + ix::KeyPartOffset(part) + static_cast<int64_t>(source_length) > record_length) {
      return MLX_BAD_KEY_LENGTH;
    }
  }
  if (total > key_length) return MLX_BAD_KEY_LENGTH;

  *prepared = PreparedKeyParts{};
  prepared->key_length = key_length;
  prepared->number_chars = KeyPart(icb, 1);
  for (uint32_t i = 0; i < parts; ++i) {
    const uint32_t part = KeyPart(icb, i);
    const uint8_t type = ix::KeyPartType(part);
    PreparedKeyParts::Piece &piece = prepared->pieces[prepared->piece_count++];
    piece.source = 1 + ix::KeyPartOffset(part);
    piece.length = ix::KeyPartLength(part);
    if (integer && type == 'N') {
      piece.kind =
          ix::IntegerWidth(sort_type) == 2 ? PreparedKeyParts::Kind::kInteger16 : PreparedKeyParts::Kind::kInteger32;
      break;  // an integer key has one part
    }
    piece.kind = type == ix::kUpperCharacterType ? PreparedKeyParts::Kind::kUpper : PreparedKeyParts::Kind::kCopy;
  }
  prepared->skip_tag = SysVar(SYSVAR_SKIP_TAG);
  for (uint32_t i = 0; i < prepared->piece_count; ++i) {
    if (prepared->pieces[i].kind == PreparedKeyParts::Kind::kUpper) prepared->upper = svc::UpperCaseTable();
  }
  return MLX_OK;
}

int32_t BuildPreparedKey(const PreparedKeyParts &prepared, const void *record, void *key) {
  const auto *rec = static_cast<const uint8_t *>(record);
  // The key is built aside and copied out at the end, so that a caller's key
  // buffer that overlaps the record cannot change the record while it is read.
  uint8_t out[ix::kMaxKeyLength] = {};
  uint32_t at = 0;
  for (uint32_t i = 0; i < prepared.piece_count; ++i) {
    const PreparedKeyParts::Piece &piece = prepared.pieces[i];
    const uint8_t *source = rec + piece.source;
    switch (piece.kind) {
      case PreparedKeyParts::Kind::kInteger16:
        Put16Le(out + at,
                static_cast<uint16_t>(ParseKeyNumber(reinterpret_cast<const char *>(source), prepared.number_chars)));
        break;
      case PreparedKeyParts::Kind::kInteger32:
        Put32Le(out + at,
                static_cast<uint32_t>(ParseKeyNumber(reinterpret_cast<const char *>(source), prepared.number_chars)));
        break;
      case PreparedKeyParts::Kind::kCopy:
        CopyBytes(out + at, source, piece.length);
        break;
      case PreparedKeyParts::Kind::kUpper:
        if (prepared.upper != nullptr) {
          // Service 29's mapping up to the first 0 byte; that byte and the
          // rest of the piece stay 0.
          // A capital that is 0 ends the text as well (the service's result
          // is cut at its first 0 byte).
          for (uint32_t b = 0; b < piece.length && source[b] != 0; ++b) {
            out[at + b] = prepared.upper[source[b]];
            if (out[at + b] == 0) break;
          }
        } else {
          std::memcpy(out + at, source, piece.length);
          int32_t rc = svc::UpperCaseField(reinterpret_cast<char *>(out + at), piece.length);
          if (rc != MLX_OK) return rc;
        }
        break;
    }
    at += piece.length;
  }
  // With duplicates the enumerator 0x0000 follows the pieces (already zero).
  CopyBytes(key, out, prepared.key_length);
  const bool skip = prepared.skip_tag != 0 && prepared.skip_tag == rec[0];
  return skip ? MLX_SKIP_TAG : MLX_OK;
}

int32_t BuildKeyFromParts(IndexControlBlock *icb, const void *record, void *key) {
  PreparedKeyParts prepared;
  int32_t rc = PrepareKeyParts(icb, &prepared);
  if (rc != MLX_OK) return rc;
  return BuildPreparedKey(prepared, record, key);
}

// The routine Init installs in system variable 20.
int32_t MARLIX_CALLBACK BuiltinKeyBuild(uint32_t handle, const void *record, void *key, uint32_t *key_length,
                                        uint32_t *sort_function) {
  if (key == nullptr) return MLX_NULL_KEY_BUFFER;
  if (record == nullptr) return MLX_NULL_RECORD_BUFFER;
  IndexControlBlock *icb = nullptr;
  int32_t rc = FindIndexFile(handle, &icb);
  if (rc != MLX_OK) return rc;
  rc = BuildKeyFromParts(icb, record, key);
  if (rc != MLX_OK && rc != MLX_SKIP_TAG) return rc;
  if (key_length != nullptr) *key_length = KeyLength(icb);
  if (sort_function != nullptr) *sort_function = SortFunction(icb);
  return rc;
}

int32_t BuildKeyForRecord(IndexControlBlock *icb, const void *record, void *key) {
  const uintptr_t routine = SysVar(SYSVAR_KEY_BUILDER);
  if (routine == 0) return MLX_NO_KEY_BUILDER;
  if (routine == reinterpret_cast<uintptr_t>(&BuiltinKeyBuild)) {
    if (key == nullptr) return MLX_NULL_KEY_BUFFER;
    if (record == nullptr) return MLX_NULL_RECORD_BUFFER;
    return BuildKeyFromParts(icb, record, key);
  }
  uint32_t key_length = 0;
  uint32_t sort_function = 0;
  // The routine may call the engine: the index and its data file must not
  // be closed under the operation that asked for the key.
  DataControlBlock *dcb = nullptr;
  if (icb->xb_link != -1 && FindDataFile(static_cast<uint32_t>(icb->xb_link), &dcb) != MLX_OK) dcb = nullptr;
  FileInUse index_in_use(&icb->in_use);
  FileInUse data_in_use(dcb != nullptr ? &dcb->in_use : nullptr);
  return reinterpret_cast<MarlixKeyBuildFn>(routine)(icb->handle, record, key, &key_length, &sort_function);
}

int32_t PrepareKeyForRecord(IndexControlBlock *icb, PreparedKeyParts *parts) {
  if (SysVar(SYSVAR_KEY_BUILDER) != reinterpret_cast<uintptr_t>(&BuiltinKeyBuild)) return MLX_NO_KEY_BUILDER;
  return PrepareKeyParts(icb, parts);
}

int32_t BuildKeyForHandle(uint32_t handle, const void *record, void *key) {
  const uintptr_t routine = SysVar(SYSVAR_KEY_BUILDER);
  if (routine == 0) return MLX_NO_KEY_BUILDER;
  if (handle == 0) return MLX_HANDLE_UNKNOWN;
  uint32_t key_length = 0;
  uint32_t sort_function = 0;
  return reinterpret_cast<MarlixKeyBuildFn>(routine)(handle, record, key, &key_length, &sort_function);
}

}  // namespace marlix
