// The Windows build of the test support has no fork: the cases that run part
// of a test in a forked child are Linux-only (see windows/windows_tests.cmake)
// and these stand-ins only report that they were reached.
#include <gtest/gtest.h>

#include "support/child_process.h"

namespace marlix::test {

int32_t RunInChild(const std::function<int32_t()> &, int) {
  ADD_FAILURE() << "a forked child is not available in the Windows build";
  return kChildFailed;
}

void ChildChannel::Ready() {}
void ChildChannel::WaitForParent() {}

ChildProcess::ChildProcess(const std::function<int32_t(ChildChannel &)> &) {
  ADD_FAILURE() << "a forked child is not available in the Windows build";
}
ChildProcess::~ChildProcess() = default;
bool ChildProcess::WaitReady(int) { return false; }
void ChildProcess::Signal() {}
int32_t ChildProcess::Join(int) { return kChildFailed; }

}  // namespace marlix::test
