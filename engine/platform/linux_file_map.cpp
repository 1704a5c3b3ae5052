// The Linux form of mapped file access (file_map.h): one MAP_SHARED map of
// kMapReserve bytes per mapped file, shared by every handle of that file.
#ifdef __linux__

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "engine/platform/builtin_services.h"
#include "engine/platform/file_map.h"
#include "engine/platform/linux_file_systems.h"
#include "marlix.h"

namespace marlix::svc {
namespace {

// One mapped file.  Invariants: dense_end <= known_size <= kMapReserve, and
// known_size never exceeds the size the file had when this process last
// looked (fstat) or last changed it through the built-ins.
struct Mapping {
  dev_t device = 0;
  ino_t inode = 0;
  uint8_t *base = nullptr;  // kMapReserve bytes, the file from offset 0
  bool writable = false;    // mapped PROT_WRITE (through a read-write descriptor)
  bool in_place = false;    // the file system overwrites allocated blocks in place
  uint64_t known_size = 0;  // accesses end at or below this
  uint64_t dense_end = 0;   // bytes below this have storage: overwrites end at or below this
  uint32_t epoch = 0;       // g_replacement_epoch at the last refresh
  uint32_t users = 0;       // handles attached
};

// What one descriptor uses.
struct HandleMap {
  Mapping *mapping = nullptr;
  bool writes = false;  // this handle may store into the map
};

std::mutex &MapMutex() {
  static auto *mutex = new std::mutex();
  return *mutex;
}
// Indexed by descriptor; entries beyond the end hold no map.  Under MapMutex.
std::vector<HandleMap> &Handles() {
  static auto *handles = new std::vector<HandleMap>();
  return *handles;
}
std::vector<Mapping *> &Mappings() {
  static auto *mappings = new std::vector<Mapping *>();
  return *mappings;
}
std::atomic<uint32_t> g_replacement_epoch{0};

bool MappingWanted() {
  static const bool wanted = [] {
    const char *value = std::getenv("MARLIX_MMAP");
    return value == nullptr || std::strcmp(value, "0") != 0;
  }();
  return wanted;
}

// Local file systems whose overwrite of an allocated block never needs new
// space (copy-on-write and network file systems are left out).
bool OverwritesInPlace(int fd) {
  struct statfs info {};
  if (fstatfs(fd, &info) != 0) return false;
  switch (static_cast<uint64_t>(info.f_type)) {
    case EXT4_SUPER_MAGIC:  // ext2, ext3 and ext4 share it
    case XFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
      return true;
    default:
      return false;
  }
}

// File systems where a map may be used at all: not those on another machine,
// whose pages other clients do not see, nor FUSE.
bool MappableFileSystem(int fd) {
  struct statfs info {};
  if (fstatfs(fd, &info) != 0) return false;
  return !detail::IsNetworkFileSystem(info) && static_cast<uint64_t>(info.f_type) != detail::kFuseMagic;
}

HandleMap *Find(int fd) {
  if (fd < 0 || static_cast<size_t>(fd) >= Handles().size()) return nullptr;
  HandleMap *entry = &Handles()[static_cast<size_t>(fd)];
  return entry->mapping != nullptr ? entry : nullptr;
}

// Takes the size from the file.  A file whose blocks do not cover its size
// may have holes: its allocated prefix is not raised.
void Refresh(Mapping *mapping, int fd) {
  mapping->epoch = g_replacement_epoch.load(std::memory_order_relaxed);
  struct stat info {};
  if (fstat(fd, &info) != 0 || info.st_size < 0) {
    mapping->known_size = 0;
    mapping->dense_end = 0;
    return;
  }
  const uint64_t size = std::min<uint64_t>(static_cast<uint64_t>(info.st_size), kMapReserve);
  mapping->known_size = size;
  const bool dense = static_cast<uint64_t>(info.st_blocks) * 512 >= static_cast<uint64_t>(info.st_size);
  mapping->dense_end = dense ? size : std::min(mapping->dense_end, size);
}

// The map of `fd` with its size current, or null.
HandleMap *Current(int fd) {
  HandleMap *entry = Find(fd);
  if (entry == nullptr) return nullptr;
  if (entry->mapping->epoch != g_replacement_epoch.load(std::memory_order_relaxed)) Refresh(entry->mapping, fd);
  return entry;
}

void Release(Mapping *mapping) {
  if (--mapping->users != 0) return;
  (void)munmap(mapping->base, kMapReserve);
  auto &all = Mappings();
  all.erase(std::remove(all.begin(), all.end(), mapping), all.end());
  delete mapping;
}

void ForgetLocked(int fd) {
  HandleMap *entry = Find(fd);
  if (entry == nullptr) return;
  Mapping *mapping = entry->mapping;
  *entry = HandleMap{};
  Release(mapping);
}

// The map of the file behind `fd` (same device and inode), made writable
// through `fd` when `rw` and not yet so; a new one when none exists.
Mapping *MappingFor(int fd, const struct stat &info, bool rw) {
  for (Mapping *mapping : Mappings()) {
    if (mapping->device != info.st_dev || mapping->inode != info.st_ino) continue;
    if (rw && !mapping->writable) {
      void *again = mmap(mapping->base, kMapReserve, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd, 0);
      if (again == mapping->base) mapping->writable = true;
    }
    return mapping;
  }
  const int protection = rw ? PROT_READ | PROT_WRITE : PROT_READ;
  void *base = mmap(nullptr, kMapReserve, protection, MAP_SHARED | MAP_NORESERVE, fd, 0);
  if (base == MAP_FAILED) return nullptr;
  auto *mapping = new (std::nothrow) Mapping();
  if (mapping == nullptr) {
    (void)munmap(base, kMapReserve);
    return nullptr;
  }
  mapping->device = info.st_dev;
  mapping->inode = info.st_ino;
  mapping->base = static_cast<uint8_t *>(base);
  mapping->writable = rw;
  mapping->in_place = OverwritesInPlace(fd);
  Mappings().push_back(mapping);
  Refresh(mapping, fd);
  return mapping;
}

}  // namespace

bool MapInForce() {
  if (!MappingWanted()) return false;
  for (uint32_t slot :
       {VECTOR_SEEK_FILE, VECTOR_READ_FILE, VECTOR_WRITE_FILE, VECTOR_ALLOCATE_MEMORY, VECTOR_FREE_MEMORY}) {
    if (__atomic_load_n(&g_vector_table[slot], __ATOMIC_RELAXED) != 0) return false;
  }
  return true;
}

void MapFile(uint32_t handle) {
  const int fd = static_cast<int>(handle);
  std::lock_guard<std::mutex> guard(MapMutex());
  ForgetLocked(fd);
  if (!MapInForce() || fd < 3) return;
  const int flags = fcntl(fd, F_GETFL);
  if (flags == -1 || (flags & O_ACCMODE) == O_WRONLY) return;
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || !MappableFileSystem(fd)) return;
  const bool rw = (flags & O_ACCMODE) == O_RDWR;
  Mapping *mapping = MappingFor(fd, info, rw);
  if (mapping == nullptr) return;
  auto &handles = Handles();
  if (handles.size() <= static_cast<size_t>(fd)) handles.resize(static_cast<size_t>(fd) + 1);
  ++mapping->users;
  HandleMap &entry = handles[static_cast<size_t>(fd)];
  entry.mapping = mapping;
  entry.writes = rw && mapping->writable && mapping->in_place && (flags & (O_DSYNC | O_SYNC)) == 0;
}

