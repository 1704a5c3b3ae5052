/*
 * Runs the command-line tool as a child process and collects its exit status or signal and its
 * output. The streams go through files in the current directory instead of pipes, so a child with
 * much output cannot block while the parent only waits. Those names are fixed, so runs in one
 * directory must not overlap.
 */
#include "support/tool_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace marlix::test {
namespace {

std::string Slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string WithExitCode(const char *name) {
  const char *now = std::getenv(name);
  std::string value = now != nullptr ? now : "";
  // The caller's own options are kept and the exit code goes last, where it overrides an earlier
  // one: verbosity=1 becomes verbosity=1:exitcode= and the number.
  if (!value.empty()) value += ':';
  return value + "exitcode=" + std::to_string(kToolSanitizerExit);
}

}  // namespace

std::string ToolPath() {
#ifdef MARLIX_BINARY_DIR
  return std::string(MARLIX_BINARY_DIR) + "/tools/marlix";
#else
  return "marlix";
#endif
}

ToolResult RunMarlix(const std::vector<std::string> &args, const std::string &input, int timeout_s) {
  ToolResult result;
  const std::string in_path = ".tool_in", out_path = ".tool_out", err_path = ".tool_err";
  {
    // The inner block closes the stream, so the input is on file before the child opens it.
    std::ofstream in(in_path, std::ios::binary | std::ios::trunc);
    in << input;
  }
  const std::string asan = WithExitCode("ASAN_OPTIONS");
  const std::string ubsan = WithExitCode("UBSAN_OPTIONS");
  const pid_t pid = fork();
  if (pid == 0) {
    const int in = open(in_path.c_str(), O_RDONLY);
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // _exit skips the exit handlers and stream buffers copied from the parent. Status 126 means
    // the streams could not be opened, 127 below that the tool could not be started.
    if (in < 0 || out < 0 || err < 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    setenv("ASAN_OPTIONS", asan.c_str(), 1);
    setenv("UBSAN_OPTIONS", ubsan.c_str(), 1);
    const std::string tool = ToolPath();
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(tool.c_str()));
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(tool.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  for (int waited_ms = 0;; waited_ms += 2) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    // Time is counted in sleeps of 2 ms, so the limit is approximate: with 1 second the kill comes
    // at a count of 1002.
    if (waited_ms > timeout_s * 1000) {
      kill(pid, SIGKILL);
      // This wait blocks until the killed child is reaped, so no zombie stays and a timeout
      // normally shows as SIGKILL in the result.
      waitpid(pid, &status, 0);
      break;
    }
    usleep(2000);
  }
  if (WIFEXITED(status)) {
    result.status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  result.out = Slurp(out_path);
  result.err = Slurp(err_path);
  unlink(in_path.c_str());
  unlink(out_path.c_str());
  unlink(err_path.c_str());
  return result;
}

std::string RunShell(const std::string &command) {
  FILE *pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return "popen failed";
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  const int status = pclose(pipe);
  return status == 0 ? out : "exit " + std::to_string(status) + ": " + out;
}

}  // namespace marlix::test
