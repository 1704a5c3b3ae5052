// The command line of the `marlix` tool: options, messages and progress.
//
// Messages go to standard error as "marlix: FILE: what" (or "marlix: what"
// when no file is concerned).  Exit status: 0 done (or sound), 1 problems
// found (check), 2 could not do it (bad usage, a file that cannot be read
// or is not what it claims, an engine failure).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace marlix::tool {

inline constexpr int kExitOk = 0;
inline constexpr int kExitProblems = 1;
inline constexpr int kExitFailed = 2;

// A result code with its message: "8503 (end of index)".
std::string CodeText(int32_t code);

// Prints "marlix: FILE: message" (FILE left out when empty) and returns kExitFailed.
int Fail(const std::string &file, const std::string &message);
// The same for an engine call that returned `code`: "marlix: FILE: what: 8503 (end of index)".
int FailCode(const std::string &file, const std::string &what, int32_t code);
// Prints "marlix: FILE: message" without failing.
void Note(const std::string &file, const std::string &message);

// Parsed arguments of one subcommand.  Options are "--name value",
// "--name=value" or flags "--name"; an option may repeat (--index).
struct Args {
  std::vector<std::string> positional;
  std::map<std::string, std::vector<std::string>> options;
  bool Has(const std::string &name) const { return options.count(name) != 0; }
  // The last value of `name`, or `fallback`.
  std::string Get(const std::string &name, const std::string &fallback = "") const;
  const std::vector<std::string> &All(const std::string &name) const;
};

// Parses argv[first..] for a subcommand.  `with_value` names the options
// that take a value, `flags` those that do not (--help and --quiet are
// always flags).  Returns false with a message printed for an unknown
// option or a missing value.
bool ParseArgs(int argc, char **argv, int first, const std::vector<std::string> &with_value,
               const std::vector<std::string> &flags, Args *args);

// A progress bar on standard error, drawn only when it is a terminal and
// --quiet was not given.  Redraws at most every whole percent.
class Progress {
 public:
  Progress(std::string label, bool quiet);
  ~Progress();
  void Update(uint64_t done, uint64_t total);
  void Percent(uint32_t percent);
  void Finish();

 private:
  std::string label_;
  bool shown_;
  int last_ = -1;
};

}  // namespace marlix::tool
