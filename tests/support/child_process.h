// Runs part of a test in a second process (fork), for lock and sharing
// tests: a process of its own has its own open file descriptions, so its
// locks and opens meet the parent's as another program's would.
//
// The child starts as a copy of the parent (engine state included) and
// should open the files it needs itself.  It ends with _exit: no test
// teardown, no static destructors.  The value the child's function returns
// travels back whole (32 bits).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>

namespace marlix::test {

// Returned by RunInChild / Join when the child crashed, timed out or did not
// report (a test failure is recorded as well).
inline constexpr int32_t kChildFailed = INT32_MIN;

// Runs `body` in a child process and waits for it (at most `timeout_ms`).
int32_t RunInChild(const std::function<int32_t()> &body, int timeout_ms = 30000);

// A child that runs alongside the parent, with a two-way handshake:
//
//   ChildProcess child([](ChildChannel &channel) {
//     ... take a lock ...;  channel.Ready();    // parent may go on
//     channel.WaitForParent();                    // until parent Signal()s
//     return 0;
//   });
//   ASSERT_TRUE(child.WaitReady());  ... try the lock: 33 ...
//   child.Signal();  EXPECT_EQ(child.Join(), 0);
class ChildChannel {
 public:
  ChildChannel(int to_parent, int from_parent) : to_parent_(to_parent), from_parent_(from_parent) {}
  // Tells the parent that the child reached this point.
  void Ready();
  // Blocks until the parent calls Signal() (or ends).
  void WaitForParent();

 private:
  int to_parent_;
  int from_parent_;
};

class ChildProcess {
 public:
  explicit ChildProcess(const std::function<int32_t(ChildChannel &)> &body);
  ~ChildProcess();  // kills and reaps a child still running
  ChildProcess(const ChildProcess &) = delete;
  ChildProcess &operator=(const ChildProcess &) = delete;

  // Waits for one Ready() of the child; false on timeout or child end.
  bool WaitReady(int timeout_ms = 30000);
  // Lets the child's WaitForParent() return.
  void Signal();
  // Waits for the child to end; its function's result, or kChildFailed.
  int32_t Join(int timeout_ms = 30000);

 private:
  pid_t pid_ = -1;
  int from_child_ = -1;
  int to_child_ = -1;
  bool have_result_ = false;
  int32_t result_ = kChildFailed;
};

}  // namespace marlix::test
