// Index-file operations: create, open, close, status, header read, write,
// copy and zap.
//
// A header taken from disk (at open and at every re-read) is checked before
// the engine uses it, so that a damaged or foreign file is refused with
// MLX_NOT_AN_INDEX instead of steering node reads past the node buffer:
//   - node size 512, 1024 or 2048 (and, at a re-read, the size the block was
//     allocated for);
//   - key length 1..64 and maxKeys = (nodeSize - 5) / (keyLength + 8);
//   - partCount 0..16; the key expression terminated within its 160 bytes;
//   - rootNode and freeNode below nextNode (a node the file does not reach
//     fails its read with 38); nextNode at least 1 and at most kNextNodeSlack beyond the
//     file's last node (a node allocated by a split whose write failed may
//     have been counted without reaching the disk).
//   An unfinished rebuild (the "RBLD" mark) skips the last three checks: its
//   header describes a tree that is no longer there, and the file is only
//   ever rebuilt.
//
// A header that passes is then judged for what the engine may do with it
// (JudgeHeader): an unfinished rebuild is refused for reads and writes
// (MLX_INDEX_INCOMPLETE); a file holding node positions its header does not
// count (index_format.h, stale header) is refused for writes
// (MLX_INDEX_STALE_HEADER).  Both stay until a rebuild completes (or a zap
// empties the index); reads of a stale index stay allowed.
#include "engine/index/index_file.h"

#include <cstring>

#include "engine/core/engine_state.h"
#include "engine/data/data_file.h"
#include "engine/index/btree.h"
#include "engine/index/collation.h"
#include "engine/index/key_expression.h"
#include "engine/index/node_io.h"
#include "engine/platform/file_map.h"
#include "engine/platform/open_modes.h"
#include "engine/platform/service_owners.h"
#include "engine/platform/services.h"
#include "marlix.h"

