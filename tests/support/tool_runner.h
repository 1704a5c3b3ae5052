// Runs the `marlix` tool of this build from a test, as a user would from a
// shell: arguments, standard input, and what comes back (exit status,
// standard output, standard error).  Under the sanitizers a fault in the
// tool ends it with status kToolSanitizerExit, which no subcommand uses.
#pragma once

#include <string>
#include <vector>

namespace marlix::test {

inline constexpr int kToolSanitizerExit = 97;

struct ToolResult {
  int status = -1;  // exit status; -1 when the tool did not exit normally (a signal)
  int signal = 0;   // the signal that ended it, or 0
  std::string out;  // standard output
  std::string err;  // standard error
};

// The path of the tool built beside the tests.
std::string ToolPath();

// Runs the tool with `args` in the current directory, feeding `input` on
// standard input.  Waits at most `timeout_s` seconds (then kills it and
// reports SIGKILL).
ToolResult RunMarlix(const std::vector<std::string> &args, const std::string &input = "", int timeout_s = 120);

// Runs `command` through the shell (another program, an oracle reader or
// writer); returns its standard output and error, or "exit <status>: " and
// them when it fails.
std::string RunShell(const std::string &command);

}  // namespace marlix::test
