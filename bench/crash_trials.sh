#!/bin/sh
# Thousands of crash trials: the test suite's trials (tests/tool_crash_test.cpp)
# with MARLIX_CRASH_TRIALS of each kind (Insert with and without system
# variable 37, Reindex); prints the counts of each kind.
# Usage: bench/crash_trials.sh [BUILD_DIR] [TRIALS]
set -e
BUILD=$(cd "${1:-build/release}" && pwd)
TRIALS=${2:-1000}
cd "${TMPDIR:-/tmp}"
MARLIX_CRASH_TRIALS=$TRIALS "$BUILD/tool_crash_test" | grep -E '^\[crash trials\]|FAILED|Failure' || true
