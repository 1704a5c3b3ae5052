// The rebuild's driver: preparation, the work buffer and work file, the
// three phases, the finish and the ending; and the list of packs.
#include "engine/txn/reindex.h"

#include <algorithm>
#include <cstring>

#include "engine/core/engine_state.h"
#include "engine/data/data_control_block.h"
#include "engine/index/builtin_routines.h"
#include "engine/index/index_control_block.h"
#include "engine/index/index_file.h"
#include "engine/index/index_format.h"
#include "engine/platform/file_map.h"
#include "engine/platform/open_modes.h"
#include "engine/platform/routine_calls.h"
#include "engine/platform/services.h"
#include "engine/state/sysvars.h"
#include "engine/txn/transaction_list.h"

namespace marlix {

namespace rebuild {

uint32_t WorkBufferSize(uintptr_t setting) {
  uint64_t size = setting == 0 ? kDefaultBufferSize : std::max<uint64_t>(setting, kMinBufferSize);
  size = std::min<uint64_t>(size, 0xFFFFFFFFu);
  return static_cast<uint32_t>(size / kBufferGranule * kBufferGranule);
}

uint32_t FillFor(uint32_t max_keys, uintptr_t percent) {
  uint32_t fill = percent < 100 ? static_cast<uint32_t>(uint64_t{max_keys} * percent / 100) : max_keys;
  return std::max(fill, 2u);
}

uint32_t FillForDepth(uint32_t fill, uint32_t max_keys, uint32_t keys) {
  auto levels = [keys](uint32_t f) {
    uint64_t nodes = (uint64_t{keys} + f - 1) / f;
    uint32_t count = 1;
    while (nodes > 1) {
      nodes = (nodes + f - 1) / f;
      ++count;
    }
    return count;
  };
  while (fill < max_keys && levels(fill) > kMaxLevels) ++fill;
  return fill;
}

Progress::Progress(IndexControlBlock *icb, uint32_t handle, MarlixProgressFn callback)
    : icb_(icb), callback_(callback) {
  record_.fileKind = 0;
  record_.handle = handle;
}

Progress::~Progress() {
  if (icb_ != nullptr && last_ != 0 && last_ != 0xFFFFFFFFu) StoreProgress(icb_, 0);
}

void Progress::Set(uint32_t percent) {
  if (icb_ != nullptr && percent != last_) StoreProgress(icb_, percent);
  last_ = percent;
}

void Progress::Report(uint32_t percent) {
  Set(percent);
  if (callback_ != nullptr) {
    record_.fileKind = 0;
    record_.percent = percent;
    (void)svc::CallProgressRoutine(callback_, &record_);
  }
}

}  // namespace rebuild

namespace {

using rebuild::Rebuild;

// Offsets reach the files only when they fit in 32 bits and stay within
// the limit of system variable 40 (data and work file) or 41 (index file).
int32_t CheckOffset(uint64_t offset, uint32_t length, uint32_t item) {
  if (offset + length > 0xFFFFFFFFull || offset > SysVar(item)) return MLX_OFFSET_OVERFLOW;
  return MLX_OK;
}

class EngineFiles final : public rebuild::RebuildFiles {
 public:
  EngineFiles(uint32_t data, uint32_t index, uint32_t node_size) : data_(data), index_(index), node_size_(node_size) {}
  void set_work(uint32_t work) { work_ = work; }

  int32_t ReadData(uint64_t offset, void *buffer, uint32_t length) override {
    int32_t rc = CheckOffset(offset, length, SYSVAR_MAX_DATA_OFFSET);
    return rc != MLX_OK ? rc : svc::ReadAt(data_, static_cast<uint32_t>(offset), buffer, length);
  }
  int32_t ReadWork(uint64_t offset, void *buffer, uint32_t length) override {
    int32_t rc = CheckOffset(offset, length, SYSVAR_MAX_DATA_OFFSET);
    return rc != MLX_OK ? rc : svc::ReadAt(work_, static_cast<uint32_t>(offset), buffer, length);
  }
  int32_t WriteWork(uint64_t offset, const void *buffer, uint32_t length) override {
    int32_t rc = CheckOffset(offset, length, SYSVAR_MAX_DATA_OFFSET);
    return rc != MLX_OK ? rc : svc::WriteAt(work_, static_cast<uint32_t>(offset), buffer, length);
  }
  int32_t ReadNodes(uint32_t first, void *buffer, uint32_t count) override {
    uint32_t offset = 0;
    int32_t rc = NodeOffset(first, count, &offset);
    return rc != MLX_OK ? rc : svc::ReadAt(index_, offset, buffer, count * node_size_);
  }
  int32_t WriteNodes(uint32_t first, const void *buffer, uint32_t count) override {
    if (first == 0) return MLX_NODE_ZERO_WRITE;
    uint32_t offset = 0;
    int32_t rc = NodeOffset(first, count, &offset);
    return rc != MLX_OK ? rc : svc::WriteAt(index_, offset, buffer, count * node_size_);
  }

