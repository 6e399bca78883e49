#!/usr/bin/env bash
# Many documents at once under ThreadSanitizer: the module, its probe build, its checked build
# (whose registry of live records is shared by all threads) and the threads tests built with
# -fsanitize=thread; any race fails the step. The workflow preset tsan: configure, build, test.
set -euo pipefail
cd "$ZN_ROOT"
source scripts/lib/jobs.sh
cmake --workflow --preset tsan
