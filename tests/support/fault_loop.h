// The one fault loop of the tests: every service call of a multi-step
// operation is made to fail in turn.
//
// For n = 1, 2, ...: build() makes the fixture, the fault is armed at call n
// of its slot, run() makes the operation and returns its result, the fault is
// disarmed and the forwarders taken out, and check(n, fired, rc) judges the
// result and the files (success or the documented code; on a failure the
// files as before).  The loop stops after checking the first n at which the
// fault did not fire (the operation then ran to its end), or at the first
// fatal failure, or when a check() that returns bool returns false (the
// caller has seen enough); a loop that has not stopped after kFaultLoopBound points
// fails the test.  build() may use ASSERT_*; run() returns the result;
// check() may use ASSERT_*.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "support/fault_services.h"

namespace marlix::test {

// How a fault is injected: on which slot, with which effect and code, once
// or on every call from the nth on.
struct FaultSpec {
  uint32_t slot;
  int32_t code = 0;  // the code a kFail fault returns
  FaultServices::Effect effect = FaultServices::Effect::kFail;
  bool from_then_on = false;
};

// More points than any operation under test makes calls of one service.
inline constexpr uint32_t kFaultLoopBound = 100000;

struct FaultLoopResult {
  uint32_t fired = 0;    // points at which the fault fired
  bool stopped = false;  // reached a point with no fault
};

// Runs the loop described above with the forwarders of `slots` installed
// for each run; says how many points fired and whether it reached the end.
template <typename Build, typename Run, typename Check>
FaultLoopResult RunFaultLoop(const FaultSpec &fault, Build build, Run run, Check check,
                             const std::vector<uint32_t> &slots = FaultServices::DefaultSlots()) {
  FaultServices &faults = FaultServices::Instance();
  FaultLoopResult result;
  for (uint32_t n = 1; n <= kFaultLoopBound; ++n) {
    SCOPED_TRACE("slot " + std::to_string(fault.slot) + (fault.from_then_on ? " from" : " at") + " call " +
                 std::to_string(n));
    build(n);
    if (::testing::Test::HasFatalFailure()) return result;
    faults.Install(slots);
    if (fault.effect == FaultServices::Effect::kFail) {
      faults.Arm(fault.slot, n, fault.code, fault.from_then_on);
    } else {
      faults.ArmEffect(fault.slot, n, fault.effect, fault.from_then_on);
    }
    const int32_t rc = run();
    const bool fired = faults.Fired();
    faults.Disarm();
    faults.Uninstall();
    if (fired) ++result.fired;
    if constexpr (std::is_same_v<decltype(check(n, fired, rc)), bool>) {
      if (!check(n, fired, rc)) return result;
    } else {
      check(n, fired, rc);
    }
    if (::testing::Test::HasFatalFailure()) return result;
    if (!fired) {
      result.stopped = true;
      return result;
    }
  }
  ADD_FAILURE() << "the fault loop of slot " << fault.slot << " did not stop within " << kFaultLoopBound << " points";
  return result;
}

}  // namespace marlix::test
