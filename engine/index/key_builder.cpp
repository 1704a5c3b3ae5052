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

int32_t BuildKeyFromParts(IndexControlBlock *icb, const void *record, void *key) {
  if (icb->xb_link == -1) return MLX_NO_LINKED_DATA_FILE;
  const auto *rec = static_cast<const uint8_t *>(record);
  // The key is built aside and copied out at the end, so that a caller's key
  // buffer that overlaps the record cannot change the record while it is read.
  uint8_t out[ix::kMaxKeyLength];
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

  std::memset(out, 0, key_length);
  uint32_t at = 0;
  for (uint32_t i = 0; i < parts; ++i) {
    const uint32_t part = KeyPart(icb, i);
    const uint8_t type = ix::KeyPartType(part);
    const uint32_t length = ix::KeyPartLength(part);
    const uint8_t *source = rec + 1 + ix::KeyPartOffset(part);
    if (integer && type == 'N') {
      const int32_t value = ParseKeyNumber(reinterpret_cast<const char *>(source), KeyPart(icb, 1));
      if (ix::IntegerWidth(sort_type) == 2) {
        Put16Le(out + at, static_cast<uint16_t>(value));
      } else {
        Put32Le(out + at, static_cast<uint32_t>(value));
      }
      at += length;
      break;  // an integer key has one part
    }
    std::memcpy(out + at, source, length);
    if (type == ix::kUpperCharacterType) {
      int32_t rc = svc::UpperCaseField(reinterpret_cast<char *>(out + at), length);
      if (rc != MLX_OK) return rc;
    }
    at += length;
  }
  // With duplicates the enumerator 0x0000 follows the pieces (already zero).

  const uintptr_t skip_tag = SysVar(SYSVAR_SKIP_TAG);
  const bool skip = skip_tag != 0 && skip_tag == rec[0];
  std::memmove(key, out, key_length);
  return skip ? MLX_SKIP_TAG : MLX_OK;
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

int32_t BuildKeyForHandle(uint32_t handle, const void *record, void *key) {
  const uintptr_t routine = SysVar(SYSVAR_KEY_BUILDER);
  if (routine == 0) return MLX_NO_KEY_BUILDER;
  if (handle == 0) return MLX_HANDLE_UNKNOWN;
  uint32_t key_length = 0;
  uint32_t sort_function = 0;
  return reinterpret_cast<MarlixKeyBuildFn>(routine)(handle, record, key, &key_length, &sort_function);
}

}  // namespace marlix
