#!/usr/bin/env bash
# Valgrind memcheck over the conformance tests, the robustness tests and the fuzz corpus replay,
# built without sanitizers: any memory error, and any block definitely or indirectly lost, fails
# the step.
set -euo pipefail
cd "$ZN_ROOT"
build=$ZN_ROOT/build/valgrind
source scripts/lib/jobs.sh
cmake --workflow --preset valgrind
memcheck=(valgrind --tool=memcheck --error-exitcode=1 --leak-check=full
  --errors-for-leak-kinds=definite,indirect --track-origins=yes --quiet
  --suppressions="$ZN_ROOT/scripts/valgrind.supp")
for program in znwbmp_tests znwbmp_robustness_tests; do
  "${memcheck[@]}" "$build/$program" --gtest_brief=1
done
"${memcheck[@]}" "$build/znwbmp_fuzz_replay" "$ZN_ROOT/fuzz/corpus" | tail -n 1
