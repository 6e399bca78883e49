#!/usr/bin/env bash
# build-packages.sh DIR [JOBS [CHROOT]]: builds the Debian packages from the clean copy of the
# checkout in DIR/src (written beside it, into DIR), with their tests, lists the packages of
# debian/control the release builds in DIR/packages.list, checks that each was built and that
# lintian finds no error. Runs on this machine for Debian 12 with dpkg-buildpackage
# (90-packages.sh); inside the Debian 13 system (95-debian13.sh) with CHROOT, a tarball of a
# Debian system: there sbuild builds them as Debian's build machines do, in its unshare mode, in a
# chroot made from that tarball, where the tests that need a sandbox report Skipped.
set -euo pipefail
out=$1
jobs=${2:-$(nproc)}
chroot=${3:-}
fail() {
  echo "build-packages: $*" >&2
  exit 1
}

# This release's build profiles (system.sh's zn_profiles: 12 and 13 by number, later ones none).
source "$(dirname "$0")/system.sh"
source "$(dirname "$0")/ctest.sh"
profiles=$(zn_profiles "$(. /etc/os-release && echo "${VERSION_ID:-}")")
# The packages this build makes, for the install test.
(cd "$out/src" && DEB_BUILD_PROFILES=$profiles dh_listpackages) > "$out/packages.list"
# With its tests (dh_auto_test), which the reproducibility step's second build leaves out.
build=(dpkg-buildpackage -us -uc ${profiles:+-P"$profiles"})
if [[ -n $chroot ]]; then
  # The source package is made here (sbuild --source, its clean under the profiles too), the
  # rest in the chroot. Its packages already hold the build's dependencies, so apt there needs no
  # archive; lintian runs below.
  build=(env DEB_BUILD_PROFILES="$profiles" sbuild --chroot-mode=unshare --chroot="$chroot"
    --dist="$(cd "$out/src" && dpkg-parsechangelog -S Distribution)" --source --arch-all
    --build-dir="$out" --nolog --no-apt-update --no-apt-upgrade --no-apt-distupgrade
    --no-run-lintian --no-run-piuparts --no-run-autopkgtest ${profiles:+--profiles="$profiles"})
fi
if ! (cd "$out/src" && DEB_BUILD_OPTIONS="noddebs parallel=$jobs" "${build[@]}") \
  > "$out/build.log" 2>&1; then
  tail -n 40 "$out/build.log"
  # Each failed test's own lines, for a log that is gone once the run's tree is.
  zn_failed_lines "$out/build.log"
  fail "the package build failed; its log is $out/build.log"
fi
while read -r package; do
  deb=$(echo "$out/${package}"_*.deb)
  [[ -f $deb ]] || fail "no package $package was built"
  printf '%s: %d bytes\n' "${deb##*/}" "$(stat -c %s "$deb")"
done < "$out/packages.list"
lintian_ok=1
lintian --fail-on error "$out"/*.changes > "$out/lintian.txt" 2>&1 || lintian_ok=0
grep -v '^running with root privileges' "$out/lintian.txt" || true
((lintian_ok)) || fail "lintian reports errors"
