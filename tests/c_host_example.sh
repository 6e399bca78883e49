#!/usr/bin/env bash
# The example host as a user runs it: with no files it shows the one image it holds; on the
# sample and on generated files its PBM is netpbm's (wbmptopbm) byte for byte; it reports a file
# the module refuses, a cut file and a module it cannot load; and on the checked build its
# deliberate breach draws the checked build's line.
#   c_host_example.sh MODULE CHECKED_MODULE EXAMPLE [OTHER_EXAMPLE...]
# EXAMPLE loads the modules named on its command line and goes through every check; each
# OTHER_EXAMPLE is given no module (built with ZN_EXAMPLE_LINKED, or beside its module) and is
# compared on the files. ZN_RUNNER runs the programs (wine, for Windows builds); MAKE_TEST_WBMP writes the
# WBMP files; ZN_ROOT_DIR is the source tree.
set -euo pipefail
: "${MAKE_TEST_WBMP:?}" "${ZN_ROOT_DIR:?}"
module=$1 checked=$2 example=$3
shift 3
work=$(mktemp -d "${TMPDIR:-/tmp}/c-host-example.XXXXXX")
trap 'rm -rf "$work"' EXIT
# Debian's Wine names its server's folder in the prefix and keeps it under TMPDIR: under another
# TMPDIR than the running server's, each program would start a server of its own, which quits
# with it, and the next program could meet it quitting.
if [[ -n ${ZN_RUNNER:-} && -f ${WINEPREFIX:-}/wineserver ]] &&
  ! compgen -G "${TMPDIR:-/tmp}/$(< "$WINEPREFIX/wineserver")/server-*/socket" > /dev/null; then
  echo "FAILED: no Wine server of $WINEPREFIX under ${TMPDIR:-/tmp}: start one there first" >&2
  exit 1
fi
failures=0
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}

# Runs an example; its standard output and error (without Windows' carriage returns) land in
# $work/out.txt and $work/err.txt, its exit status in $status.
run() {
  status=0
  ${ZN_RUNNER:-} "$@" > "$work/out.raw" 2> "$work/err.raw" || status=$?
  tr -d '\r' < "$work/out.raw" > "$work/out.txt"
  tr -d '\r' < "$work/err.raw" > "$work/err.txt"
}
expect() { # STATUS STDERR-TEXT WHAT
  [[ $status == "$1" ]] || fail "$3: exit status $status, not $1 ($(cat "$work/err.txt"))"
  diff <(printf '%s' "$2") "$work/err.txt" > /dev/null ||
    fail "$3: said \"$(cat "$work/err.txt")\", not \"$2\""
}

run "$example" "$module"
expect 0 "" "with no files"
diff <(printf 'format: Wireless Bitmap\nimage 1 x 1\nrow 1: 7f\nend of document\n') \
  "$work/out.txt" > /dev/null || fail "with no files it printed: $(cat "$work/out.txt")"

# Widths on and off a byte's edge, a wide row (16383 is as wide as wbmptopbm reads), many rows,
# integers longer than they need be.
files=("$ZN_ROOT_DIR/samples/hello.wbmp")
for case in "1 1" "7 3" "8 2" "9 5" "17 1" "1000 7" "16383 2" "3 2000" "--integer-bytes 4 12 3"; do
  file=$work/${case// /_}.wbmp
  "$MAKE_TEST_WBMP" $case "$file"
  files+=("$file")
done
compare_on_files() { # EXAMPLE [OPTION...]
  for file in "${files[@]}"; do
    run "$@" "$file" "$work/got.pbm"
    expect 0 "" "${1##*/} on ${file##*/}"
    wbmptopbm "$file" > "$work/netpbm.pbm"
    cmp -s "$work/netpbm.pbm" "$work/got.pbm" ||
      fail "${1##*/} on ${file##*/}: the PBM differs from wbmptopbm's"
  done
}
compare_on_files "$example" "$module"
for other in "$@"; do compare_on_files "$other"; done

# A name no code page holds whole: a Windows host takes it from the wide command line. Wine hands
# the arguments on in the locale's encoding.
cp "$ZN_ROOT_DIR/samples/hello.wbmp" "$work/日本.wbmp"
LC_ALL=C.UTF-8 run "$example" "$module" "$work/日本.wbmp" "$work/日本.pbm"
expect 0 "" "on 日本.wbmp"
wbmptopbm "$work/日本.wbmp" | cmp -s - "$work/日本.pbm" || fail "日本.pbm differs from wbmptopbm's"

version=$(sed -n 's/^#define ZNWBMP_VERSION_[A-Z]* \([0-9]*\)$/\1/p' "$ZN_ROOT_DIR/include/znwbmp/zn_filter.h" | paste -sd .)
run "$example" --version
expect 0 "" "with --version"
[[ $(cat "$work/out.txt") == "c_host_example $version" ]] || fail "--version printed: $(cat "$work/out.txt")"

"$MAKE_TEST_WBMP" --type 1 4 4 "$work/type1.wbmp"
run "$example" "$module" "$work/type1.wbmp" "$work/type1.pbm"
expect 1 "c_host_example: $work/type1.wbmp: not a WBMP image this module accepts (StatusBadFormat)
" "on a type 1 file"
[[ ! -e $work/type1.pbm ]] || fail "a refused file left a PBM"

head -c 100 "$ZN_ROOT_DIR/samples/hello.wbmp" > "$work/cut.wbmp"
run "$example" "$module" "$work/cut.wbmp" "$work/cut.pbm"
expect 1 "c_host_example: $work/cut.wbmp: truncated: the file ends in row 2 of 183
" "on a cut file"

run "$example" "$work/absent-module"
# In the system's words, not its error number.
[[ $status == 1 && $(cat "$work/err.txt") == "c_host_example: cannot load the module"* &&
   $(cat "$work/err.txt") != *"error 126"* ]] ||
  fail "without its module: exit status $status, said \"$(cat "$work/err.txt")\""

# The breach: a read after the close. The shipped module refuses it without a word, the checked
# build with its line; the image is written all the same.
breach_line="c_host_example: --breach: ZnStreamRead after ZnStreamClose answered StatusBadFormat
"
wbmptopbm "$ZN_ROOT_DIR/samples/hello.wbmp" > "$work/netpbm.pbm"
run "$example" --breach "$module" "$ZN_ROOT_DIR/samples/hello.wbmp" "$work/got.pbm"
expect 0 "$breach_line" "the breach on the shipped module"
run "$example" --breach "$checked" "$ZN_ROOT_DIR/samples/hello.wbmp" "$work/got.pbm"
expect 0 "znwbmp: ZnStreamRead: no section is set up on the record (ZnStreamSection has not \
answered StatusOk since the last ZnStreamOpen or ZnStreamClose)
$breach_line" "the breach on the checked build"
cmp -s "$work/netpbm.pbm" "$work/got.pbm" || fail "the checked build's PBM differs from wbmptopbm's"

if ((failures)); then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "the example host: all checks passed"
