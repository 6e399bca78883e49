#!/usr/bin/env bash
# The module as a 32-bit Windows DLL built with mingw-w64: its export and import tables checked,
# and the conformance suite run as Windows programs under Wine, which CTest starts as the
# cross-compiling emulator. Wine runs quiet and headless in a prefix of its own under the build
# folder.
set -euo pipefail
cd "$ZN_ROOT"
build=$ZN_ROOT/build/windows

cmake --preset windows
cmake --build --preset windows -j "$ZN_JOBS"

export WINEPREFIX=$build/wine-prefix WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
wineboot --init
wineserver --wait
ctest --preset windows -j "$ZN_JOBS"
wineserver --wait
