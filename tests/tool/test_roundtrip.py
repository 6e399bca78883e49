"""netpbm-made WBMPs through znhost convert: the PNG read back with pngtopnm, and the PBM, equal the
original pixel for pixel, and so does ImageMagick's own reading of the same WBMP."""

import random
import shutil
import subprocess
from pathlib import Path

import pytest

from conftest import ROOT, no_temporaries, plain, run, znhost


def pipe(*commands):
    """The output of a shell pipeline (netpbm's tools write to standard output)."""
    return subprocess.run(["sh", "-c", " | ".join(commands)], check=True, stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL).stdout


def noise():
    rng = random.Random(7)
    return ("P1\n123 45\n" + " ".join(str(int(rng.random() < 0.5)) for _ in range(123 * 45))
            + "\n").encode()


ORIGINALS = {
    "text": lambda: pipe("pbmtext -builtin bdf 'Hello, WBMP 0123'"),
    "white1x1": lambda: pipe("pbmmake -white 1 1"),
    "black8x1": lambda: pipe("pbmmake -black 8 1"),
    "gray9x2": lambda: pipe("pbmmake -gray 9 2"),
    "gray17x5": lambda: pipe("pbmmake -gray 17 5", "pnminvert"),
    "noise": noise,
    "sample": None,  # samples/hello.wbmp, read by wbmptopbm
}


@pytest.mark.parametrize("original", ORIGINALS)
def test_roundtrip(folder, original):
    wbmp = f"{original}.wbmp"
    if ORIGINALS[original] is None:
        shutil.copy(ROOT / "samples/hello.wbmp", wbmp)
        Path(f"{original}.pbm").write_bytes(pipe(f"wbmptopbm {wbmp}"))
    else:
        Path(f"{original}.pbm").write_bytes(ORIGINALS[original]())
        Path(wbmp).write_bytes(pipe(f"pbmtowbmp {original}.pbm"))
    want = plain(f"{original}.pbm")

    assert znhost("convert", wbmp, f"{original}.png").code == 0
    assert "1-bit grayscale" in run(["file", "-b", f"{original}.png"]).out
    assert pipe(f"pngtopnm {original}.png", "pnmtoplainpnm") == want, "PNG pixels differ"

    assert znhost("convert", wbmp, f"{original}.out.pbm").code == 0
    got = plain(f"{original}.out.pbm")
    assert got == want, "PBM pixels differ"

    to_stdout = znhost("convert", "--format", "pbm", wbmp, "-")
    assert to_stdout.code == 0
    assert to_stdout.stdout == Path(f"{original}.out.pbm").read_bytes()
    to_stdout = znhost("convert", "--format", "png", wbmp, "-")
    assert to_stdout.code == 0
    assert to_stdout.stdout == Path(f"{original}.png").read_bytes()

    if run(["convert", wbmp, "magick.pbm"]).code == 0:
        assert plain("magick.pbm") == got, "differs from ImageMagick's reading"
    else:
        print(f"ImageMagick does not read {wbmp}; compared with netpbm only")
    assert no_temporaries() == []
