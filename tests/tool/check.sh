#!/usr/bin/env bash
# znhost check passes on images of awkward sizes with the shipped module and with the probe
# build (which also counts blocks and locks), and fails, naming the pass and the row, on a
# module that delivers a wrong row and on a cut file.
source "$(dirname "$0")/lib.sh"
cd "$work"

files=()
for size in 1x1 8x1 9x2 65535x2 2x65535 31x7; do
  make_wbmp ${size%x*} ${size#*x} $size.wbmp
  files+=($size.wbmp)
done
cp "$ZN_ROOT_DIR/samples/hello.wbmp" .
files+=(hello.wbmp)

for module in znwbmp.so znwbmp_probe.so; do
  if "$ZNHOST" --module "$ZN_BUILD/$module" check "${files[@]}" > out.txt; then
    [[ $(tail -1 out.txt) == "check: ${#files[@]} passed, 0 failed" ]] ||
      fail "$module: summary: $(tail -1 out.txt)"
    grep -qx 'ok   2x65535.wbmp: 2 x 65535, 7 passes' out.txt || fail "$module: 2x65535 line"
  else
    fail "$module: check failed: $(grep FAIL out.txt)"
  fi
done

# The broken module is right on the first decode and flips a bit of the last row on the
# second, the pass that answers 1 after every row.
set +e
"$ZNHOST" --module "$ZN_BUILD/znwbmp_wrong_row.so" check 9x2.wbmp 1x1.wbmp > out.txt
code=$?
set -e
((code == 1)) || fail "wrong-row module: exit code $code"
grep -qx "FAIL 9x2.wbmp: pass 'EndOfRow always 1': row 2 differs from the file at byte 0 (module 33, file 32)" out.txt ||
  fail "wrong-row module: $(cat out.txt)"
grep -qx "FAIL 1x1.wbmp: pass 'EndOfRow always 1': row 1 differs from the file at byte 0 (module 30, file 31)" out.txt ||
  fail "wrong-row module, 1x1: $(cat out.txt)"
[[ $(tail -1 out.txt) == "check: 0 passed, 2 failed" ]] || fail "wrong-row summary"

# A file cut inside its rows, and one the module refuses.
head -c 10 31x7.wbmp > cut.wbmp
make_wbmp --type 1 1 1 type1.wbmp
set +e
"$ZNHOST" check cut.wbmp type1.wbmp 8x1.wbmp > out.txt
code=$?
set -e
((code == 1)) || fail "cut file: exit code $code"
grep -qx "FAIL cut.wbmp: pass 'EndOfRow never 1': truncated: the file ends in row 2 of 7" out.txt ||
  fail "cut file: $(cat out.txt)"
grep -qx "FAIL type1.wbmp: not a WBMP image this module accepts (type 1; only type 0 is read)" out.txt ||
  fail "refused file"
grep -qx "ok   8x1.wbmp: 8 x 1, 7 passes" out.txt || fail "cut file: the next file not checked"
[[ $(tail -1 out.txt) == "check: 1 passed, 2 failed" ]] || fail "cut file: summary"

# Save points need a file that seeks: a pipe is refused in one line, and the others go on.
set +e
cat 8x1.wbmp | "$ZNHOST" check - 8x1.wbmp > out.txt
code=$?
set -e
((code == 1)) || fail "pipe: exit code $code"
diff - out.txt <<'OUT' || fail "pipe: $(cat out.txt)"
FAIL standard input: check restores save points, which needs a file named by its path (standard input, pipes and FIFOs are read forward)
ok   8x1.wbmp: 8 x 1, 7 passes
check: 1 passed, 1 failed
OUT
# A FIFO (not waited on) and a device, each a FAIL line saying why; exit 1.
mkfifo in.fifo
code=0
timeout 10 "$ZNHOST" check in.fifo /dev/zero > out.txt || code=$?
((code == 1)) || fail "FIFO and device: exit code $code"
diff - out.txt <<'OUT' || fail "FIFO and device: $(cat out.txt)"
FAIL in.fifo: check restores save points, which needs a file named by its path (standard input, pipes and FIFOs are read forward)
FAIL /dev/zero: check restores save points, which needs a regular file (this is a device, read forward)
check: 0 passed, 2 failed
OUT
finish
