#!/usr/bin/env bash
# Each way a run can go wrong: its one-line message on standard error, its exit code, and no
# output file left behind (an existing one is left as it was).
source "$(dirname "$0")/lib.sh"
cd "$work"

built=$ZNWBMP_MODULE
make_wbmp 31 7 ok.wbmp
head -c 10 ok.wbmp > cut.wbmp
mkdir folder
echo old > existing.png

# expect CODE MESSAGE ARGUMENTS...: MESSAGE is the whole of standard error. Standard input comes
# from $from and standard output goes to $to when they are set.
expect() {
  local code=$1 message=$2
  shift 2
  local got=0
  "$ZNHOST" "$@" < "${from:-/dev/null}" > "${to:-stdout.txt}" 2> stderr.txt || got=$?
  ((got == code)) || fail "znhost $*: exit code $got, expected $code"
  [[ $(cat stderr.txt) == "$message" ]] || fail "znhost $*: said '$(cat stderr.txt)'"
  [[ $(wc -l < stderr.txt) -le 1 ]] || fail "znhost $*: more than one line"
  [[ ! -e out.png && ! -e out.pbm ]] || fail "znhost $*: left an output file"
  rm -f out.png out.pbm
  [[ -z $(find . -name '.*.znhost-*') ]] || fail "znhost $*: left a temporary file"
  [[ $(cat existing.png) == old ]] || fail "znhost $*: changed an existing output"
}

