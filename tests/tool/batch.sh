#!/usr/bin/env bash
# znhost convert -o DIR: every file converted in one run, byte for byte as one at a time, at any
# -j; failures reported one a line while the rest go on; names that would clash refused before
# any work; a bar that counts files on a terminal.
source "$(dirname "$0")/lib.sh"
cd "$work"

mkdir in
inputs=()
for size in 1x1 8x1 9x2 120x90 200x100 31x7 65535x2 2x300 17x17 416x3; do
  make_wbmp ${size%x*} ${size#*x} in/$size.wbmp
  inputs+=(in/$size.wbmp)
done
cp in/9x2.wbmp in/no-extension
cp in/9x2.wbmp in/two.dots.wbmp
inputs+=(in/no-extension in/two.dots.wbmp)
head -c 30 in/200x100.wbmp > in/cut.wbmp
make_wbmp --type 1 1 1 in/type1.wbmp

# One at a time, for comparison.
mkdir one
for input in "${inputs[@]}"; do
  name=${input##*/}
  "$ZNHOST" convert "$input" one/${name%.wbmp}.png || fail "$input: single PNG"
  "$ZNHOST" convert "$input" one/${name%.wbmp}.pbm || fail "$input: single PBM"
done

for jobs in 1 4 ""; do
  rm -rf png pbm
  "$ZNHOST" convert ${jobs:+-j $jobs} -o png "${inputs[@]}" > out.txt 2> err.txt || fail "-j ${jobs:-default}: PNG batch"
  [[ ! -s err.txt ]] || fail "-j ${jobs:-default}: said $(cat err.txt)"
  grep -Eqx 'convert: 12 converted, 0 failed, [0-9]+\.[0-9]{2} s' out.txt || fail "summary: $(cat out.txt)"
  "$ZNHOST" convert -o pbm --format pbm ${jobs:+--jobs=$jobs} "${inputs[@]}" > /dev/null || fail "PBM batch"
  for input in "${inputs[@]}"; do
    name=${input##*/}
    name=${name%.wbmp}
    cmp -s png/$name.png one/$name.png || fail "-j ${jobs:-default}: $name.png differs"
    cmp -s pbm/$name.pbm one/$name.pbm || fail "-j ${jobs:-default}: $name.pbm differs"
  done
  [[ $(ls png | wc -l) == 12 && $(ls pbm | wc -l) == 12 ]] || fail "other files written: $(ls png pbm)"
done

# Failures: each on its line, the others converted, exit code 1.
rm -rf png
got=0
"$ZNHOST" convert -j 3 -o png in/cut.wbmp "${inputs[@]}" in/type1.wbmp in/missing.wbmp > out.txt 2> err.txt || got=$?
((got == 1)) || fail "failures: exit code $got"
sort err.txt | diff - <(cat <<'ERR'
znhost: in/cut.wbmp: truncated: the file ends in row 2 of 100
znhost: in/missing.wbmp: cannot read: No such file or directory
znhost: in/type1.wbmp: not a WBMP image this module accepts (type 1; only type 0 is read)
ERR
) || fail "failures: messages"
grep -Eqx 'convert: 12 converted, 3 failed, [0-9.]+ s' out.txt || fail "failures: summary $(cat out.txt)"
[[ $(ls png | wc -l) == 12 ]] || fail "failures: $(ls png | wc -l) files written"
[[ -z $(find png -name '.*') ]] || fail "failures: temporary files left"

# Two inputs with one output name: refused before anything is written.
mkdir -p a b
cp in/9x2.wbmp a/x.wbmp
cp in/1x1.wbmp b/x.wbmp
got=0
"$ZNHOST" convert -o clash in/1x1.wbmp a/x.wbmp b/x.wbmp > out.txt 2> err.txt || got=$?
((got == 2)) || fail "clash: exit code $got"
[[ $(cat err.txt) == "znhost: a/x.wbmp and b/x.wbmp would both be written to clash/x.png" ]] ||
  fail "clash: said '$(cat err.txt)'"
[[ ! -e clash ]] || fail "clash: something was written"
# Two names of one file: a link to another output is one output too, refused the same way.
mkdir same
"$ZNHOST" convert in/1x1.wbmp same/b.png
ln -s b.png same/a.png
cp in/9x2.wbmp a.wbmp
cp in/1x1.wbmp b.wbmp
cp same/b.png b-before.png
got=0
"$ZNHOST" convert -o same -j 2 a.wbmp b.wbmp > out.txt 2> err.txt || got=$?
((got == 2)) || fail "one file by two names: exit code $got"
[[ $(cat err.txt) == "znhost: a.wbmp and b.wbmp would both be written to one file: same/a.png and same/b.png are the same file" ]] ||
  fail "one file by two names: said '$(cat err.txt)'"
cmp -s same/b.png b-before.png || fail "one file by two names: b.png was written"
got=0
touch not-a-folder
"$ZNHOST" convert -o not-a-folder in/1x1.wbmp > out.txt 2> err.txt || got=$?
((got == 1)) || fail "not a folder: exit code $got"
[[ $(cat err.txt) == "znhost: not-a-folder: cannot write: not a directory" ]] ||
  fail "not a folder: said '$(cat err.txt)'"

# On a terminal: a bar counting files, and each error on a line of its own.
on_terminal "$ZNHOST" convert -j 2 -o tty "${inputs[@]}" in/cut.wbmp > tty.txt || true
tr -d '\r' < tty.txt > tty-lines.txt
grep -q '\[########################################\] 13 of 13 files' tty-lines.txt ||
  fail "no bar counting files: $(cat -v tty.txt)"
grep -qx 'znhost: in/cut.wbmp: truncated: the file ends in row 2 of 100' tty-lines.txt ||
  fail "the error shares a line with the bar: $(cat -v tty.txt)"
on_terminal "$ZNHOST" -q convert -o quiet "${inputs[@]}" > tty.txt
grep -Eqx 'convert: 12 converted, 0 failed, [0-9.]+ s' <(tr -d '\r' < tty.txt) ||
  fail "--quiet: $(cat -v tty.txt)"
finish
