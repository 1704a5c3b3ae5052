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
#include <cstdint>
#include <string>
#include <vector>

namespace marlix::check {

class CheckReport {
 public:
  static constexpr size_t kMaxLines = 1000;

  // Adds one finding, printf-style.  The text names the file part
  // ("record 12", "node 40") and says what is wrong; no trailing newline.
  void Add(const char *format, ...) __attribute__((format(printf, 2, 3)));

  // Adds one finding made elsewhere: `line` is kept as it is (up to 511
  // bytes, as Add keeps them), or only counted once kMaxLines lines are kept.
  void AddLine(const std::string &line) { Add("%s", line.c_str()); }
  // Counts one finding without its line: for callers that make the text only
  // while !Full().
  void CountOne() { ++count_; }
  // Whether kMaxLines lines are kept: a further finding is only counted.
  bool Full() const { return lines_.size() >= kMaxLines; }
  // The lines kept, without the line for the findings left out.
  const std::vector<std::string> &KeptLines() const { return lines_; }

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

// A count with its words in the number it asks for: Counted(1, "record",
// "records") is "1 record", Counted(2, ...) "2 records", Counted(0, ...)
// "0 records".
std::string Counted(uint64_t n, const char *one, const char *many);

}  // namespace marlix::check
