#!/usr/bin/env bash
# Many documents at once under ThreadSanitizer: the module, its probe build, its checked build
# (whose registry of live records is shared by all threads) and the threads tests built with
# -fsanitize=thread; any race fails the step.
set -euo pipefail
cd "$ZN_ROOT"
cmake --preset tsan
cmake --build --preset tsan -j "$ZN_JOBS"
ctest --preset tsan -j "$ZN_JOBS"
