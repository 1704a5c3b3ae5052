// Composite file operations built on the services: positioned read and
// write, file size, uniquely named files, upper-cased fixed fields.
#include <cstring>

#include "engine/platform/builtin_services.h"
#include "engine/platform/file_map.h"
#include "engine/platform/services.h"

namespace marlix::svc {
namespace {

// Positioned access takes one of two routes: with the built-in services in force, a transfer tries
// the file map and then the positioned built-in; otherwise it becomes a seek followed by a read or
// write through the service table. Size changes reuse the second route, and the size query works
// by seeking alone. The unique-name and fixed-field helpers work in place on the caller's buffer.
constexpr uint32_t kUniqueNameDigits = 8;
constexpr uint32_t kMaxSeekable = 0x7FFFFFFFu;

int32_t SeekTo(uint32_t handle, uint32_t offset) {
  // The service takes a signed offset, so 0x80000000 would turn negative; it is refused before any
  // seek.
  if (offset > kMaxSeekable) return MLX_OS_INVALID_PARAMETER;
  int32_t position = static_cast<int32_t>(offset);
  return SeekFile(handle, 0, &position);
}

// Whether the built-in seek and the built-in `transfer` service are both in
// force, so that a positioned transfer can stand for the seek and the
// transfer.  With any of them replaced, the replacement sees both calls.
bool BuiltinTransfer(uint32_t transfer_slot) {
  // A zero slot means that no replacement is installed.
  return g_vector_table[VECTOR_SEEK_FILE] == 0 && g_vector_table[transfer_slot] == 0;
}

void PutHexByte(char *out, uint32_t value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  out[0] = kDigits[(value >> 4) & 0xF];
  out[1] = kDigits[value & 0xF];
}

}  // namespace

int32_t ReadAt(uint32_t handle, uint32_t offset, void *buffer, uint32_t length) {
  if (length != 0 && offset <= kMaxSeekable && BuiltinTransfer(VECTOR_READ_FILE)) {
    // False means nothing was copied, so the built-in below can read the whole range.
    if (MappedRead(handle, offset, buffer, length)) return MLX_OK;
    uint32_t count = length;
    int32_t rc = builtin::ReadAt(handle, offset, buffer, &count);
    if (rc != MLX_OK) return rc;
    // A short read counts as end of file, even though the buffer may already hold the bytes that
    // were there.
    return count == length ? MLX_OK : MLX_OS_HANDLE_EOF;
  }
  int32_t rc = SeekTo(handle, offset);
  if (rc != MLX_OK) return rc;
  uint32_t count = length;
  rc = ReadFile(handle, &count, buffer);
  if (rc != MLX_OK) return rc;
  return count == length ? MLX_OK : MLX_OS_HANDLE_EOF;
}

int32_t WriteAt(uint32_t handle, uint32_t offset, const void *buffer, uint32_t length) {
  if (length != 0 && offset <= kMaxSeekable && BuiltinTransfer(VECTOR_WRITE_FILE)) {
    if (MappedWrite(handle, offset, buffer, length)) return MLX_OK;
    uint32_t count = length;
    return builtin::WriteAt(handle, offset, buffer, &count);
  }
  int32_t rc = SeekTo(handle, offset);
  if (rc != MLX_OK) return rc;
  uint32_t count = length;
  return WriteFile(handle, &count, buffer);
}

// Zero length makes WriteAt skip the map and the positioned built-in: it seeks to `size`, and the
// write of count 0 there sets the file's end.
int32_t SetFileSize(uint32_t handle, uint32_t size) { return WriteAt(handle, size, nullptr, 0); }

int32_t FileSize(uint32_t handle, uint32_t *size) {
  int32_t remembered = 0;
  int32_t rc = SeekFile(handle, 1, &remembered);
  if (rc != MLX_OK) return rc;
  int32_t end = 0;
  rc = SeekFile(handle, 2, &end);
  if (rc != MLX_OK) return rc;
  // Puts the position back, so the caller's next sequential transfer is not moved.
  rc = SeekFile(handle, 0, &remembered);
  if (rc != MLX_OK) return rc;
  *size = static_cast<uint32_t>(end);
  return MLX_OK;
}

int32_t CreateUniqueFile(char *path_buffer, uint32_t max_path) {
  // Keeps room for eight digits and the terminator: with max_path 260 the path's own terminator
  // must lie below index 252. If none is found there, the name overwrites the buffer from its
  // start.
  uint32_t limit = max_path > kUniqueNameDigits ? max_path - kUniqueNameDigits : 0;
  const void *terminator = std::memchr(path_buffer, '\0', limit);
  char *name = terminator != nullptr ? static_cast<char *>(const_cast<void *>(terminator)) : path_buffer;

  uint32_t time = 0, date = 0, weekday = 0;
  GetDateTime(&time, &date, &weekday);
  PutHexByte(name + 0, (time & 0xFF) | 0x80);  // hours, bit 7 set
  PutHexByte(name + 2, (time >> 8) & 0xFF);    // minutes
  PutHexByte(name + 4, (time >> 16) & 0xFF);   // seconds
  PutHexByte(name + 6, (time >> 24) & 0xFF);   // hundredths
  name[kUniqueNameDigits] = '\0';

  int32_t rc = CreateFile(path_buffer);
  if (rc != MLX_OS_FILE_EXISTS) return rc;
  // A taken name gets one retry with its first digit raised: at 14 hours, 8E becomes 9E.
  name[0] = static_cast<char>(name[0] + 1);
  return CreateFile(path_buffer);
}

int32_t UpperCaseField(char *field, uint32_t length) {
  int32_t rc = UpperCase(field, length);
  if (rc != MLX_OK) return rc;
  const void *terminator = std::memchr(field, '\0', length);
  if (terminator != nullptr) {
    char *rest = static_cast<char *>(const_cast<void *>(terminator));
    // Clears stale bytes behind the text: in a 10-byte field holding "abc", bytes 3 to 9 become
    // zero. A field without a terminator is full and keeps every byte.
    std::memset(rest, 0, static_cast<size_t>(field + length - rest));
  }
  return MLX_OK;
}

}  // namespace marlix::svc
