#!/usr/bin/env bash
# znhost info, as text and as JSON, on accepted, refused, cut and missing files.
source "$(dirname "$0")/lib.sh"
cd "$work"
make_wbmp 200 100 big.wbmp
make_wbmp 9 2 small.wbmp
head -c 30 big.wbmp > cut.wbmp
printf '\x01\x00\x01\x01\x80' > type1.wbmp

got=0
"$ZNHOST" info big.wbmp small.wbmp type1.wbmp cut.wbmp > out.txt 2> err.txt || got=$?
((got == 1)) || fail "info: exit code $got"
diff - out.txt <<'TEXT' || fail "info text"
big.wbmp: Wireless Bitmap, 200 x 100 pixels, 25 bytes per row
small.wbmp: Wireless Bitmap, 9 x 2 pixels, 2 bytes per row
cut.wbmp: Wireless Bitmap, 200 x 100 pixels, 25 bytes per row, truncated
TEXT
diff - err.txt <<'TEXT' || fail "info errors"
znhost: type1.wbmp: not a WBMP image this module accepts
znhost: cut.wbmp: truncated: the file ends in row 2 of 100
TEXT

"$ZNHOST" info --json small.wbmp type1.wbmp nowhere.wbmp > out.txt 2> /dev/null || true
diff - out.txt <<'JSON' || fail "info --json"
{"file":"small.wbmp","accepted":true,"format":"Wireless Bitmap","width":9,"height":2,"rowBytes":2,"dataOffset":4,"fileBytes":8,"complete":true}
{"file":"type1.wbmp","accepted":false,"error":"not a WBMP image this module accepts"}
{"file":"nowhere.wbmp","accepted":false,"error":"cannot read: No such file or directory"}
JSON
"$ZNHOST" info small.wbmp > /dev/null || fail "info on a good file: non-zero exit"
finish
