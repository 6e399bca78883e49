#!/usr/bin/env bash
# A short fuzz run: the libFuzzer harness (clang, AddressSanitizer, UndefinedBehaviorSanitizer)
# over a copy of the seed corpus for about a minute. Any finding fails the step; the input that
# shows it is left in build/fuzz/findings.
set -euo pipefail
cd "$ZN_ROOT"
build=$ZN_ROOT/build/fuzz
source scripts/lib/jobs.sh
cmake --workflow --preset fuzz
rm -rf "$build/corpus" "$build/findings"
mkdir -p "$build/corpus" "$build/findings"
cp "$ZN_ROOT"/fuzz/corpus/* "$build/corpus/"
"$build/znwbmp_fuzzer" -max_total_time="${ZN_FUZZ_SECONDS:-60}" -print_final_stats=1 \
  -artifact_prefix="$build/findings/" "$build/corpus"
