#!/usr/bin/env bash
# Inputs that cannot seek: standard input, a pipe named as a file, a FIFO and a socket give the
# same PBM as netpbm reading the file, the same PNG and the same trace as znhost reading the file,
# also when the bytes arrive a few at a time.
source "$(dirname "$0")/lib.sh"
cd "$work"

files=()
for size in 1x1 9x2 200x100 31x7 2x300; do
  make_wbmp ${size%x*} ${size#*x} $size.wbmp
  files+=($size.wbmp)
done
cp "$ZN_ROOT_DIR/samples/hello.wbmp" .
files+=(hello.wbmp)

for file in "${files[@]}"; do
  wbmptopbm $file > netpbm.pbm
  cat $file | "$ZNHOST" convert - --format pbm - | cmp -s - netpbm.pbm || fail "$file: PBM from a pipe"
  "$ZNHOST" convert $file file.png || fail "$file: PNG from the file"
  cat $file | "$ZNHOST" convert --format png - pipe.png || fail "$file: PNG from a pipe"
  cmp -s file.png pipe.png || fail "$file: PNG from a pipe differs from the file's"
  cat $file | "$ZNHOST" convert /dev/stdin pipe.pbm || fail "$file: /dev/stdin"
  cmp -s pipe.pbm netpbm.pbm || fail "$file: PBM from /dev/stdin"
done

# An image wider than netpbm reads: the pipe beside the file.
make_wbmp 65535 2 65535x2.wbmp
cat 65535x2.wbmp | "$ZNHOST" convert --format pbm - - |
  cmp -s - <("$ZNHOST" convert --format pbm 65535x2.wbmp -) || fail "65535x2: PBM from a pipe"

# The bytes in small pieces, with pauses inside the header and inside the rows.
wbmptopbm 200x100.wbmp > netpbm.pbm
{ head -c 3 200x100.wbmp; sleep 0.2; head -c 40 200x100.wbmp | tail -c +4; sleep 0.2
  tail -c +41 200x100.wbmp; } | "$ZNHOST" convert --format pbm - - | cmp -s - netpbm.pbm ||
  fail "a pipe that pauses"

# A FIFO, named on the command line.
mkfifo fifo.wbmp
cat hello.wbmp > fifo.wbmp &
"$ZNHOST" convert fifo.wbmp fifo.pbm || fail "FIFO: exit code"
wait
wbmptopbm hello.wbmp | cmp -s - fifo.pbm || fail "FIFO: PBM differs"

# A socket as standard input.
/usr/bin/python3 - "$ZNHOST" hello.wbmp socket.pbm <<'PY' || fail "socket: exit code"
import socket, subprocess, sys
znhost, source, target = sys.argv[1:]
ours, theirs = socket.socketpair()
with open(target, "wb") as out:
    tool = subprocess.Popen([znhost, "convert", "--format", "pbm", "-", "-"], stdin=theirs, stdout=out)
theirs.close()
with open(source, "rb") as wbmp:
    ours.sendall(wbmp.read())
ours.shutdown(socket.SHUT_WR)
sys.exit(tool.wait())
PY
wbmptopbm hello.wbmp | cmp -s - socket.pbm || fail "socket: PBM differs"

# A UNIX socket named by its path, as input and as output: connected to, then read or written.
/usr/bin/python3 - hello.wbmp <<'PY' &
import os, socket, sys
data = open(sys.argv[1], "rb").read()
serve, take = socket.socket(socket.AF_UNIX), socket.socket(socket.AF_UNIX)
serve.bind("in.sock"); take.bind("out.sock")
serve.listen(1); take.listen(1)
serve.settimeout(20); take.settimeout(20)  # a tool that never connects fails the test, no more
os.rename("in.sock", "in.socket")  # ready
peer, _ = serve.accept(); peer.sendall(data); peer.close()
peer, _ = take.accept()
with open("from-socket.pbm", "wb") as out:
    while chunk := peer.recv(65536):
        out.write(chunk)
PY
server=$!
for _ in $(seq 100); do [[ -S in.socket ]] && break; sleep 0.1; done
timeout 20 "$ZNHOST" convert --format pbm in.socket out.sock || fail "sockets by path: exit code"
wait $server || fail "sockets by path: nothing connected"
wbmptopbm hello.wbmp | cmp -s - from-socket.pbm || fail "sockets by path: PBM differs"

# trace from a pipe: the same conversation as from the file, seeks into the header included.
printf '\x00\x00\x09\x03\xff\x80\x7f\x00\xaa\x55' > 9x3.wbmp
"$ZNHOST" trace --end-of-row 2 9x3.wbmp > file.txt || fail "trace of the file"
cat 9x3.wbmp | "$ZNHOST" trace --end-of-row 2 - > pipe.txt || fail "trace of a pipe"
diff file.txt pipe.txt || fail "trace from a pipe differs"
grep -qx '  seek origin=0 position=2 -> 0' pipe.txt || fail "trace from a pipe: the seek to the width"
finish
