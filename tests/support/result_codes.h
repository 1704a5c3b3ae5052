// Result codes in test failure messages: a failed EXPECT_CODE prints both
// sides as a number with the engine's message, "8503 (end of index)".
//
//   EXPECT_CODE(Call(&pack), MLX_END_OF_INDEX);
//   ASSERT_CODE(pack.stat, MLX_OK);
//
// The messages come from include/marlix_errors.h, so a test reads the codes
// the way a program's own report would.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "marlix_errors.h"

namespace marlix::test {

// "8503 (end of index)"; a list position such as 2 or -1 reads "2 (...)" too,
// with the text of the number taken as a code.
inline std::string DescribeCode(int64_t code) {
  return std::to_string(code) + " (" + marlix_error_text(static_cast<int32_t>(code)) + ")";
}

// GoogleTest predicate formatter behind EXPECT_CODE and ASSERT_CODE.
template <typename Actual, typename Expected>
::testing::AssertionResult CodesEqual(const char *actual_text, const char *expected_text, const Actual &actual,
                                      const Expected &expected) {
  const auto actual_code = static_cast<int64_t>(actual);
  const auto expected_code = static_cast<int64_t>(expected);
  if (actual_code == expected_code) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << actual_text << " is " << DescribeCode(actual_code) << "\n  expected "
                                       << expected_text << " = " << DescribeCode(expected_code);
}

}  // namespace marlix::test

#define EXPECT_CODE(actual, expected) EXPECT_PRED_FORMAT2(::marlix::test::CodesEqual, actual, expected)
#define ASSERT_CODE(actual, expected) ASSERT_PRED_FORMAT2(::marlix::test::CodesEqual, actual, expected)
