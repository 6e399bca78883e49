#!/usr/bin/env bash
# release-packages.sh: the Debian 12 packages of the last release, 1.0.0, for the upgrade tests:
# built here from the tag v1.0.0 (or, in a clone without tags, its commit) once, kept under
# build/release-1.0.0 and reused while the commit is the same; prints that folder.
set -euo pipefail
root=${ZN_ROOT:-$(cd "$(dirname "$0")/../.." && pwd)}
jobs=${ZN_JOBS:-$(nproc)}
dir=$root/build/release-1.0.0
fail() {
  echo "release-packages: $*" >&2
  exit 1
}

commit=$(git -C "$root" rev-parse -q --verify 'v1.0.0^{commit}' ||
  git -C "$root" rev-parse -q --verify '174c3ae^{commit}') ||
  fail "neither the tag v1.0.0 nor its commit 174c3ae is in this clone"
if [[ ! -f $dir/.built || $(< "$dir/.built") != "$commit" ]]; then
  rm -rf "$dir"
  mkdir -p "$dir/src"
  git -C "$root" archive "$commit" | tar -C "$dir/src" -xf -
  # 1.0.0's own build, which ran no tests.
  (cd "$dir/src" && DEB_BUILD_OPTIONS="noddebs parallel=$jobs" dpkg-buildpackage -us -uc -b) \
    > "$dir/build.log" 2>&1 || { tail -n 40 "$dir/build.log" >&2; fail "1.0.0's build failed; its log is $dir/build.log"; }
  ls "$dir"/*_1.0.0_*.deb > /dev/null 2>&1 || fail "1.0.0's build made no packages"
  echo "$commit" > "$dir/.built"
fi
echo "$dir"
