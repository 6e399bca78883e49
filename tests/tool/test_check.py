"""znhost check passes on images of awkward sizes with the shipped module and with the probe
build (which also counts blocks and locks), and fails, naming the pass and the row, on a module
that delivers a wrong row and on a cut file."""

import os
import shutil
import subprocess
from pathlib import Path

import pytest

from conftest import BUILD, ROOT, make_test_wbmp, znhost
from refusal_cases import case, truncated

SIZES = ["1x1", "8x1", "9x2", "65535x2", "2x65535", "31x7"]
FILES = [f"{size}.wbmp" for size in SIZES] + ["hello.wbmp"]
FORWARD = "check restores save points, which needs a file named by its path (standard input, " \
          "pipes and FIFOs are read forward)"


@pytest.fixture(scope="module", autouse=True)
def files(folder):
    for size in SIZES:
        make_test_wbmp(*size.split("x"), f"{size}.wbmp")
    shutil.copy(ROOT / "samples/hello.wbmp", ".")


@pytest.mark.parametrize("module", ["znwbmp.so", "znwbmp_probe.so"])
def test_passes(module):
    got = znhost("--module", BUILD / module, "check", *FILES)
    assert got.code == 0, [line for line in got.out.splitlines() if line.startswith("FAIL")]
    lines = got.out.splitlines()
    assert lines[-1] == f"check: {len(FILES)} passed, 0 failed"
    assert "ok   2x65535.wbmp: 2 x 65535, 7 passes" in lines


# The broken module is right on the first decode and flips a bit of the last row on the second,
# the pass that answers 1 after every row.
def test_wrong_row_module():
    got = znhost("--module", BUILD / "znwbmp_wrong_row.so", "check", "9x2.wbmp", "1x1.wbmp")
    assert got.code == 1
    lines = got.out.splitlines()
    assert "FAIL 9x2.wbmp: pass 'EndOfRow always 1': row 2 differs from the file at byte 0 " \
           "(module 33, file 32)" in lines, got
    assert "FAIL 1x1.wbmp: pass 'EndOfRow always 1': row 1 differs from the file at byte 0 " \
           "(module 30, file 31)" in lines, got
    assert lines[-1] == "check: 0 passed, 2 failed"


# A file cut inside its rows, and one the module refuses.
def test_cut_and_refused_files():
    Path("cut.wbmp").write_bytes(Path("31x7.wbmp").read_bytes()[:10])
    make_test_wbmp("--type", 1, 1, 1, "type1.wbmp")
    got = znhost("check", "cut.wbmp", "type1.wbmp", "8x1.wbmp")
    assert got.code == 1
    lines = got.out.splitlines()
    assert f"FAIL cut.wbmp: pass 'EndOfRow never 1': {truncated(2, 7)}" in lines, got
    assert f"FAIL type1.wbmp: {case('type 1').message}" in lines, got
    assert "ok   8x1.wbmp: 8 x 1, 7 passes" in lines, "the next file was not checked"
    assert lines[-1] == "check: 1 passed, 2 failed"


# Save points need a file that seeks: a pipe is refused in one line, and the others go on.
def test_pipe():
    cat = subprocess.Popen(["cat", "8x1.wbmp"], stdout=subprocess.PIPE)
    got = znhost("check", "-", "8x1.wbmp", stdin=cat.stdout)
    cat.wait()
    assert (got.code, got.out) == (1, f"FAIL standard input: {FORWARD}\n"
                                      "ok   8x1.wbmp: 8 x 1, 7 passes\n"
                                      "check: 1 passed, 1 failed\n")


# A FIFO (not waited on) and a device, each a FAIL line saying why.
def test_fifo_and_device():
    os.mkfifo("in.fifo")
    got = znhost("check", "in.fifo", "/dev/zero", timeout=10)
    assert (got.code, got.out) == (
        1, f"FAIL in.fifo: {FORWARD}\n"
           "FAIL /dev/zero: check restores save points, which needs a regular file (this is a "
           "device, read forward)\n"
           "check: 0 passed, 2 failed\n")
