#!/usr/bin/env bash
# Many documents at once under ThreadSanitizer: the module, its probe build and the threads test
# built with -fsanitize=thread; any race fails the step.
set -euo pipefail
build=$ZN_ROOT/build/tsan
cmake -S "$ZN_ROOT" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZN_SANITIZE=thread
cmake --build "$build" -j "$ZN_JOBS" --target znwbmp_robustness_tests
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  "$build/znwbmp_robustness_tests" --gtest_filter='ManyDocuments.*'
