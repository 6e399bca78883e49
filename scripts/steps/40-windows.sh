#!/usr/bin/env bash
# The module as a 32-bit and as a 64-bit Windows DLL built with mingw-w64, one preset each: its
# export and import tables checked, and the conformance suite run as Windows programs under Wine,
# which CTest starts as the cross-compiling emulator; then each release archive made by CPack,
# unpacked and used as a host author would (tests/windows/test_release.py), and its WIC decoder
# registered and read through by a WIC client (tests/windows/test_wic.py); the 64-bit release
# built again elsewhere and compared (tests/windows/test_rebuild.py); and each installer run
# silent, its uninstaller too (tests/windows/test_installer.py), each a pytest file whose cases
# are named in the log. Then the archives, installers
# and WIC clients run so again under Wine 10 in a Debian 13 system
# (tests/windows/wine_system_test.sh). Wine runs quiet and
# headless, in a prefix of its own under each build folder: 32-bit for the 32-bit build, 64-bit
# for the 64-bit one.
set -euo pipefail
cd "$ZN_ROOT"
# No Mono, no Gecko, and no mirroring of the prefix's start menu into the desktop's menus.
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset DISPLAY WAYLAND_DISPLAY

# The Debian 13 image for Wine 10 below, made meanwhile: mostly apt and dpkg, which left a core
# of two idle, where the builds keep both busy.
source scripts/lib/system.sh
mapfile -t wine10 < <(zn_step_contents debian13-wine)
zn_image "${wine10[@]}" > /dev/null &
imaging=$!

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
  # One server, and Wine's own services, for all the tests: Debian's wineserver quits as soon as
  # its last client does, and a test that reached a server quitting so failed with "recvmsg:
  # Connection reset by peer". The services start here on /dev/null, so that no test's output
  # stays open in them.
  mkdir -p "$WINEPREFIX"
  wineserver -p
  trap 'wineserver -k 2> /dev/null || true' EXIT
  wineboot --init < /dev/null > /dev/null 2>&1
  # The test presets run a failed test once more: on a loaded machine Wine now and then fails to
  # start a program ("ShellExecuteEx failed: Internal error") or to make a temporary file, before
  # the test's own code runs. A test that fails twice fails the step.
  ctest --preset "$preset" -j "$ZN_JOBS"

  echo "--- $preset: the release"
  rm -f "$build"/release/*.zip "$build"/release/SHA256SUMS
  cpack --preset "$preset" > /dev/null
  archives=("$build"/release/znwbmp-*-win[36][24].zip)
  ((${#archives[@]} == 1)) || { echo "cpack made ${#archives[@]} archives"; exit 1; }
  pytest=(/usr/bin/python3 -m pytest -v -rA -p no:cacheprovider)
  "${pytest[@]}" tests/windows/test_release.py --archive "${archives[0]}" --triplet "$triplet"
  if [[ $preset == windows64 ]]; then
    echo "--- $preset: the release built again elsewhere"
    "${pytest[@]}" tests/windows/test_rebuild.py --archive "${archives[0]}" --preset "$preset"
  fi
  echo "--- $preset: the WIC decoder"
  "${pytest[@]}" tests/windows/test_wic.py --archive "${archives[0]}" \
    --client "$build/wic_client.exe" --triplet "$triplet"
  echo "--- $preset: the installer"
  "${pytest[@]}" tests/windows/test_installer.py --archive "${archives[0]}" \
    --client "$build/wic_client.exe"
  wineserver -k
  wineserver --wait
  trap - EXIT
done

# The same archives under Wine 10, in a Debian 13 system of Wine and the tests' peers alone
# (scripts/packages.txt's "wine10:" line), with 32- and 64-bit Wine, so i386 beside amd64.
echo "--- Wine 10 in Debian 13"
unset WINEPREFIX WINEARCH
wait "$imaging" || { echo "40-windows: the Debian 13 image for Wine 10 could not be made" >&2; exit 1; }
system=$(zn_step_system debian13-wine)
zn_copy_checkout "$system/src"
rm -rf "$system/windows"
for preset in windows windows64; do
  arch=win32
  [[ $preset == windows64 ]] && arch=win64
  mkdir -p "$system/windows/$arch"
  cp "$ZN_ROOT/build/$preset"/release/znwbmp-*-$arch.{zip,exe} "$ZN_ROOT/build/$preset/wic_client.exe" \
    "$system/windows/$arch/"
done
zn_run "$system" bash /src/tests/windows/wine_system_test.sh /src /windows
