// The findings of a check: one line of text per inconsistency, in the order
// they were found.  Used by the data-file, memo and index checks, by the
// `marlix` tool (which prints the lines) and by the tests (which print them
// in a failure message).
//
// A report keeps at most kMaxLines lines; findings beyond that are counted
// (Count() stays exact) and Lines() ends with a line saying how many were
// left out.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace marlix::check {

class CheckReport {
 public:
  static constexpr size_t kMaxLines = 1000;

  // Adds one finding, printf-style.  The text names the file part
  // ("record 12", "node 40") and says what is wrong; no trailing newline.
  void Add(const char *format, ...) __attribute__((format(printf, 2, 3)));

  // Findings added (including those beyond kMaxLines).
  size_t Count() const { return count_; }
  bool Sound() const { return count_ == 0; }
  // The lines kept, with a last line for the findings left out, if any.
  std::vector<std::string> Lines() const;
  // Every line kept, joined with "\n" (for test messages).
  std::string Text() const;

 private:
  std::vector<std::string> lines_;
  size_t count_ = 0;
};

}  // namespace marlix::check
