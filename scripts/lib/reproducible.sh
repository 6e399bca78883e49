#!/usr/bin/env bash
# reproducible.sh FIRST OUT [JOBS]: the packages built into FIRST (by build-packages.sh, which
# builds and tests them) are reproducible: built a second time from the source package beside
# them, under OUT, in a folder of another name and depth, in another time zone, locale and umask,
# and without the tests (nocheck), they are byte for byte the first build's. Then lintian
# --pedantic on the first build's packages finds no error and no warning; the information and
# pedantic tags it shows are those docs/debian-packages.md lists. Runs here for Debian 12 and
# inside the Debian 13 system for Debian 13 (95-reproducible.sh).
set -euo pipefail
first=$1
out=$2
jobs=${3:-$(nproc)}
release=$(. /etc/os-release && echo "$VERSION_ID")
fail() {
  echo "reproducible: Debian $release: $*" >&2
  exit 1
}

dsc=$(echo "$first"/znwbmp_*.dsc)
[[ -f $dsc ]] || fail "no source package in $first: build-packages.sh makes it"
mapfile -t debs < <(cd "$first" && ls -- *.deb)
((${#debs[@]})) || fail "no packages in $first: build-packages.sh makes them"

# A French locale of our own (localedef), so that nothing on this machine changes for it.
rm -rf "$out"
mkdir -p "$out/locales" "$out/elsewhere/in/a/deeper/folder"
localedef -i fr_FR -f UTF-8 "$out/locales/fr_FR.UTF-8" 2> /dev/null ||
  [[ -d $out/locales/fr_FR.UTF-8 ]] || fail "localedef could not make fr_FR.UTF-8"
second=$out/elsewhere/in/a/deeper/folder
# The package step's build options and profiles (its .buildinfo records them), with nocheck.
buildinfo=$(echo "$first"/znwbmp_*_*.buildinfo)
recorded() { sed -n "s/^ $1=\"\(.*\)\"\$/\1/p" "$buildinfo"; }
options=$(recorded DEB_BUILD_OPTIONS | sed -E 's/(^| )parallel=[0-9]+//g')
options="nocheck parallel=$jobs $options"
profiles=$(recorded DEB_BUILD_PROFILES)
profiles=nocheck${profiles:+,${profiles// /,}}
elsewhere=(env TZ=Pacific/Kiritimati LOCPATH="$out/locales" LC_ALL=fr_FR.UTF-8 LANG=fr_FR.UTF-8
  LANGUAGE=fr)
[[ $("${elsewhere[@]}" date -u +%A -d @0) == jeudi ]] || fail "the French locale is not in force"
[[ $("${elsewhere[@]}" date +%z -d @0) != +0000 ]] || fail "the time zone is not in force (tzdata?)"
(
  cd "$second"
  umask 0077
  "${elsewhere[@]}" dpkg-source -x "$dsc" tree > /dev/null
  cd tree
  "${elsewhere[@]}" DEB_BUILD_OPTIONS="$options" dpkg-buildpackage -us -uc -b -P"$profiles"
) > "$out/build.log" 2>&1 || { tail -n 40 "$out/build.log"; fail "the second build failed; its log is $out/build.log"; }

mapfile -t again < <(cd "$second" && ls -- *.deb)
[[ ${again[*]} == "${debs[*]}" ]] || fail "the second build made ${again[*]}, the first ${debs[*]}"
differ=()
for deb in "${debs[@]}"; do
  if ! cmp "$first/$deb" "$second/$deb"; then
    differ+=("$deb")
    if command -v diffoscope > /dev/null; then
      diffoscope --text "$out/${deb%.deb}.diffoscope.txt" "$first/$deb" "$second/$deb" || true
    fi
  fi
done
((${#differ[@]} == 0)) || fail "not reproducible: ${differ[*]} (diffoscope, when installed, says how in $out)"
echo "Debian $release, reproducible: ${#debs[@]} packages byte for byte the same across the two builds"

lintian_ok=1
lintian --pedantic -I --fail-on error,warning "$first"/znwbmp_*.changes > "$out/lintian.txt" 2>&1 ||
  lintian_ok=0
grep -v '^running with root privileges' "$out/lintian.txt" || true
((lintian_ok)) || fail "lintian --pedantic reports errors or warnings"
echo "Debian $release, lintian --pedantic: no error, no warning"
