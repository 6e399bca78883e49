#!/usr/bin/env bash
# Valgrind memcheck over the conformance tests and the robustness tests, built without
# sanitizers: any memory error, and any block definitely or indirectly lost, fails the step.
set -euo pipefail
build=$ZN_ROOT/build/valgrind
cmake -S "$ZN_ROOT" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j "$ZN_JOBS" --target znwbmp_tests znwbmp_robustness_tests
for program in znwbmp_tests znwbmp_robustness_tests; do
  valgrind --tool=memcheck --error-exitcode=1 --leak-check=full \
    --errors-for-leak-kinds=definite,indirect --track-origins=yes --quiet \
    --suppressions="$ZN_ROOT/scripts/valgrind.supp" \
    "$build/$program" --gtest_brief=1
done
