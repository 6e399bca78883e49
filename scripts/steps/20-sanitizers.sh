#!/usr/bin/env bash
# The same suite built with AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cmake -S "$ZN_ROOT" -B "$ZN_ROOT/build/asan" -DZN_WERROR=ON -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DZN_SANITIZE=address,undefined
cmake --build "$ZN_ROOT/build/asan" -j "$ZN_JOBS"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir "$ZN_ROOT/build/asan" -j "$ZN_JOBS" --output-on-failure
