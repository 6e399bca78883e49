#!/usr/bin/env bash
# Interrupts and broken pipes while convert -o writes many files at once: SIGTERM, SIGINT or
# SIGHUP at any moment leave no temporary file, whatever the workers were doing; a FIFO reader
# that goes away fails that one output and the others are converted.
source "$(dirname "$0")/lib.sh"
cd "$work"

mkdir in out
for i in $(seq 64); do make_wbmp 400 300 in/$i.wbmp; done

# 64 inputs whose targets exist (so that each is written through a named temporary file), -j 8,
# the signal 0-100 ms after the start, over and over for a few seconds per signal.
for signal in TERM INT HUP; do
  runs=0
  deadline=$((SECONDS + 3))
  while ((SECONDS < deadline)); do
    for i in $(seq 64); do echo old > out/$i.png; done
    "$ZNHOST" convert -o out -j 8 in/*.wbmp > /dev/null 2>&1 &
    pid=$!
    sleep "0.$(printf %03d $((RANDOM % 100)))"
    kill -$signal $pid 2> /dev/null || true
    { wait $pid || true; } 2> /dev/null
    runs=$((runs + 1))
    left=$(find out -name '.*.znhost-*' | wc -l)
    ((left == 0)) || { fail "SIG$signal: $left temporary files left (run $runs)"; break; }
  done
  echo "SIG$signal: $runs runs"
done

# A reader of a FIFO output that stops early: that file fails with "Broken pipe", the run goes on.
mkdir pin pout
for i in 1 2 3 4; do make_wbmp 1000 1000 pin/in$i.wbmp; done  # each PNG outgrows a pipe
mkfifo pout/in1.png
(head -c 10 pout/in1.png > /dev/null) &
got=0
timeout 60 "$ZNHOST" convert -o pout -j 1 pin/in1.wbmp pin/in2.wbmp pin/in3.wbmp pin/in4.wbmp \
  > out.txt 2> err.txt || got=$?
wait
((got == 1)) || fail "FIFO reader gone: exit $got"
[[ $(cat err.txt) == "znhost: pout/in1.png: cannot write: Broken pipe" ]] || fail "FIFO reader gone: $(cat err.txt)"
grep -Eqx 'convert: 3 converted, 1 failed, [0-9.]+ s' out.txt || fail "FIFO reader gone: $(cat out.txt)"
for i in 2 3 4; do
  [[ $(file -b pout/in$i.png) == "PNG image data, 1000 x 1000, 1-bit grayscale, non-interlaced" ]] ||
    fail "FIFO reader gone: in$i.png not converted"
done
finish
