#!/usr/bin/env bash
# The Debian packages: built from a copy of the tree, checked by lintian, installed with dpkg and
# used as a user would with no environment variable set (znhost, find_package, the gdk-pixbuf
# loader through real clients, the Python binding), then removed and purged, after which no file
# of theirs may be left. It installs on this machine, as root, and leaves it as it found it: it
# will not start while a package of ours is installed, and removes what it installed however it
# ends.
set -euo pipefail
root=${ZN_ROOT:-$(cd "$(dirname "$0")/../.." && pwd)}
jobs=${ZN_JOBS:-$(nproc)}
out=$root/build/deb
packages=(libznwbmp-module znhost libznwbmp-dev wbmp-pixbuf-loader python3-znwbmp znwbmp)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
loader_cache=$(pkg-config --variable=gdk_pixbuf_cache_file gdk-pixbuf-2.0)
trap 'echo "90-packages: failed at line $LINENO" >&2' ERR

fail() {
  echo "90-packages: $*" >&2
  exit 1
}

# What this step would install must not be there already, nor be left as configuration files.
for package in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Abbrev}' "$package" 2> /dev/null || true)
  if [[ -n $status && $status != un* ]]; then
    fail "$package is on this machine already ($status); remove it first: dpkg --purge ${packages[*]}"
  fi
done

# dpkg-buildpackage writes the packages beside the tree it builds, so it builds a copy.
rm -rf "$out"
mkdir -p "$out/src"
git -C "$root" ls-files -z --cached --others --exclude-standard |
  tar -C "$root" --null -T - --ignore-failed-read -cf - 2> /dev/null | tar -C "$out/src" -xf -
if ! (cd "$out/src" && DEB_BUILD_OPTIONS="noddebs parallel=$jobs" \
  dpkg-buildpackage -us -uc) > "$out/build.log" 2>&1; then
  tail -n 40 "$out/build.log"
  fail "the package build failed; its log is $out/build.log"
fi
debs=()
for package in "${packages[@]}"; do
  debs+=("$(echo "$out/${package}"_*.deb)")
  [[ -f ${debs[-1]} ]] || fail "no package $package was built"
done
lintian_ok=1
lintian --fail-on error "$out"/*.changes > "$out/lintian.txt" 2>&1 || lintian_ok=0
grep -v '^running with root privileges' "$out/lintian.txt" || true
((lintian_ok)) || fail "lintian reports errors"
for deb in "${debs[@]}"; do
  printf '%s: %d bytes\n' "${deb##*/}" "$(stat -c %s "$deb")"
done

