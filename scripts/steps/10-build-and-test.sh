#!/usr/bin/env bash
# The main build and its test suite: the workflow preset main (configure, build, test), the
# README's own command.
set -euo pipefail
cd "$ZN_ROOT"
source scripts/lib/jobs.sh
cmake --workflow --preset main
