#!/usr/bin/env bash
# Installs into a temporary prefix, then: the installed znhost finds the installed module and
# converts the sample, and a host project built with find_package(znwbmp) against the prefix
# loads the installed module.
set -euo pipefail
root=${ZN_ROOT:-$(cd "$(dirname "$0")/../.." && pwd)}
jobs=${ZN_JOBS:-$(nproc)}
build=$root/build/install
prefix=$(mktemp -d "${TMPDIR:-/tmp}/znwbmp-prefix.XXXXXX")
trap 'rm -rf "$prefix"' EXIT
trap 'echo "30-tool-install: failed at line $LINENO" >&2' ERR

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZN_BUILD_TESTS=OFF > /dev/null
cmake --build "$build" -j "$jobs" --target znwbmp znhost > /dev/null
cmake --install "$build" --prefix "$prefix/usr" > /dev/null

for installed in bin/znhost lib/znwbmp/znwbmp.so include/znwbmp/zn_filter.h \
  lib/cmake/znwbmp/znwbmpConfig.cmake lib/cmake/znwbmp/znwbmpConfigVersion.cmake; do
  [[ -f $prefix/usr/$installed ]] || { echo "not installed: $installed"; exit 1; }
done

# The installed tool, moved away from the build folder, finds the installed module.
"$prefix/usr/bin/znhost" info "$root/samples/hello.wbmp"
"$prefix/usr/bin/znhost" convert "$root/samples/hello.wbmp" "$prefix/hello.png"
[[ $(file -b "$prefix/hello.png") == "PNG image data, 416 x 183, 1-bit grayscale, non-interlaced" ]]
"$prefix/usr/bin/znhost" check "$root/samples/hello.wbmp"

# Without the module it says where it looked.
mv "$prefix/usr/lib/znwbmp/znwbmp.so" "$prefix/moved.so"
if "$prefix/usr/bin/znhost" info "$root/samples/hello.wbmp" 2> "$prefix/err.txt"; then
  echo "znhost ran without its module"
  exit 1
fi
grep -qF "looked in $prefix/usr/bin/znwbmp.so, $prefix/usr/bin/../lib/znwbmp/znwbmp.so" \
  "$prefix/err.txt"
mv "$prefix/moved.so" "$prefix/usr/lib/znwbmp/znwbmp.so"

# A host project against the installed package.
cmake -S "$root/tests/consumer" -B "$prefix/consumer" -G Ninja \
  -DCMAKE_PREFIX_PATH="$prefix/usr" > /dev/null
cmake --build "$prefix/consumer" > /dev/null
"$prefix/consumer/consumer" > "$prefix/consumer.txt"
diff <(printf 'format: Wireless Bitmap\nimage 1 x 1\nrow 1: 7f\nend of document\n') "$prefix/consumer.txt"
grep -qF "ZNWBMP_MODULE_PATH=\\\"$prefix/usr/lib/znwbmp/znwbmp.so" "$prefix/consumer/build.ninja"
echo "install: tool, module, header and package work from $prefix/usr"
