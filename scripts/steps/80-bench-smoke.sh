#!/usr/bin/env bash
# Builds the row-delivery benchmark and runs every case briefly, so that it keeps building and
# running. Timings here mean nothing; what is checked is that each case ran and that a read
# allocated nothing, handed every row over where the stream put it, and made one stream call
# per row. The full measurement is bench/compare.sh, which CI does not run.
set -euo pipefail
cd "$ZN_ROOT"
build="$ZN_ROOT/build/bench"
source scripts/lib/jobs.sh
# compare.sh's helpers are built too (the preset's targets), so that the full comparison keeps
# working.
cmake --workflow --preset bench > /dev/null
bash -n "$ZN_ROOT/bench/compare.sh"
output=$("$build/znwbmp_bench" --benchmark_min_time=0.01)
echo "$output"
awk '
  /ERROR OCCURRED/ { print "failed: " $0; bad = 1 }
  /^Module\// {
    modules++
    if ($0 !~ / allocs_in_read=0 / || $0 !~ / rows_copied=0 / || $0 !~ / stream_calls_per_row=1 /) {
      print "per-row check failed: " $1; bad = 1
    }
  }
  /^OpenSectionClose\// { fixed++ }
  END {
    if (modules != 4 || fixed != 1) { print "expected 4 module cases and 1 fixed-cost case"; bad = 1 }
    exit bad
  }' <<<"$output"
