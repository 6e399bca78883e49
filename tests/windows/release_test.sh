#!/usr/bin/env bash
# A Windows release archive used as a host author uses it. Unpacked into an empty folder it holds
# exactly the files below, and its DLLs and example program import from KERNEL32 and msvcrt
# alone; the example, run from the folder with nothing, decodes its own image. The example is
# then built again against the unpacked files: with CMake's find_package, with a plain compiler
# command line and the import library, and with an import library made from the .def file
# (dlltool here, as lib /def: for MSVC). tests/test_c_host_example.py runs them all under Wine,
# beside netpbm, and the shipped one on the checked DLL with its breach.
#   release_test.sh ARCHIVE TRIPLET        (the caller sets Wine up: WINEPREFIX and the rest)
set -euo pipefail
archive=$1 triplet=$2
root=${ZN_ROOT:?}
name=$(basename "$archive" .zip)
work=$(mktemp -d "${TMPDIR:-/tmp}/znwbmp-release.XXXXXX")
trap 'rm -rf "$work"' EXIT
trap 'echo "release_test: $name: failed at line $LINENO" >&2' ERR

mkdir "$work/unpacked"
(cd "$work/unpacked" && cmake -E tar xf "$archive")
release=$work/unpacked/$name
diff - <(cd "$release" && find . -type f | LC_ALL=C sort) <<'FILES'
./LICENSE
./README.txt
./bin/c_host_example.exe
./bin/znwbmp.dll
./bin/znwbmp_checked.dll
./bin/znwbmp_wic.dll
./example/CMakeLists.txt
./example/c_host_example.c
./include/znwbmp/zn_filter.h
./include/znwbmp/zn_order.h
./include/znwbmp/zn_reasons.h
./lib/cmake/znwbmp/znwbmpConfig.cmake
./lib/cmake/znwbmp/znwbmpConfigVersion.cmake
./lib/cmake/znwbmp/znwbmpTargets.cmake
./lib/libznwbmp.dll.a
./lib/libznwbmp_checked.dll.a
./lib/pkgconfig/znwbmp.pc
./lib/znwbmp.def
./lib/znwbmp_checked.def
FILES
echo "$name.zip, $(stat -c %s "$archive") bytes:"
(cd "$release" && find . -type f -printf '%10s  %P\n' | LC_ALL=C sort -k2)

# Nothing of the compiler's runtime: the module from the system's kernel and C library alone, the
# example also from SHELL32 (its wide command line), the WIC decoder from COM's DLLs too.
imports() { "$triplet-objdump" -p "$release/$1" | sed -n 's/^\tDLL Name: //p' | LC_ALL=C sort | paste -sd ' '; }
for program in bin/znwbmp.dll bin/znwbmp_checked.dll; do
  [[ $(imports $program) == "KERNEL32.dll msvcrt.dll" ]] || { echo "$program imports from $(imports $program)"; exit 1; }
done
[[ $(imports bin/c_host_example.exe) == "KERNEL32.dll SHELL32.dll msvcrt.dll" ]] ||
  { echo "bin/c_host_example.exe imports from $(imports bin/c_host_example.exe)"; exit 1; }
[[ $(imports bin/znwbmp_wic.dll) == "ADVAPI32.dll KERNEL32.dll msvcrt.dll ole32.dll" ]] ||
  { echo "bin/znwbmp_wic.dll imports from $(imports bin/znwbmp_wic.dll)"; exit 1; }
echo "the DLLs and the example import from the system's DLLs alone"

# A version resource in each, from the one version; the copyright line of LICENSE.
version=$(sed -n 's/^#define ZNWBMP_VERSION_[A-Z]* \([0-9]*\)$/\1/p' "$root/include/znwbmp/zn_filter.h" | paste -sd .)
copyright=$(grep -m1 '^Copyright ' "$root/LICENSE")
for program in bin/znwbmp.dll bin/znwbmp_checked.dll bin/znwbmp_wic.dll bin/c_host_example.exe; do
  strings -el "$release/$program" > "$work/strings.txt"
  for expected in ProductName znwbmp FileVersion "$version" ProductVersion "$copyright" \
    "OriginalFilename" "${program#bin/}"; do
    grep -qxF "$expected" "$work/strings.txt" || { echo "$program: no \"$expected\" in its version resource"; exit 1; }
  done
done
echo "each DLL and the example carry version $version"

# The debug files: in the debug archive beside this one, each linked from its stripped file; the
# checksums of both in SHA256SUMS.
folder=$(dirname "$archive")
(cd "$folder" && sha256sum --quiet -c SHA256SUMS)
for file in "$name.zip" "$name-debug.zip"; do
  grep -q "  $file\$" "$folder/SHA256SUMS" || { echo "SHA256SUMS lacks $file"; exit 1; }
