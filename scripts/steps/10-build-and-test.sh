#!/usr/bin/env bash
# The main build and its test suite.
set -euo pipefail
cd "$ZN_ROOT"
cmake --preset main
cmake --build --preset main -j "$ZN_JOBS"
ctest --preset main -j "$ZN_JOBS"
