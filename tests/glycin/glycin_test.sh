#!/bin/sh
# WBMP files loaded through glycin's C library and the WBMP loader, every pixel compared with
# netpbm's reading of the same file; refused and truncated files fail with glycin's error names
# and our words.
#   glycin_test.sh --client C --make M --sample S [--unsandboxed LOADER MODULE CONF]
# With --unsandboxed, glycin runs LOADER (with the module MODULE) from a conf folder of its own,
# CONF (the build's conf file) with its Exec line naming LOADER, and without its sandbox: the
# build tree's test. Without it, glycin runs the loader installed
# under /usr inside its sandbox, and two more checks run: no process of the load dies of a
# system call the sandbox forbids (strace), and a file larger than the memory glycin gives the
# sandbox fails with OutOfMemory (a /proc/meminfo showing little memory, through bwrap).
set -eu

client= make= sample= loader= module= conf=
while [ $# -gt 0 ]; do
  case $1 in
    --client) client=$2; shift 2 ;;
    --make) make=$2; shift 2 ;;
    --sample) sample=$2; shift 2 ;;
    --unsandboxed) loader=$2; module=$3; conf=$4; shift 4 ;;
    *) echo "glycin_test.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM
failed=0 passed=0
# glycin's own warning when it runs a loader without its sandbox is not part of the outcome.
outcome() { grep -v '^WARNING: Glycin running without sandbox\.$' "$work/err" || true; }
pass() { passed=$((passed + 1)); echo "ok: $1"; }
fail() { failed=$((failed + 1)); echo "FAIL: $1"; }

# A test that needs a sandbox where none can be made reports SKIPPED and exits 77 (CTest's
# SKIP_RETURN_CODE, autopkgtest's skippable), or fails where ZN_REQUIRE_SANDBOX=1 says one must
# be made.
no_sandbox() {
  if [ "${ZN_REQUIRE_SANDBOX:-}" = 1 ]; then
    echo "FAILED (ZN_REQUIRE_SANDBOX=1): $1"
    exit 1
  fi
  echo "SKIPPED: $1"
  exit 77
}

mode=
if [ -n "$loader" ]; then
  echo "glycin's sandbox is not used: the build tree's loader, run directly"
  # glycin clears the loader's environment: a wrapper names the build tree's module. glycin 1
  # reads 1+, glycin 2 reads 2+.
  printf '#!/bin/sh\nZNWBMP_MODULE=%s exec %s "$@"\n' "$module" "$loader" > "$work/loader"
  chmod +x "$work/loader"
  for compat in 1+ 2+; do
    mkdir -p "$work/data/glycin-loaders/$compat/conf.d"
    sed "s|^Exec=.*|Exec=$work/loader|" "$conf" > "$work/data/glycin-loaders/$compat/conf.d/wbmp.conf"
  done
  GLYCIN_DATA_DIR=$work/data
  export GLYCIN_DATA_DIR
  mode=--unsandboxed
else
  echo "glycin's sandbox: the loader and module installed under /usr"
  # glycin's own sandbox, as it makes it: bubblewrap with every namespace unshared.
  if ! why=$(bwrap --unshare-all --die-with-parent --ro-bind / / --dev /dev true 2>&1); then
    no_sandbox "glycin's sandbox cannot be made here: ${why:-bwrap failed}"
  fi
fi

