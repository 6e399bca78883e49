#!/usr/bin/env bash
# build-packages.sh DIR [JOBS]: builds the Debian packages from the clean copy of the checkout in
# DIR/src (dpkg-buildpackage writes them beside it, into DIR), checks that each package of
# debian/control was built and that lintian finds no error. Runs on this machine for Debian 12
# (90-packages.sh) and inside the Debian 13 system (95-debian13.sh).
set -euo pipefail
out=$1
jobs=${2:-$(nproc)}
fail() {
  echo "build-packages: $*" >&2
  exit 1
}

if ! (cd "$out/src" && DEB_BUILD_OPTIONS="nocheck noddebs parallel=$jobs" \
  dpkg-buildpackage -us -uc) > "$out/build.log" 2>&1; then
  tail -n 40 "$out/build.log"
  fail "the package build failed; its log is $out/build.log"
fi
for package in $(sed -n 's/^Package: //p' "$out/src/debian/control"); do
  deb=$(echo "$out/${package}"_*.deb)
  [[ -f $deb ]] || fail "no package $package was built"
  printf '%s: %d bytes\n' "${deb##*/}" "$(stat -c %s "$deb")"
done
lintian_ok=1
lintian --fail-on error "$out"/*.changes > "$out/lintian.txt" 2>&1 || lintian_ok=0
grep -v '^running with root privileges' "$out/lintian.txt" || true
((lintian_ok)) || fail "lintian reports errors"
