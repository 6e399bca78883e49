#!/usr/bin/env bash
# upgrade-test.sh RELEASE NEW OLD: the upgrade from the last release. In a fresh Debian RELEASE
# base system, installs the 1.0.0 packages in OLD (release-packages.sh's) and uses each, then
# installs the packages built into NEW with `apt install ./*.deb`, as a user upgrades: apt must
# find no file conflict, every file of the new packages must be in place and held by its package,
# no file of 1.0.0's that no package holds any more may be left, and the same uses must give the
# same results; then a purge leaves nothing. A 1.0.0 package whose dependencies RELEASE cannot
# meet is left out and named (only on a release other than 1.0.0's own, Debian 12).
set -euo pipefail
root=${ZN_ROOT:-$(cd "$(dirname "$0")/../.." && pwd)}
source "$root/scripts/lib/system.sh"
release=$1
new=$2
old=$3
fail() {
  echo "upgrade-test: Debian $release: $*" >&2
  exit 1
}
mapfile -t packages < "$new/packages.list"

system=$(zn_fresh_system "upgrade$release" "$release")
mkdir -p "$system/zn/old" "$system/zn/new" "$system/zn/check"
zn_copy_checkout "$system/zn/src"
cp "$old"/*_1.0.0_*.deb "$system/zn/old/"
for package in "${packages[@]}"; do
  cp "$new/${package}"_*.deb "$system/zn/new/"
done
# What each package holds, as "package path" lines: files and links, not folders.
holds() {
  local deb
  for deb in "$@"; do
    dpkg-deb --fsys-tarfile "$deb" | tar -tv | awk -v p="$(dpkg-deb -f "$deb" Package)" \
      '$1 !~ /^d/ { path = $6; sub(/^\./, "", path); print p, path }'
  done | sort -u
}
holds "$system"/zn/new/*.deb > "$system/zn/new/holds.txt"
holds "$system"/zn/old/*.deb > "$system/zn/old/holds.txt"
cut -d' ' -f2 "$system"/zn/{old,new}/holds.txt | sort -u > "$system/zn/paths.txt"
log=$new/upgrade-test-$release.log
: > "$log"
# in_system WHAT COMMAND...: runs COMMAND in the system, its output into the log.
in_system() {
  local why
  why=$(zn_logged "$system" "$log" "$@") || fail "$why"
}

in_system "apt-get update" apt-get update -q
# The 1.0.0 packages this release can install: each tried beside znwbmp, on which the others
# depend.
base=$(cd "$system/zn/old" && echo znwbmp_1.0.0_*.deb)
installable=()
for deb in "$system"/zn/old/*.deb; do
  deb=${deb##*/}
  if zn_run "$system" apt-get install -s -q --no-install-recommends "/zn/old/$base" "/zn/old/$deb" \
    > "$system/zn/check/simulated.txt" 2>&1; then
    installable+=("/zn/old/$deb")
  else
    [[ $release != 12 ]] || { cat "$system/zn/check/simulated.txt"; fail "1.0.0's $deb does not install"; }
    echo "upgrade test, Debian $release: 1.0.0's ${deb%%_*} is left out, apt cannot install it here:" \
      "$(grep -E '^ .*(Depends|Breaks|Conflicts):' "$system/zn/check/simulated.txt" | sed 's/^ *//' | paste -sd ';')"
  fi
done
[[ " ${installable[*]} " == *" /zn/old/$base "* ]] || {
  echo "upgrade test, Debian $release: skipped, 1.0.0's znwbmp cannot be installed here"
  exit 0
}

# The uses compared across the upgrade, each where its package is installed: znhost converting the
# sample, the checked build checking it, gdk-pixbuf's thumbnailer through the loader, Pillow
# through the binding.
cat > "$system/zn/check/use.sh" << 'USE'
#!/bin/sh
set -eu
out=/zn/check/$1
mkdir -p "$out"
cd /zn/src
znhost convert samples/hello.wbmp "$out/hello.pbm"
znhost check --module "$(dpkg -L libznwbmp-dev | grep '/znwbmp_checked\.so$')" samples/hello.wbmp \
  > "$out/check.txt"
gdk-pixbuf-thumbnailer -s 416 samples/hello.wbmp "$out/thumbnail.png"
if dpkg-query -W -f='${db:Status-Abbrev}' python3-znwbmp 2> /dev/null | grep -q '^ii'; then
  /usr/bin/python3 -c 'from PIL import Image; import znwbmp.pillow
print(Image.open("samples/hello.wbmp").size)' > "$out/pillow.txt"
fi
USE
in_system "installing 1.0.0's packages" \
  apt-get install -y -q --no-install-recommends "${installable[@]}" libgdk-pixbuf2.0-bin
in_system "using 1.0.0's packages" sh /zn/check/use.sh before

in_system "the upgrade" sh -c 'cd /zn/new && apt-get install -y -q --no-install-recommends ./*.deb'
in_system "the check after the upgrade" sh -c '
  version=$(dpkg-deb -f /zn/new/znhost_*.deb Version)
  for package in "$@"; do
    got=$(dpkg-query -W -f="\${db:Status-Abbrev} \${Version}" "$package" 2> /dev/null || true)
    [ "$got" = "ii  $version" ] || { echo "$package: $got, not ii $version"; exit 1; }
  done
  while read -r package path; do
    if ! [ -e "$path" ] && ! [ -L "$path" ]; then echo "lost: $path ($package)"; exit 1; fi
    holder=$(dpkg-query -S "$path" | sed "s/: .*//; s/:.*//")
    [ "$holder" = "$package" ] || { echo "$path is held by $holder, not $package"; exit 1; }
  done < /zn/new/holds.txt
  cut -d" " -f2 /zn/new/holds.txt > /zn/check/new-paths.txt
  while read -r package path; do
    if grep -qxF "$path" /zn/check/new-paths.txt; then continue; fi
    if [ -e "$path" ] || [ -L "$path" ]; then echo "left from 1.0.0: $path ($package)"; exit 1; fi
  done < /zn/old/holds.txt' - "${packages[@]}"
in_system "using the upgraded packages" sh /zn/check/use.sh after
for file in hello.pbm check.txt thumbnail.png pillow.txt; do
  [[ -f $system/zn/check/before/$file ]] || continue
  cmp "$system/zn/check/before/$file" "$system/zn/check/after/$file" ||
    fail "$file differs after the upgrade"
done

in_system "the purge" /zn/src/scripts/lib/purge-check.sh /zn/paths.txt "${packages[@]}"
echo "Debian $release: 1.0.0's packages (${#installable[@]}) upgraded with apt to the new ones, no" \
  "file conflicting, lost or left, the same results before and after; purged leaving nothing"
