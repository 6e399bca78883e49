"""Random command lines, for a few seconds, on the sanitizer build: every run ends by itself with 0,
1 or 2, and neither AddressSanitizer nor UndefinedBehaviorSanitizer reports anything.
ZN_FUZZ_SECONDS (10 by default) bounds it; ZN_FUZZ_SEED repeats a run."""

import concurrent.futures
import os
import random
import subprocess
import time
from pathlib import Path

import pytest

from conftest import ZNHOST, make_test_wbmp

WORDS = [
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


@pytest.fixture(scope="module", autouse=True)
def files(folder):
    make_test_wbmp(31, 7, "ok.wbmp")
    make_test_wbmp(700, 3, "wide.wbmp")
    Path("cut.wbmp").write_bytes(Path("ok.wbmp").read_bytes()[:10])
    make_test_wbmp("--type", 1, 1, 1, "type1.wbmp")
    Path("folder").mkdir()
    os.symlink("nowhere.png", "dangling.png")


def one(rng):
    """One random command line: None, or what went wrong."""
    args = [rng.choice(WORDS) for _ in range(rng.randint(0, 7))]
    with open("ok.wbmp", "rb") as stdin:
        try:
            run = subprocess.run([ZNHOST, *args], stdin=stdin, stdout=subprocess.DEVNULL,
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


def test_random_command_lines():
    seconds = float(os.environ.get("ZN_FUZZ_SECONDS", "10"))
    seed = int(os.environ.get("ZN_FUZZ_SEED") or random.randrange(32768))
    print(f"seed {seed} (ZN_FUZZ_SEED={seed} repeats it)")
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
    print(f"{runs} command lines")
    assert problems == [], "\n".join(
        f"znhost {' '.join(repr(a) for a in args)}: {why}" for args, why in problems)