void RefreshFileMap(uint32_t handle) {
  const int fd = static_cast<int>(handle);
  std::lock_guard<std::mutex> guard(MapMutex());
  HandleMap *entry = Find(fd);
  if (entry != nullptr) Refresh(entry->mapping, fd);
}

bool MappedRead(uint32_t handle, uint32_t offset, void *buffer, uint32_t length) {
  if (!MapInForce()) return false;
  std::lock_guard<std::mutex> guard(MapMutex());
  HandleMap *entry = Current(static_cast<int>(handle));
  if (entry == nullptr) return false;
  const Mapping *mapping = entry->mapping;
  if (uint64_t{offset} + length > mapping->known_size) return false;
  std::memcpy(buffer, mapping->base + offset, length);
  return true;
}

bool MappedWrite(uint32_t handle, uint32_t offset, const void *buffer, uint32_t length) {
  if (!MapInForce()) return false;
  std::lock_guard<std::mutex> guard(MapMutex());
  HandleMap *entry = Current(static_cast<int>(handle));
  if (entry == nullptr || !entry->writes) return false;
  Mapping *mapping = entry->mapping;
  if (uint64_t{offset} + length > mapping->dense_end) return false;
  std::memcpy(mapping->base + offset, buffer, length);
  return true;
}

void NoteFileWrite(int fd, uint64_t offset, uint64_t written, int32_t rc) {
  std::lock_guard<std::mutex> guard(MapMutex());
  HandleMap *entry = Find(fd);
  if (entry == nullptr) return;
  Mapping *mapping = entry->mapping;
  if (rc != MLX_OK) {
    Refresh(mapping, fd);
    return;
  }
  const uint64_t end = std::min(offset + written, kMapReserve);
  // Bytes written from within the allocated prefix extend it; a write
  // beyond it leaves a hole in between.
  if (offset <= mapping->dense_end) mapping->dense_end = std::max(mapping->dense_end, end);
  mapping->known_size = std::max(mapping->known_size, end);
}

void NoteStreamWrite(int fd, uint64_t written, int32_t rc) {
  {
    std::lock_guard<std::mutex> guard(MapMutex());
    if (Find(fd) == nullptr) return;
  }
  const off_t end = lseek(fd, 0, SEEK_CUR);
  if (end < 0 || static_cast<uint64_t>(end) < written) {
    NoteFileWrite(fd, 0, 0, MLX_OS_INVALID_PARAMETER);  // position unknown: refresh
    return;
  }
  NoteFileWrite(fd, static_cast<uint64_t>(end) - written, written, rc);
}

void NoteFileSize(int fd, uint64_t size) {
  std::lock_guard<std::mutex> guard(MapMutex());
  HandleMap *entry = Find(fd);
  if (entry == nullptr) return;
  Mapping *mapping = entry->mapping;
  const uint64_t capped = std::min(size, kMapReserve);
  // Growing by a size change leaves a hole: the allocated prefix stays.
  mapping->known_size = capped;
  mapping->dense_end = std::min(mapping->dense_end, capped);
}

void NoteReplacementWrite() { g_replacement_epoch.fetch_add(1, std::memory_order_relaxed); }

void ForgetFileMap(int fd) {
  std::lock_guard<std::mutex> guard(MapMutex());
  ForgetLocked(fd);
}

}  // namespace marlix::svc

#endif  // __linux__
