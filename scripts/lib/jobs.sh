# shellcheck shell=bash
# A workflow preset takes no -j: its build and test steps read these instead. Source this file
# in a step; ZN_JOBS is the jobs scripts/test.sh gives each step.
export CMAKE_BUILD_PARALLEL_LEVEL=${ZN_JOBS:-$(nproc)}
export CTEST_PARALLEL_LEVEL=$CMAKE_BUILD_PARALLEL_LEVEL
