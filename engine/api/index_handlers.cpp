// Pack adapters of the index-file functions and BuildKey: read the pack,
// call the operation, write the pack's outputs.
#include "engine/api/handlers.h"
#include "engine/index/index_file.h"
#include "engine/index/key_builder.h"
#include "marlix.h"

namespace marlix::handlers {

namespace {

// Stores the result in the pack's stat (the second 32-bit field of every
// pack) and returns it.

// Runs `op` on the index named by a handle.
template <typename Op>
int32_t WithIndex(uint32_t handle, Op op) {
  IndexControlBlock *icb = nullptr;
  int32_t rc = FindIndexFile(handle, &icb);
  if (rc != MLX_OK) return rc;
  return op(icb);
}

}  // namespace

int32_t CreateIndex(void *pack) { return CreateIndexFile(static_cast<CIP *>(pack)); }

int32_t OpenIndex(void *pack) {
  auto *op = static_cast<OP *>(pack);
  uint32_t handle = 0;
  int32_t rc = OpenIndexFile(op->filename, op->asMode, op->xbLink, &handle);
  if (rc == MLX_OK) op->handle = handle;
  return rc;
}

int32_t CloseIndex(void *pack) { return CloseIndexFile(static_cast<HP *>(pack)->handle); }

int32_t StatIndex(void *pack) { return StatIndexFile(static_cast<SIP *>(pack)); }

int32_t ReadIndexHeader(void *pack) {
  return WithIndex(static_cast<HP *>(pack)->handle, [](IndexControlBlock *icb) { return ReadIndexHeaderCore(icb); });
}

int32_t FlushIndexHeader(void *pack) {
  return WithIndex(static_cast<HP *>(pack)->handle, [](IndexControlBlock *icb) { return WriteIndexHeader(icb); });
}

int32_t CopyIndexHeader(void *pack) {
  auto *cp = static_cast<CP *>(pack);
  return WithIndex(static_cast<uint32_t>(cp->handle),
                   [cp](IndexControlBlock *icb) { return marlix::CopyIndexHeader(icb, cp->filename); });
}

int32_t ZapIndexHeader(void *pack) {
  return WithIndex(static_cast<HP *>(pack)->handle, [](IndexControlBlock *icb) { return marlix::ZapIndexHeader(icb); });
}

int32_t BuildKey(void *pack) {
  auto *ap = static_cast<AP *>(pack);
  return BuildKeyForHandle(ap->handle, ap->recData, ap->keyData);
}

}  // namespace marlix::handlers
