"""Memory stays flat: a 65,535 x 65,535 image (512 MiB of rows) converts to PNG and to PBM with a
peak resident size of a few MiB, from the file and from a pipe, and checks. The progress bar
appears on a terminal for a large image only, and never with --quiet or when standard error is
not a terminal; an error ends the bar's line before it is written."""

import signal
import subprocess
import time
from pathlib import Path

import pytest

from conftest import SANITIZE, ZNHOST, make_test_wbmp, no_temporaries, on_terminal, run, znhost
from refusal_cases import truncated

LIMIT_KIB = 16384
PIPE_LIMIT_KIB = 8192
BAR_FULL = "[########################################] 100%"
BAR_HALF = "[####################                    ]  50%"


@pytest.fixture(scope="module", autouse=True)
def files(folder):
    # The rows are a hole in a sparse file: all 0, all black.
    make_test_wbmp("--rows", "hole", 65535, 65535, "huge.wbmp")
    make_test_wbmp(4096, 1200, "wide.wbmp")
    make_test_wbmp(1000, 1000, "small.wbmp")


def peak(script, *args):
    """Runs a bash script whose $RSS prefix measures one command's peak resident size, in KiB."""
    got = run(["bash", "-c", "set -o pipefail; RSS='/usr/bin/time -f %M -o rss.txt'; " + script,
               "bash", *args], timeout=300)
    assert got.code == 0, got
    kib = int(Path("rss.txt").read_text().split()[-1])
    print(f"peak resident size: {kib} KiB")
    if not SANITIZE:
        return kib
    return 0


def test_png():
    kib = peak('$RSS "$1" convert huge.wbmp huge.png', ZNHOST)
    assert run(["file", "-b", "huge.png"]).out == \
        "PNG image data, 65535 x 65535, 1-bit grayscale, non-interlaced\n"
    assert kib < LIMIT_KIB


# Black pixels are 1 in PBM; the pad bit after the last pixel of each row is 0.
def test_pbm():
    kib = peak('$RSS "$1" convert --format pbm huge.wbmp - | cmp - <(perl -e \'print "P4\\n65535 '
               '65535\\n"; my $row = ("\\xff" x 8191) . "\\xfe"; print $row for 1 .. 65535\')',
               ZNHOST)
    assert kib < LIMIT_KIB


def test_check():
    kib = peak('$RSS "$1" check huge.wbmp > /dev/null', ZNHOST)
    assert kib < LIMIT_KIB


# From a pipe, beside the same conversion from the file.
def test_pbm_from_a_pipe():
    kib = peak('cat huge.wbmp | $RSS "$1" convert --format pbm - - | '
               'cmp - <("$1" convert --format pbm huge.wbmp -)', ZNHOST)
    assert kib < PIPE_LIMIT_KIB


# Interrupted half way: no output and no temporary file, and an existing target as it was.
@pytest.mark.parametrize("target", ["interrupted.png", "kept.png"])
def test_interrupted(target):
    Path("kept.png").write_text("old\n")
    tool = subprocess.Popen([ZNHOST, "convert", "huge.wbmp", target])
    time.sleep(0.3)
    tool.send_signal(signal.SIGTERM)
    assert tool.wait(timeout=60) != 0, "the conversion ended before the interrupt"
    assert no_temporaries() == []
    assert not Path("interrupted.png").exists(), "interrupted: left the output"
    assert Path("kept.png").read_text() == "old\n", "interrupted: changed the existing target"


# On a terminal (script gives the tool one): a bar for 4096 x 1200 pixels, none for 1000 x 1000.
def test_bar():
    shown = on_terminal(ZNHOST, "convert", "wide.wbmp", "wide.png")
    assert BAR_FULL in shown and BAR_HALF in shown, shown


def test_no_bar_with_quiet():
    assert on_terminal(ZNHOST, "--quiet", "convert", "wide.wbmp", "wide.png") == ""


def test_no_bar_for_a_small_image():
    assert on_terminal(ZNHOST, "convert", "small.wbmp", "small.png") == ""


def test_no_bar_without_a_terminal():
    on_terminal(ZNHOST, "convert", "wide.wbmp", "wide.png")
    got = znhost("convert", "wide.wbmp", "wide2.png")
    assert (got.code, got.err) == (0, ""), "a bar without a terminal"
    assert Path("wide.png").read_bytes() == Path("wide2.png").read_bytes(), "the bar changed the output"


# A file cut in the middle: the bar's line ends before the error, which stands on its own line.
def test_cut_ends_the_bar_line():
    Path("cut-wide.wbmp").write_bytes(Path("wide.wbmp").read_bytes()[:6 + 512 * 600 + 100])
    shown = on_terminal(ZNHOST, "convert", "cut-wide.wbmp", "cut-wide.png")
    assert BAR_HALF in shown, "no bar"
    assert f"znhost: cut-wide.wbmp: {truncated(601, 1200)}" in shown.replace("\r", "").splitlines(), \
        shown
