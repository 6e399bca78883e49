#!/usr/bin/env bash
# What convert writes, and where: exactly the file named, whole, never the input, never over a
# link or a device, with the permissions the file had or a new file gets; with descriptors
# closed, signals ignored, no /proc and names as long as the system allows.
source "$(dirname "$0")/lib.sh"
needs_sandbox
cd "$work"
umask 022

make_wbmp 31 7 ok.wbmp
head -c 10 ok.wbmp > cut.wbmp
"$ZNHOST" convert ok.wbmp ref.png
"$ZNHOST" convert ok.wbmp ref.pbm

# wait_until_open PID FILE: until the process holds FILE open (a FIFO it waits on), at most 10 s.
wait_until_open() {
  for _ in $(seq 100); do
    for fd in /proc/$1/fd/*; do
      [[ $(readlink "$fd" 2> /dev/null) == "$work/$2" ]] && return 0
    done
    sleep 0.1
  done
  return 1
}

no_temporaries() {
  [[ -z $(find . -name '.*.znhost-*') ]] || fail "$1: left $(find . -name '.*.znhost-*')"
}

# The output is the input, however it is named; in a folder conversion that file fails alone.
cp ok.wbmp v.wbmp
ln -s v.wbmp link.wbmp
ln v.wbmp hard.wbmp
for output in v.wbmp ./v.wbmp "$work/v.wbmp" link.wbmp hard.wbmp; do
  got=0
  "$ZNHOST" convert --format png v.wbmp "$output" 2> err.txt || got=$?
  ((got == 1)) || fail "output $output is the input: exit $got"
  [[ $(cat err.txt) == "znhost: $output: the output is the input file" ]] || fail "output $output: $(cat err.txt)"
done
"$ZNHOST" convert --format pbm - v.wbmp < v.wbmp 2> err.txt && fail "standard input written over"
[[ $(cat err.txt) == "znhost: v.wbmp: the output is the input file" ]] || fail "standard input as output: $(cat err.txt)"
cmp -s v.wbmp ok.wbmp || fail "the input was written over"
mkdir d
cp ok.wbmp d/x.pbm
cp ok.wbmp d/y.wbmp
got=0
"$ZNHOST" convert -o d --format pbm d/x.pbm d/y.wbmp > out.txt 2> err.txt || got=$?
((got == 1)) || fail "-o: the input as an output: exit $got"
[[ $(cat err.txt) == "znhost: d/x.pbm: the output is the input file" ]] || fail "-o: $(cat err.txt)"
grep -q '^convert: 1 converted, 1 failed' out.txt || fail "-o: $(cat out.txt)"
cmp -s d/x.pbm ok.wbmp || fail "-o: the input was written over"
cmp -s d/y.pbm ref.pbm || fail "-o: the other file was not converted"

# A name of the tool's own descriptor is written on it, the link left alone: here a link of our
# own, and /dev/stdout itself in a /dev of its own (on the machine's, the old fault replaced it).
ln -s /proc/self/fd/1 to-stdout
"$ZNHOST" convert --format png ok.wbmp to-stdout > real.png || fail "to a link to /proc/self/fd/1"
[[ $(readlink to-stdout) == /proc/self/fd/1 ]] || fail "the link to /proc/self/fd/1 was replaced"
cmp -s real.png ref.png || fail "the link to /proc/self/fd/1: the image did not reach standard output"
bwrap --bind / / --dev /dev --proc /proc --chdir "$work" -- \
  sh -c '"$1" convert --format pbm ok.wbmp /dev/stdout > dev-stdout.pbm && ls -l /dev/stdout' \
  sh "$ZNHOST" > ls.txt || fail "to /dev/stdout"
grep -q -- '-> /proc/self/fd/1$' ls.txt || fail "/dev/stdout was replaced: $(cat ls.txt)"
cmp -s dev-stdout.pbm ref.pbm || fail "/dev/stdout: the image did not reach standard output"
no_temporaries "descriptor names"

# A link to a regular file replaces that file and stays a link; a link to nothing is refused.
mkdir sub
echo old > sub/target.png
ln -s sub/target.png link.png
"$ZNHOST" convert ok.wbmp link.png || fail "through a link"
[[ -L link.png && $(readlink link.png) == sub/target.png ]] || fail "the link was replaced"
cmp -s sub/target.png ref.png || fail "the file the link points to was not replaced"
ln -s nowhere.png dangling.png
"$ZNHOST" convert ok.wbmp dangling.png 2> err.txt && fail "through a dangling link"
[[ $(cat err.txt) == "znhost: dangling.png: cannot write: a dangling symbolic link" ]] || fail "dangling: $(cat err.txt)"
[[ ! -e nowhere.png && -L dangling.png ]] || fail "dangling: a file was made"
# A FIFO is written in place and stays a FIFO.
mkfifo out.fifo
cat out.fifo > from-fifo.pbm &
"$ZNHOST" convert --format pbm ok.wbmp out.fifo || fail "to a FIFO"
wait $!
[[ -p out.fifo ]] || fail "the FIFO was replaced"
cmp -s from-fifo.pbm ref.pbm || fail "the FIFO did not get the image"
no_temporaries "links"

# Closed standard descriptors: no file the tool opens takes their numbers (each is held by a
# descriptor nothing can be read or written through), and "-" naming a closed standard output is
# an error.
mkfifo in.fifo
"$ZNHOST" info in.fifo <&- >&- 2>&- &
pid=$!
if wait_until_open $pid in.fifo; then
  for fd in 0 1 2; do
    [[ $(readlink /proc/$pid/fd/$fd) == / ]] || fail "descriptor $fd: $(readlink /proc/$pid/fd/$fd)"
  done
else
  fail "info never opened the FIFO"
fi
timeout 10 sh -c "cat ok.wbmp > in.fifo"
wait $pid || true  # its line went to a closed standard output
got=0
"$ZNHOST" convert --format pbm ok.wbmp - >&- 2> err.txt || got=$?
((got == 1)) || fail "- closed: exit $got"
[[ $(cat err.txt) == "znhost: standard output is closed" ]] || fail "- closed: $(cat err.txt)"
# (In a /dev of its own: the old fault took the input's descriptor for standard output's.)
got=0
bwrap --bind / / --dev /dev --proc /proc --chdir "$work" -- \
  "$ZNHOST" convert --format pbm ok.wbmp /dev/stdout >&- 2> err.txt || got=$?
((got == 1)) || fail "/dev/stdout closed: exit $got"
[[ $(cat err.txt) == "znhost: /dev/stdout: cannot write: standard output is closed" ]] || fail "/dev/stdout closed: $(cat err.txt)"
"$ZNHOST" info ok.wbmp >&- 2> err.txt && fail "info to a closed standard output succeeded"
[[ $(cat err.txt) == "znhost: standard output: cannot write: Bad file descriptor" ]] || fail "info, closed: $(cat err.txt)"

# Permissions: a new file gets what the umask gives, by the system alone (the umask is never
# changed, so no worker can create a file meanwhile with none); a replaced file keeps its mode,
# owner and group; other hard links keep the old image.
mkdir many
for i in $(seq 8); do cp ok.wbmp many/$i.wbmp; echo old > many/$i.png; done
# (LeakSanitizer cannot run under strace.)
ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 \
  strace -f -qq -e trace=umask,clone,clone3 -o strace.txt "$ZNHOST" convert -o many -j 4 many/*.wbmp > /dev/null ||
  fail "batch under strace"
grep -q clone strace.txt || fail "strace saw no thread start: $(cat strace.txt)"
sed -n '/clone/,$p' strace.txt | grep -q umask && fail "the umask is changed while workers run: $(cat strace.txt)"
(umask 077 && "$ZNHOST" convert ok.wbmp private-new.png) || fail "a new file under umask 077"
[[ $(stat -c %a private-new.png) == 600 ]] || fail "new file, umask 077: $(stat -c %a private-new.png)"
"$ZNHOST" convert ok.wbmp new.png || fail "a new file"
[[ $(stat -c %a new.png) == 644 ]] || fail "new file, umask 022: $(stat -c %a new.png)"
echo old > private.png
chmod 600 private.png
echo old > shared.png
chmod 2664 shared.png
chown 1234:5678 shared.png
ln shared.png shared-link.png
for target in private.png shared.png; do
  before=$(stat -c '%a %u %g' $target)
  "$ZNHOST" convert ok.wbmp $target || fail "replacing $target"
  [[ $(stat -c '%a %u %g' $target) == "$before" ]] || fail "$target: $before became $(stat -c '%a %u %g' $target)"
  cmp -s $target ref.png || fail "$target was not replaced"
done
[[ $(cat shared-link.png) == old ]] || fail "another hard link to the replaced file changed"

# Signals the user ignored stay ignored: a HUP to a run under nohup, held on a FIFO after a file
# whose target exists (the one that sets up removal on interrupt), does not end it.
mkdir hup
cp ok.wbmp hup/a.wbmp
echo old > hup/a.png
rm -f in.fifo && mkfifo in.fifo
bash -c 'trap "" HUP; exec "$@"' - "$ZNHOST" convert -o hup -j 1 hup/a.wbmp in.fifo > /dev/null &
pid=$!
if wait_until_open $pid in.fifo; then
  kill -HUP $pid
  sleep 0.2
fi
timeout 10 sh -c "cat ok.wbmp > in.fifo" || true
wait $pid || fail "a HUP that was ignored ended the run ($?)"
cmp -s hup/a.png ref.png && cmp -s hup/in.png ref.png || fail "under nohup: outputs missing"

# Without /proc: new files and replaced ones through a named temporary file; the longest name a
# folder takes made and then replaced, there and with /proc.
mkdir noproc
long=$(printf 'n%.0s' $(seq 251)).png
for round in made replaced; do
  "$ZNHOST" convert ok.wbmp $long || fail "a 255-byte name, $round"
done
cmp -s $long ref.png || fail "the long name does not hold the image"
if proc_free_runs; then
  echo old > noproc/old.png
  chmod 640 noproc/old.png
  without_proc "$work/noproc" sh -c '"$1" convert ../ok.wbmp new.png && "$1" convert ../ok.wbmp old.png &&
    "$1" convert ../cut.wbmp cut.png; [ $? = 1 ]' sh "$ZNHOST" || fail "without /proc"
  cmp -s noproc/new.png ref.png && cmp -s noproc/old.png ref.png || fail "without /proc: wrong output"
  [[ $(stat -c %a noproc/new.png) == 644 && $(stat -c %a noproc/old.png) == 640 ]] ||
    fail "without /proc: modes $(stat -c %a noproc/new.png) $(stat -c %a noproc/old.png)"
  [[ ! -e noproc/cut.png ]] || fail "without /proc: a failed conversion left its output"
  for round in made replaced; do
    without_proc "$work/noproc" "$ZNHOST" convert ../ok.wbmp $long || fail "a 255-byte name without /proc, $round"
  done
  cmp -s noproc/$long ref.png || fail "without /proc: the long name does not hold the image"
fi
no_temporaries "without /proc and long names"

# The input named by a descriptor of the tool's own, without /proc (where the name cannot be
# looked at, only the descriptor): refused, the input left whole.
if proc_free_runs; then
  cp ok.wbmp same.wbmp
  for output in /dev/stdout /dev/fd/5; do
    got=0
    without_proc "$work" sh -c 'exec "$1" convert --format pbm same.wbmp "$2" 1<> same.wbmp 5<> same.wbmp' \
      sh "$ZNHOST" $output 2> err.txt || got=$?
    ((got == 1)) || fail "$output on the input without /proc: exit $got"
    [[ $(cat err.txt) == "znhost: $output: the output is the input file" ]] || fail "$output on the input: $(cat err.txt)"
    cmp -s same.wbmp ok.wbmp || fail "$output without /proc: the input was written over"
  done
fi

# Another process's descriptor of a regular file is replaced whole or refused, never written into;
# one of a removed file, which no name holds, is refused.
head -c 100000 /dev/urandom > victim.bin
cp victim.bin victim.orig
# holding FILE: a process that holds FILE open on its descriptor 3, in $holder once it does.
holding() {
  sleep 30 3< "$1" &
  holder=$!
  for _ in $(seq 100); do [[ -e /proc/$holder/fd/3 ]] && return 0; sleep 0.05; done
  fail "no process came to hold $1"
}
holding victim.bin
"$ZNHOST" convert --format png ok.wbmp /proc/$holder/fd/3 2> err.txt || true
cmp -s victim.bin victim.orig || cmp -s victim.bin ref.png || fail "another process's descriptor was written into"
kill $holder
head -c 1000 /dev/urandom > removed.bin
holding removed.bin
rm removed.bin
got=0
"$ZNHOST" convert --format png ok.wbmp /proc/$holder/fd/3 2> err.txt || got=$?
((got == 1)) || fail "a removed file's descriptor: exit $got"
[[ $(cat err.txt) == "znhost: /proc/$holder/fd/3: cannot write: its links lead to no name that holds the file" ]] ||
  fail "a removed file's descriptor: $(cat err.txt)"
[[ $(stat -L -c %s /proc/$holder/fd/3) == 1000 ]] || fail "a removed file's descriptor was written into"
kill $holder

# A path of 4,090 bytes ending in a short name, which a temporary name beside it would take past
# the longest path: made, then replaced, with /proc and without.
deep=$(printf 'd%.0s' $(seq 200))
path=.
while ((${#path} + 201 <= 4090 - 6 - 2)); do path+=/$deep; done
path+=/$(printf "%$((4090 - 6 - ${#path} - 1))s" | tr ' ' e)
mkdir -p "$path"
path+=/x.png
((${#path} == 4090)) || fail "the long path is ${#path} bytes"
for round in made replaced; do
  "$ZNHOST" convert ok.wbmp "$path" || fail "a 4,090-byte path, $round"
done
cmp -s "$path" ref.png || fail "the 4,090-byte path does not hold the image"
if proc_free_runs; then
  rm "$path"
  for round in made replaced; do
    without_proc "$work" "$ZNHOST" convert ok.wbmp "$path" || fail "a 4,090-byte path without /proc, $round"
  done
  cmp -s "$path" ref.png || fail "without /proc: the 4,090-byte path does not hold the image"
fi
no_temporaries "long paths"

# A FIFO that is both input and output is refused before anything waits on it.
mkfifo both.png
got=0
timeout 10 "$ZNHOST" convert both.png both.png 2> err.txt || got=$?
((got == 1)) || fail "FIFO as input and output: exit $got"
[[ $(cat err.txt) == "znhost: both.png: the output is the input file" ]] || fail "FIFO as input and output: $(cat err.txt)"

# A terminal named otherwise than -: refused, nothing written to it.
on_terminal "$ZNHOST" convert --format pbm ok.wbmp /dev/stdout > tty.txt || true
[[ $(tr -d '\r' < tty.txt) == "znhost: /dev/stdout: not writing an image to a terminal" ]] ||
  fail "a terminal as /dev/stdout: $(cat -v tty.txt)"

# A descriptor open for reading only, named as the output.
got=0
"$ZNHOST" convert --format pbm ok.wbmp /dev/fd/3 3< ref.pbm 2> err.txt || got=$?
((got == 1)) || fail "a read-only descriptor: exit $got"
[[ $(cat err.txt) == "znhost: /dev/fd/3: cannot write: the descriptor is open for reading only" ]] ||
  fail "a read-only descriptor: $(cat err.txt)"

# Standard input closed, and no /dev/null to hold it with: a conversion that does not read it
# works; one that does says it is closed.
mkdir nodev
got=0
bwrap --bind / / --tmpfs /dev --proc /proc --chdir "$work/nodev" -- \
  sh -c '"$1" convert ../ok.wbmp x.png <&-' sh "$ZNHOST" 2> err.txt || got=$?
((got == 0)) || fail "standard input closed, no /dev/null: exit $got ($(cat err.txt))"
cmp -s nodev/x.png ref.png || fail "standard input closed, no /dev/null: no image"
got=0
"$ZNHOST" convert - y.png <&- 2> err.txt || got=$?
((got == 1)) || fail "- closed: exit $got"
[[ $(cat err.txt) == "znhost: standard input is closed" ]] || fail "- closed: $(cat err.txt)"

# Disk full while replacing a file, and in the middle of a batch, on a small tmpfs: every file
# whole or as it was, no temporary file left.
make_wbmp 2000 2000 big.wbmp
"$ZNHOST" convert big.wbmp big-ref.png
"$ZNHOST" convert ok.wbmp ok-ref.png
bwrap --bind / / --dev /dev --proc /proc --size $((300 * 1024)) --tmpfs "$work/nodev" --chdir "$work/nodev" -- \
  sh -c 'cp ../ok-ref.png old.png && head -c $((200 * 1024)) /dev/zero > filler &&
    if "$1" convert ../big.wbmp old.png 2>&1; then echo replaced; fi  # (its message outside)
    cmp -s old.png ../ok-ref.png || echo "old.png changed"
    rm filler; mkdir batch
    for i in 1 2 3 4 5 6; do cp ../ok-ref.png batch/$i.png; ln -s ../big.wbmp $i.wbmp; done
    "$1" convert -o batch -j 3 1.wbmp 2.wbmp 3.wbmp 4.wbmp 5.wbmp 6.wbmp > /dev/null 2>&1
    for i in 1 2 3 4 5 6; do cmp -s batch/$i.png ../ok-ref.png || cmp -s batch/$i.png ../big-ref.png ||
      echo "batch/$i.png is neither image"; done
    find . -name ".*.znhost-*"' sh "$ZNHOST" > full.txt 2>&1 || fail "disk full: the sandbox failed: $(cat full.txt)"
[[ $(cat full.txt) == "znhost: old.png: cannot write: No space left on device" ]] || fail "disk full: $(cat full.txt)"
finish
