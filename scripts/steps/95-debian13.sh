#!/usr/bin/env bash
# Debian 13 (trixie) beside the Debian 12 of the other steps, in a system made with mmdebstrap
# that holds scripts/packages.txt's packages for Debian 13: a clean checkout copied into it is
# configured, built and tested there with the whole CTest suite through the same preset as
# 10-build-and-test.sh here (the glycin loader's tests and the pip install run there alone); then
# the Debian packages are built there, installed into a fresh Debian 13 base system and tested
# there with autopkgtest, and 1.0.0's Debian 12 packages upgraded to them, as 90-packages.sh does
# for Debian 12.
set -euo pipefail
root=${ZN_ROOT:-$(cd "$(dirname "$0")/../.." && pwd)}
jobs=${ZN_JOBS:-$(nproc)}
source "$root/scripts/lib/system.sh"
trap 'echo "95-debian13: failed at line $LINENO" >&2' ERR

mapfile -t packages < <(zn_packages 13)
system=$(zn_system debian13 13 "${packages[@]}")
zn_copy_checkout "$system/src"
zn_run "$system" bash -c 'cd /src && cmake --preset main > /dev/null &&
  cmake --build --preset main -j "$1" > /dev/null && ctest --preset main -j "$1"' - "$jobs"

zn_copy_checkout "$system/deb/src"
zn_run "$system" /deb/src/scripts/lib/build-packages.sh /deb "$jobs"
"$root/scripts/lib/install-test.sh" 13 "$system/deb"

# The upgrade from 1.0.0's Debian 12 packages, as far as Debian 13 can install them.
old=$("$root/scripts/lib/release-packages.sh")
"$root/scripts/lib/upgrade-test.sh" 13 "$system/deb" "$old"
