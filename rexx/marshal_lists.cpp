// Transaction lists, lock lists, single locks and CheckRemote.
//
// Transaction list (Insert, Update, Reindex), from mlx_TAP.1. on: per pack
// mlx_TAP.n.func and .stat are set (code, 0); then handle is read, for
// Insert and Update also recNo and recData (1 to 65535 bytes, into the
// pack's own record buffer), and last nextFlag: non-zero links pack n + 1,
// 0 ends the list; a 257th pack is refused.  After the one engine call
// every pack of the list gets stat, recNo (Insert, Reindex) and keyData,
// the first key-length bytes of its key buffer (key length by StatIndex on
// the pack's handle).
//
// Lock list (Lock, Unlock, Relock), from mlx_TLP.1. on: handle, for Lock
// and Relock xlMode and dlMode (Unlock: both 0), nextFlag; whole files
// only.  After the call every pack's stat is set.
//
// In the write-back of either list a variable that cannot be set, or a
// failed StatIndex, takes the common failure path.
//
//   single locks   reads
//   LockIndex, RelockIndex   mlx_LP.handle, xlMode
//   UnlockIndex              mlx_LP.handle
//   LockData, RelockData     mlx_LP.handle, dlMode, recStart (recCount when recStart is not 0)
//   UnlockData               mlx_LP.handle, recStart (recCount when recStart is not 0)
//   CheckRemote              mlx_RP.handle (drive when handle is 0); sets isRemote, flags 0, isShare 1
#include <string>

#include "rexx/handlers.h"
#include "rexx/marshal.h"

namespace marlix::rexx {
namespace {

constexpr uint32_t kMaxListPacks = 256;
constexpr size_t kListRecordBuffer = 65536;
constexpr size_t kListRecordCapacity = 65535;

StemVars ListPack(const char *stem, uint32_t n) { return StemVars(std::string(stem) + std::to_string(n) + "."); }

}  // namespace

int32_t HandleTransactionList(uint32_t code) {
  Blocks blocks;
  AP *packs = static_cast<AP *>(blocks.Allocate(kMaxListPacks * sizeof(AP)));
  char *keys = static_cast<char *>(blocks.Allocate(kMaxListPacks * kKeyBufferSize));
  if (packs == nullptr || keys == nullptr) return Fail(blocks);
  const bool with_records = code != REINDEX_XB;
  uint32_t count = 0;
  for (;;) {
    if (count == kMaxListPacks) return Fail(blocks);
    AP &pack = packs[count];
    StemVars tap = ListPack("mlx_TAP.", count + 1);
    ++count;
    pack.func = code;
    pack.stat = 0;
    (void)tap.SetNumber("func", code);
    (void)tap.SetNumber("stat", 0u);
    (void)tap.Number("handle", &pack.handle);
    if (with_records) {
      (void)tap.Number("recNo", &pack.recNo);
      if (!tap.ok()) return Fail(blocks);
      char *record = static_cast<char *>(blocks.Allocate(kListRecordBuffer));
      if (record == nullptr) return Fail(blocks);
      size_t length = 0;
      (void)tap.Text("recData", record, kListRecordCapacity, &length);
      if (tap.ok() && length == 0) return Fail(blocks);
      pack.recData = record;
    }
    pack.keyData = keys + (count - 1) * kKeyBufferSize;
    uint32_t next = 0;
    (void)tap.Number("nextFlag", &next);
    if (!tap.ok()) return Fail(blocks);
    if (next == 0) break;
    if (count < kMaxListPacks) pack.nextFlag = &packs[count];
  }
  int32_t rc = MARLIX(&packs[0]);
  for (uint32_t n = 0; n < count; ++n) {
    AP &pack = packs[n];
    StemVars tap = ListPack("mlx_TAP.", n + 1);
    if (!tap.SetNumber("stat", pack.stat)) return Fail(blocks);
    if (code != UPDATE_XB && !tap.SetNumber("recNo", pack.recNo)) return Fail(blocks);
    SIP sip;
    if (StatIndexOf(pack.handle, &sip) != 0) return Fail(blocks);
    if (!tap.SetText("keyData", pack.keyData, KeyBytes(sip))) return Fail(blocks);
  }
  return rc;
}

int32_t HandleLockList(uint32_t code) {
  Blocks blocks;
  LP *packs = static_cast<LP *>(blocks.Allocate(kMaxListPacks * sizeof(LP)));
  if (packs == nullptr) return Fail(blocks);
  uint32_t count = 0;
  for (;;) {
    if (count == kMaxListPacks) return Fail(blocks);
    LP &pack = packs[count];
    StemVars tlp = ListPack("mlx_TLP.", count + 1);
    ++count;
    pack.func = code;
    pack.stat = 0;
    (void)tlp.SetNumber("func", code);
    (void)tlp.SetNumber("stat", 0u);
    (void)tlp.Number("handle", &pack.handle);
    if (code != UNLOCK_XB) {
      (void)tlp.Number("xlMode", &pack.xlMode);
      (void)tlp.Number("dlMode", &pack.dlMode);
    }
    uint32_t next = 0;
    (void)tlp.Number("nextFlag", &next);
    if (!tlp.ok()) return Fail(blocks);
    if (next == 0) break;
    if (count < kMaxListPacks) pack.nextFlag = &packs[count];
  }
  int32_t rc = MARLIX(&packs[0]);
  for (uint32_t n = 0; n < count; ++n) {
    if (!ListPack("mlx_TLP.", n + 1).SetNumber("stat", packs[n].stat)) return Fail(blocks);
  }
  return rc;
}

int32_t HandleLockPack(uint32_t code) {
  Blocks blocks;
  StemVars lp("mlx_LP.");
  LP pack{};
  (void)lp.Number("handle", &pack.handle);
  switch (code) {
    case LOCK_INDEX_XB:
    case RELOCK_INDEX_XB:
      (void)lp.Number("xlMode", &pack.xlMode);
      break;
    case LOCK_DATA_XB:
    case RELOCK_DATA_XB:
    case UNLOCK_DATA_XB:
      if (code != UNLOCK_DATA_XB) (void)lp.Number("dlMode", &pack.dlMode);
      (void)lp.Number("recStart", &pack.recStart);
      if (lp.ok() && pack.recStart != 0) (void)lp.Number("recCount", &pack.recCount);
      break;
    default:  // UnlockIndex
      break;
  }
  if (!lp.ok()) return Fail(blocks);
  int32_t rc = CallEngine(lp, pack, code);
  (void)lp.SetNumber("stat", pack.stat);
  return rc;
}

int32_t HandleCheckRemote(uint32_t code) {
  Blocks blocks;
  StemVars rp("mlx_RP.");
  RP pack{};
  (void)rp.Number("handle", &pack.handle);
  if (rp.ok() && pack.handle == 0) (void)rp.Number("drive", &pack.drive);
  if (!rp.ok()) return Fail(blocks);
  int32_t rc = CallEngine(rp, pack, code);
  (void)rp.SetNumber("stat", pack.stat);
  (void)rp.SetNumber("isRemote", pack.isRemote);
  (void)rp.SetNumber("flags", 0u);
  (void)rp.SetNumber("isShare", 1u);
  return rc;
}

}  // namespace marlix::rexx
