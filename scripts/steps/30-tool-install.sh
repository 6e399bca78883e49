#!/usr/bin/env bash
# Installs into a temporary prefix, then: the installed znhost finds the installed module and
# converts the sample, also installed under another prefix, its manual page and completion are in
# place, and a host project built with find_package(znwbmp) against the prefix, and one built with
# pkg-config alone, load the installed module. The build is configured for that prefix, so that the
# installed module's place compiled into the tool is the real one. Last, the quickstart runs and its
# last command is run again.
set -euo pipefail
root=${ZN_ROOT:-$(cd "$(dirname "$0")/../.." && pwd)}
jobs=${ZN_JOBS:-$(nproc)}
build=$root/build/install
prefix=$(mktemp -d "${TMPDIR:-/tmp}/znwbmp-prefix.XXXXXX")
trap 'rm -rf "$prefix"' EXIT
trap 'echo "30-tool-install: failed at line $LINENO" >&2' ERR

cd "$root"
cmake --preset install -DCMAKE_INSTALL_PREFIX="$prefix/usr" > /dev/null
# All of it: cmake --install installs every target configured, the desktop loader included.
cmake --build --preset install -j "$jobs" > /dev/null
cmake --install "$build" > /dev/null

# The installed module's place, as the build configured it: the tool names it in its help.
module=$("$build/znhost" --help | sed -n 's/^ *or at \(.*\))$/\1/p')
[[ $module == "$prefix/usr/"* ]] || { echo "the configured module is not under the prefix: $module"; exit 1; }
module_in_prefix=${module#"$prefix/usr/"}
module_file=${module##*/}
for installed in bin/znhost "$module_in_prefix" include/znwbmp/zn_filter.h include/znwbmp/zn_reasons.h include/znwbmp/zn_order.h \
  lib/cmake/znwbmp/znwbmpConfig.cmake lib/cmake/znwbmp/znwbmpConfigVersion.cmake \
  lib/pkgconfig/znwbmp.pc share/man/man1/znhost.1 share/bash-completion/completions/znhost; do
  [[ -f $prefix/usr/$installed ]] || { echo "not installed: $installed"; exit 1; }
done
mandoc -Tlint -W warning "$prefix/usr/share/man/man1/znhost.1"
grep -qF "$module" "$prefix/usr/share/man/man1/znhost.1"
bash -c 'source "$1" && complete -p znhost' - "$prefix/usr/share/bash-completion/completions/znhost" > /dev/null

# The installed tool, with nothing naming the module, finds the installed one.
installed_znhost() { env -u ZNWBMP_MODULE "$prefix/usr/bin/znhost" "$@"; }
installed_znhost info "$root/samples/hello.wbmp"
installed_znhost convert "$root/samples/hello.wbmp" "$prefix/hello.png"
[[ $(file -b "$prefix/hello.png") == "PNG image data, 416 x 183, 1-bit grayscale, non-interlaced" ]]
installed_znhost check "$root/samples/hello.wbmp"

# Without the module it says where it looked; ZNWBMP_MODULE names another place.
mv "$module" "$prefix/moved.so"
if installed_znhost info "$root/samples/hello.wbmp" 2> "$prefix/err.txt"; then
  echo "znhost ran without its module"
  exit 1
fi
diff - "$prefix/err.txt" <<<"znhost: cannot find the module: it is not at $module or $prefix/usr/bin/$module_file, and ZNWBMP_MODULE is not set (use --module PATH)"
ZNWBMP_MODULE=$prefix/moved.so "$prefix/usr/bin/znhost" info "$root/samples/hello.wbmp" > /dev/null

# Installed under another prefix than the configured one (whose module is away now), the tool
# finds the module installed with it.
cmake --install "$build" --prefix "$prefix/other" > /dev/null
env -u ZNWBMP_MODULE "$prefix/other/bin/znhost" convert "$root/samples/hello.wbmp" "$prefix/other.png"
cmp "$prefix/hello.png" "$prefix/other.png"
rm -r "$prefix/other"
mv "$prefix/moved.so" "$module"

# A host project against the installed package.
cmake -S "$root/tests/consumer" -B "$prefix/consumer" -G Ninja \
  -DCMAKE_PREFIX_PATH="$prefix/usr" > /dev/null
cmake --build "$prefix/consumer" > /dev/null
"$prefix/consumer/consumer" > "$prefix/consumer.txt"
diff <(printf 'format: Wireless Bitmap\nimage 1 x 1\nrow 1: 7f\nend of document\n') "$prefix/consumer.txt"
grep -qF "ZNWBMP_MODULE_PATH=\\\"$module" "$prefix/consumer/build.ninja"

# A host built with a plain compiler: pkg-config gives the header's folder, and the module's,
# from which it loads the installed module.
export PKG_CONFIG_PATH=$prefix/usr/lib/pkgconfig
moduledir=$(pkg-config --variable=moduledir znwbmp)
# The file names its folders from its own (${pcfiledir}/../..), so that the tree can be moved.
[[ $(realpath "$moduledir") == "$prefix/usr/lib/znwbmp" ]] || { echo "pkg-config's moduledir: $moduledir"; exit 1; }
# shellcheck disable=SC2046  # the flags are words
cc -std=c99 -Wall -Wextra -Werror $(pkg-config --cflags znwbmp) -o "$prefix/pc-consumer" \
  "$root/examples/c_host_example.c" $(pkg-config --libs znwbmp)
diff <(printf 'format: Wireless Bitmap\nimage 1 x 1\nrow 1: 7f\nend of document\n') \
  <("$prefix/pc-consumer" "$moduledir/znwbmp.so")
# The checked build lies beside the module under its own name, for a host to load instead.
diff <(printf 'format: Wireless Bitmap\nimage 1 x 1\nrow 1: 7f\nend of document\n') \
  <("$prefix/pc-consumer" "$moduledir/znwbmp_checked.so")
# The quickstart's tool works from its build folder with nothing set, as its last line prints it.
(cd "$root" && env -u ZNWBMP_MODULE scripts/quickstart.sh) > "$prefix/quickstart.txt"
last=$(tail -n 2 "$prefix/quickstart.txt")
[[ $last == '$ build/quickstart/znhost '* ]] || { echo "quickstart ended with: $last"; exit 1; }
command=$(head -n 1 <<< "$last")
(cd "$root" && env -i PATH=/usr/bin:/bin bash -c "${command#\$ }") > "$prefix/again.txt"
diff <(tail -n 1 <<< "$last") "$prefix/again.txt"
echo "install: tool, module, header, CMake package and pkg-config file work from $prefix/usr, and the quickstart's tool as printed"