namespace marlix {

namespace {

// Bytes read first at open to recognise the file.
constexpr uint32_t kSignatureBytes = 24;
constexpr uint32_t kNextNodeSlack = 16;

uint32_t NameLimit() {
  uint32_t limit = MaxPathLength();
  if (limit == 0 || limit > kIndexFileNameSize) limit = kIndexFileNameSize;
  return limit;
}

// Copies `name` into the block.  With `cut` a name longer than the limit is
// cut to fit; without, it fails with MLX_NAME_NOT_TERMINATED.
int32_t CopyFileName(IndexControlBlock *icb, const char *name, bool cut) {
  const uint32_t limit = NameLimit();
  uint32_t i = 0;
  for (; i < limit && name[i] != 0; ++i) icb->file_name[i] = name[i];
  if (i == limit) {
    if (!cut) return MLX_NAME_NOT_TERMINATED;
    i = limit - 1;
  }
  icb->file_name[i] = 0;
  return MLX_OK;
}

// Allocates a control block for nodes of `node_size` bytes into `memory`.
int32_t AllocateBlock(uint32_t node_size, svc::ServiceBuffer *memory, IndexControlBlock **icb) {
  int32_t rc = memory->Allocate(IndexControlBlockSize(node_size));
  if (rc != MLX_OK) return rc;
  auto *block = memory->As<IndexControlBlock>();
  AttachNodeBuffers(block, node_size);
  *icb = block;
  return MLX_OK;
}

// The checks of a header image taken from disk (see the top of this file).
// `file_size` is the file's length; `expected_node_size` 0 accepts any valid size.
bool HasMark(const uint8_t *header, const uint8_t tag[4]) { return std::memcmp(header + ix::kMarkOffset, tag, 4) == 0; }

bool HeaderIsSound(const uint8_t *header, uint32_t file_size, uint32_t expected_node_size) {
  if (std::memcmp(header + ix::kFileIdOffset, ix::kFileId, 4) != 0) return false;
  const uint32_t node_size = Get32Le(header + ix::kNodeSizeOffset);
  if (!ix::IsValidNodeSize(node_size)) return false;
  if (expected_node_size != 0 && node_size != expected_node_size) return false;
  const uint32_t key_length = Get32Le(header + ix::kKeyLengthOffset);
  if (key_length < 1 || key_length > ix::kMaxKeyLength) return false;
  if (Get32Le(header + ix::kMaxKeysOffset) != ix::MaxKeysFor(node_size, key_length)) return false;
  if (Get32Le(header + ix::kPartCountOffset) > ix::kMaxParts) return false;
  if (std::memchr(header + ix::kKeyExpOffset, 0, ix::kKeyExpSize) == nullptr) return false;
  if (HasMark(header, ix::kRebuildMark)) return true;
  const uint32_t nodes_in_file = file_size < ix::kHeaderSize ? 0 : (file_size - ix::kHeaderSize) / node_size;
  const uint32_t root = Get32Le(header + ix::kRootNodeOffset);
  const uint32_t free_head = Get32Le(header + ix::kFreeNodeOffset);
  const uint32_t next = Get32Le(header + ix::kNextNodeOffset);
  if (next < 1 || static_cast<uint64_t>(next) > static_cast<uint64_t>(nodes_in_file) + 1 + kNextNodeSlack) {
    return false;
  }
  // A root or free-chain head that lies beyond the end of a cut-off file is
  // left to the node read, which fails with 38 (short read) when it gets there.
  if (root >= next) return false;
  if (free_head >= next) return false;
  return true;
}

// Reads the whole header of `handle` and checks it; *file_size receives the
// file's length.
int32_t ReadSoundHeader(uint32_t handle, uint32_t expected_node_size, uint8_t header[ix::kHeaderSize],
                        uint32_t *file_size) {
  int32_t rc = svc::ReadAt(handle, 0, header, ix::kHeaderSize);
  if (rc != MLX_OK) return rc;
  rc = svc::FileSize(handle, file_size);
  if (rc != MLX_OK) return rc;
  return HeaderIsSound(header, *file_size, expected_node_size) ? MLX_OK : MLX_NOT_AN_INDEX;
}

// Sets the block's refusal and zap floor from a sound header just loaded
// (see the top of this file).
void JudgeHeader(IndexControlBlock *icb, const uint8_t header[ix::kHeaderSize], uint32_t file_size) {
  icb->refusal = MLX_OK;
  icb->zap_floor = HasMark(header, ix::kZapMark) ? Get32Le(header + ix::kMarkOffset + 4) : 0;
  if (HasMark(header, ix::kRebuildMark)) {
    icb->refusal = MLX_INDEX_INCOMPLETE;
    return;
  }
  uint64_t counted = NextNode(icb) > 1 ? NextNode(icb) - 1 : 1;
  if (icb->zap_floor > counted) counted = icb->zap_floor;
  if (ix::NodePositionsIn(file_size, NodeSize(icb)) > counted) icb->refusal = MLX_INDEX_STALE_HEADER;
}

// The collate table of a new index with its code page and country code,
// settled before anything is allocated or created.
struct NewCollate {
  bool stored;
  uint32_t code_page;
  uint32_t country;
  uint8_t table[ix::kCollateSize];
};

// Steps 6 to 11 of CreateIndex: fills the scratch block's header image.
int32_t BuildNewHeader(const CIP *cip, DataControlBlock *dcb, uint32_t key_length, const NewCollate &collate,
                       IndexControlBlock *icb) {
  const uint32_t sort_function = cip->sortFunction;

  // The expression text: at most 160 bytes up to its 0, upper-cased; the
  // caller's text is not read beyond its terminator.
  char *text = KeyExpression(icb);
  const char *source = cip->keyExp != nullptr ? cip->keyExp : "";
  uint32_t n = 0;
  while (n < ix::kKeyExpSize && source[n] != 0) ++n;
  if (n == ix::kKeyExpSize) return MLX_EXPR_NOT_TERMINATED;
  std::memcpy(text, source, n);
  int32_t rc = svc::UpperCaseField(text, ix::kKeyExpSize);
  if (rc != MLX_OK) return rc;

  if (collate.stored) {
    std::memcpy(CollateTable(icb), collate.table, ix::kCollateSize);
    SetHeaderWord(icb, ix::kCodePageOffset, collate.code_page);
    SetHeaderWord(icb, ix::kCountryCodeOffset, collate.country);
    SetHeaderWord(icb, ix::kCollateLengthOffset, ix::kCollateSize);
  }
  SetHeaderWord(icb, ix::kSortFunctionOffset, sort_function & ~ix::kCreateKeyLengthMask);

  if (dcb != nullptr) {
    uint32_t compiled = 0;
    rc = CallKeyCompiler(dcb, icb, &compiled);
    if (rc != MLX_OK) return rc;
    if (compiled == 0 || compiled > ix::kMaxKeyLength) return MLX_BAD_KEY_LENGTH;
    if ((sort_function & ix::kDuplicatesAllowed) != 0) compiled += ix::kEnumeratorSize;
    key_length = compiled;
  } else if ((sort_function & ix::kDuplicatesAllowed) != 0 && key_length < ix::kEnumeratorSize) {
    return MLX_BAD_KEY_LENGTH;  // no room for the enumerator inside the key
  }
  if (key_length > ix::kMaxKeyLength) return MLX_BAD_KEY_LENGTH;

  std::memcpy(HeaderAt(icb, ix::kFileIdOffset), ix::kFileId, 4);
  SetHeaderWord(icb, ix::kNodeSizeOffset, cip->nodeSize);
  SetHeaderWord(icb, ix::kNextNodeOffset, 1);
  SetHeaderWord(icb, ix::kKeyLengthOffset, key_length);
  SetHeaderWord(icb, ix::kMaxKeysOffset, ix::MaxKeysFor(cip->nodeSize, key_length));
  return MLX_OK;
}

// Step 12: create the file and write header and node 1 in one write.
int32_t WriteNewFile(IndexControlBlock *icb) {
  const uint32_t node_size = NodeSize(icb);
  int32_t rc = svc::CreateFile(icb->file_name);
  if (rc != MLX_OK) return rc;
  svc::ServiceFile file;
  rc = file.Open(icb->file_name, kCreateOpenMode);
  if (rc != MLX_OK) return rc;
  uint8_t image[ix::kHeaderSize + ix::kMaxNodeSize] = {};
  StoreHeaderImage(icb, image);
  rc = svc::WriteAt(file.handle(), 0, image, ix::kHeaderSize + node_size);
  int32_t close_rc = file.Close();
  return rc != MLX_OK ? rc : close_rc;
}

}  // namespace

int32_t FindIndexFile(uint32_t handle, IndexControlBlock **icb) {
  void *block = nullptr;
  int32_t rc = FindHandle(handle, nullptr, &block);
  if (rc != MLX_OK) return rc;
  if (block == nullptr) return MLX_HANDLE_UNKNOWN;
  if (IsDataFileBlock(block)) return MLX_WRONG_HANDLE_KIND;
  *icb = static_cast<IndexControlBlock *>(block);
  return MLX_OK;
}

int32_t CreateIndexFile(const CIP *cip) {
  if (cip == nullptr) return MLX_OS_INVALID_PARAMETER;
  DataControlBlock *dcb = nullptr;
  uint32_t key_length = 0;
  if (cip->xbLink == -1) {
    key_length = (cip->sortFunction & ix::kCreateKeyLengthMask) >> ix::kCreateKeyLengthShift;
    if (key_length == 0) return MLX_BAD_KEY_LENGTH;
  } else {
    int32_t rc = FindDataFile(static_cast<uint32_t>(cip->xbLink), &dcb);
    if (rc != MLX_OK) return rc;
  }
  const uint32_t sort_type = ix::SortType(cip->sortFunction);
  if (!ix::IsValidSortType(sort_type)) return MLX_BAD_SORT_TYPE;
  // The system queries for the collate table come before the node size is
  // looked at; a failing query ends the call with its code.
  NewCollate collate{};
  if (ix::UsesCollateTable(sort_type)) {
    collate.stored = true;
    int32_t rc = SettleCollateTable(cip->sortFunction, cip->codePage, cip->countryCode, cip->collateTable,
                                    &collate.code_page, &collate.country, collate.table);
    if (rc != MLX_OK) return rc;
  }
  if (!ix::IsValidNodeSize(cip->nodeSize)) return MLX_BAD_NODE_SIZE;
  if (cip->filename == nullptr) return MLX_OS_INVALID_PARAMETER;

  svc::ServiceBuffer memory;
  IndexControlBlock *icb = nullptr;
  int32_t rc = AllocateBlock(cip->nodeSize, &memory, &icb);
  if (rc != MLX_OK) return rc;
  rc = CopyFileName(icb, cip->filename, false);
  if (rc == MLX_OK) rc = BuildNewHeader(cip, dcb, key_length, collate, icb);
  if (rc == MLX_OK) rc = WriteNewFile(icb);
  return rc;
}

int32_t OpenIndexFile(const char *filename, uint32_t as_mode, int32_t xb_link, uint32_t *handle) {
  if (xb_link != -1) {
    DataControlBlock *dcb = nullptr;
    int32_t rc = FindDataFile(static_cast<uint32_t>(xb_link), &dcb);
    if (rc != MLX_OK) return rc;
  }
  int32_t slot = 0;
  int32_t rc = FindFreeSlot(&slot);
  if (rc != MLX_OK) return rc;
  if (filename == nullptr) return MLX_OS_INVALID_PARAMETER;
  svc::ServiceFile opened;
  rc = opened.Open(filename, FoldOpenMode(as_mode));
  if (rc != MLX_OK) return rc;
  const uint32_t file = opened.handle();
  svc::MapFile(file);

  svc::ServiceBuffer memory;
  IndexControlBlock *icb = nullptr;
  uint8_t header[ix::kHeaderSize] = {};
  rc = svc::ReadAt(file, 0, header, kSignatureBytes);
  if (rc == MLX_OK) {
    if (header[0] == ix::kOldFormatFirstByte || std::memcmp(header, ix::kOldFileId, 4) == 0) {
      rc = MLX_OLD_INDEX_FORMAT;
    } else if (std::memcmp(header, ix::kFileId, 4) != 0) {
      rc = MLX_NOT_AN_INDEX;
    }
  }
  // The whole header is read before its node size is judged, so that a file
  // shorter than the header is reported as such (38) whatever it holds.
  uint32_t file_size = 0;
  if (rc == MLX_OK) rc = ReadSoundHeader(file, 0, header, &file_size);
  if (rc == MLX_OK) rc = AllocateBlock(Get32Le(header + ix::kNodeSizeOffset), &memory, &icb);
  if (rc != MLX_OK) return rc;
  (void)CopyFileName(icb, filename, true);
  icb->xb_link = xb_link;
  icb->as_mode = as_mode;
  icb->handle = file;
  LoadHeaderImage(icb, header);
  JudgeHeader(icb, header, file_size);
  memory.Release();  // the slot owns the block from here, CloseIndexFile frees it
  FillSlot(slot, opened.Release(), icb);
  *handle = file;
  return MLX_OK;
}

int32_t CloseIndexFile(uint32_t handle) {
  IndexControlBlock *icb = nullptr;
  int32_t rc = FindIndexFile(handle, &icb);
  if (rc != MLX_OK) return rc;
  if (icb->in_use != 0) return MLX_FILE_IN_USE;
  int32_t slot = 0;
  rc = FindHandle(handle, &slot, nullptr);
  if (rc != MLX_OK) return rc;
  int32_t problems = 0;
  // A refused index writes nothing, its header included (it would describe
  // a tree the file does not hold); that is no problem of the close.
  if (HeaderDirty(icb) && icb->refusal == MLX_OK && WriteIndexHeader(icb) != MLX_OK) {
    problems |= MLX_CLOSE_BIT_HEADER;
  }
  rc = svc::CloseFile(handle);
  if (rc != MLX_OK) return rc;
  ClearSlot(slot);
  if (svc::FreeMemory(icb) != MLX_OK) {
    FillSlot(slot, 0, icb);  // the handle is gone; the slot keeps the block
    problems |= MLX_CLOSE_BIT_FREE;
  }
  return problems == 0 ? MLX_OK : MLX_CLOSE_PROBLEM + problems;
}

int32_t StatIndexFile(SIP *sip) {
  IndexControlBlock *icb = nullptr;
  int32_t rc = FindIndexFile(sip->handle, &icb);
  if (rc != MLX_OK) return rc;
  const uint32_t flags = LoadFlags(icb);
  sip->fileType = icb->kind;
  sip->flags = flags & 0xFFFF;
  sip->progress = flags >> kIndexProgressShift;
  sip->morePtr = icb->more;
  sip->xbLink = icb->xb_link;
  sip->asMode = icb->as_mode;
  sip->filename = icb->file_name;
  sip->fileID = HeaderWord(icb, ix::kFileIdOffset);
  sip->keyExp = KeyExpression(icb);
  sip->keys = KeyCount(icb);
  sip->keyLength = KeyLength(icb);
  sip->keyRecNo = icb->current_rec_no;
  sip->key = icb->current_key;
  sip->herePtr = icb;
  sip->codePage = CodePage(icb);
  sip->countryCode = CountryCode(icb);
  sip->collateTable = CollateTable(icb);
  sip->nodeSize = NodeSize(icb);
  sip->sortFunction = SortFunction(icb);
  sip->lockCount = icb->lock_count;
  return MLX_OK;
}

int32_t ReadIndexHeaderCore(IndexControlBlock *icb) {
  // The changes of an index whose writes are refused can never be written:
  // the re-read drops them (it is the way back once the file is mended).
  if (HeaderDirty(icb) && icb->refusal == MLX_OK) return MLX_HEADER_DIRTY;
  svc::RefreshFileMap(icb->handle);  // another process may have changed the file
  uint8_t header[ix::kHeaderSize];
  uint32_t file_size = 0;
  int32_t rc = ReadSoundHeader(icb->handle, NodeSize(icb), header, &file_size);
  if (rc != MLX_OK) return rc;
  LoadHeaderImage(icb, header);
  ClearFlagBits(icb, kIndexHeaderDirty);
  JudgeHeader(icb, header, file_size);
  return MLX_OK;
}

int32_t WriteIndexHeader(IndexControlBlock *icb) {
  if (!HeaderDirty(icb)) return MLX_OK;
  if (icb->refusal != MLX_OK) return icb->refusal;
  // A header on disk never counts keys its tree does not hold: the node
  // writes a failed split left pending go first.
  int32_t rc = WritePendingNodes(icb);
  if (rc != MLX_OK) return rc;
  rc = svc::WriteAt(icb->handle, 0, icb->header, ix::kChangingHeaderSize);
  if (rc != MLX_OK) return rc;
  rc = svc::CommitFile(icb->handle);
  if (rc != MLX_OK) return rc;
  ClearFlagBits(icb, kIndexHeaderDirty);
  return MLX_OK;
}

int32_t CopyIndexHeader(IndexControlBlock *icb, const char *filename) {
  CIP cip{};
  cip.func = COPY_INDEX_HEADER_XB;
  cip.filename = filename;
  cip.keyExp = KeyExpression(icb);
  cip.xbLink = icb->xb_link;
  cip.sortFunction = SortFunction(icb);
  cip.codePage = CodePage(icb);
  cip.countryCode = CountryCode(icb);
  cip.collateTable = CollateTable(icb);
  cip.nodeSize = NodeSize(icb);
  return CreateIndexFile(&cip);
}

int32_t WriteIndexMark(IndexControlBlock *icb, const uint8_t tag[4], uint32_t value) {
  uint8_t mark[ix::kMarkSize] = {};
  if (tag != nullptr) {
    std::memcpy(mark, tag, 4);
    Put32Le(mark + 4, value);
  }
  int32_t rc = svc::WriteAt(icb->handle, ix::kMarkOffset, mark, ix::kMarkSize);
  if (rc != MLX_OK) return rc;
  return svc::CommitFile(icb->handle);
}

// The zap first marks how many node positions the file holds (they lie
// beyond nextNode from now on, unreferenced, which is no stale header),
// then writes the empty tree's header.  It also empties an index whose
// writes were refused: the empty tree is sound whatever the nodes hold.
int32_t ZapIndexHeader(IndexControlBlock *icb) {
  if (icb->in_use != 0) return MLX_FILE_IN_USE;
  uint32_t file_size = 0;
  int32_t rc = svc::FileSize(icb->handle, &file_size);
  if (rc != MLX_OK) return rc;
  const uint64_t positions = ix::NodePositionsIn(file_size, NodeSize(icb));
  const uint32_t floor = positions > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(positions);
  MarkHeaderDirty(icb);
  // The mark is needed only where the file holds more than a new one (or
  // than an earlier zap marked), and to end an unfinished rebuild's mark.
  const bool incomplete = icb->refusal == MLX_INDEX_INCOMPLETE;
  if (floor > 1 && floor > icb->zap_floor) {
    rc = WriteIndexMark(icb, ix::kZapMark, floor);
  } else if (incomplete) {
    rc = WriteIndexMark(icb, icb->zap_floor > 1 ? ix::kZapMark : nullptr, icb->zap_floor);
  }
  if (rc != MLX_OK) return rc;
  const uint32_t new_floor = floor > icb->zap_floor ? floor : icb->zap_floor;
  const int32_t refusal = icb->refusal;
  const uint32_t zap_floor = icb->zap_floor;
  icb->refusal = MLX_OK;
  icb->zap_floor = new_floor;
  const uint32_t root = RootNode(icb);
  const uint32_t keys = KeyCount(icb);
  const uint32_t free_head = FreeNodeHead(icb);
  const uint32_t next = NextNode(icb);
  SetRootNode(icb, 0);
  SetKeyCount(icb, 0);
  SetFreeNodeHead(icb, 0);
  SetNextNode(icb, 1);
  InvalidateNodeBuffer(icb);
  // The empty tree needs no pending node writes; the old tree, if the
  // header write fails, still does.
  const uint32_t pending = icb->pending_count;
  DropPendingNodes(icb);
  svc::RefreshFileMap(icb->handle);
  rc = WriteIndexHeader(icb);
  if (rc != MLX_OK) {
    icb->pending_count = pending;
    icb->refusal = refusal;
    icb->zap_floor = zap_floor;
    SetRootNode(icb, root);
    SetKeyCount(icb, keys);
    SetFreeNodeHead(icb, free_head);
    SetNextNode(icb, next);
  }
  return rc;
}

}  // namespace marlix
