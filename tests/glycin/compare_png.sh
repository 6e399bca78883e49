#!/bin/bash
# Time and peak memory of one large image through glycin, sandboxed, with the installed WBMP
# loader and with glycin's own PNG loader on the same pixels as a PNG; run by hand in a Debian
# 13 or forky system where the loader is installed (not a CTest test):
#   compare_png.sh CLIENT MAKE_TEST_WBMP [SIDE] [ROUNDS]
# SIDE defaults to 8000. Prints, for each format and round, the wall time and the client's peak
# resident memory (GNU time), and the loader's peak resident memory (VmHWM, read from /proc
# while it runs: glycin kills it with SIGKILL once the image is taken, so no one waits for it).
set -euo pipefail
client=$1 make=$2 side=${3:-8000} rounds=${4:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$make" "$side" "$side" "$work/image.wbmp"
wbmptopbm "$work/image.wbmp" | pnmtopng > "$work/image.png"
ls -l "$work/image.wbmp" "$work/image.png" | awk '{ print $5, $9 }'

# The largest VmHWM seen of any process running LOADER, until none is left.
watch_loader() {
  local loader=$1 peak=0 pid hwm
  for _ in $(seq 2000); do
    for pid in $(pgrep -f "^${loader//+/\\+}" || true); do
      hwm=$(awk '/^VmHWM:/ { print $2 }' "/proc/$pid/status" 2> /dev/null || echo 0)
      [ "${hwm:-0}" -gt "$peak" ] && peak=$hwm
    done
    [ -e "$work/done" ] && break
    sleep 0.005
  done
  echo "$peak"
}

for round in $(seq "$rounds"); do
  for format in wbmp png; do
    case $format in
      wbmp) loader=/usr/libexec/glycin-loaders/2+/glycin-wbmp ;;
      # glycin's own loaders are in its compat folder: 1+ for glycin 1, 2+ for glycin 2.
      png) loader=$(ls /usr/libexec/glycin-loaders/*/glycin-image-rs | head -n 1) ;;
    esac
    rm -f "$work/done"
    watch_loader "$loader" > "$work/loader-peak" &
    watcher=$!
    /usr/bin/time -f "%e %M" -o "$work/time" "$client" "$work/image.$format" - > "$work/out"
    touch "$work/done"
    wait "$watcher"
    read -r seconds client_kb < "$work/time"
    printf '%s round %d: %s s, client peak %d MB, loader peak %d MB (%s)\n' "$format" "$round" \
      "$seconds" $((client_kb / 1024)) $(($(cat "$work/loader-peak") / 1024)) "$(cat "$work/out")"
  done
done
