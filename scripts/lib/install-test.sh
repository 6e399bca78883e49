#!/usr/bin/env bash
# install-test.sh RELEASE DIR: installs the Debian packages built into DIR with apt into a fresh
# Debian RELEASE system holding only the base (the Essential packages and apt), so that what they
# declare is all they get; then runs debian/tests/control's tests with autopkgtest against those
# packages and the source package built beside them; then purges the packages, after which no
# file of theirs and no loader-cache entry may be left. Nothing is installed on this machine.
#
# autopkgtest runs inside the system with its null backend: its unshare and chroot backends
# enter their testbed with chroot(2), inside which the kernel refuses the user namespace that
# glycin's sandbox (bubblewrap) makes, and the glycin test must run in that sandbox. The system,
# entered with bubblewrap (a real root switch), is itself the clean testbed.
set -euo pipefail
root=${ZN_ROOT:-$(cd "$(dirname "$0")/../.." && pwd)}
source "$root/scripts/lib/system.sh"
release=$1
dir=$2
fail() {
  echo "install-test: Debian $release: $*" >&2
  exit 1
}
mapfile -t packages < "$dir/packages.list"
dsc=$(echo "$dir"/znwbmp_*.dsc)
[[ -f $dsc ]] || fail "no source package in $dir"

# What autopkgtest must report: a test that depends on a package of ours this release does not
# build is skipped (its dependencies cannot be installed: skip-not-installable); every other
# passes (control.py reads debian/tests/control).
mapfile -t expected < <(/usr/bin/python3 "$root/scripts/lib/control.py" autopkgtest-results \
  "$dir/packages.list")
((${#expected[@]})) || fail "no test read from debian/tests/control"

system=$(zn_fresh_system "clean$release" "$release")
mkdir -p "$system/zn/debs"
zn_copy_checkout "$system/zn/src"
for package in "${packages[@]}"; do
  cp "$dir/${package}"_*.deb "$system/zn/debs/"
done
mapfile -t sources < <(/usr/bin/python3 "$root/scripts/lib/control.py" dsc-files "$dsc")
cp "$dsc" "${sources[@]}" "$system/zn/debs/"
# Every path the packages hold: after the purge each one still there must belong to another
# package.
for deb in "$system"/zn/debs/*.deb; do dpkg-deb --fsys-tarfile "$deb" | tar -t; done |
  sed -n 's|^\./\(.\{1,\}\)$|/\1|p' | sed 's|/$||' | sort -u > "$system/zn/paths.txt"
log=$dir/install-test-$release.log
: > "$log"
# in_system WHAT COMMAND...: runs COMMAND in the system, its output into the log.
in_system() {
  local why
  why=$(zn_logged "$system" "$log" "$@") || fail "$why"
}
pillow='from PIL import Image; import znwbmp.pillow; print(Image.open("samples/hello.wbmp").size)'

in_system "apt-get update" apt-get update -q
# Before any tool comes, what the packages' own dependencies alone must make work. znhost alone
# first (with the module, which it depends on), since the others bring in much (python3-pil
# brings libpng): znhost writes a PNG, opening libpng when it first does, which no link shows.
# Then all of them: Pillow opens the sample.
in_system "installing znhost alone" sh -c 'cd /zn/debs &&
  apt-get install -y -q --no-install-recommends ./znhost_*.deb ./libznwbmp-module_*.deb'
in_system "znhost writing a PNG with its dependencies alone" \
  sh -c 'cd /zn/src && znhost convert samples/hello.wbmp /tmp/hello.png'
in_system "installing the packages" \
  sh -c 'cd /zn/debs && apt-get install -y -q --no-install-recommends ./*.deb'
opened=$(zn_run "$system" sh -c 'cd /zn/src && /usr/bin/python3 -c "$1" 2>&1' - "$pillow") || true
echo "Debian $release, Pillow through the installed package: $opened"
[[ $opened == "(416, 183)" ]] || fail "Pillow through the installed package: $opened"

# autopkgtest installs each test's Depends, the packages under test taken from the .debs given.
in_system "installing autopkgtest" apt-get install -y -q --no-install-recommends autopkgtest
status=0
# The thumbnail test's sandbox (GNOME's thumbnail factory) mounts a proc of its own.
ZN_RUN_WHOLE_PROC=1 zn_run "$system" sh -c 'cd /zn/debs && exec autopkgtest --summary=/zn/summary.txt \
  --output-dir=/zn/autopkgtest ./*.deb ./znwbmp_*.dsc -- null' >> "$log" 2>&1 || status=$?
sed 's/^/autopkgtest: /' "$system/zn/summary.txt" 2> /dev/null || true
# 0: all passed; 2: some skipped, none failed.
((status == 0 || status == 2)) || { tail -n 40 "$log"; fail "autopkgtest exits $status; the whole output is in $log"; }
got=$(awk '{ print $1, $2 }' "$system/zn/summary.txt" | sort)
want=$(printf '%s\n' "${expected[@]}" | sort)
[[ $got == "$want" ]] || fail "autopkgtest reports $(paste -sd, <<< "$got"), not $(paste -sd, <<< "$want")"

in_system "the purge" /zn/src/scripts/lib/purge-check.sh /zn/paths.txt "${packages[@]}"
echo "Debian $release: the packages installed with their dependencies alone, passed autopkgtest" \
  "($(grep -c ' PASS' <<< "$got") tests; $(grep -c ' SKIP' <<< "$got") skipped here)," \
  "purged leaving nothing"
