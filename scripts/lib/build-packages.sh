#!/usr/bin/env bash
# build-packages.sh DIR [JOBS]: builds the Debian packages from the clean copy of the checkout in
# DIR/src (dpkg-buildpackage writes them beside it, into DIR), with their tests, lists the
# packages of debian/control the release builds in DIR/packages.list, checks that each was built
# and that lintian finds no error. Runs on this machine for Debian 12
# (90-packages.sh) and inside the Debian 13 system (95-debian13.sh).
set -euo pipefail
out=$1
jobs=${2:-$(nproc)}
fail() {
  echo "build-packages: $*" >&2
  exit 1
}

# Debian 12 has no glycin: its build leaves the glycin loader's package out. Debian 13 has
# glycin 1's client library, which the loader's tests then build against; later releases glycin 2's.
profiles=
case $(. /etc/os-release && echo "${VERSION_ID:-}") in
  12) profiles=pkg.znwbmp.noglycin ;;
  13) profiles=pkg.znwbmp.glycin1 ;;
esac
# The packages this build makes, for the install test.
(cd "$out/src" && DEB_BUILD_PROFILES=$profiles dh_listpackages) > "$out/packages.list"
# With its tests (dh_auto_test), which the reproducibility step's second build leaves out.
if ! (cd "$out/src" && DEB_BUILD_OPTIONS="noddebs parallel=$jobs" \
  dpkg-buildpackage -us -uc ${profiles:+-P"$profiles"}) > "$out/build.log" 2>&1; then
  tail -n 40 "$out/build.log"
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
