#!/usr/bin/env bash
# znhost trace prints the whole conversation, line for line as in the golden files: a 1 x 1
# image read in one go, and a 9 x 3 image answered 1 every 2 rows with a save point after row
# 1 that is restored once the document has ended.
source "$(dirname "$0")/lib.sh"
golden=$(cd "$(dirname "$0")" && pwd)/golden
cd "$work"

# The checked build asks the stream where it stands as each open begins (it must stand at 0):
# its golden traces have that one line more.
expected() {
  if [[ $ZNWBMP_MODULE == *znwbmp_checked* ]]; then
    sed '/^ZnStreamOpen(/a\  tell -> 0 position=0' "$golden/$1"
  else
    cat "$golden/$1"
  fi
}

printf '\x00\x00\x01\x01\x80' > 1x1.wbmp
"$ZNHOST" trace 1x1.wbmp > out.txt || fail "trace 1x1: exit code"
diff <(expected trace-1x1.txt) out.txt || fail "trace 1x1 differs"

printf '\x00\x00\x09\x03\xff\x80\x7f\x00\xaa\x55' > 9x3.wbmp
"$ZNHOST" trace --end-of-row 2 --save-at 1 9x3.wbmp > out.txt || fail "trace 9x3: exit code"
diff <(expected trace-9x3-save-at-1.txt) out.txt || fail "trace 9x3 differs"

# A refused file: the conversation still ends with close and free, then the error.
printf '\x00\x00\x81\x81\x81\x81' > long.wbmp
got=0
"$ZNHOST" trace long.wbmp > out.txt 2> err.txt || got=$?
((got == 1)) || fail "refused trace: exit code $got"
[[ $(cat err.txt) == "znhost: long.wbmp: not a WBMP image this module accepts (an integer longer than four bytes)" ]] ||
  fail "refused trace said '$(cat err.txt)'"
[[ $(grep -c '^  read count=1 -> 0 got=1$' out.txt) == 7 ]] || fail "refused trace: one read, the seek, six reads"
tail -3 out.txt | diff - <(printf '%s\n' '} -> -2 StatusBadFormat' 'ZnLocalDown(0, &word) -> word=0' \
  'ZnFreeProc(record)') || fail "refused trace: the end"

# A cut file: the rows the file holds, then the error naming the first short row.
head -c 7 9x3.wbmp > cut.wbmp
got=0
"$ZNHOST" trace cut.wbmp > out.txt 2> err.txt || got=$?
((got == 1)) || fail "cut trace: exit code $got"
[[ $(cat err.txt) == "znhost: cut.wbmp: truncated: the file ends in row 2 of 3" ]] ||
  fail "cut trace said '$(cat err.txt)'"
grep -qx '  read count=2 -> 0 got=1' out.txt || fail "cut trace: the short read"
finish
