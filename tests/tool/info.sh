#!/usr/bin/env bash
# znhost info, as text and as JSON, on accepted, refused, cut, missing and padded files, from
# files and from pipes; JSON never aborts, whatever the file's name.
source "$(dirname "$0")/lib.sh"
cd "$work"
make_wbmp 200 100 big.wbmp
make_wbmp 9 2 small.wbmp
head -c 30 big.wbmp > cut.wbmp
make_wbmp --type 1 1 1 type1.wbmp
cp small.wbmp trailing.wbmp
printf 'xyz' >> trailing.wbmp
cp small.wbmp one-more.wbmp
printf '\n' >> one-more.wbmp

got=0
"$ZNHOST" info big.wbmp small.wbmp type1.wbmp cut.wbmp trailing.wbmp one-more.wbmp > out.txt 2> err.txt ||
  got=$?
((got == 1)) || fail "info: exit code $got"
diff - out.txt <<'TEXT' || fail "info text"
big.wbmp: Wireless Bitmap, 200 x 100 pixels, 25 bytes per row
small.wbmp: Wireless Bitmap, 9 x 2 pixels, 2 bytes per row
cut.wbmp: Wireless Bitmap, 200 x 100 pixels, 25 bytes per row, truncated
trailing.wbmp: Wireless Bitmap, 9 x 2 pixels, 2 bytes per row, 3 bytes after the last row
one-more.wbmp: Wireless Bitmap, 9 x 2 pixels, 2 bytes per row, 1 byte after the last row
TEXT
diff - err.txt <<'TEXT' || fail "info errors"
znhost: type1.wbmp: not a WBMP image this module accepts (type 1; only type 0 is read)
znhost: cut.wbmp: truncated: the file ends in row 2 of 100
TEXT

"$ZNHOST" info --json small.wbmp type1.wbmp nowhere.wbmp trailing.wbmp cut.wbmp > out.txt 2> /dev/null || true
diff - out.txt <<'JSON' || fail "info --json"
{"file":"small.wbmp","accepted":true,"format":"Wireless Bitmap","width":9,"height":2,"rowBytes":2,"dataOffset":4,"fileBytes":8,"complete":true,"trailingBytes":0}
{"file":"type1.wbmp","accepted":false,"error":"not a WBMP image this module accepts (type 1; only type 0 is read)","reason":"type 1; only type 0 is read"}
{"file":"nowhere.wbmp","accepted":false,"error":"cannot read: No such file or directory"}
{"file":"trailing.wbmp","accepted":true,"format":"Wireless Bitmap","width":9,"height":2,"rowBytes":2,"dataOffset":4,"fileBytes":11,"complete":true,"trailingBytes":3}
{"file":"cut.wbmp","accepted":true,"format":"Wireless Bitmap","width":200,"height":100,"rowBytes":25,"dataOffset":5,"fileBytes":30,"complete":false,"trailingBytes":0}
JSON
"$ZNHOST" info small.wbmp > /dev/null || fail "info on a good file: non-zero exit"

# The same from a pipe: the size comes from reading the pipe to its end.
cat trailing.wbmp | "$ZNHOST" info --json - > out.txt || fail "info from a pipe: exit code"
[[ $(cat out.txt) == '{"file":"-","accepted":true,"format":"Wireless Bitmap","width":9,"height":2,"rowBytes":2,"dataOffset":4,"fileBytes":11,"complete":true,"trailingBytes":3}' ]] ||
  fail "info --json from a pipe: $(cat out.txt)"
got=0
cat cut.wbmp | "$ZNHOST" info - > out.txt 2> err.txt || got=$?
((got == 1)) || fail "info of a cut pipe: exit code $got"
[[ $(cat out.txt) == "standard input: Wireless Bitmap, 200 x 100 pixels, 25 bytes per row, truncated" ]] ||
  fail "info of a cut pipe: $(cat out.txt)"
[[ $(cat err.txt) == "znhost: standard input: truncated: the file ends in row 2 of 100" ]] ||
  fail "info of a cut pipe said '$(cat err.txt)'"

# Names that are not UTF-8: every record is printed, the bad bytes replaced (U+FFFD).
latin1=$'caf\xe9.wbmp'
cp small.wbmp "$latin1"
cp type1.wbmp $'\xff\xfe.wbmp'
got=0
"$ZNHOST" info --json small.wbmp "$latin1" $'\xff\xfe.wbmp' trailing.wbmp > out.txt 2> /dev/null || got=$?
((got == 1)) || fail "info --json, names not UTF-8: exit code $got"
[[ $(wc -l < out.txt) == 4 ]] || fail "info --json, names not UTF-8: $(wc -l < out.txt) records"
grep -qF '{"file":"caf�.wbmp","accepted":true,' out.txt || fail "info --json: the Latin-1 name"
grep -qF '{"file":"��.wbmp","accepted":false,' out.txt || fail "info --json: the invalid name"
tail -1 out.txt | grep -q '^{"file":"trailing.wbmp",' || fail "info --json: the record after them"

# In the other messages and lines, a name with a control byte or one that is not UTF-8 is quoted
# as coreutils' ls --quoting-style=shell-escape quotes it; every other name is printed as it is.
mkdir names
for name in $'nonexist\nfake.wbmp' $'it\'s\x01x.wbmp' $'\tlead.wbmp' $'tail\x7f' $'esc\x1b[31m.wbmp' \
  $'a\a\b\f\r\v\x01b.wbmp' "$latin1" $'\xe2\x82' $'ok\xe2\x82\xac\x01' "'"$'\x01'"'" 'plain name €.wbmp'; do
  cp small.wbmp "names/$name"
done
cd names
for name in *; do
  expected=$(LC_ALL=C.UTF-8 ls --quoting-style=shell-escape -d -- "$name")
  [[ $name == 'plain name €.wbmp' ]] && expected=$name  # (ls quotes the space)
  got=$("$ZNHOST" info "$name" | sed 's/: Wireless Bitmap, .*//')
  [[ $got == "$expected" ]] || fail "the name $(printf %q "$name") printed as $got, ls: $expected"
done
cd ..
[[ $("$ZNHOST" info $'nonexist\nfake.wbmp' 2>&1) == "znhost: 'nonexist'\$'\\n''fake.wbmp': cannot read: No such file or directory" ]] ||
  fail "a missing name with a newline: $("$ZNHOST" info $'nonexist\nfake.wbmp' 2>&1)"

# One byte per row; an endless input with a valid header ends, its trailing bytes counted so far.
printf '\0\0\1\1\200' > 1x1.wbmp
[[ $("$ZNHOST" info 1x1.wbmp) == "1x1.wbmp: Wireless Bitmap, 1 x 1 pixels, 1 byte per row" ]] ||
  fail "1 x 1: $("$ZNHOST" info 1x1.wbmp)"
got=0
timeout 20 "$ZNHOST" info - < <(cat 1x1.wbmp /dev/zero) > out.txt 2> err.txt || got=$?
((got == 0)) || fail "an endless input: exit $got"
[[ $(cat out.txt) == "standard input: Wireless Bitmap, 1 x 1 pixels, 1 byte per row, more than 1048576 bytes after the last row (not read further)" ]] ||
  fail "an endless input: $(cat out.txt)"
timeout 20 "$ZNHOST" info --json - < <(cat 1x1.wbmp /dev/zero) > out.txt || fail "an endless input, --json"
grep -q '"trailingBytes":1048577,"readToEnd":false}$' out.txt || fail "an endless input, --json: $(cat out.txt)"
finish
