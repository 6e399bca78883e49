#!/usr/bin/env bash
# A short fuzz run: the libFuzzer harness (clang, AddressSanitizer, UndefinedBehaviorSanitizer)
# over a copy of the seed corpus for about a minute. Any finding fails the step; the input that
# shows it is left in build/fuzz/findings.
set -euo pipefail
build=$ZN_ROOT/build/fuzz
cmake -S "$ZN_ROOT" -B "$build" -DZN_WERROR=ON -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DZN_FUZZ=ON -DZN_BUILD_TESTS=OFF
cmake --build "$build" -j "$ZN_JOBS" --target znwbmp_fuzzer
rm -rf "$build/corpus" "$build/findings"
mkdir -p "$build/corpus" "$build/findings"
cp "$ZN_ROOT"/fuzz/corpus/* "$build/corpus/"
"$build/znwbmp_fuzzer" -max_total_time="${ZN_FUZZ_SECONDS:-60}" -print_final_stats=1 \
  -artifact_prefix="$build/findings/" "$build/corpus"