# One version everywhere: the CMake project, the changelog and every package.
version=$(sed -n 's/^project(znwbmp VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
changelog=$(dpkg-parsechangelog -l "$root/debian/changelog" -S Version)
upstream=${changelog#*:}
upstream=${upstream%-*}
[[ -n $version && $upstream == "$version" ]] ||
  fail "debian/changelog says $changelog, CMakeLists.txt says ${version:-nothing}"
for deb in "${debs[@]}"; do
  [[ $(dpkg-deb -f "$deb" Version) == "$changelog" ]] || fail "${deb##*/} is not version $changelog"
done

# Every folder the packages put a file into, as it stood before: compared after the purge, so
# that whatever the packages or their triggers leave there (a byte-compiled __pycache__, say)
# shows up.
folders=()
while read -r path; do
  folder=${path%/*}
  until [[ -d $folder ]]; do folder=${folder%/*}; done
  folders+=("$folder")
done < <(for deb in "${debs[@]}"; do dpkg-deb --fsys-tarfile "$deb" | tar -t; done |
  sed -n 's|^\./\(.*[^/]\)$|/\1|p')
mapfile -t folders < <(printf '%s\n' "${folders[@]}" | sort -u)
find "${folders[@]}" -xdev | sort -u > "$out/files-before.txt"

work=$(mktemp -d "${TMPDIR:-/tmp}/znwbmp-packages.XXXXXX")
remove_packages() {
  dpkg --purge "${packages[@]}" > /dev/null 2>&1 || true
  rm -rf "$work"
}
trap remove_packages EXIT
trap 'exit 130' INT TERM HUP

dpkg -i "${debs[@]}" > "$out/install.log" 2>&1 || { cat "$out/install.log"; fail "dpkg -i failed"; }
grep -qF "/libpixbufloader-wbmp.so\"" "$loader_cache" ||
  fail "the loader is not in $loader_cache after installing"
[[ -d /usr/lib/python3/dist-packages/znwbmp/__pycache__ ]] ||
  fail "python3-znwbmp was not byte-compiled at installation"

# From here on nothing comes from the environment: no ZNWBMP_MODULE, no PYTHONPATH, no
# GDK_PIXBUF_MODULE_FILE.
# The tests run in the copy, so that what they write stays under build/.
bare() { env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME="$work" LANG=C.UTF-8 "$@"; }
cd "$out/src"

[[ $(bare znhost --version) == "znhost $version" ]] || fail "znhost --version: $(bare znhost --version)"
man_header=$(zcat /usr/share/man/man1/znhost.1.gz | grep -m1 -E '^\.(TH|Os) ')
grep -qE "[ \"]${version//./\\.}([ \"]|$)" <<< "$man_header" ||
  fail "the manual page's header does not give version $version: $man_header"

# The installed znhost finds the installed module, and the checked build is where the
# development package says.
[[ $(bare sh -c 'command -v znhost') == /usr/bin/znhost ]]
bare znhost info samples/hello.wbmp
bare znhost convert samples/hello.wbmp "$work/hello.png"
[[ $(file -b "$work/hello.png") == "PNG image data, 416 x 183, 1-bit grayscale, non-interlaced" ]]
bare znhost check --module "/usr/lib/$multiarch/znwbmp/znwbmp_checked.so" samples/hello.wbmp

# A host project finds the installed package with no hint of where it is.
bare cmake -S tests/consumer -B "$work/consumer" -G Ninja > /dev/null
bare cmake --build "$work/consumer" > /dev/null
grep -qF "ZNWBMP_MODULE_PATH=\\\"/usr/lib/$multiarch/znwbmp/znwbmp.so" "$work/consumer/build.ninja"
diff <(printf 'format: Wireless Bitmap\nimage 1 x 1\nrow 1: 7f\nend of document\n') \
  <(bare "$work/consumer/consumer")

# The loader, through real gdk-pixbuf clients.
bare /usr/bin/python3 tests/pixbuf/pixbuf_test.py --installed

# The Python binding: its tests, and Pillow opening the sample.
bare /usr/bin/python3 -m pytest -q -p no:cacheprovider tests/python --installed
pillow=$(bare /usr/bin/python3 -c 'from PIL import Image; import znwbmp.pillow
print(znwbmp.__file__); print(Image.open("samples/hello.wbmp").size)')
[[ $pillow == $'/usr/lib/python3/dist-packages/znwbmp/__init__.py\n(416, 183)' ]] ||
  fail "Pillow through the installed package: $pillow"

dpkg -r "${packages[@]}" > "$out/remove.log" 2>&1 || { cat "$out/remove.log"; fail "dpkg -r failed"; }
if grep -qF libpixbufloader-wbmp "$loader_cache"; then fail "the loader is still in $loader_cache"; fi
dpkg --purge "${packages[@]}" >> "$out/remove.log" 2>&1 || { cat "$out/remove.log"; fail "dpkg --purge failed"; }
for package in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Abbrev}' "$package" 2> /dev/null || true)
  [[ -z $status || $status == un* ]] || fail "$package is still known to dpkg as $status"
done
find "${folders[@]}" -xdev | sort -u > "$out/files-after.txt"
if ! diff "$out/files-before.txt" "$out/files-after.txt"; then
  fail "the packages changed these folders: ${folders[*]}"
fi
echo "packages: built, lintian-clean of errors, installed, used, removed; nothing left behind"
