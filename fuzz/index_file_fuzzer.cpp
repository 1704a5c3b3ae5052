// Fuzz target: the input is an index file linked to a sound data file of the
// engine's own making.  It is opened, walked both ways, keys are stored and
// deleted, records inserted through it, and finally it is rebuilt and walked
// again.
#include <cstring>
#include <vector>

#include "fuzz/fuzz_support.h"

namespace marlix::fuzz {
namespace {

void ChangeKeys(uint32_t index) {
  uint8_t key[kKeyBufferSize];
  std::memset(key, ' ', sizeof key);
  std::memcpy(key, "SMITH", 5);
  int32_t rec_no = 3;
  (void)KeyCall(STORE_KEY_XB, index, key, &rec_no);
  rec_no = 3;
  (void)KeyCall(DELETE_KEY_XB, index, key, &rec_no);
  char record[64];
  std::snprintf(record, sizeof record, " %09u%-16s%8.2f%010u", 999999999u, "ZED", 1.0, 0u);
  uint8_t built[kKeyBufferSize];
  AP insert{INSERT_XB, 0, index, 0, record, built, nullptr};
  // Insert answers with a position in its list: 0, or -1 / +1 for its one pack.
  const int32_t position = MARLIX(&insert);
  if (position < -1 || position > 1) __builtin_trap();
  RequirePlausibleCode(insert.stat, INSERT_XB);
  rec_no = 0;
  (void)KeyCall(GET_KEY_FOR_RECORD_XB, index, built, &rec_no, record);
  (void)HandleCall(FLUSH_INDEX_HEADER_XB, index);
  (void)HandleCall(READ_INDEX_HEADER_XB, index);
}

}  // namespace
}  // namespace marlix::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace marlix::fuzz;
  const Template &t = EmployeeTemplate();
  if (size > (1u << 20)) return 0;
  LayTemplate(t, "x.dbf", nullptr);
  WriteWholeFile("x.ix3", data, size);
  {
    EngineSession session;
    if (!session.ok()) return 0;
    uint32_t data_handle = 0, index = 0;
    (void)OpenData("x.dbf", &data_handle);
    if (data_handle != 0 && OpenIndex("x.ix3", data_handle, &index) == MLX_OK) {
      SIP sip;
      (void)StatIndex(index, &sip);
      VisitIndex(index);
      ChangeKeys(index);
      VisitIndex(index);
      AP reindex{REINDEX_XB, 0, index, 0, nullptr, nullptr, nullptr};
      RequirePlausibleCode(MARLIX(&reindex), reindex.func);
      VisitIndex(index);
      (void)HandleCall(CLOSE_INDEX_XB, index);
    }
    if (data_handle != 0) (void)HandleCall(CLOSE_DATA_XB, data_handle);
  }
  RemoveFile("x.dbf");
  RemoveFile("x.dbt");
  RemoveFile("x.ix3");
  return 0;
}
