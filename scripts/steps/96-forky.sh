#!/usr/bin/env bash
# Debian forky (testing) beside Debian 13, in a system made the same way: where GNOME users are
# now, glycin 2 (compat folder 2+), gdk-pixbuf 2.44 loading through glycin and shipping no
# thumbnailer, GCC 16, Python 3.14. Prints the versions it ran with and fails by name when
# glycin's compat folder is no longer 2+; then the main build there, warning-clean, and the Debian
# packages built there with their tests: the whole CTest suite (the glycin loader through glycin
# 2's client library, its protocol cases), of which any test skipped there runs again in the main
# build, where a missing sandbox fails it; then the packages installed into a fresh forky base
# system, checked with autopkgtest (glycin 2's real sandbox; glycin-thumbnailer through our
# entry and GNOME's thumbnail factory) and purged, as 95-debian13.sh does for Debian 13.
set -euo pipefail
root=${ZN_ROOT:-$(cd "$(dirname "$0")/../.." && pwd)}
jobs=${ZN_JOBS:-$(nproc)}
source "$root/scripts/lib/system.sh"
source "$root/scripts/lib/ctest.sh"
trap 'echo "96-forky: failed at line $LINENO" >&2' ERR

system=$(zn_step_system forky)
zn_run "$system" sh -c '
  echo "forky: glycin $(pkg-config --modversion glycin-2) (glycin-loaders $(dpkg-query -W -f "\${Version}" glycin-loaders)),"\
    "gdk-pixbuf $(pkg-config --modversion gdk-pixbuf-2.0), GCC $(gcc -dumpfullversion),"\
    "$(/usr/bin/python3 --version), Pillow $(/usr/bin/python3 -c "import PIL; print(PIL.__version__)")"
  # The loader installs into glycin 2'\''s folders: a glycin reading another compat folder would
  # not see it.
  folders=$(ls /usr/share/glycin-loaders)
  if [ "$folders" != "2+" ]; then
    echo "96-forky: glycin'\''s compat version is no longer 2: glycin-loaders has the conf folders $folders" >&2
    exit 1
  fi'
# The suite runs once, in the package build below; the main build is here for its warnings and
# for the tests that build skips.
zn_copy_checkout "$system/src"
zn_run "$system" bash -c 'cd /src && cmake --preset main > /dev/null &&
  cmake --build --preset main -j "$1" > /dev/null' - "$jobs"

zn_copy_checkout "$system/deb/src"
zn_run "$system" /deb/src/scripts/lib/build-packages.sh /deb "$jobs"
# The package build skips a test whose sandbox it cannot make (debian/rules takes
# ZN_REQUIRE_SANDBOX away): each test skipped there runs in the main build, with it.
mapfile -t skipped < <(zn_skipped_tests "$system/deb/build.log")
grep -q '^100% tests passed' "$system/deb/build.log" ||
  { echo "96-forky: the package build's log shows no passing CTest run" >&2; exit 1; }
if ((${#skipped[@]})); then
  echo "96-forky: the package build skipped ${skipped[*]}: run again in the main build"
  zn_run "$system" env ZN_TESTS="$(zn_tests_regex "${skipped[@]}")" bash -c 'cd /src &&
    ctest --preset main -j "$1"' - "$jobs"
fi
"$root/scripts/lib/install-test.sh" forky "$system/deb"
