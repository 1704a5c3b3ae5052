// The employee data-file layout that the transaction and rebuild tests
// share, and the tree check they run on every index they leave open.
//
// Layout (56-byte records): tag, SSN C 9, LNAME C 16, FNAME C 16,
// SALARY N 8, DEPT C 6.
#pragma once

#include <cstdint>
#include <string>

#include "marlix.h"

namespace marlix::test {

inline constexpr uint32_t kEmployeeFieldCount = 5;

// Fills `fields` with the employee layout.
void EmployeeFields(FD (&fields)[kEmployeeFieldCount]);

// Fails the current test when the index `handle` is open and its tree does
// not pass the engine's tree checker; `label` names it in the message.
void ExpectSoundTree(uint32_t handle, const std::string &label);

}  // namespace marlix::test
