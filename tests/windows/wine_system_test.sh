#!/usr/bin/env bash
# Step 40's Windows release under the Wine of another Debian system, in which it runs (40-windows.sh
# copies the checkout and each architecture's archive, installer and WIC client in): for each
# architecture, in a fresh prefix of its bitness, the WIC decoder registered and read through
# (test_wic.py), the installer and uninstaller run silent (test_installer.py), and the archive's
# example host compared with netpbm (tests/test_c_host_example.py). Nothing is built here but the
# test's own file maker.
#   wine_system_test.sh SOURCE WINDOWS-FILES   (WINDOWS-FILES/ARCH/: the .zip, .exe and wic_client.exe)
set -euo pipefail
export ZN_ROOT=$1
files=$2
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
echo "$(wine --version) in Debian $(cat /etc/debian_version)"
for arch in win32 win64; do
  case $arch in
    win32) triplet=i686-w64-mingw32 ;;
    win64) triplet=x86_64-w64-mingw32 ;;
  esac
  archive=$(echo "$files/$arch"/znwbmp-*-"$arch".zip)
  export WINEARCH=$arch WINEPREFIX=/tmp/wine-$arch
  mkdir -p "$WINEPREFIX"
  wineserver -p
  trap 'wineserver -k 2> /dev/null || true' EXIT
  wineboot --init < /dev/null > /dev/null 2>&1
  echo "--- $arch: the WIC decoder"
  /usr/bin/python3 -m pytest -v -rA -p no:cacheprovider "$ZN_ROOT/tests/windows/test_wic.py" \
    --archive "$archive" --client "$files/$arch/wic_client.exe" --triplet "$triplet"
  echo "--- $arch: the installer"
  /usr/bin/python3 -m pytest -v -rA -p no:cacheprovider "$ZN_ROOT/tests/windows/test_installer.py" \
    --archive "$archive" --client "$files/$arch/wic_client.exe"
  echo "--- $arch: the example host"
  release=$(mktemp -d)
  (cd "$release" && cmake -E tar xf "$archive")
  g++ -std=c++20 -O2 -I "$ZN_ROOT" -I "$ZN_ROOT/include" "$ZN_ROOT/tests/tool/make_test_wbmp.cpp" -o "$release/make_test_wbmp"
  # No TMPDIR: with any TMPDIR set, even /tmp, Debian 13's Wine 10 (10.0~repack-6) aborts before
  # the program's code runs, its server too.
  (cd "$release"/znwbmp-*/bin && ZN_RUNNER=wine MAKE_TEST_WBMP=$release/make_test_wbmp \
    ZN_ROOT_DIR=$ZN_ROOT PYTHONDONTWRITEBYTECODE=1 ZN_MODULE=znwbmp.dll \
    ZN_CHECKED_MODULE=znwbmp_checked.dll ZN_EXAMPLES=$PWD/c_host_example.exe \
    /usr/bin/python3 -m pytest -v -rA -p no:cacheprovider "$ZN_ROOT/tests/test_c_host_example.py")
  rm -rf "$release"
  wineserver -k
  wineserver -w
  trap - EXIT
done
