/*
 * Runs a function in a forked child that is joined to the parent by two pipes, one for each
 * direction. The child sends a one-byte tag, either for ready or for a value followed by its four
 * bytes, and the parent sends a single byte to let it go on. WaitReady and Join read the same
 * stream, so each copes with the tag the other expects. A child that waits for the parent has to
 * be signalled before it is joined.
 */
#include "support/child_process.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace marlix::test {
namespace {

constexpr char kReady = 'R';
constexpr char kValue = 'V';
constexpr char kGo = 'G';

// A pipe may take part of the data, so the loop goes on from where the last write stopped, and a
// write interrupted by a signal is repeated.
bool WriteAll(int fd, const void *data, size_t length) {
  const char *bytes = static_cast<const char *>(data);
  while (length > 0) {
    ssize_t put = write(fd, bytes, length);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    bytes += put;
    length -= static_cast<size_t>(put);
  }
  return true;
}

// Reads exactly `length` bytes within `timeout_ms`; false on timeout or end.
bool ReadAll(int fd, void *data, size_t length, int timeout_ms) {
  char *bytes = static_cast<char *>(data);
  while (length > 0) {
    struct pollfd wait_for {
      fd, POLLIN, 0
    };
    // The timeout starts again with each poll, so it limits the silence between pieces and not the
    // whole read. A value of -1 waits without limit.
    int ready = poll(&wait_for, 1, timeout_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    ssize_t got = read(fd, bytes, length);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    bytes += got;
    length -= static_cast<size_t>(got);
  }
  return true;
}

}  // namespace

void ChildChannel::Ready() { (void)WriteAll(to_parent_, &kReady, 1); }

void ChildChannel::WaitForParent() {
  char tag = 0;
  (void)ReadAll(from_parent_, &tag, 1, -1);
}

ChildProcess::ChildProcess(const std::function<int32_t(ChildChannel &)> &body) {
  int up[2], down[2];
  if (pipe(up) != 0 || pipe(down) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return;
  }
  pid_ = fork();
  if (pid_ < 0) {
    ADD_FAILURE() << "fork: " << std::strerror(errno);
    return;
  }
  if (pid_ == 0) {
    // The child drops the parent's ends. If it kept down[1] open, its own copy would stop
    // WaitForParent from seeing the pipe end when the parent is gone.
    close(up[0]);
    close(down[1]);
    ChildChannel channel(up[1], down[0]);
    int32_t value = body(channel);
    char message[1 + sizeof(value)];
    message[0] = kValue;
    std::memcpy(message + 1, &value, sizeof(value));
    (void)WriteAll(up[1], message, sizeof(message));
    _exit(0);
  }
  // With the parent's copy of up[1] closed, a crashed child shows up at once as end of file
  // instead of after the full timeout.
  close(up[1]);
  close(down[0]);
  from_child_ = up[0];
  to_child_ = down[1];
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    (void)waitpid(pid_, nullptr, 0);
  }
  if (from_child_ >= 0) close(from_child_);
  if (to_child_ >= 0) close(to_child_);
}

bool ChildProcess::WaitReady(int timeout_ms) {
  if (from_child_ < 0) return false;
  char tag = 0;
  if (!ReadAll(from_child_, &tag, 1, timeout_ms)) return false;
  if (tag == kReady) return true;
  // The child finished without calling Ready. Its value has now been taken off the pipe, so it is
  // kept for Join, while the wait itself still fails.
  if (tag == kValue && ReadAll(from_child_, &result_, sizeof(result_), timeout_ms)) have_result_ = true;
  return false;
}

void ChildProcess::Signal() {
  if (to_child_ >= 0) (void)WriteAll(to_child_, &kGo, 1);
}

int32_t ChildProcess::Join(int timeout_ms) {
  if (pid_ <= 0) return kChildFailed;
  while (!have_result_) {
    char tag = 0;
    if (!ReadAll(from_child_, &tag, 1, timeout_ms)) break;
    // Any other tag, such as a Ready nobody waited for, is skipped and the loop reads on.
    if (tag == kValue) {
      if (ReadAll(from_child_, &result_, sizeof(result_), timeout_ms)) have_result_ = true;
      break;
    }
  }
  if (!have_result_) {
    ADD_FAILURE() << "child process " << pid_ << " crashed, hung or did not report";
    // Killing the child first keeps the waitpid below from blocking on one that hangs.
    kill(pid_, SIGKILL);
  }
  int status = 0;
  (void)waitpid(pid_, &status, 0);
  // Clearing the pid after the child is reaped stops the destructor from killing a process that
  // has since been given the same number.
  pid_ = -1;
  return have_result_ ? result_ : kChildFailed;
}

int32_t RunInChild(const std::function<int32_t()> &body, int timeout_ms) {
  ChildProcess child([&body](ChildChannel &) { return body(); });
  return child.Join(timeout_ms);
}

}  // namespace marlix::test
