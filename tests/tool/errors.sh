#!/usr/bin/env bash
# Each way a run can go wrong: its one-line message on standard error, its exit code, and no
# output file left behind (an existing one is left as it was).
source "$(dirname "$0")/lib.sh"
cd "$work"

make_wbmp 31 7 ok.wbmp
head -c 10 ok.wbmp > cut.wbmp
printf '\x00\x00\x81' > cut-header.wbmp
: > empty.wbmp
mkdir folder
printf '\x89PNG\r\n\x1a\n' > not.wbmp
echo old > existing.png

# expect CODE MESSAGE ARGUMENTS...: MESSAGE is the whole of standard error.
expect() {
  local code=$1 message=$2
  shift 2
  local got=0
  "$ZNHOST" "$@" > stdout.txt 2> stderr.txt || got=$?
  ((got == code)) || fail "znhost $*: exit code $got, expected $code"
  [[ $(cat stderr.txt) == "$message" ]] || fail "znhost $*: said '$(cat stderr.txt)'"
  [[ $(wc -l < stderr.txt) -le 1 ]] || fail "znhost $*: more than one line"
  [[ ! -e out.png && ! -e out.pbm ]] || fail "znhost $*: left an output file"
  rm -f out.png out.pbm
  [[ -z $(find . -name '.*.znhost-*') ]] || fail "znhost $*: left a temporary file"
  [[ $(cat existing.png) == old ]] || fail "znhost $*: changed an existing output"
}

refused="not a WBMP image this module accepts"
expect 1 "znhost: missing.wbmp: cannot read: No such file or directory" convert missing.wbmp out.png
expect 1 "znhost: folder: cannot read: is a directory" convert folder out.png
expect 1 "znhost: empty.wbmp: empty file, $refused" convert empty.wbmp out.png
expect 1 "znhost: not.wbmp: $refused" convert not.wbmp out.png
expect 1 "znhost: cut-header.wbmp: $refused (the file ends inside its header)" convert cut-header.wbmp out.pbm
expect 1 "znhost: cut.wbmp: truncated: the file ends in row 2 of 7" convert cut.wbmp out.png
expect 1 "znhost: cut.wbmp: truncated: the file ends in row 2 of 7" convert cut.wbmp existing.png
expect 1 "znhost: no/such/folder/out.png: cannot write: No such file or directory" convert ok.wbmp no/such/folder/out.png
expect 1 "znhost: /dev/full: cannot write: No space left on device" convert --format pbm ok.wbmp /dev/full
expect 1 "znhost: folder: cannot write: is a directory" convert --format png ok.wbmp folder
expect 1 "znhost: missing.wbmp: cannot read: No such file or directory" info ok.wbmp missing.wbmp
expect 1 "znhost: not.wbmp: $refused" trace not.wbmp
expect 2 "znhost: out.jpg: cannot tell the output format from the name; use --format png or --format pbm" convert ok.wbmp out.jpg
expect 2 "znhost: The following argument was not expected: --bogus (see znhost --help)" convert --bogus ok.wbmp out.png
expect 2 "znhost: --format: gif not in {png,pbm} (see znhost --help)" convert --format gif ok.wbmp out.png
expect 2 "znhost: output is required (see znhost --help)" convert ok.wbmp
expect 2 "znhost: A subcommand is required (see znhost --help)"
expect 2 "znhost: A subcommand is required (see znhost --help)" frobnicate
expect 1 "znhost: cannot load the module $work/none.so: no such file" --module "$work/none.so" info ok.wbmp

# A tool with no module beside it and none installed says where it looked.
mkdir -p alone/bin
cp "$ZNHOST" alone/bin/znhost
got=0
alone/bin/znhost info ok.wbmp 2> stderr.txt || got=$?
((got == 1)) || fail "lone tool: exit code $got"
[[ $(cat stderr.txt) == "znhost: cannot find the module znwbmp.so; looked in $work/alone/bin/znwbmp.so, $work/alone/bin/../lib/znwbmp/znwbmp.so (use --module PATH)" ]] ||
  fail "lone tool said '$(cat stderr.txt)'"

"$ZNHOST" --help > help.txt || fail "--help failed"
for command in convert info trace check; do grep -q "^  $command" help.txt || fail "--help: $command"; done
[[ $("$ZNHOST" --version) == "znhost 1.0.0" ]] || fail "--version: $("$ZNHOST" --version)"
finish
