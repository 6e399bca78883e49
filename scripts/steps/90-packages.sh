#!/usr/bin/env bash
# The Debian packages: built here (Debian 12) from a copy of the tree, checked by lintian and for
# one version everywhere, then installed into a fresh Debian 12 base system, used there as a user
# would with no environment variable set, and purged, after which no file of theirs may be left
# (scripts/lib/install-test.sh, autopkgtest there), and at the same time the upgrade from 1.0.0
# in another such system (scripts/lib/upgrade-test.sh). This machine's own packages stay as they
# are.
set -euo pipefail
root=${ZN_ROOT:-$(cd "$(dirname "$0")/../.." && pwd)}
jobs=${ZN_JOBS:-$(nproc)}
out=$root/build/deb
source "$root/scripts/lib/system.sh"
trap 'echo "90-packages: failed at line $LINENO" >&2' ERR

fail() {
  echo "90-packages: $*" >&2
  exit 1
}

# dpkg-buildpackage writes the packages beside the tree it builds, so it builds a copy.
rm -rf "$out"
zn_copy_checkout "$out/src"
"$root/scripts/lib/build-packages.sh" "$out" "$jobs"

# One version everywhere: the CMake project, the changelog and every package.
version=$(sed -n 's/^project(znwbmp VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
changelog=$(dpkg-parsechangelog -l "$root/debian/changelog" -S Version)
upstream=${changelog#*:}
upstream=${upstream%-*}
[[ -n $version && $upstream == "$version" ]] ||
  fail "debian/changelog says $changelog, CMakeLists.txt says ${version:-nothing}"
for deb in "$out"/*.deb; do
  [[ $(dpkg-deb -f "$deb" Version) == "$changelog" ]] || fail "${deb##*/} is not version $changelog"
done

# The install test, and the upgrade from 1.0.0, whose packages are built once and kept for the
# Debian 13 step too.
"$root/scripts/lib/install-and-upgrade.sh" 12 "$out"
