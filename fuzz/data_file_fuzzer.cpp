// Fuzz target: the input is a data file.  It is opened, its header, fields
// and records are read, then records are added, changed, deleted and packed,
// an index is built over its first character field and walked.
#include <cstring>
#include <vector>

#include "fuzz/fuzz_support.h"

namespace marlix::fuzz {
namespace {

// The name of the first character field of up to 10 characters, or "".
std::string FirstCharacterField(uint32_t handle, uint32_t fields) {
  for (uint32_t f = 1; f <= fields && f <= kMaxFields; ++f) {
    DP dp{};
    dp.func = GET_DESCRIPTOR_XB;
    dp.handle = handle;
    dp.fieldNumber = f;
    if (MARLIX(&dp) != MLX_OK || dp.FD.fieldType != 'C') continue;
    std::string name(dp.FD.fieldName, strnlen(dp.FD.fieldName, sizeof dp.FD.fieldName));
    if (name.empty() || name.size() > 10) continue;
    bool plain = true;
    for (char c : name) plain = plain && ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_');
    if (plain) return name;
  }
  return "";
}

void ChangeRecords(uint32_t handle, const SDP &sdp) {
  if (sdp.recordLength == 0 || sdp.recordLength > 4096) return;
  std::vector<uint8_t> record(sdp.recordLength, ' ');
  int32_t rec_no = 0;
  (void)RecordCall(ADD_RECORD_XB, handle, &rec_no, record.data());
  for (uint32_t func : {UPDATE_RECORD_XB, DELETE_RECORD_XB, UNDELETE_RECORD_XB, DELETE_RECORD_XB}) {
    rec_no = 1;
    (void)RecordCall(func, handle, &rec_no, record.data());
  }
  (void)HandleCall(FLUSH_DATA_HEADER_XB, handle);
  (void)HandleCall(PACK_RECORDS_XB, handle);
  (void)HandleCall(READ_DATA_HEADER_XB, handle);
}

void IndexFirstField(uint32_t handle, uint32_t fields) {
  std::string field = FirstCharacterField(handle, fields);
  if (field.empty()) return;
  RemoveFile("d.ix3");
  if (CreateIndex("d.ix3", field.c_str(), handle, 0x10001, 512) != MLX_OK) return;
  uint32_t index = 0;
  if (OpenIndex("d.ix3", handle, &index) != MLX_OK) return;
  AP reindex{REINDEX_XB, 0, index, 0, nullptr, nullptr, nullptr};
  RequirePlausibleCode(MARLIX(&reindex), reindex.func);
  VisitIndex(index);
  (void)HandleCall(CLOSE_INDEX_XB, index);
}

}  // namespace
}  // namespace marlix::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace marlix::fuzz;
  EnterScratchDirectory();
  if (size > (1u << 20)) return 0;
  WriteWholeFile("d.dbf", data, size);
  RemoveFile("d.dbt");
  {
    EngineSession session;
    if (!session.ok()) return 0;
    uint32_t handle = 0;
    (void)OpenData("d.dbf", &handle);
    if (handle != 0) {
      VisitDataFile(handle);
      SDP sdp;
      if (StatData(handle, &sdp) == MLX_OK) {
        // Small files only: a damaged count must not make one input slow.
        if (size < 16384) ChangeRecords(handle, sdp);
        IndexFirstField(handle, sdp.fields);
      }
      (void)HandleCall(CLOSE_DATA_XB, handle);
    }
  }
  // The engine writes only inside its own files.
  if (ReadWholeFile("d.dbf").size() > size + (1u << 16) + 4096) __builtin_trap();
  RemoveFile("d.dbf");
  RemoveFile("d.ix3");
  return 0;
}
