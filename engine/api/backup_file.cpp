// BackupFile: copies an open data file (with its memo file) or an open index
// file into a new file while the engine keeps the source open.
//
// The copy carries the header as the engine holds it: a header with
// unwritten changes is written first.  Under a shared whole-file lock it may
// not be written (other processes read it), so the backup is refused.
//
// Steps, each failure ending the call with its code:
//   1. the target is created new (an existing file fails with 80) and opened
//      read-write, denying others read and write, sequential (0x112);
//   2. the source is copied from offset 0 in pieces of kCopyBufferSize bytes
//      until a read returns less than a full piece;
//   3. for a data file with an open memo file (unless the handle was given
//      negated): the memo header is written if dirty, and the memo file is
//      copied the same way to the memo target name.
// A target created before a failure stays on disk as far as it was written.
#include <cstdint>
#include <cstring>

#include "engine/api/handlers.h"
#include "engine/core/engine_state.h"
#include "engine/data/data_control_block.h"
#include "engine/data/memo_state.h"
#include "engine/lock/locks.h"
#include "engine/platform/open_modes.h"
#include "engine/platform/service_owners.h"
#include "engine/platform/services.h"
#include "engine/state/sysvars.h"
#include "marlix.h"

namespace marlix {
namespace {

inline constexpr uint32_t kCopyBufferSize = 8192;

// Position of the '.' that starts the extension of `name` (`length`
// characters): the last '.' among the last four characters that lies in the
// file name proper (after the last '/') and is not its first character;
// `length` when there is none.
uint32_t ExtensionDot(const char *name, uint32_t length) {
  uint32_t base = 0;
  for (uint32_t i = 0; i < length; ++i) {
    if (name[i] == '/') base = i + 1;
  }
  uint32_t from = length > 4 ? length - 4 : 0;
  if (from < base + 1) from = base + 1;
  for (uint32_t i = length; i > from; --i) {
    if (name[i - 1] == '.') return i - 1;
  }
  return length;
}

// True when the extension has letters and none of them is upper case.
bool IsLowerCaseExtension(const char *ext, uint32_t length) {
  bool any_letter = false;
  for (uint32_t i = 0; i < length; ++i) {
    if (ext[i] >= 'A' && ext[i] <= 'Z') return false;
    if (ext[i] >= 'a' && ext[i] <= 'z') any_letter = true;
  }
  return any_letter;
}

// The memo target of backup name `name`: its extension (or the end of the
// name) replaced by '.', '_' and the second and third characters of the memo
// extension (system variable 39), lower-cased when the name's extension is
// all lower case: SAVE.DBF gives SAVE._BT, save.dbf gives save._bt.
// `out` holds `out_size` bytes.  Returns 0, MLX_NAME_NOT_TERMINATED or
// MLX_OS_FILENAME_TOO_LONG.
[[nodiscard]] int32_t BuildMemoBackupName(const char *name, char *out, uint32_t out_size) {
  uint32_t limit = MaxPathLength();
  uint32_t length = 0;
  while (length < limit && name[length] != '\0') ++length;
  if (length == limit) return MLX_NAME_NOT_TERMINATED;
  uint32_t dot = ExtensionDot(name, length);
  bool lower = dot < length && IsLowerCaseExtension(name + dot + 1, length - dot - 1);
  if (static_cast<uint64_t>(dot) + 5 > out_size) return MLX_OS_FILENAME_TOO_LONG;

  uint32_t extension = static_cast<uint32_t>(SysVar(SYSVAR_MEMO_EXTENSION));
  std::memmove(out, name, dot);
  char *tail = out + dot;
  *tail++ = '.';
  *tail++ = '_';
  for (uint32_t i = 1; i < 3; ++i) {
    char c = static_cast<char>((extension >> (8 * i)) & 0xFF);
    if (c == '\0') break;
    if (lower && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    *tail++ = c;
  }
  *tail = '\0';
  return 0;
}

// Creates `target` new, opens it and copies `source` into it from offset 0.
// The target is closed again on every path; the first failure is returned.
[[nodiscard]] int32_t CopyInto(uint32_t source, const char *target, uint8_t *buffer) {
  if (target == nullptr) return MLX_OS_INVALID_PARAMETER;
  // The create service takes a writable path.
  uint32_t limit = MaxPathLength();
  uint32_t length = 0;
  while (length < limit && target[length] != '\0') ++length;
  if (length == limit) return MLX_NAME_NOT_TERMINATED;
  svc::ServiceBuffer path_memory;
  int32_t rc = path_memory.Allocate(length + 1);
  if (rc != 0) return rc;
  char *path = path_memory.As<char>();
  std::memcpy(path, target, length + 1);

  rc = svc::CreateFile(path);
  svc::ServiceFile copy;
  if (rc == 0) rc = copy.Open(path, kExclusiveSequentialMode);
  path_memory.Reset();
  if (rc != 0) return rc;

  int32_t position = 0;
  rc = svc::SeekFile(source, 0, &position);
  while (rc == 0) {
    uint32_t count = kCopyBufferSize;
    rc = svc::ReadFile(source, &count, buffer);
    if (rc != 0 || count == 0) break;
    uint32_t read = count;
    rc = svc::WriteFile(copy.handle(), &count, buffer);
    if (read < kCopyBufferSize) break;
  }
  int32_t close_rc = copy.Close();
  return rc != 0 ? rc : close_rc;
}

[[nodiscard]] int32_t BackupOpenFile(int32_t signed_handle, const char *filename) {
  bool skip_memo = signed_handle < 0;
  uint32_t handle = skip_memo ? 0u - static_cast<uint32_t>(signed_handle) : static_cast<uint32_t>(signed_handle);

  void *block = nullptr;
  int32_t rc = FindHandle(handle, nullptr, &block);
  if (rc != 0) return rc;
  if (block == nullptr) return MLX_HANDLE_UNKNOWN;
  rc = lock::WriteHeaderBeforeCopy(handle);
  if (rc != 0) return rc;

  svc::ServiceBuffer buffer;
  rc = buffer.Allocate(kCopyBufferSize);
  if (rc != 0) return rc;
  auto *bytes = buffer.As<uint8_t>();

  rc = CopyInto(handle, filename, bytes);
  if (rc == 0 && IsDataFileBlock(block) && !skip_memo) {
    auto *dcb = static_cast<DataControlBlock *>(block);
    if (dcb->memo.handle != 0) {
      rc = WriteMemoHeader(&dcb->memo);
      svc::ServiceBuffer name;
      uint32_t name_size = MaxPathLength() + 1;
      if (rc == 0) rc = name.Allocate(name_size);
      if (rc == 0) rc = BuildMemoBackupName(filename, name.As<char>(), name_size);
      if (rc == 0) rc = CopyInto(dcb->memo.handle, name.As<const char>(), bytes);
    }
  }
  return rc;
}

}  // namespace

namespace handlers {

int32_t BackupFile(void *pack) {
  auto *cp = static_cast<CP *>(pack);
  return BackupOpenFile(cp->handle, cp->filename);
}

}  // namespace handlers
}  // namespace marlix