 private:
  // Offset of node `first`; every node of the run of `count` must pass.
  int32_t NodeOffset(uint32_t first, uint32_t count, uint32_t *offset) const {
    if (first == 0) return MLX_NODE_ZERO_READ;
    const uint64_t start = ix::kHeaderSize + (uint64_t{first} - 1) * node_size_;
    const uint64_t last = start + (uint64_t{count} - 1) * node_size_;
    if (last > SysVar(SYSVAR_MAX_INDEX_OFFSET) || last + node_size_ > 0xFFFFFFFFull) return MLX_OFFSET_OVERFLOW;
    *offset = static_cast<uint32_t>(start);
    return MLX_OK;
  }

  uint32_t data_;
  uint32_t index_;
  uint32_t work_ = 0;
  uint32_t node_size_;
};

// The rebuild of one index whose handles have been checked.  Owns the work
// buffer and the work file; the destructor is the ending.
class Session {
 public:
  Session(IndexControlBlock *icb, uint32_t handle, DataControlBlock *dcb, rebuild::Progress *progress)
      : icb_(icb), handle_(handle), dcb_(dcb), progress_(progress) {}
  ~Session() { End(); }

  int32_t Run();

 private:
  int32_t RunSteps();
  int32_t Mark();
  int32_t Compile();
  int32_t MakeWorkFile();
  int32_t Finish(uint32_t root, uint32_t keys);
  void UseFastKeys();
  void End();

