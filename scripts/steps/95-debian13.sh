#!/usr/bin/env bash
# Debian 13 (trixie) beside the Debian 12 of the other steps, in a system made with mmdebstrap
# that holds scripts/packages.txt's packages for Debian 13: a clean checkout copied into it is
# configured and built there, warning-clean, through the same preset as 10-build-and-test.sh
# here; the Debian packages are built there as Debian's build machines build them (sbuild's
# unshare mode, in a chroot made from the image of that system), running the whole CTest suite
# (the glycin loader's tests and the pip install run on Debian 13 alone), of which the tests that
# need a sandbox report Skipped, by name; those, and every other test skipped there, then run in
# the main build, where the sandbox can be made. The packages are installed into a fresh Debian
# 13 base system and tested there with autopkgtest, and 1.0.0's Debian 12 packages upgraded to
# them, as 90-packages.sh does for Debian 12.
set -euo pipefail
root=${ZN_ROOT:-$(cd "$(dirname "$0")/../.." && pwd)}
jobs=${ZN_JOBS:-$(nproc)}
source "$root/scripts/lib/system.sh"
source "$root/scripts/lib/ctest.sh"
trap 'echo "95-debian13: failed at line $LINENO" >&2' ERR

system=$(zn_step_system debian13)
zn_copy_checkout "$system/src"
# The suite runs once, in the package build below; the main build is here for its warnings and
# for the tests that build skips.
zn_run "$system" bash -c 'cd /src && cmake --preset main > /dev/null &&
  cmake --build --preset main -j "$1" > /dev/null' - "$jobs"

rm -rf "$system/deb"
zn_copy_checkout "$system/deb/src"
# sbuild's chroot: the system's own image, whose packages hold the build's dependencies; the
# system's root maps the chroot's users through its /etc/subuid, never the machine's. Its unshare
# mode mounts a proc of its own, which bubblewrap's /proc forbids, and binds /sys.
ln -f "$(< "$system/.zn-image")" "$system/deb/chroot.tar" 2> /dev/null ||
  cp "$(< "$system/.zn-image")" "$system/deb/chroot.tar"
for ids in subuid subgid; do
  grep -q '^root:' "$system/etc/$ids" 2> /dev/null || echo root:100000:65536 >> "$system/etc/$ids"
done
ZN_RUN_WHOLE_PROC=1 ZN_RUN_SYS=1 zn_run "$system" /deb/src/scripts/lib/build-packages.sh /deb "$jobs" \
  /deb/chroot.tar
rm "$system/deb/chroot.tar"
# In sbuild's chroot no sandbox can be made: the tests that need bubblewrap are skipped, by name,
# and every test skipped there but not in this system (where only absent compilers skip) says
# why; which others skip (another user's files, the kernel's link protection) is the machine's.
# Each test skipped there runs here, in the main build, with ZN_REQUIRE_SANDBOX as zn_run passes
# it: so it ran on Debian 13 after all, and was skipped there for want of its sandbox alone.
mapfile -t in_chroot < <(zn_skipped_tests "$system/deb/build.log")
((${#in_chroot[@]})) || { echo "95-debian13: sbuild's build skipped no test" >&2; exit 1; }
zn_run "$system" env ZN_TESTS="$(zn_tests_regex "${in_chroot[@]}")" bash -c 'cd /src &&
  ctest --preset main -j "$1"' - "$jobs" | tee "$system/src/ctest.log"
sandboxed=$(LC_ALL=C comm -23 <(printf '%s\n' "${in_chroot[@]}") \
  <(zn_skipped_tests "$system/src/ctest.log") | paste -sd ' ')
for name in tool_module tool_module_checked tool_output tool_output_checked; do
  [[ " $sandboxed " == *" $name "* ]] ||
    { echo "95-debian13: sbuild's build ran $name, which needs a sandbox it cannot have" >&2; exit 1; }
done
for name in $sandboxed; do
  number=$(sed -n "s/^[[:space:]]*\([0-9]*\) - $name (Skipped)\$/\1/p" "$system/deb/build.log")
  grep -q "^$number: SKIPPED: " "$system/deb/build.log" ||
    { echo "95-debian13: sbuild's build: $name was skipped without saying why" >&2; exit 1; }
done
echo "95-debian13: sbuild's build skipped, each saying why: $sandboxed"
# The install test, and the upgrade from 1.0.0's Debian 12 packages, as far as Debian 13 can
# install them.
"$root/scripts/lib/install-and-upgrade.sh" 13 "$system/deb"
