#!/usr/bin/env bash
# The same suite built with AddressSanitizer and UndefinedBehaviorSanitizer: the workflow preset
# asan (configure, build, test).
set -euo pipefail
cd "$ZN_ROOT"
source scripts/lib/jobs.sh
cmake --workflow --preset asan
