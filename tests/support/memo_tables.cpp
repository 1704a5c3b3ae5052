/*
 * Fills the table entry by entry, storing each memo before its record because the record carries
 * the memo's number as text. The first failing call ends the loop, and the file is closed before
 * the failure is reported.
 */
#include "support/memo_tables.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "marlix.h"
#include "support/data_checks.h"

namespace marlix::test {

std::vector<uint32_t> MakeMemoTable(const std::string &name, uint32_t file_id, const std::vector<std::string> &memos) {
  int32_t rc = CreateData(name, {Field("ID", 'C', 6), Field("NOTE", 'M', 10)}, file_id);
  if (rc != 0) {
    ADD_FAILURE() << "CreateData " << name << ": " << rc;
    return {};
  }
  uint32_t handle = 0;
  if ((rc = OpenData(name, &handle)) != 0) {
    ADD_FAILURE() << "OpenData " << name << ": " << rc;
    return {};
  }
  std::vector<uint32_t> numbers;
  for (size_t i = 0; i < memos.size() && rc == 0; ++i) {
    MDP m{};
    m.func = ADD_MEMO_XB;
    m.dbfHandle = handle;
    m.memoData = const_cast<char *>(memos[i].data());
    m.memoBytes = static_cast<uint32_t>(memos[i].size());
    if (!memos[i].empty()) rc = MARLIX(&m);
    // Holds 17 record bytes and the terminating zero: one leading blank, six digits of ID and ten
    // of NOTE. The second entry with memo number 9 gives a blank, 000002, nine blanks and 9.
    char record[18];
    if (memos[i].empty()) {
      std::snprintf(record, sizeof record, " %06u%10s", static_cast<unsigned>(i + 1), "");
    } else {
      std::snprintf(record, sizeof record, " %06u%10u", static_cast<unsigned>(i + 1), m.memoNo);
    }
    int32_t rec_no = 0;
    if (rc == 0) rc = RecordCall(ADD_RECORD_XB, handle, &rec_no, record);
    numbers.push_back(memos[i].empty() ? 0 : m.memoNo);
  }
  // Closed even after a failure, so that the handle does not stay open.
  const int32_t close_rc = CloseData(handle);
  if (rc != 0 || close_rc != 0) {
    ADD_FAILURE() << "filling " << name << ": " << rc << ", closing: " << close_rc;
    return {};
  }
  return numbers;
}

}  // namespace marlix::test
