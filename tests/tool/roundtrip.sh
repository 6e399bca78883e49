#!/usr/bin/env bash
# netpbm-made WBMPs through znhost convert: the PNG read back with pngtopnm, and the PBM, equal
# the original pixel for pixel, and so does ImageMagick's own reading of the same WBMP.
source "$(dirname "$0")/lib.sh"
cd "$work"

pbmtext -builtin bdf "Hello, WBMP 0123" 2>/dev/null > text.pbm
pbmmake -white 1 1 > white1x1.pbm
pbmmake -black 8 1 > black8x1.pbm
pbmmake -gray 9 2 > gray9x2.pbm
pbmmake -gray 17 5 | pnminvert > gray17x5.pbm
awk 'BEGIN { srand(7); print "P1"; print 123, 45
             for (i = 0; i < 123 * 45; i++) printf "%d ", rand() < 0.5 }' > noise.pbm
cp "$ZN_ROOT_DIR/samples/hello.wbmp" sample.wbmp
wbmptopbm sample.wbmp > sample.pbm

for original in text white1x1 black8x1 gray9x2 gray17x5 noise sample; do
  [[ -f $original.wbmp ]] || pbmtowbmp $original.pbm > $original.wbmp
  plain $original.pbm > want.txt

  "$ZNHOST" convert $original.wbmp $original.png || fail "$original: convert to PNG"
  [[ $(file -b $original.png) == *"1-bit grayscale"* ]] || fail "$original: not a 1-bit PNG"
  pngtopnm $original.png | plain > got.txt
  cmp -s want.txt got.txt || fail "$original: PNG pixels differ"

  "$ZNHOST" convert $original.wbmp $original.out.pbm || fail "$original: convert to PBM"
  plain $original.out.pbm > got.txt
  cmp -s want.txt got.txt || fail "$original: PBM pixels differ"

  "$ZNHOST" convert --format pbm $original.wbmp - > stdout.pbm || fail "$original: convert to -"
  cmp -s stdout.pbm $original.out.pbm || fail "$original: standard output differs from file"
  "$ZNHOST" convert --format png $original.wbmp - > stdout.png || fail "$original: PNG to -"
  cmp -s stdout.png $original.png || fail "$original: PNG on standard output differs"

  if convert $original.wbmp magick.pbm 2>/dev/null; then
    plain magick.pbm > magick.txt
    cmp -s magick.txt got.txt || fail "$original: differs from ImageMagick's reading"
  else
    echo "ImageMagick does not read $original.wbmp; compared with netpbm only"
  fi
done
# No temporary file is left beside the outputs.
leftovers=$(find . -name '.*.znhost-*')
[[ -z $leftovers ]] || fail "temporary files left: $leftovers"
finish
