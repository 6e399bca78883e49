#!/usr/bin/env bash
# The WIC decoder of a release archive as Windows programs meet it: registered with regsvr32 from
# a folder whose name is not ASCII, every WBMP a WIC client reads through the imaging factory
# gives netpbm's pixels (GraphicsMagick's for the width netpbm cannot read), in every small
# rectangle and converted to 32-bit BGRA; refused and cut files give WIC's errors with the host
# side's words; PNG, BMP, GIF and ICO files still open as themselves; and once unregistered the
# decoder is gone from WIC and from the registry. The client runs beside a znwbmp.dll that is no
# DLL at all, which a decoder loading the module by its bare name would take.
#   wic_test.sh ARCHIVE WIC_CLIENT TRIPLET   (the caller sets Wine up: WINEPREFIX and the rest)
set -euo pipefail
archive=$1 client=$2 triplet=$3
root=${ZN_ROOT:?}
name=$(basename "$archive" .zip)
work=$(mktemp -d "${TMPDIR:-/tmp}/znwbmp-wic.XXXXXX")
trap 'rm -rf "$work"' EXIT
trap 'echo "wic_test: $name: failed at line $LINENO" >&2' ERR
export LC_ALL=C.UTF-8  # Wine hands non-ASCII arguments on in the locale's encoding
unset ZNWBMP_MODULE
windows_path() { printf 'Z:%s' "${1//\//\\}"; }

mkdir -p "$work/日本 WIC" "$work/client" "$work/files" "$work/out"
(cd "$work/日本 WIC" && cmake -E tar xf "$archive")
decoder=$(windows_path "$work/日本 WIC/$name/bin/znwbmp_wic.dll")
cp "$client" "$work/client/wic_client.exe"
echo "not a DLL" > "$work/client/znwbmp.dll"
wic() { wine "$work/client/wic_client.exe" "$@" | tr -d '\r'; }
failures=0
fail() {
  echo "FAILED: $name: $*" >&2
  failures=$((failures + 1))
}

g++ -std=c++20 -O2 -I "$root" -I "$root/include" "$root/tests/tool/make_test_wbmp.cpp" -o "$work/make_test_wbmp"
cd "$work/files"
cp "$root/samples/hello.wbmp" .
widths=()
for width in {1..17} 1000; do
  "$work/make_test_wbmp" "$width" 3 "w$width.wbmp"
  widths+=("w$width.wbmp")
done
"$work/make_test_wbmp" 65535 2 wide.wbmp
"$work/make_test_wbmp" --integer-bytes 3 12 3 long-integers.wbmp
head -c 100 hello.wbmp > cut.wbmp
"$work/make_test_wbmp" --rows none 65535 65535 no-rows.wbmp
printf '\0\0\x80' > cut-header.wbmp
printf '\0\0\0\5' > width0.wbmp
"$work/make_test_wbmp" --type 1 4 4 type1.wbmp
convert hello.wbmp hello.png
convert hello.wbmp hello.bmp
convert hello.wbmp hello.gif
convert hello.wbmp -resize 32x32 hello.ico
# A cursor is an icon file with type 2: WIC (Wine 8's ICO decoder included) reads none.
printf '\x02' | cat <(head -c 2 hello.ico) - <(tail -c +4 hello.ico) > hello.cur
wbmps=(hello.wbmp "${widths[@]}" wide.wbmp long-integers.wbmp)
others=(cut.wbmp no-rows.wbmp cut-header.wbmp width0.wbmp type1.wbmp hello.png hello.bmp hello.gif
        hello.ico hello.cur)

wine regsvr32 /s "$decoder"
wic list > "$work/list.txt"
grep -qx 'decoder {F1D38BE0-E1FB-4F37-9E9A-C9810182CF1F} znwbmp WBMP Decoder' "$work/list.txt" ||
  fail "registered, WIC does not list the decoder: $(cat "$work/list.txt")"

wic decode "$(windows_path "$work/out")" "${wbmps[@]}" "${others[@]}" > "$work/decode.txt"
rectangles() { # WIDTH HEIGHT: what the client checks
  local width=$1 height=$2 count=0 x
  for ((x = 0; x < width && x < 18; x++)); do
    count=$((count + (width - x < 17 ? width - x : 17) + (width - x > 17 ? 1 : 0)))
  done
  echo "$((count * 2)) rectangles"
}
{
  for file in "${wbmps[@]}"; do
    case $file in
      hello.wbmp) size="416 183" ;;
      wide.wbmp) size="65535 2" ;;
      long-integers.wbmp) size="12 3" ;;
      *) size="${file//[!0-9]/} 3" ;;
    esac
    read -r width height <<< "$size"
    echo "$file: capability 0x2"
    echo "$file: wbmp $width x $height, 1 frame; $(rectangles "$width" "$height"); BGRA"
  done
  cat <<'TEXT'
