/*
 * Formats findings into a capped list while the total goes on counting, and adds the line for the
 * surplus only when the lines are read.
 */
#include "engine/check/check_report.h"

#include <cstdarg>
#include <cstdio>

namespace marlix::check {

void CheckReport::Add(const char *format, ...) {
  ++count_;
  if (lines_.size() >= kMaxLines) return;
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  lines_.emplace_back(text);
}

std::vector<std::string> CheckReport::Lines() const {
  std::vector<std::string> out = lines_;
  // CountOne raises count_ without keeping a line: with 1000 lines kept and 1003 findings counted,
  // the extra line reports 3.
  if (count_ > lines_.size()) {
    out.push_back("... and " + std::to_string(count_ - lines_.size()) + " more findings not shown");
  }
  return out;
}

std::string CheckReport::Text() const {
  std::string out;
  for (const std::string &line : Lines()) {
    if (!out.empty()) out += '\n';
    out += line;
  }
  return out;
}

std::string Counted(uint64_t n, const char *one, const char *many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace marlix::check
