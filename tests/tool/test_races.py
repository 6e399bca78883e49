"""What convert writes when the target changes while it works: each race tried as often as a few
seconds allow. A name that flips between a FIFO and a regular file (or a hard link to the input)
is never written into; a link put at the target is never renamed over; six writers of one target
leave one whole image."""

import os
import random
import re
import shutil
import subprocess
import sys
import time
from pathlib import Path

import pytest

from conftest import ZNHOST, make_test_wbmp, no_temporaries, znhost

# How long each race is tried, in seconds: as long on average as the bash loops these replace,
# whose whole-second clock gave 3 to 4 s and 2 to 3 s.
FLIP_SECONDS = LINK_SECONDS = 3.5
WRITERS_SECONDS = 2.5

# Makes the name t.pbm a FIFO (held open for reading, so that a writer does not wait) and then
# KIND, a regular file of 4,000 bytes kept under kept/ as well, or a hard link to the input, over
# and over, until the file stop exists; then names each kept file written into.
FLIP = r'''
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
'''


@pytest.fixture(scope="module", autouse=True)
def files(folder):
    make_test_wbmp(31, 7, "in.wbmp")
    shutil.copy("in.wbmp", "in.orig")


@pytest.mark.parametrize("kind", ["file", "input"])
def test_flipping_name(kind):
    shutil.rmtree("kept", ignore_errors=True)
    Path("stop").unlink(missing_ok=True)
    Path("t.pbm").unlink(missing_ok=True)
    flipper = subprocess.Popen([sys.executable, "-c", FLIP, kind], stdout=subprocess.PIPE,
                               text=True)
    runs = 0
    deadline = time.monotonic() + FLIP_SECONDS
    while time.monotonic() < deadline:
        try:
            subprocess.run([ZNHOST, "convert", "--format", "pbm", "in.wbmp", "t.pbm"],
                           stdin=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=5)
        except subprocess.TimeoutExpired:
            pass
        runs += 1
    Path("stop").touch()
    written = flipper.communicate(timeout=60)[0]
    assert Path("in.wbmp").read_bytes() == Path("in.orig").read_bytes(), \
        f"the input was written into ({runs} runs)"
    assert written == "", f"regular files written into ({runs} runs)"
    print(f"{kind}: {runs} runs")
    shutil.rmtree("kept")
    Path("t.pbm").unlink(missing_ok=True)
    assert no_temporaries() == []


# A link put at the target while an image is converted (here one to nothing, which the tool
# refuses when it finds it there at the start): the link stays, and the tool says so when it
# comes before the rename; the same for a target that did not exist when the conversion began.
def test_link_put_at_the_target():
    make_test_wbmp(3000, 3000, "big.wbmp")
    runs = 0
    deadline = time.monotonic() + LINK_SECONDS
    while time.monotonic() < deadline:
        for start in ("existing", "new"):
            Path("t.png").unlink(missing_ok=True)
            if start == "existing":
                Path("t.png").write_text("old\n")
            tool = subprocess.Popen([ZNHOST, "convert", "big.wbmp", "t.png"],
                                    stderr=subprocess.PIPE, text=True)
            time.sleep(random.randrange(6) / 100)
            os.symlink("nowhere.png", "t.png.new")
            os.rename("t.png.new", "t.png")
            err = tool.communicate(timeout=60)[1]
            runs += 1
            assert not Path("nowhere.png").exists(), f"{start}: the link was followed"
            assert Path("t.png").is_symlink(), \
                f"{start}: the link put at the target was replaced (exit {tool.returncode}: {err})"
            if tool.returncode != 0:
                assert re.fullmatch(
                    "znhost: t.png: cannot write: (a link or another file that is not a regular "
                    "file was put at its name meanwhile|a dangling symbolic link)\n", err), err
    print(f"links: {runs} runs")
    assert no_temporaries() == []


# Six processes writing one target, again and again: one whole image each time, every one of them
# done.
def test_six_writers():
    refs = []
    for i in range(1, 7):
        make_test_wbmp(100 + i, 50, f"six{i}.wbmp")
        assert znhost("convert", f"six{i}.wbmp", f"six{i}-ref.png").code == 0
        refs.append(Path(f"six{i}-ref.png").read_bytes())
    Path("one.png").unlink(missing_ok=True)
    runs = 0
    deadline = time.monotonic() + WRITERS_SECONDS
    while time.monotonic() < deadline:
        tools = [subprocess.Popen([ZNHOST, "convert", f"six{i}.wbmp", "one.png"])
                 for i in range(1, 7)]
        assert [tool.wait(timeout=60) for tool in tools] == [0] * 6, "six writers: one failed"
        assert Path("one.png").read_bytes() in refs, "one.png is none of the six images"
        runs += 1
    print(f"six writers: {runs} rounds")
    assert no_temporaries() == []
