#!/usr/bin/env bash
# The module as a 32-bit and as a 64-bit Windows DLL built with mingw-w64, one preset each: its
# export and import tables checked, and the conformance suite run as Windows programs under Wine,
# which CTest starts as the cross-compiling emulator; then each release archive made by CPack,
# unpacked and used as a host author would (tests/windows/release_test.sh). Wine runs quiet and
# headless, in a prefix of its own under each build folder: 32-bit for the 32-bit build, 64-bit
# for the 64-bit one.
set -euo pipefail
cd "$ZN_ROOT"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

for preset in windows windows64; do
  case $preset in
    windows) triplet=i686-w64-mingw32 WINEARCH=win32 ;;
    windows64) triplet=x86_64-w64-mingw32 WINEARCH=win64 ;;
  esac
  build=$ZN_ROOT/build/$preset
  export WINEPREFIX=$build/wine-prefix WINEARCH
  echo "--- $preset: build and tests"
  cmake --preset "$preset"
  cmake --build --preset "$preset" -j "$ZN_JOBS"
  wineboot --init
  wineserver --wait
  ctest --preset "$preset" -j "$ZN_JOBS"

  echo "--- $preset: the release"
  rm -f "$build"/release/*.zip
  cpack --preset "$preset" > /dev/null
  archives=("$build"/release/*.zip)
  ((${#archives[@]} == 1)) || { echo "cpack made ${#archives[@]} archives"; exit 1; }
  bash tests/windows/release_test.sh "${archives[0]}" "$triplet"
  wineserver --wait
done
