#!/usr/bin/env bash
# The project's whole test run: installs what is missing (Debian 12, as root), then runs every
# step in scripts/steps in order. Each step builds its own tree under build/ and runs its tests.
set -euo pipefail
cd "$(dirname "$0")/.."
export ZN_ROOT=$PWD
export ZN_JOBS=${ZN_JOBS:-$(nproc)}
# Tests that need a sandbox fail here where they cannot make one, rather than report Skipped.
export ZN_REQUIRE_SANDBOX=1
# Every test of every suite: ZN_TESTS would choose some (the test presets read it).
unset ZN_TESTS

source scripts/lib/needs.sh
zn_needs || { echo "test.sh: the machine lacks what the test command needs" >&2; exit 1; }
scripts/install-deps.sh

# The Debian images the steps will use, made meanwhile at the lowest priority: mostly apt and
# dpkg, they take what a step leaves of the cores, and a step that comes to one being made waits
# for it, where making each when it came left a core of two idle for minutes.
mkdir -p build/systems
nice -n 19 bash -c 'source scripts/lib/system.sh && zn_step_images' > build/systems/ahead.log 2>&1 &
ahead=$!

passed=0
failed=0
for step in scripts/steps/*.sh; do
  echo "=== ${step##*/}"
  start=$SECONDS
  if bash "$step"; then
    echo "=== ${step##*/}: passed in $((SECONDS - start)) s"
    passed=$((passed + 1))
  else
    echo "=== ${step##*/}: FAILED after $((SECONDS - start)) s"
    failed=$((failed + 1))
  fi
done
wait "$ahead" || true  # a step that needed an image made it, or said why it could not
echo "steps: $passed passed, $failed failed"
((failed == 0))