# NAME FILE [WIDTH HEIGHT HEADER_BYTES]: loads FILE and compares its pixels with wbmptopbm's
# reading of it or, given the geometry, with netpbm's reading of its rows as a PBM's, inverted
# (wbmptopbm cannot read widths from 16,384 on).
same_as_netpbm() {
  if [ $# -gt 2 ]; then
    { printf 'P4\n%s %s\n' "$3" "$4"; tail -c +$(($5 + 1)) "$2"; } | pnminvert > "$work/netpbm.pbm"
  elif ! wbmptopbm "$2" > "$work/netpbm.pbm" 2> /dev/null; then
    fail "$1: wbmptopbm cannot read it"
    return
  fi
  if ! "$client" $mode "$2" "$work/glycin.pbm" 2> "$work/err"; then
    fail "$1: $(outcome)"
  elif cmp -s "$work/glycin.pbm" "$work/netpbm.pbm"; then
    pass "$1"
  else
    fail "$1: pixels differ from wbmptopbm's"
  fi
}

# NAME FILE ERROR: loading FILE fails with exactly the message ERROR.
fails_with() {
  if "$client" $mode "$2" "$work/glycin.pbm" 2> "$work/err"; then
    fail "$1: loaded"
  elif [ "$(outcome)" = "$3" ]; then
    pass "$1"
  else
    fail "$1: $(outcome), not: $3"
  fi
}

same_as_netpbm sample "$sample"
# Widths on and off byte boundaries, the smallest and the widest image, integers longer than
# they need be. Widths 3, 10 and 11 only with glycin 2, whose identifiers tell them from TGA
# files; glycin 1 takes them for TGA.
sizes='"1 1" "7 3" "8 1" "9 2" "15 4" "17 5" "33 3" "255 2" "1000 700" "--integer-bytes 3 5 5"'
if ldd "$client" | grep -q 'libglycin-2\.so'; then
  echo "glycin 2"
  sizes="$sizes \"3 4\" \"10 2\" \"11 3\""
else
  echo "glycin 1"
fi
eval "set -- $sizes"
for size; do
  name=$(echo "$size" | tr -d ' -')
  # shellcheck disable=SC2086
  "$make" $size "$work/$name.wbmp"
  same_as_netpbm "$size" "$work/$name.wbmp"
done
"$make" 65535 2 "$work/widest.wbmp"
same_as_netpbm "65535 2" "$work/widest.wbmp" 65535 2 6
pbmmake -g 13 7 | pbmtowbmp > "$work/netpbm.wbmp"
same_as_netpbm "written by pbmtowbmp" "$work/netpbm.wbmp"

loading=Remote\ error:\ org.gnome.glycin.Error.LoadingError
"$make" 17 5 "$work/whole.wbmp"
head -c 12 "$work/whole.wbmp" > "$work/cut-rows.wbmp"
fails_with "cut in a row" "$work/cut-rows.wbmp" \
  "$loading: truncated: the file ends in row 3 of 5"
"$make" --rows none 17 5 "$work/no-rows.wbmp"
fails_with "no rows" "$work/no-rows.wbmp" "$loading: truncated: the file ends in row 1 of 5"
printf '\0\0\201' > "$work/cut-header.wbmp"
fails_with "cut in the header" "$work/cut-header.wbmp" \
  "$loading: not a WBMP image this module accepts (the file ends inside its header)"
"$make" 0 5 "$work/width0.wbmp"
fails_with "width 0" "$work/width0.wbmp" \
  "$loading: not a WBMP image this module accepts (width 0)"
"$make" 65536 1 "$work/too-wide.wbmp"
fails_with "too wide" "$work/too-wide.wbmp" \
  "$loading: not a WBMP image this module accepts (width 65536; the largest is 65535)"
"$make" --type 1 16 4 "$work/type1.wbmp"
fails_with "type 1" "$work/type1.wbmp" "Remote error: org.gnome.glycin.Error.UnsupportedImageFormat: \
not a WBMP image this module accepts (type 1; only type 0 is read)"

if [ -z "$loader" ]; then
  # Every process of a load and of a refusal, followed: none may die of a system call the
  # sandbox forbids. (glycin ends the sandbox with SIGKILL once it has the image.)
  for file in "$work/175.wbmp" "$work/type1.wbmp"; do
    strace -f -qq -e trace=execve -o "$work/strace" "$client" "$file" "$work/glycin.pbm" \
      2> /dev/null || true
    if grep -q SIGSYS "$work/strace"; then
      fail "no SIGSYS: $(grep SIGSYS "$work/strace" | head -1)"
    elif ! grep -q 'execve("/usr/libexec/glycin-loaders/2+/glycin-wbmp"' "$work/strace"; then
      fail "no SIGSYS: the loader was not followed"
    else
      pass "no SIGSYS in the processes loading $(basename "$file")"
    fi
  done

  # glycin limits the sandbox's address space to 80 % of the memory available less 200 MB: with
  # about 600 MB shown available, 400 MB of pixels cannot be had.
  awk '/^MemAvailable:/ { print "MemAvailable:    614400 kB"; next }
       /^SwapFree:/ { print "SwapFree:             0 kB"; next } { print }' /proc/meminfo \
    > "$work/meminfo"
  "$make" --rows hole 20000 20000 "$work/large.wbmp"
  if bwrap --dev-bind / / --ro-bind "$work/meminfo" /proc/meminfo \
      "$client" "$work/large.wbmp" "$work/glycin.pbm" 2> "$work/err"; then
    fail "out of memory: loaded"
  elif [ "$(cat "$work/err")" = "Remote error: org.gnome.glycin.Error.OutOfMemory: \
not enough memory for the pixels of a 20000 x 20000 image" ]; then
    pass "out of memory"
  else
    fail "out of memory: $(cat "$work/err")"
  fi
fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
