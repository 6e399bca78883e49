#!/usr/bin/env bash
# What convert writes when the target changes while it works: each race tried as often as a few
# seconds allow. A name that flips between a FIFO and a regular file (or a hard link to the input)
# is never written into; a link put at the target is never renamed over; six writers of one
# target leave one whole image.
source "$(dirname "$0")/lib.sh"
cd "$work"

make_wbmp 31 7 in.wbmp
"$ZNHOST" convert --format pbm in.wbmp ref.pbm
cp in.wbmp in.orig
no_temporaries() {
  [[ -z $(find . -name '.*.znhost-*') ]] || fail "$1: left $(find . -name '.*.znhost-*')"
}

# flip KIND: makes the name t.pbm a FIFO (held open for reading, so that a writer does not wait)
# and then KIND, a regular file of 4,000 bytes kept under kept/ as well, or a hard link to the
# input, over and over, until the file stop exists; then names each kept file written into.
flip() {
  /usr/bin/python3 - "$1" <<'PY'
import os, sys, time
kind = sys.argv[1]
os.makedirs("kept", exist_ok=True)
readers, n = [], 0
while not os.path.exists("stop"):
    n += 1
    os.mkfifo("n.fifo")
    readers.append(os.open("n.fifo", os.O_RDONLY | os.O_NONBLOCK))
    os.rename("n.fifo", "t.pbm")
    if len(readers) > 800:  # (a writer that found an older one waits for a reader, until killed)
        os.close(readers.pop(0))
    if kind == "file":
        with open("n.reg", "wb") as f:
            f.write(b"precious" * 500)
        os.link("n.reg", f"kept/{n}")
    else:
        os.link("in.wbmp", "n.reg")
    os.rename("n.reg", "t.pbm")
    time.sleep(0.0002)
for name in os.listdir("kept"):
    with open(f"kept/{name}", "rb") as f:
        if f.read() != b"precious" * 500:
            print(f"kept/{name}")
PY
}

for kind in file input; do
  rm -rf kept stop t.pbm
  flip $kind > written.txt &
  flipper=$!
  runs=0
  deadline=$((SECONDS + 4))
  while ((SECONDS < deadline)); do
    timeout 5 "$ZNHOST" convert --format pbm in.wbmp t.pbm 2> /dev/null || true
    runs=$((runs + 1))
  done
  touch stop
  wait $flipper
  cmp -s in.wbmp in.orig || fail "$kind: the input was written into ($runs runs)"
  [[ ! -s written.txt ]] || fail "$kind: $(wc -l < written.txt) regular files written into ($runs runs)"
  echo "$kind: $runs runs"
done
rm -rf kept t.pbm
no_temporaries "FIFO and file"

# A link put at the target while an image is converted (here one to nothing, which the tool
# refuses when it finds it there at the start): the link stays, and the tool says so when it
# comes before the rename; the same for a target that did not exist when the conversion began.
make_wbmp 3000 3000 big.wbmp
runs=0
deadline=$((SECONDS + 4))
while ((SECONDS < deadline)); do
  for start in existing new; do
    rm -f t.png
    [[ $start == existing ]] && echo old > t.png
    "$ZNHOST" convert big.wbmp t.png 2> err.txt &
    pid=$!
    sleep "0.0$((RANDOM % 6))"
    ln -sfn nowhere.png t.png
    got=0
    wait $pid || got=$?
    runs=$((runs + 1))
    [[ ! -e nowhere.png ]] || { fail "$start: the link was followed"; rm -f nowhere.png; }
    [[ -L t.png ]] || fail "$start: the link put at the target was replaced (exit $got: $(cat err.txt))"
    if ((got != 0)); then
      grep -Eqx "znhost: t.png: cannot write: (a link or another file that is not a regular file was put at its name meanwhile|a dangling symbolic link)" err.txt ||
        fail "$start: $(cat err.txt)"
    fi
  done
done
echo "links: $runs runs"
no_temporaries "links put at the target"

# Six processes writing one target, again and again: one whole image each time, every one of them
# done.
for i in 1 2 3 4 5 6; do
  make_wbmp $((100 + i)) 50 six$i.wbmp
  "$ZNHOST" convert six$i.wbmp six$i-ref.png
done
rm -f one.png
runs=0
deadline=$((SECONDS + 3))
while ((SECONDS < deadline)); do
  pids=()
  for i in 1 2 3 4 5 6; do
    "$ZNHOST" convert six$i.wbmp one.png &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do wait $pid || fail "six writers: one failed"; done
  whole=0
  for i in 1 2 3 4 5 6; do cmp -s one.png six$i-ref.png && whole=1; done
  ((whole)) || fail "six writers: one.png is none of the six images"
  runs=$((runs + 1))
done
echo "six writers: $runs rounds"
no_temporaries "six writers"
finish