cut.wbmp: capability 0x2
cut.wbmp: wbmp 416 x 183, 1 frame; pixels: error 0x88982F60: truncated: the file ends in row 2 of 183; row 1: read
no-rows.wbmp: capability 0x2
TEXT
  # 65535 x 65535 pixels take 512 MiB, which a 32-bit process has not in one piece.
  if [[ $triplet == i686-* ]]; then
    echo "no-rows.wbmp: wbmp 65535 x 65535, 1 frame; pixels: error 0x8007000E: not enough memory for the pixels of a 65535 x 65535 image; row 1: error 0x8007000E: not enough memory for the pixels of a 65535 x 65535 image"
  else
    echo "no-rows.wbmp: wbmp 65535 x 65535, 1 frame; pixels: error 0x88982F60: truncated: the file ends in row 1 of 65535; row 1: error 0x88982F60: truncated: the file ends in row 1 of 65535"
  fi
  cat <<'TEXT'
cut-header.wbmp: capability error 0x88982F60: not a WBMP image this module accepts (the file ends inside its header)
cut-header.wbmp: open: error 0x88982F60: not a WBMP image this module accepts (the file ends inside its header)
width0.wbmp: capability error 0x88982F07: not a WBMP image this module accepts (width 0)
width0.wbmp: open: error 0x88982F07: not a WBMP image this module accepts (width 0)
type1.wbmp: capability error 0x88982F07: not a WBMP image this module accepts (type 1; only type 0 is read)
type1.wbmp: open: error 0x88982F50
hello.png: capability error 0x88982F07: not a WBMP image this module accepts (it is a PNG image)
hello.png: png 416 x 183, 1 frame; pixels read
hello.bmp: capability error 0x88982F07: not a WBMP image this module accepts (it is a BMP image)
hello.bmp: bmp 416 x 183, 1 frame; pixels read
hello.gif: capability error 0x88982F07: not a WBMP image this module accepts (it is a GIF image)
hello.gif: gif 416 x 183, 1 frame; pixels read
hello.ico: capability error 0x88982F07: not a WBMP image this module accepts (it is an ICO image)
hello.ico: ico 32 x 14, 1 frame; pixels read
hello.cur: capability error 0x88982F07: not a WBMP image this module accepts (it is a CUR image)
hello.cur: open: error 0x80004005
TEXT
} > "$work/expected.txt"
if [[ $triplet == i686-* ]]; then
  # Where the 32-bit client could not hold the image itself, it asks for the first row alone; the
  # decoder's answer must be the same.
  sed -i '/^no-rows\.wbmp: / s/; pixels: more than the client can hold; row 1: \(error 0x8007000E: .*\)$/; pixels: \1; row 1: \1/' \
    "$work/decode.txt"
fi
diff "$work/expected.txt" "$work/decode.txt" || fail "the client's answers differ (above)"
for file in "${wbmps[@]}"; do
  if [[ $file == wide.wbmp ]]; then gm convert "wbmp:$file" pbm:- > "$work/peer.pbm"
  else wbmptopbm "$file" > "$work/peer.pbm"; fi
  for got in "$work/out/$file.pbm" "$work/out/$file.bgra.pbm"; do
    cmp -s "$work/peer.pbm" "$got" || fail "${got##*/} differs from the peer's PBM"
  done
done
echo "WIC read ${#wbmps[@]} WBMP files netpbm's way and $((${#others[@]})) other files as expected"

# The module is looked for beside the decoder only, unless ZNWBMP_MODULE names it.
ZNWBMP_MODULE='C:\absent\znwbmp.dll' wic decode "$(windows_path "$work/out")" hello.wbmp |
  sed -n 2p > "$work/absent.txt"
[[ $(cat "$work/absent.txt") == "hello.wbmp: open: error 0x80004005: cannot load the module C:\\absent\\znwbmp.dll: "?* ]] ||
  fail "with the module absent: $(cat "$work/absent.txt")"

wine regsvr32 /u /s "$decoder"
wic list > "$work/list.txt"
! grep -q "^decoder {F1D38BE0" "$work/list.txt" || fail "unregistered, WIC still lists the decoder"
grep -c '^registry .* absent$' "$work/list.txt" | grep -qx 2 || fail "keys left: $(grep ^registry "$work/list.txt")"
[[ $(wic decode "$(windows_path "$work/out")" hello.wbmp) == "hello.wbmp: no decoder of ours: error 0x80040154"*$'\n'"hello.wbmp: open: error 0x88982F50" ]] ||
  fail "unregistered, hello.wbmp still opens"
((failures == 0)) || exit 1
echo "after unregistering, the decoder is gone from WIC and the registry"
