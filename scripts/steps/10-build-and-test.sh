#!/usr/bin/env bash
# The main build and its test suite.
set -euo pipefail
cmake -S "$ZN_ROOT" -B "$ZN_ROOT/build/main" -DZN_WERROR=ON -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPython_EXECUTABLE=/usr/bin/python3
cmake --build "$ZN_ROOT/build/main" -j "$ZN_JOBS"
ctest --test-dir "$ZN_ROOT/build/main" -j "$ZN_JOBS" --output-on-failure
