"""Interrupts and broken pipes while convert -o writes many files at once: SIGTERM, SIGINT or
SIGHUP at any moment leave no temporary file, whatever the workers were doing; a FIFO reader that
goes away fails that one output and the others are converted."""

import glob
import os
import random
import re
import signal
import subprocess
import time
from pathlib import Path

import pytest

from conftest import ZNHOST, make_test_wbmp, no_temporaries, run, znhost

SECONDS = 2.5  # per signal: as long on average as the bash loop's 2 to 3 s


@pytest.fixture(scope="module", autouse=True)
def files(folder):
    Path("in").mkdir()
    Path("out").mkdir()
    for i in range(1, 65):
        make_test_wbmp(400, 300, f"in/{i}.wbmp")


# 64 inputs whose targets exist (so that each is written through a named temporary file), -j 8,
# the signal 0-100 ms after the start, over and over for a few seconds per signal.
@pytest.mark.parametrize("signal_name", ["SIGTERM", "SIGINT", "SIGHUP"])
def test_interrupt_leaves_no_temporary_file(signal_name):
    inputs = sorted(glob.glob("in/*.wbmp"))
    runs = 0
    deadline = time.monotonic() + SECONDS
    while time.monotonic() < deadline:
        for i in range(1, 65):
            Path(f"out/{i}.png").write_text("old\n")
        tool = subprocess.Popen([ZNHOST, "convert", "-o", "out", "-j", "8", *inputs],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(random.randrange(100) / 1000)
        tool.send_signal(getattr(signal, signal_name))
        tool.wait(timeout=60)
        runs += 1
        assert no_temporaries("out") == [], f"run {runs}"
    print(f"{signal_name}: {runs} runs")


# A reader of a FIFO output that stops early: that file fails with "Broken pipe", the run goes on.
def test_fifo_reader_gone():
    Path("pin").mkdir()
    Path("pout").mkdir()
    for i in range(1, 5):
        make_test_wbmp(2000, 2000, f"pin/in{i}.wbmp")  # each PNG (200 KB) outgrows a pipe (64 KiB)
    os.mkfifo("pout/in1.png")
    reader = subprocess.Popen(["sh", "-c", "head -c 10 pout/in1.png > /dev/null"])
    got = znhost("convert", "-o", "pout", "-j", "1", *[f"pin/in{i}.wbmp" for i in range(1, 5)],
                 timeout=60)
    reader.wait(timeout=60)
    assert got.code == 1
    assert got.err == "znhost: pout/in1.png: cannot write: Broken pipe\n"
    assert re.fullmatch(r"convert: 3 converted, 1 failed, [0-9.]+ s\n", got.out), got.out
    for i in (2, 3, 4):
        assert run(["file", "-b", f"pout/in{i}.png"]).out == \
            "PNG image data, 2000 x 2000, 1-bit grayscale, non-interlaced\n", f"in{i}.png"
