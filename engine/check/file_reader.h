// A read-only view of a file for the checkers: they read the bytes on disk
// straight from the operating system, independently of the engine's file
// services, so a check sees what another program would see.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace marlix::check {

class FileReader {
 public:
  FileReader() = default;
  FileReader(const FileReader &) = delete;
  FileReader &operator=(const FileReader &) = delete;
  ~FileReader();

  // Opens `path` for reading.  Returns 0 or the system's code in the
  // engine's numbering (2 not found, 5 access denied, ...); *why then holds
  // the system's message.
  [[nodiscard]] int32_t Open(const std::string &path, std::string *why);
  // The file's size in bytes when it was opened.
  uint64_t Size() const { return size_; }
  // Reads up to `length` bytes at `offset`; returns the bytes read (fewer at
  // the end of the file) or -1 on a read error.
  int64_t ReadAt(uint64_t offset, void *buffer, size_t length) const;
  // Reads `length` bytes at `offset` into `out` (shorter at the end of the
  // file).  Returns false on a read error.
  bool ReadRange(uint64_t offset, size_t length, std::vector<uint8_t> *out) const;
  // Maps the whole file read only, as large as it was when it was opened;
  // false when it cannot be mapped (a platform without mapping, an empty
  // file, no address space left), the reads above serve then.  The bytes
  // are those of the file, as a read would give them; the view stays until
  // the reader goes.  A file cut shorter by another program while it is
  // mapped faults on access past its new end: map only files no other
  // program is expected to shorten meanwhile.
  bool Map();
  // The mapped bytes (Size() of them), or null when not mapped.
  const uint8_t *Mapped() const { return map_; }

 private:
  int fd_ = -1;
  uint64_t size_ = 0;
  const uint8_t *map_ = nullptr;
};

}  // namespace marlix::check
