#!/usr/bin/env bash
# install-test.sh RELEASE DIR: installs the Debian packages built into DIR with apt into a fresh
# Debian RELEASE system holding only the base (the Essential packages and apt), so that what they
# declare is all they get; then installs the tools debian/tests/control names and runs the
# installed checks in debian/tests as autopkgtest runs them, from a copy of the source tree with
# nothing in the environment; then purges the packages, after which no file of theirs and no
# loader-cache entry may be left. Nothing is installed on this machine.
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
ours=$(sed -n 's/^Package: //p' "$root/debian/control")
# One line per stanza of debian/tests/control: its tests, then its Depends, as names alone.
stanzas=$(awk 'BEGIN { RS = ""; FS = "\n" }
  { tests = depends = ""
    for (i = 1; i <= NF; i++) {
      if ($i !~ /^[ \t]/) { field = $i; sub(/:.*/, "", field) }
      value = $i; if ($i !~ /^[ \t]/) sub(/^[^:]*:/, "", value)
      if (field == "Tests") tests = tests " " value
      if (field == "Depends") depends = depends "," value
    }
    if (tests != "") print tests "|" depends }' "$root/debian/tests/control")
# A test that depends on a package of ours this release does not build is skipped; the tools the
# others name besides our packages are installed for them.
tests=() skipped=() tools=()
while IFS='|' read -r names depends; do
  mapfile -t depends < <(echo "$depends" | tr ',' '\n' | sed 's/[|(].*//; s/[[:space:]]//g; /^$/d')
  missing=$(printf '%s\n' "${depends[@]}" | grep -xF -f <(echo "$ours") |
    grep -vxF -f <(printf '%s\n' "${packages[@]}") || true)
  read -ra names <<< "$names"
  if [[ -n $missing ]]; then
    for test in "${names[@]}"; do skipped+=("$test (needs $(echo $missing), not built here)"); done
    continue
  fi
  tests+=("${names[@]}")
  mapfile -t -O "${#tools[@]}" tools < <(printf '%s\n' "${depends[@]}" | grep -vxF -f <(echo "$ours"))
done <<< "$stanzas"
mapfile -t tools < <(printf '%s\n' "${tools[@]}" | sort -u)

system=$(zn_fresh_system "clean$release" "$release")
zn_copy_checkout "$system/src"
mkdir -p "$system/debs"
for package in "${packages[@]}"; do
  cp "$dir/${package}"_*.deb "$system/debs/"
done
# Every path the packages hold: after the purge each one still there must belong to another
# package.
for deb in "$system"/debs/*.deb; do dpkg-deb --fsys-tarfile "$deb" | tar -t; done |
  sed -n 's|^\./\(.\{1,\}\)$|/\1|p' | sed 's|/$||' | sort -u > "$system/debs/paths.txt"
log=$dir/install-test-$release.log
: > "$log"
# in_system WHAT COMMAND...: runs COMMAND in the system, its output into the log.
in_system() {
  local what=$1
  shift
  if ! zn_run "$system" "$@" >> "$log" 2>&1; then
    tail -n 40 "$log"
    fail "$what failed; the whole output is in $log"
  fi
}
pillow='from PIL import Image; import znwbmp.pillow; print(Image.open("samples/hello.wbmp").size)'

in_system "apt-get update" apt-get update -q
# Before any tool comes, what the packages' own dependencies alone must make work. znhost alone
# first (with the module, which it depends on), since the others bring in much (python3-pil
# brings libpng): znhost writes a PNG, opening libpng when it first does, which no link shows.
# Then all of them: Pillow opens the sample.
in_system "installing znhost alone" \
  sh -c 'cd /debs && apt-get install -y -q --no-install-recommends ./znhost_*.deb ./libznwbmp-module_*.deb'
in_system "znhost writing a PNG with its dependencies alone" \
  sh -c 'cd /src && znhost convert samples/hello.wbmp /tmp/hello.png'
in_system "installing the packages" \
  sh -c 'cd /debs && apt-get install -y -q --no-install-recommends ./*.deb'
opened=$(zn_run "$system" sh -c 'cd /src && /usr/bin/python3 -c "$1" 2>&1' - "$pillow") || true
echo "Debian $release, Pillow through the installed package: $opened"
[[ $opened == "(416, 183)" ]] || fail "Pillow through the installed package: $opened"

in_system "installing the checking tools" \
  apt-get install -y -q --no-install-recommends "${tools[@]}"
for test in "${tests[@]}"; do
  in_system "the installed check $test" \
    sh -c 'cd /src && AUTOPKGTEST_TMP=$(mktemp -d) exec "debian/tests/$1"' - "$test"
  echo "installed check $test: passed"
done
for test in "${skipped[@]}"; do echo "installed check $test: skipped"; done

in_system "the purge" apt-get purge -y -q "${packages[@]}"
in_system "the check after the purge" sh -c '
  for package in "$@"; do
    status=$(dpkg-query -W -f="\${db:Status-Abbrev}" "$package" 2> /dev/null || true)
    case $status in
      "" | un*) ;;
      *) echo "$package is still known to dpkg as $status"; exit 1 ;;
    esac
  done
  cache=$(echo /usr/lib/*/gdk-pixbuf-2.0/2.10.0/loaders.cache)
  [ -f "$cache" ] || { echo "no loader cache"; exit 1; }
  if grep -F libpixbufloader-wbmp "$cache"; then echo "the loader is still in $cache"; exit 1; fi
  left=$({
    while read -r path; do
      if [ -e "$path" ] || [ -L "$path" ]; then
        dpkg-query -S "$path" > /dev/null 2>&1 || echo "$path"
      fi
    done < /debs/paths.txt
    find / -xdev \( -path /src -o -path /debs \) -prune -o -name "*znwbmp*" -print
  } | sort -u)
  if [ -n "$left" ]; then echo "left after the purge:"; echo "$left"; exit 1; fi' - "${packages[@]}"
echo "Debian $release: the packages installed with their dependencies alone, passed the" \
  "installed checks, purged leaving nothing"
