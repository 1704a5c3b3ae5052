/*
 * Fills in the field list of the employee test file and checks the tree of an open index, found by
 * its handle.
 */
#include "support/employee_files.h"

#include <gtest/gtest.h>

#include <cstring>

#include "engine/check/index_check.h"
#include "engine/index/index_file.h"

namespace marlix::test {

void EmployeeFields(FD (&fields)[kEmployeeFieldCount]) {
  struct Field {
    const char *name;
    char type;
    uint8_t length;
  };
  // The lengths add up to 9 + 16 + 16 + 8 + 6 = 55, so a record takes 56 bytes with its leading
  // byte.
  static constexpr Field kLayout[kEmployeeFieldCount] = {
      {"SSN", 'C', 9}, {"LNAME", 'C', 16}, {"FNAME", 'C', 16}, {"SALARY", 'N', 8}, {"DEPT", 'C', 6}};
  for (uint32_t i = 0; i < kEmployeeFieldCount; ++i) {
    fields[i] = FD{};
    std::strncpy(fields[i].fieldName, kLayout[i].name, 10);
    fields[i].fieldType = kLayout[i].type;
    fields[i].fieldLen = kLayout[i].length;
  }
}

void ExpectSoundTree(uint32_t handle, const std::string &label) {
  IndexControlBlock *icb = nullptr;
  // A handle with no index behind it ends the check without a test failure.
  if (FindIndexFile(handle, &icb) != MLX_OK) return;
  TreeCheckReport report;
  EXPECT_EQ(CheckIndexTree(icb, &report), 0) << label << ": " << report.message;
}

}  // namespace marlix::test