# Files the module refuses or finds cut inside their rows (tests/refusal_cases.tsv), each with
# the reason the host reads from its header: the same from a file, from a pipe, and in info --json.
number=0
while IFS=$'\t' read -r name hex kind reason message decided; do
  [[ $name == \#* || -z $name ]] && continue
  ((++number))
  file=case$number.wbmp
  [[ $hex == - ]] && hex=""
  [[ $reason == - ]] && reason=""
  printf '%b' "$(tr -d ' ' <<< "$hex" | sed 's/../\\x&/g')" > $file
  expect 1 "znhost: $file: $message" convert $file out.png
  from=$file expect 1 "znhost: standard input: $message" convert --format pbm - out.pbm
  [[ $kind == cut-rows ]] && continue
  "$ZNHOST" info --json $file 2> /dev/null > json.txt || true
  expected="{\"file\":\"$file\",\"accepted\":false,\"error\":\"$message\"${reason:+,\"reason\":\"$reason\"}}"
  [[ $(cat json.txt) == "$expected" ]] || fail "info --json $name: $(cat json.txt)"
done < "$ZN_ROOT_DIR/tests/refusal_cases.tsv"
((number > 0)) || fail "no cases read from tests/refusal_cases.tsv"
make_wbmp --type 1 1 1 type1.wbmp

# Files that cannot be read or written.
expect 1 "znhost: missing.wbmp: cannot read: No such file or directory" convert missing.wbmp out.png
expect 1 "znhost: folder: cannot read: is a directory" convert folder out.png
expect 1 "znhost: cut.wbmp: truncated: the file ends in row 2 of 7" convert cut.wbmp existing.png
expect 1 "znhost: no/such/folder/out.png: cannot write: No such file or directory" convert ok.wbmp no/such/folder/out.png
expect 1 "znhost: /dev/full: cannot write: No space left on device" convert --format pbm ok.wbmp /dev/full
expect 1 "znhost: folder: cannot write: is a directory" convert --format png ok.wbmp folder
expect 1 "znhost: missing.wbmp: cannot read: No such file or directory" info ok.wbmp missing.wbmp
expect 1 "znhost: type1.wbmp: not a WBMP image this module accepts (type 1; only type 0 is read)" trace type1.wbmp

# A failed write to standard output is an error of its own, for every command.
full="znhost: standard output: cannot write: No space left on device"
to=/dev/full expect 1 "$full" convert --format pbm ok.wbmp -
to=/dev/full expect 1 "$full" convert --format png ok.wbmp -
to=/dev/full expect 1 "$full" info ok.wbmp
to=/dev/full expect 1 "$full" info --json ok.wbmp
to=/dev/full expect 1 "$full" trace ok.wbmp
to=/dev/full expect 1 "$full" check ok.wbmp
to=/dev/full expect 1 "$full" --help
to=/dev/full expect 1 "$full" convert -o folder ok.wbmp

# Usage errors, in the tool's own words.
see="(see znhost --help)"
while IFS='|' read -r message arguments; do
  eval "set -- $arguments"
  expect 2 "znhost: $message" "$@"
done <<CASES
no command; use convert, info, trace or check $see|
unknown command frobnicate $see|frobnicate
unknown option --bogus $see|convert --bogus ok.wbmp out.png
unknown option --bogus $see|--bogus
unknown option -x $see|info -x ok.wbmp
unknown option -qx $see|-qx info ok.wbmp
--json takes no value|info --json=yes ok.wbmp
info has no option --format $see|info --format png ok.wbmp
convert has no option --every $see|--every 2 convert ok.wbmp out.png
--format must be png or pbm, not 'gif'|convert --format gif ok.wbmp out.png
--format needs a value|convert ok.wbmp out.png --format
convert needs an input and an output $see|convert ok.wbmp
convert needs an input and an output $see|convert
convert takes one input and one output; to convert several files, use -o DIR|convert ok.wbmp cut.wbmp out.png
out.jpg: cannot tell the output format from the name; use --format png or --format pbm|convert ok.wbmp out.jpg
writing to standard output needs --format png or --format pbm|convert ok.wbmp -
convert -o DIR needs the files to convert $see|convert -o folder
convert -o DIR takes files by name, not standard input|convert -o folder ok.wbmp -
-j must be 1 or more|convert -j 0 -o folder ok.wbmp
-j must be at most 256|convert -j257 -o folder ok.wbmp
--jobs must be a whole number, not 'many'|convert --jobs=many -o folder ok.wbmp
--every must be 1 or more|check --every 0 ok.wbmp
--every must be at most 4294967295|check --every 99999999999999999999999999 ok.wbmp
--every must be a whole number, not '-1'|check --every -1 ok.wbmp
--every needs a value|check ok.wbmp --every
--end-of-row must be a whole number, not '2x'|trace --end-of-row 2x ok.wbmp
info needs at least one file $see|info
check needs at least one file $see|check --every 2
trace needs a file $see|trace
trace takes one file|trace ok.wbmp cut.wbmp
--save-at must be below the height of ok.wbmp (7 rows)|trace --save-at 7 ok.wbmp
--module needs a file|--module "" info ok.wbmp
--module needs a file|--module= info ok.wbmp
-j is for convert -o DIR, which converts many files at once|convert -j 2 ok.wbmp out.png
--jobs is for convert -o DIR, which converts many files at once|convert --jobs=2 --format png ok.wbmp -
-o is given twice|convert -o folder -o other ok.wbmp
--format is given twice|convert --format png --format png ok.wbmp out.png
CASES
[[ ! -s stdout.txt ]] || fail "--save-at past the last row: a trace was printed"
from=ok.wbmp expect 2 "znhost: standard input: trace --save-at restores a save point, which needs a file named by its path (standard input, pipes and FIFOs are read forward)" trace --save-at 1 -
[[ ! -s stdout.txt ]] || fail "--save-at on a pipe: a trace was printed"
# A FIFO with no writer, where save points are restored: refused at once, not after a writer came.
mkfifo idle.fifo
got=0
timeout 10 "$ZNHOST" trace --save-at 1 idle.fifo > stdout.txt 2> stderr.txt || got=$?
((got == 2)) || fail "trace --save-at on a FIFO: exit $got"
[[ $(cat stderr.txt) == "znhost: idle.fifo: trace --save-at restores a save point, which needs a file named by its path (standard input, pipes and FIFOs are read forward)" ]] ||
  fail "trace --save-at on a FIFO: $(cat stderr.txt)"
got=0
timeout 10 "$ZNHOST" check idle.fifo > stdout.txt 2> stderr.txt || got=$?
((got == 1)) || fail "check on a FIFO: exit $got"
[[ $(head -1 stdout.txt) == "FAIL idle.fifo: check restores save points, which needs a file named by its path (standard input, pipes and FIFOs are read forward)" ]] ||
  fail "check on a FIFO: $(cat stdout.txt)"
rm idle.fifo
# Image bytes are not written to a terminal.
shown=$(on_terminal "$ZNHOST" convert --format png ok.wbmp - ';' echo "exit \$?")
[[ $shown == "znhost: not writing a PNG image to a terminal; redirect standard output or name a file"$'\r\n'"exit 2"* ]] ||
  fail "PNG to a terminal: $(cat -v <<< "$shown")"
# -o naming a link to nothing says so.
ln -s nowhere dangling
expect 1 "znhost: dangling: cannot write: a dangling symbolic link" convert -o dangling ok.wbmp
rm dangling

# Finding the module: --module, then ZNWBMP_MODULE (tests/tool/module.sh: the places after them).
expect 1 "znhost: cannot load the module $work/none.so: No such file or directory" --module "$work/none.so" info ok.wbmp
ZNWBMP_MODULE=$work/none.so expect 1 "znhost: cannot find the module: ZNWBMP_MODULE names $work/none.so, which does not exist (use --module PATH)" info ok.wbmp
ZNWBMP_MODULE=$work/none.so "$ZNHOST" --module "$built" info ok.wbmp > /dev/null 2>&1 ||
  fail "--module does not win over ZNWBMP_MODULE"

"$ZNHOST" --help > help.txt || fail "--help failed"
[[ $(head -1 help.txt) == "usage: znhost [--module PATH] [-q] COMMAND [OPTIONS] FILE..." ]] ||
  fail "--help: $(head -1 help.txt)"
for command in convert info trace check; do grep -q "^  $command" help.txt || fail "--help: $command"; done
! grep -qF "$ZN_BUILD" help.txt || fail "--help names the build folder"
[[ $("$ZNHOST" --version) == "znhost $ZN_VERSION" ]] || fail "--version: $("$ZNHOST" --version)"
finish
