#!/usr/bin/env bash
# A short fuzz run: the libFuzzer harness (clang, AddressSanitizer, UndefinedBehaviorSanitizer)
# over a copy of the seed corpus, one process per core for half a minute. Any finding fails the
# step; the input that shows it is left in build/fuzz/findings.
set -euo pipefail
cd "$ZN_ROOT"
build=$ZN_ROOT/build/fuzz
source scripts/lib/jobs.sh
cmake --workflow --preset fuzz
rm -rf "$build/corpus" "$build/findings"
mkdir -p "$build/corpus" "$build/findings"
cp "$ZN_ROOT"/fuzz/corpus/* "$build/corpus/"
# One fuzzing process per core (libFuzzer's fork mode), for half a minute: a minute of fuzzing on
# two cores, where one process alone left a core idle for the whole minute.
"$build/znwbmp_fuzzer" -fork="${ZN_JOBS:-2}" -max_total_time="${ZN_FUZZ_SECONDS:-30}" \
  -print_final_stats=1 \
  -artifact_prefix="$build/findings/" "$build/corpus"
