#!/usr/bin/env bash
# Many documents at once under ThreadSanitizer: the module, its probe build, its checked build
# (whose registry of live records is shared by all threads) and the threads tests built with
# -fsanitize=thread; any race fails the step.
set -euo pipefail
build=$ZN_ROOT/build/tsan
cmake -S "$ZN_ROOT" -B "$build" -DZN_WERROR=ON -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZN_SANITIZE=thread
cmake --build "$build" -j "$ZN_JOBS" --target znwbmp_robustness_tests znwbmp_checked_tests
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
"$build/znwbmp_robustness_tests" --gtest_filter='ManyDocuments.*'
"$build/znwbmp_checked_tests" --gtest_filter='CheckedBuild.Threads*'
