#!/usr/bin/env bash
# Memory stays flat: a 65,535 x 65,535 image (512 MiB of rows) converts to PNG and to PBM with
# a peak resident size of a few MiB, from the file and from a pipe, and checks. The progress bar
# appears on a terminal for a large image only, and never with --quiet or when standard error is
# not a terminal; an error ends the bar's line before it is written.
source "$(dirname "$0")/lib.sh"
cd "$work"
limit_kib=16384
pipe_limit_kib=8192

# The rows are a hole in a sparse file: all 0, all black.
make_wbmp --rows hole 65535 65535 huge.wbmp

rss() { /usr/bin/time -f %M -o rss.txt "$@"; }
rss "$ZNHOST" convert huge.wbmp huge.png || fail "convert huge to PNG"
png_kib=$(cat rss.txt)
[[ $(file -b huge.png) == "PNG image data, 65535 x 65535, 1-bit grayscale, non-interlaced" ]] ||
  fail "huge PNG: $(file -b huge.png)"
# Black pixels are 1 in PBM; the pad bit after the last pixel of each row is 0.
rss "$ZNHOST" convert --format pbm huge.wbmp - | cmp -s - <(perl -e 'print "P4\n65535 65535\n";
  my $row = ("\xff" x 8191) . "\xfe"; print $row for 1 .. 65535') || fail "huge PBM differs"
pbm_kib=$(cat rss.txt)
rss "$ZNHOST" check huge.wbmp > /dev/null || fail "check huge"
check_kib=$(cat rss.txt)
# From a pipe, beside the same conversion from the file.
cat huge.wbmp | rss "$ZNHOST" convert --format pbm - - |
  cmp -s - <("$ZNHOST" convert --format pbm huge.wbmp -) || fail "huge PBM from a pipe differs"
pipe_kib=$(cat rss.txt)
echo "peak resident size: PNG $png_kib KiB, PBM $pbm_kib KiB, check $check_kib KiB, PBM from a pipe $pipe_kib KiB"
if [[ -z ${ZN_SANITIZE:-} ]]; then
  for kib in $png_kib $pbm_kib $check_kib; do
    ((kib < limit_kib)) || fail "peak resident size $kib KiB, over $limit_kib KiB"
  done
  ((pipe_kib < pipe_limit_kib)) || fail "from a pipe: peak resident size $pipe_kib KiB, over $pipe_limit_kib KiB"
fi

# Interrupted half way: no output and no temporary file, and an existing target as it was.
echo old > kept.png
for target in interrupted.png kept.png; do
  "$ZNHOST" convert huge.wbmp $target &
  pid=$!
  sleep 0.3
  kill -TERM $pid
  wait $pid && fail "$target: the conversion ended before the interrupt"
  [[ -z $(find . -name '.*.znhost-*') ]] || fail "$target: interrupted, left $(find . -name '.*.znhost-*')"
done
[[ ! -e interrupted.png ]] || fail "interrupted: left the output"
[[ $(cat kept.png) == old ]] || fail "interrupted: changed the existing target"

# On a terminal (script gives the tool one): a bar for 4096 x 1200 pixels, none for 1000 x 1000.
make_wbmp 4096 1200 wide.wbmp
make_wbmp 1000 1000 small.wbmp
on_terminal "$ZNHOST" convert wide.wbmp wide.png > tty.txt
grep -q '\[########################################\] 100%' tty.txt || fail "no progress bar"
grep -q '\[####################                    \]  50%' tty.txt || fail "bar not at 50%"
on_terminal "$ZNHOST" --quiet convert wide.wbmp wide.png > tty.txt
[[ ! -s tty.txt ]] || fail "--quiet still draws: $(cat -v tty.txt)"
on_terminal "$ZNHOST" convert small.wbmp small.png > tty.txt
[[ ! -s tty.txt ]] || fail "a bar for a small image"
"$ZNHOST" convert wide.wbmp wide2.png 2> err.txt
[[ ! -s err.txt ]] || fail "a bar without a terminal"
cmp -s wide.png wide2.png || fail "the bar changed the output"

# A file cut in the middle: the bar's line ends before the error, which stands on its own line.
head -c $((6 + 512 * 600 + 100)) wide.wbmp > cut-wide.wbmp
on_terminal "$ZNHOST" convert cut-wide.wbmp cut-wide.png > tty.txt || true
grep -q '\[####################                    \]  50%' tty.txt || fail "cut: no bar"
tr -d '\r' < tty.txt | grep -qx 'znhost: cut-wide.wbmp: truncated: the file ends in row 601 of 1200' ||
  fail "cut: the error shares the bar's line: $(cat -v tty.txt)"
finish
