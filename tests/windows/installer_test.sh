#!/usr/bin/env bash
# The installer as a user runs it, silent (/S): it puts the release under Program Files and
# registers the WIC decoder, through which a WIC client then reads the sample netpbm's way; the
# silent uninstaller unregisters it and takes away every file and registry key the installer
# made: the prefix's files and registry keys are as they were before.
#   installer_test.sh INSTALLER WIC_CLIENT   (the caller sets Wine up: WINEPREFIX and the rest)
set -euo pipefail
installer=$1 client=$2
root=${ZN_ROOT:?}
name=$(basename "$installer" .exe)
work=$(mktemp -d "${TMPDIR:-/tmp}/znwbmp-installer.XXXXXX")
trap 'rm -rf "$work"' EXIT
trap 'echo "installer_test: $name: failed at line $LINENO" >&2' ERR
drive=$WINEPREFIX/drive_c
installed=$drive/Program\ Files/znwbmp

# What the prefix holds: its files, and every registry key and value that names the release (its
# name, its folder, the decoder's identities). Wine's own temporary folders are left out, and the
# registry's other keys, which Wine itself changes as it starts.
snapshot() {
  # The server writes the registry to its files when it ends; the caller's persistent one is
  # started again.
  wineserver -k
  wineserver -w
  wineserver -p
  (cd "$drive" && find . -path ./windows/temp -prune -o -path './users/*/Temp' -prune -o -print |
    LC_ALL=C sort) > "$1.files"
  grep -ih -e znwbmp -e F1D38BE0 -e 5870135F -e 828603EC "$WINEPREFIX"/system.reg \
    "$WINEPREFIX"/user.reg | sed 's/^\(\[.*\]\) [0-9]*$/\1/' > "$1.reg" || true
}
snapshot "$work/before"

wine "$installer" /S
[[ -f $installed/bin/znwbmp_wic.dll && -f $installed/bin/znwbmp.dll && -f $installed/Uninstall.exe ]] ||
  { echo "the installer did not install the release"; exit 1; }
cp "$client" "$work/wic_client.exe"
wine "$work/wic_client.exe" list | tr -d '\r' > "$work/list.txt"
grep -qx 'decoder {F1D38BE0-E1FB-4F37-9E9A-C9810182CF1F} znwbmp WBMP Decoder' "$work/list.txt" ||
  { echo "installed, WIC does not list the decoder"; exit 1; }
cp "$root/samples/hello.wbmp" "$work/"
mkdir "$work/out"
(cd "$work" && wine wic_client.exe decode 'Z:'"${work//\//\\}"'\out' hello.wbmp) | tr -d '\r' |
  sed -n 2p | grep -q '^hello.wbmp: wbmp 416 x 183, 1 frame; [0-9]* rectangles; BGRA$' ||
  { echo "installed, WIC does not read hello.wbmp"; exit 1; }
wbmptopbm "$root/samples/hello.wbmp" | cmp -s - "$work/out/hello.wbmp.pbm" ||
  { echo "installed, hello.wbmp differs from wbmptopbm's"; exit 1; }
echo "$name.exe /S installed the release and registered the WIC decoder, which reads hello.wbmp"

# The uninstaller copies itself elsewhere and runs from there, so that it can remove itself: the
# call returns at once.
wine "$installed/Uninstall.exe" /S
for _ in $(seq 120); do
  [[ -e $installed ]] || break
  sleep 0.5
done
[[ ! -e $installed ]] || { echo "the uninstaller left $(cd "$installed" && find . | head -5)"; exit 1; }
rm -rf "$work/out"
snapshot "$work/after"
diff "$work/before.files" "$work/after.files" || { echo "the uninstaller left files (above)"; exit 1; }
diff "$work/before.reg" "$work/after.reg" || { echo "the uninstaller left registry keys or values (above)"; exit 1; }
echo "Uninstall.exe /S removed every file and registry key the installer made"
