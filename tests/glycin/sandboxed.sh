#!/bin/sh
# The glycin loader inside glycin's own sandbox, in a throwaway Debian 13 system: installs the
# module and the loader under that system's /usr and runs test_glycin.py there against them.
#   sandboxed.sh ROOT [BUILD]
# ROOT: the system's root folder, entered with bubblewrap (glycin's sandbox needs the user
# namespaces that a plain chroot refuses). It is changed: the install goes into its /usr.
# BUILD: a build tree of this source, as a path inside ROOT, configured there with
# -DCMAKE_INSTALL_PREFIX=/usr (the module's installed path is fixed when it is configured) and
# built whole; without it, one is configured and built in ROOT's /var/tmp/znwbmp-glycin.
# This source folder is bound into ROOT at its own path, so that the tree's paths hold there.
set -eu
if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "usage: sandboxed.sh ROOT [BUILD]" >&2
  exit 2
fi
root=$(realpath "$1")
source=$(cd "$(dirname "$0")/../.." && pwd)
build=${2:-/var/tmp/znwbmp-glycin}
configure=$([ $# -eq 2 ] && echo no || echo yes)

exec bwrap --bind "$root" / --dev-bind /dev /dev --proc /proc --perms 1777 --tmpfs /tmp \
  --bind "$source" "$source" --chdir "$source" \
  --setenv SOURCE "$source" --setenv BUILD "$build" --setenv CONFIGURE "$configure" \
  sh -euc '
    if [ "$CONFIGURE" = yes ]; then
      cmake -S "$SOURCE" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_INSTALL_PREFIX=/usr > "$BUILD.configure.log"
      cmake --build "$BUILD" > "$BUILD.build.log"
    fi
    grep -qx "CMAKE_INSTALL_PREFIX:PATH=/usr" "$BUILD/CMakeCache.txt" || {
      echo "sandboxed.sh: $BUILD is not configured with -DCMAKE_INSTALL_PREFIX=/usr" >&2; exit 2; }
    [ -x "$BUILD/glycin_client" ] || {
      echo "sandboxed.sh: $BUILD has no glycin_client (libglycin-1-dev missing?)" >&2; exit 2; }
    cmake --install "$BUILD" > "$BUILD.install.log"
    exec /usr/bin/python3 -m pytest -v -rA -p no:cacheprovider "$SOURCE/tests/glycin/test_glycin.py" \
      --client "$BUILD/glycin_client" --make "$BUILD/make_test_wbmp" --sample "$SOURCE/samples/hello.wbmp"'
