#!/usr/bin/env bash
# The same suite built with AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$ZN_ROOT"
cmake --preset asan
cmake --build --preset asan -j "$ZN_JOBS"
ctest --preset asan -j "$ZN_JOBS"
