#!/usr/bin/env bash
# Random command lines, for a few seconds, on the sanitizer build: every run ends by itself with
# 0, 1 or 2, and neither AddressSanitizer nor UndefinedBehaviorSanitizer reports anything.
# ZN_FUZZ_SECONDS (10 by default) bounds it; ZN_FUZZ_SEED repeats a run.
source "$(dirname "$0")/lib.sh"
cd "$work"

make_wbmp 31 7 ok.wbmp
make_wbmp 700 3 wide.wbmp
head -c 10 ok.wbmp > cut.wbmp
make_wbmp --type 1 1 1 type1.wbmp
mkdir folder
ln -s nowhere.png dangling.png

/usr/bin/python3 - "$ZNHOST" "${ZN_FUZZ_SECONDS:-10}" "${ZN_FUZZ_SEED:-$RANDOM}" <<'PY'
import concurrent.futures, os, random, subprocess, sys, time

znhost, seconds, seed = sys.argv[1], float(sys.argv[2]), int(sys.argv[3])
print(f"seed {seed} (ZN_FUZZ_SEED={seed} repeats it)")
words = [
    "convert", "info", "trace", "check", "frobnicate", "", "-", "--", "-q", "--quiet", "-h", "--help",
    "--version", "--module", "--module=", "--module=ok.wbmp", "--format", "--format=png", "--format=pbm",
    "--format=gif", "png", "pbm", "PNG", "-o", "--output-dir", "--output-dir=out", "-j", "-j0", "-j1",
    "-j257", "--jobs=2", "--jobs=", "--json", "--end-of-row", "--end-of-row=1", "--save-at", "--save-at=1",
    "--save-at=-1", "--every", "--every=0", "--every=2", "--bogus", "-x", "-qq", "-oq", "0", "1", "2",
    "3", "6", "-1", "4294967296", "99999999999999999999", "0x10", "1e3", "ok.wbmp", "wide.wbmp",
    "cut.wbmp", "type1.wbmp", "missing.wbmp", "folder", "dangling.png", "out", "out.png", "out.pbm",
    "out.PBM", "x.jpg", "/dev/null", "/dev/full", "/dev/stdout", "/dev/stdin", "ok.wbmp/", ".",
    "a" * 300, "b/" * 50 + "c.png", "caf\udce9.png", "new\nline.png", "%s%n", "=", "--=",
]

def one(rng):
    args = [rng.choice(words) for _ in range(rng.randint(0, 7))]
    with open("ok.wbmp", "rb") as stdin:
        try:
            run = subprocess.run([znhost, *args], stdin=stdin, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.PIPE, timeout=30)
        except subprocess.TimeoutExpired:
            return args, "did not end within 30 s"
    err = run.stderr.decode(errors="replace")
    if run.returncode not in (0, 1, 2):
        return args, f"exit {run.returncode}: {err[-2000:]}"
    for mark in ("Sanitizer", "runtime error:"):
        if mark in err:
            return args, err[-4000:]
    return None

rng = random.Random(seed)
end = time.monotonic() + seconds
runs, problems = 0, []
with concurrent.futures.ThreadPoolExecutor(4) as pool:
    while time.monotonic() < end and len(problems) < 5:
        seeds = [rng.getrandbits(64) for _ in range(16)]
        for result in pool.map(lambda s: one(random.Random(s)), seeds):
            runs += 1
            if result:
                problems.append(result)
for args, why in problems:
    print(f"FAILED: znhost {' '.join(repr(a) for a in args)}: {why}", file=sys.stderr)
print(f"{runs} command lines")
sys.exit(1 if problems else 0)
PY
code=$?
((code == 0)) || fail "command lines that broke the tool (above)"
finish