done
mkdir "$work/debug"
(cd "$work/debug" && cmake -E tar xf "$folder/$name-debug.zip")
for program in bin/znwbmp.dll bin/znwbmp_checked.dll bin/znwbmp_wic.dll bin/c_host_example.exe; do
  debug=$work/debug/$name/bin/.debug/${program#bin/}.debug
  "$triplet-objdump" -h "$debug" | grep -q ' \.debug_info ' || { echo "$debug: no DWARF"; exit 1; }
  ! "$triplet-objdump" -h "$release/$program" | grep -q ' \.debug_info ' || { echo "$program is not stripped"; exit 1; }
  "$triplet-objdump" -s -j .gnu_debuglink "$release/$program" | grep -qF "${program#bin/}" ||
    { echo "$program links no debug file"; exit 1; }
done
echo "the debug files are in $name-debug.zip, linked from each file; SHA256SUMS holds both"

(cd "$release" && wine bin/c_host_example.exe) | tr -d '\r' |
  diff <(printf 'format: Wireless Bitmap\nimage 1 x 1\nrow 1: 7f\nend of document\n') -

# With CMake, as on Windows: the compiler and the release's folder, nothing of this project.
cmake -S "$release/example" -B "$work/cmake" -G Ninja -DCMAKE_SYSTEM_NAME=Windows \
  -DCMAKE_C_COMPILER="$triplet-gcc" -DCMAKE_C_FLAGS="-Wall -Wextra -Werror" \
  -DCMAKE_PREFIX_PATH="$release" > /dev/null
cmake --build "$work/cmake" > /dev/null

# With the compiler alone, linking the import library, then one made from the .def file; each
# program beside the DLL it needs to start.
host_cc() { "$triplet-gcc" -Wall -Wextra -Werror -DZN_EXAMPLE_LINKED -I "$release/include/znwbmp" \
  "$release/example/c_host_example.c" "$@"; }
mkdir "$work/linked" "$work/from-def"
host_cc -L "$release/lib" -lznwbmp -o "$work/linked/c_host_example.exe"
# pkg-config, the archive where it was unpacked: the file names its folders from its own.
mkdir "$work/pc"
# shellcheck disable=SC2046  # the flags are words
"$triplet-gcc" -Wall -Wextra -Werror -DZN_EXAMPLE_LINKED "$release/example/c_host_example.c" \
  $(PKG_CONFIG_LIBDIR=$release/lib/pkgconfig pkg-config --cflags --libs znwbmp) \
  -o "$work/pc/c_host_example.exe"
cp "$release/bin/znwbmp.dll" "$work/pc/"
"$triplet-dlltool" -d "$release/lib/znwbmp.def" -l "$work/from-def/libznwbmp.a"
host_cc -L "$work/from-def" -lznwbmp -o "$work/from-def/c_host_example.exe"
cp "$release/bin/znwbmp.dll" "$work/linked/"
cp "$release/bin/znwbmp.dll" "$work/from-def/"

# Both import libraries bind the program to znwbmp.dll by name.
for program in "$work/linked/c_host_example.exe" "$work/from-def/c_host_example.exe" \
  "$work/cmake/c_host_example_linked.exe" "$work/pc/c_host_example.exe"; do
  [[ $("$triplet-objdump" -p "$program") == *$'\n\tDLL Name: znwbmp.dll\n'* ]] ||
    { echo "${program#"$work"/} does not import from znwbmp.dll"; exit 1; }
done

g++ -std=c++20 -O2 -I "$root" -I "$root/include" "$root/tests/tool/make_test_wbmp.cpp" -o "$work/make_test_wbmp"
# Wine gets the caller's TMPDIR: Debian's Wine keeps its server's socket under TMPDIR, and a
# program started with another one starts a second server on the prefix, beside the caller's
# persistent one, which quits with its last program; programs started one after the other then
# meet it quitting ("recvmsg: Connection reset by peer", or a crash before their own code runs).
examples=$release/bin/c_host_example.exe:$work/cmake/c_host_example.exe
examples+=:$work/cmake/c_host_example_linked.exe:$work/linked/c_host_example.exe
examples+=:$work/from-def/c_host_example.exe:$work/pc/c_host_example.exe
ZN_RUNNER=wine MAKE_TEST_WBMP=$work/make_test_wbmp ZN_ROOT_DIR=$root PYTHONDONTWRITEBYTECODE=1 \
  ZN_MODULE=znwbmp.dll ZN_CHECKED_MODULE=znwbmp_checked.dll ZN_EXAMPLES=$examples \
  /usr/bin/python3 -m pytest -v -rA -p no:cacheprovider "$root/tests/test_c_host_example.py"
