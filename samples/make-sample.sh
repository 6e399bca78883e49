#!/usr/bin/env bash
# Makes samples/hello.wbmp, the sample image: lettering beside a drawn moon and a row of
# stars, 1 bit per pixel, framed. Needs netpbm and awk. The result is committed; run this only
# to change it.
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A crescent: a disc with a smaller disc cut out of it, as a plain PBM (1 is black).
awk 'BEGIN {
  n = 81; r = 36; print "P1"; print n, n
  for (y = 0; y < n; y++) { line = ""
    for (x = 0; x < n; x++) {
      dx = x - 40; dy = y - 40; ex = x - 56; ey = y - 30
      inside = dx * dx + dy * dy <= r * r && ex * ex + ey * ey > 30 * 30
      line = line (inside ? "1 " : "0 ") }
    print line } }' > "$work/moon.pbm"

pbmtext -builtin bdf "Hello, WBMP" 2>/dev/null | pnmenlarge 3 > "$work/text.pbm"
pbmtext -builtin bdf "* * * * * * * * *" 2>/dev/null | pnmenlarge 2 > "$work/stars.pbm"
pnmcat -white -tb "$work/text.pbm" "$work/stars.pbm" > "$work/words.pbm"
pnmcat -white -lr -jcenter "$work/moon.pbm" "$work/words.pbm" |
  pnmpad -white -left 16 -right 16 -top 16 -bottom 16 |
  pnmpad -black -left 3 -right 3 -top 3 -bottom 3 |
  pbmtowbmp > hello.wbmp