  IndexControlBlock *icb_;
  uint32_t handle_;
  DataControlBlock *dcb_;
  rebuild::Progress *progress_;
  uint8_t *buffer_ = nullptr;
  uint32_t work_file_ = 0;
  bool file_created_ = false;
  bool marked_ = false;  // the "RBLD" mark is on disk: the old tree may be gone
  Rebuild rb_;
};

// Before the first node write or cut: the file is marked as an unfinished
// rebuild (index_format.h), on disk and in the block, so that a rebuild
// that ends half way, by a failure, a kill or its thread ending, leaves an
// index that is refused until a rebuild completes, never a smaller tree.
int32_t Session::Mark() {
  if (marked_) return MLX_OK;
  int32_t rc = WriteIndexMark(icb_, ix::kRebuildMark, 0);
  if (rc != MLX_OK) return rc;
  marked_ = true;
  icb_->refusal = MLX_INDEX_INCOMPLETE;
  return MLX_OK;
}

// Recompiles the key expression against the data file's current fields and
// sets keyLength and maxKeys.  A compile that fails leaves the old key
// definition in the header image, so a later header write cannot lose it.
int32_t Session::Compile() {
  auto compiler = reinterpret_cast<MarlixKeyCompileFn>(SysVar(SYSVAR_KEY_COMPILER));
  if (compiler == nullptr) return MLX_NO_KEY_COMPILER;
  uint8_t saved[ix::kChangingHeaderSize];
  std::memcpy(saved, icb_->header, sizeof saved);
  SetHeaderWord(icb_, ix::kPartCountOffset, 0);
  std::memset(HeaderAt(icb_, ix::kKeyPartsOffset), 0, 4 * ix::kMaxParts);
  uint32_t key_length = 0;
  int32_t rc = compiler(dcb_, icb_, &key_length);
  if (rc == MLX_OK) {
    if (key_length == 0) rc = MLX_BAD_KEY_LENGTH;
    if (DuplicatesAllowed(icb_)) key_length += ix::kEnumeratorSize;
    if (key_length > ix::kMaxKeyLength) rc = MLX_BAD_KEY_LENGTH;
  }
  if (rc != MLX_OK) {
    std::memcpy(icb_->header, saved, sizeof saved);
    return rc;
  }
  SetHeaderWord(icb_, ix::kKeyLengthOffset, key_length);
  SetHeaderWord(icb_, ix::kMaxKeysOffset, ix::MaxKeysFor(NodeSize(icb_), key_length));
  return MLX_OK;
}

// The built-in key builder copies plain pieces unless a piece is upper-cased
// or the order is an integer one; those keys are copied here directly.
void Session::UseFastKeys() {
  rb_.fast_parts = 0;
  if (reinterpret_cast<uintptr_t>(rb_.build) != reinterpret_cast<uintptr_t>(&BuiltinKeyBuild)) return;
  if (ix::IsIntegerSort(SortTypeOf(icb_))) return;
  const uint32_t parts = PartCount(icb_);
  if (parts == 0 || parts > ix::kMaxParts) return;
  uint32_t total = 0;
  for (uint32_t p = 0; p < parts; ++p) {
    const uint32_t part = KeyPart(icb_, p);
    const uint32_t offset = ix::KeyPartOffset(part) + 1;
    const uint32_t length = ix::KeyPartLength(part);
    if (ix::KeyPartType(part) == ix::kUpperCharacterType) return;
    if (offset + length > rb_.record_length) return;
    rb_.fast_offset[p] = offset;
    rb_.fast_length[p] = length;
    total += length;
  }
  if (total + (rb_.duplicates ? ix::kEnumeratorSize : 0) != rb_.key_length) return;
  rb_.skip_tag = static_cast<uint8_t>(SysVar(SYSVAR_SKIP_TAG));
  if (SysVar(SYSVAR_SKIP_TAG) > 0xFF) return;
  rb_.fast_parts = parts;
}

// The work directory (system variable 35, else TMP, else "./"), then the
// uniquely named work file, opened exclusive for sequential access.  The
// name is kept at the start of the work buffer, where Exit finds it.
int32_t Session::MakeWorkFile() {
  char *name = reinterpret_cast<char *>(buffer_);
  const uint32_t limit = rebuild::kNameAreaSize - 8 - 2;  // room for '/', the digits and the NUL
  uint32_t length = 0;
  const char *dir = reinterpret_cast<const char *>(SysVar(SYSVAR_REINDEX_DIRECTORY));
  if (dir != nullptr) {
    while (length <= limit && dir[length] != 0) ++length;
    if (length > limit) return MLX_OS_FILENAME_TOO_LONG;
    std::memcpy(name, dir, length);
  } else {
    char tmp[256 + 1] = {};
    if (svc::GetTempDir(tmp) == MLX_OK) {
      tmp[256] = 0;
      length = static_cast<uint32_t>(std::strlen(tmp));
      std::memcpy(name, tmp, length);
    }
  }
  if (length == 0) {
    std::memcpy(name, "./", 2);
    length = 2;
  } else if (name[length - 1] != '/') {
    name[length++] = '/';
  }
  name[length] = 0;
  int32_t rc = svc::CreateUniqueFile(name, MaxPathLength());
  if (rc != MLX_OK) return rc;
  file_created_ = true;
  rc = svc::OpenFile(name, kExclusiveSequentialMode, &work_file_);
  if (rc != MLX_OK) {
    work_file_ = 0;
    return rc;
  }
  SetReindexWork(work_file_, buffer_);
  return MLX_OK;
}

// The new tree goes into the header image, the file is cut behind the root
// and the header written.  The lock bits and the progress are kept.
int32_t Session::Finish(uint32_t root, uint32_t keys) {
  int32_t rc = Mark();
  if (rc != MLX_OK) return rc;
  const uint32_t node_size = NodeSize(icb_);
  SetHeaderWord(icb_, ix::kRootNodeOffset, root);
  SetHeaderWord(icb_, ix::kNextNodeOffset, root + 1);
  SetHeaderWord(icb_, ix::kKeysOffset, keys);
  SetHeaderWord(icb_, ix::kFreeNodeOffset, 0);
  icb_->node_tag = 0;
  ClearPosition(icb_);
  DropPendingNodes(icb_);
  std::atomic_ref<uint32_t> flags = AtomicFlags(icb_);
  uint32_t old = flags.load(std::memory_order_relaxed);
  const uint32_t keep = 0xFFFF0000u | kIndexLocked | kIndexLockShared;
  while (!flags.compare_exchange_weak(old, (old & keep) | kIndexHeaderDirty, std::memory_order_relaxed)) {
  }
  const uint64_t end = ix::kHeaderSize + uint64_t{root} * node_size;
  if (end > 0xFFFFFFFFull) return MLX_OFFSET_OVERFLOW;
  rc = svc::SetFileSize(handle_, static_cast<uint32_t>(end));
  svc::RefreshFileMap(handle_);
  if (rc != MLX_OK) return rc;
  // The new tree is complete on disk: the header may be written, then the
  // mark cleared (a zap's mark goes too: the file ends behind the root).
  icb_->refusal = MLX_OK;
  icb_->zap_floor = 0;
  rc = WriteIndexHeader(icb_);
  if (rc == MLX_OK) rc = WriteIndexMark(icb_, nullptr, 0);
  if (rc != MLX_OK) icb_->refusal = MLX_INDEX_INCOMPLETE;
  return rc;
}

// A rebuild that fails before its mark has changed nothing on disk: the key
// definition it compiled is taken back, so the old tree is read as before.
int32_t Session::Run() {
  uint8_t saved[ix::kChangingHeaderSize];
  std::memcpy(saved, icb_->header, sizeof saved);
  const int32_t rc = RunSteps();
  if (rc != MLX_OK && !marked_) std::memcpy(icb_->header, saved, sizeof saved);
  return rc;
}

int32_t Session::RunSteps() {
  const uint32_t node_size = NodeSize(icb_);
  if (!ix::IsValidNodeSize(node_size)) return MLX_BAD_NODE_SIZE;
  int32_t rc = Compile();
  if (rc != MLX_OK) return rc;
  rb_.key_length = KeyLength(icb_);
  rb_.item_size = rb_.key_length + rebuild::kRecNoSize;
  rb_.duplicates = DuplicatesAllowed(icb_);
  rb_.node_size = node_size;
  rb_.max_keys = MaxKeys(icb_);
  rb_.fill = rebuild::FillFor(rb_.max_keys, SysVar(SYSVAR_REINDEX_FILL));
  rb_.record_count = RecordCount(dcb_);
  rb_.record_length = RecordLength(dcb_);
  rb_.header_length = HeaderLength(dcb_);
  rb_.index_handle = handle_;
  if (rb_.record_count == 0) return Finish(0, 0);
  if (rb_.record_length == 0) return MLX_ZERO_LENGTH;

  rb_.build = reinterpret_cast<MarlixKeyBuildFn>(SysVar(SYSVAR_KEY_BUILDER));
  if (rb_.build == nullptr) return MLX_NO_KEY_BUILDER;
  const uint32_t sort_type = SortTypeOf(icb_);
  if (sort_type < 1 || sort_type > ix::kSortCallerLast) return MLX_BAD_SORT_TYPE;
  auto compare = reinterpret_cast<MarlixCompareFn>(SysVar(sort_type));
  if (compare == nullptr) return MLX_BAD_SORT_TYPE;
  const bool builtin = reinterpret_cast<uintptr_t>(compare) == reinterpret_cast<uintptr_t>(&BuiltinCompare);
  rb_.order.Init(compare, sort_type, rb_.key_length, rb_.duplicates, CollateTable(icb_), handle_, builtin);
  UseFastKeys();

  // The sentinel: the largest key of the order.  A routine that gives no
  // address gets all 0xFF bytes (only the record number 0 marks a sentinel).
  std::memset(rb_.sentinel, 0xFF, sizeof rb_.sentinel);
  const void *largest = reinterpret_cast<const void *>(compare(nullptr, nullptr, rb_.key_length, handle_));
  if (largest != nullptr) std::memcpy(rb_.sentinel, largest, rb_.key_length);

  const uint32_t buffer_size = rebuild::WorkBufferSize(SysVar(SYSVAR_REINDEX_BUFFER_SIZE));
  const uint32_t work_size = buffer_size - rebuild::kNameAreaSize;
  rc = rebuild::PlanRuns(work_size, rb_.record_length, rb_.record_count, rb_.item_size, &rb_.plan);
  if (rc != MLX_OK) return rc;
  // Behind the nominal buffer: the merge's selection tree, one word per run.
  const uint64_t total = uint64_t{buffer_size} + 4ull * rb_.plan.runs;
  if (total > 0xFFFFFFFFull) return MLX_OS_NOT_ENOUGH_MEMORY;
  void *block = nullptr;
  rc = svc::AllocateMemory(static_cast<uint32_t>(total), &block);
  if (rc != MLX_OK) return rc;
  buffer_ = static_cast<uint8_t *>(block);
  SetReindexWork(0, buffer_);
  rb_.work = buffer_ + rebuild::kNameAreaSize;
  rb_.work_size = work_size;
  rb_.tree = reinterpret_cast<uint32_t *>(buffer_ + buffer_size);

  rc = MakeWorkFile();
  if (rc != MLX_OK) return rc;
  EngineFiles files(dcb_->handle, handle_, node_size);
  files.set_work(work_file_);
  rb_.files = &files;
  rb_.progress = progress_;

  rc = rebuild::WriteRuns(rb_);
  if (rc != MLX_OK) return rc;
  rb_.fill = rebuild::FillForDepth(rb_.fill, rb_.max_keys, rb_.keys);
  rc = Mark();
  if (rc != MLX_OK) return rc;
  rc = rebuild::MergeLeaves(rb_);
  if (rc == MLX_KEY_EXISTS) {
    std::memset(icb_->current_key, 0, sizeof icb_->current_key);
    std::memcpy(icb_->current_key, rb_.duplicate_key, rb_.key_length);
    icb_->current_rec_no = rb_.duplicate_rec_no;
  }
  if (rc != MLX_OK) return rc;
  rc = rebuild::BuildUpperLevels(rb_);
  if (rc != MLX_OK) return rc;
  return Finish(rb_.root, rb_.keys);
}

void Session::End() {
  if (buffer_ != nullptr || work_file_ != 0) SetReindexWork(0, nullptr);
  if (work_file_ != 0) (void)svc::CloseFile(work_file_);
  if (file_created_) (void)svc::DeleteFile(reinterpret_cast<const char *>(buffer_));
  if (buffer_ != nullptr) (void)svc::FreeMemory(buffer_);
  buffer_ = nullptr;
  work_file_ = 0;
  file_created_ = false;
}

}  // namespace

int32_t ReindexIndex(uint32_t handle) {
  void *block = nullptr;
  if (FindHandle(handle, nullptr, &block) != MLX_OK || block == nullptr) return MLX_HANDLE_UNKNOWN;
  if (IsDataFileBlock(block)) return MLX_WRONG_HANDLE_KIND;
  auto *icb = static_cast<IndexControlBlock *>(block);
  DataControlBlock *dcb = nullptr;
  if (icb->xb_link != -1) {
    void *data_block = nullptr;
    if (FindHandle(static_cast<uint32_t>(icb->xb_link), nullptr, &data_block) != MLX_OK || data_block == nullptr) {
      return MLX_HANDLE_UNKNOWN;
    }
    if (!IsDataFileBlock(data_block)) return MLX_WRONG_HANDLE_KIND;
    dcb = static_cast<DataControlBlock *>(data_block);
  }
  // A rebuild from inside a callback of an operation on either file (its
  // own progress callback, say) is refused: it would pull the files from
  // under the running one.
  if (icb->in_use != 0 || (dcb != nullptr && dcb->in_use != 0)) return MLX_FILE_IN_USE;
  FileInUse index_in_use(&icb->in_use);
  FileInUse data_in_use(dcb != nullptr ? &dcb->in_use : nullptr);
  rebuild::Progress progress(icb, handle, reinterpret_cast<MarlixProgressFn>(SysVar(SYSVAR_PROGRESS_CALLBACK)));
  int32_t rc = MLX_NO_LINKED_DATA_FILE;
  // An index without a data file goes straight to the ending; a rebuild
  // that starts shows 1 until its first read.
  if (dcb != nullptr) {
    progress.Set(1);
    Session session(icb, handle, dcb, &progress);
    rc = session.Run();
  }
  progress.Report(0);
  return rc;
}

int32_t ReindexList(AP *first) {
  txn::PackList list;
  txn::CollectPacks(first, &list);
  for (uint32_t i = 0; i < list.count; ++i) {
    AP *pack = list.packs[i];
    pack->stat = MLX_OK;
    int32_t rc = ReindexIndex(pack->handle);
    if (rc != MLX_OK) {
      pack->stat = rc;
      return static_cast<int32_t>(i + 1);
    }
  }
  if (list.too_many) {
    list.extra->stat = MLX_TOO_MANY_PACKS;
    return static_cast<int32_t>(txn::kMaxPacks + 1);
  }
  if (list.bad_link && list.count > 0) {
    list.packs[list.count - 1]->stat = MLX_BAD_LIST_LINK;
    return static_cast<int32_t>(list.count);
  }
  return MLX_OK;
}

}  // namespace marlix
