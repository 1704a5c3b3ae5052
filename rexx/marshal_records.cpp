// Record and memo functions.
//
//   function                  reads                                        sets (after stat)
//   GetRecord                 mlx_AP.handle, recNo                         recData (record length bytes)
//   AddRecord                 mlx_AP.handle, recData                       recNo
//   UpdateRecord              mlx_AP.handle, recNo, recData                -
//   Delete/Undelete/Debump    mlx_AP.handle, recNo                         -
//   PackRecords               mlx_AP.handle                                -
//   GetMemoSize               mlx_MDP.dbfHandle, memoNo                    memoBytes
//   GetMemo                   dbfHandle, memoNo, memoOffset, memoBytes     memoBytes, memoData
//   AddMemo                   dbfHandle, memoBytes, memoData               memoNo (10 digits)
//   UpdateMemo                dbfHandle, memoNo, memoOffset, memoBytes,    memoNo (10 digits)
//                             memoData
//   DeleteMemo                dbfHandle, memoNo                            -
//   MemoBypass                dbfHandle, memoBypass                        -
//
// The first three size their record buffer by a StatData on the handle; if
// that fails its code is the result and only mlx_AP.stat is set.
#include <cstdio>

#include "rexx/handlers.h"
#include "rexx/marshal.h"

namespace marlix::rexx {
namespace {

// The form a memo field holds in a record: ten digits, leading zeros.
bool SetMemoNumber(StemVars &mdp, uint32_t memo_no) {
  char text[16];
  std::snprintf(text, sizeof text, "%010u", memo_no);
  return mdp.SetText("memoNo", text, 10);
}

}  // namespace

int32_t HandleRecord(uint32_t code) {
  Blocks blocks;
  StemVars ap("mlx_AP.");
  AP pack{};
  (void)ap.Number("handle", &pack.handle);
  if (!ap.ok()) return Fail(blocks);
  SDP sdp;
  int32_t stat_rc = StatDataOf(pack.handle, &sdp);
  if (stat_rc != 0) {
    (void)ap.SetNumber("stat", sdp.stat);
    return stat_rc;
  }
  size_t record_length = sdp.recordLength;
  // Records read in get one more byte, so that a value of exactly the
  // record length is whole and the buffer still ends in zero.
  size_t buffer_size = code == GET_RECORD_XB ? record_length : record_length + 1;
  char *record = static_cast<char *>(blocks.Allocate(buffer_size));
  if (record == nullptr) return Fail(blocks);
  if (code != ADD_RECORD_XB) (void)ap.Number("recNo", &pack.recNo);
  if (code != GET_RECORD_XB) (void)ap.Text("recData", record, record_length);
  if (!ap.ok()) return Fail(blocks);
  pack.recData = record;
  int32_t rc = CallEngine(ap, pack, code);
  (void)ap.SetNumber("stat", pack.stat);
  if (code == GET_RECORD_XB) (void)ap.SetText("recData", record, record_length);
  if (code == ADD_RECORD_XB) (void)ap.SetNumber("recNo", pack.recNo);
  return rc;
}

int32_t HandleRecordNumber(uint32_t code) {
  Blocks blocks;
  StemVars ap("mlx_AP.");
  AP pack{};
  (void)ap.Number("handle", &pack.handle);
  if (code != PACK_RECORDS_XB) (void)ap.Number("recNo", &pack.recNo);
  if (!ap.ok()) return Fail(blocks);
  int32_t rc = CallEngine(ap, pack, code);
  (void)ap.SetNumber("stat", pack.stat);
  return rc;
}

int32_t HandleMemo(uint32_t code) {
  Blocks blocks;
  StemVars mdp("mlx_MDP.");
  MDP pack{};
  (void)mdp.Number("dbfHandle", &pack.dbfHandle);
  switch (code) {
    case MEMO_BYPASS_XB:
      (void)mdp.Number("memoBypass", &pack.memoBypass);
      break;
    case ADD_MEMO_XB:
      (void)mdp.Number("memoBytes", &pack.memoBytes);
      break;
    case GET_MEMO_XB:
    case UPDATE_MEMO_XB:
      (void)mdp.Number("memoNo", &pack.memoNo);
      (void)mdp.Number("memoOffset", &pack.memoOffset);
      (void)mdp.Number("memoBytes", &pack.memoBytes);
      break;
    default:  // GetMemoSize, DeleteMemo
      (void)mdp.Number("memoNo", &pack.memoNo);
      break;
  }
  if (!mdp.ok()) return Fail(blocks);
  size_t buffer_size = 0;
  if (code == GET_MEMO_XB || code == ADD_MEMO_XB || code == UPDATE_MEMO_XB) {
    buffer_size = pack.memoBytes;
    if (code == GET_MEMO_XB && buffer_size == 0) buffer_size = 1;
    // A byte count of 0 for AddMemo or UpdateMemo fails here.
    pack.memoData = blocks.Allocate(buffer_size);
    if (pack.memoData == nullptr) return Fail(blocks);
    if (code != GET_MEMO_XB) {
      (void)mdp.Text("memoData", pack.memoData, pack.memoBytes);
      if (!mdp.ok()) return Fail(blocks);
    }
  }
  int32_t rc = CallEngine(mdp, pack, code);
  (void)mdp.SetNumber("stat", pack.stat);
  switch (code) {
    case GET_MEMO_SIZE_XB:
      (void)mdp.SetNumber("memoBytes", pack.memoBytes);
      break;
    case GET_MEMO_XB: {
      // Never more than the buffer holds, whatever the count says.
      size_t copied = pack.memoBytes < buffer_size ? pack.memoBytes : buffer_size;
      (void)mdp.SetNumber("memoBytes", pack.memoBytes);
      (void)mdp.SetText("memoData", pack.memoData, copied);
      break;
    }
    case ADD_MEMO_XB:
    case UPDATE_MEMO_XB:
      (void)SetMemoNumber(mdp, pack.memoNo);
      break;
    default:
      break;
  }
  return rc;
}

}  // namespace marlix::rexx
