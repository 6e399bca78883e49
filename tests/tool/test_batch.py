"""znhost convert -o DIR: every file converted in one run, byte for byte as one at a time, at any
-j; failures reported one a line while the rest go on; names that would clash refused before any
work; a bar that counts files on a terminal."""

import os
import re
import shutil
from pathlib import Path

import pytest

from conftest import ZNHOST, make_test_wbmp, on_terminal, znhost
from refusal_cases import case, truncated

SIZES = ["1x1", "8x1", "9x2", "120x90", "200x100", "31x7", "65535x2", "2x300", "17x17", "416x3"]
INPUTS = [f"in/{size}.wbmp" for size in SIZES] + ["in/no-extension", "in/two.dots.wbmp"]
SUMMARY = r"convert: 12 converted, 0 failed, [0-9.]+ s"


def stem(path):
    name = Path(path).name
    return name[:-5] if name.endswith(".wbmp") else name


@pytest.fixture(scope="module", autouse=True)
def files(folder):
    Path("in").mkdir()
    for size in SIZES:
        make_test_wbmp(*size.split("x"), f"in/{size}.wbmp")
    shutil.copy("in/9x2.wbmp", "in/no-extension")
    shutil.copy("in/9x2.wbmp", "in/two.dots.wbmp")
    Path("in/cut.wbmp").write_bytes(Path("in/200x100.wbmp").read_bytes()[:30])
    make_test_wbmp("--type", 1, 1, 1, "in/type1.wbmp")
    # One at a time, for comparison.
    Path("one").mkdir()
    for path in INPUTS:
        for extension in ("png", "pbm"):
            assert znhost("convert", path, f"one/{stem(path)}.{extension}").code == 0, path


@pytest.mark.parametrize("jobs", [["-j", "1"], ["-j", "4"], []], ids=["-j 1", "-j 4", "default"])
def test_same_as_one_at_a_time(jobs):
    shutil.rmtree("png", ignore_errors=True)
    shutil.rmtree("pbm", ignore_errors=True)
    got = znhost("convert", *jobs, "-o", "png", *INPUTS)
    assert (got.code, got.err) == (0, "")
    assert re.fullmatch(r"convert: 12 converted, 0 failed, [0-9]+\.[0-9]{2} s\n", got.out), got.out
    jobs_value = [f"--jobs={jobs[1]}"] if jobs else []
    assert znhost("convert", "-o", "pbm", "--format", "pbm", *jobs_value, *INPUTS).code == 0
    for path in INPUTS:
        for extension in ("png", "pbm"):
            name = f"{stem(path)}.{extension}"
            assert Path(extension, name).read_bytes() == Path("one", name).read_bytes(), name
    assert len(os.listdir("png")) == 12 and len(os.listdir("pbm")) == 12, "other files written"


# Failures: each on its line, the others converted, exit code 1.
def test_failures():
    shutil.rmtree("png", ignore_errors=True)
    got = znhost("convert", "-j", "3", "-o", "png", "in/cut.wbmp", *INPUTS, "in/type1.wbmp",
                 "in/missing.wbmp")
    assert got.code == 1
    assert sorted(got.err.splitlines()) == [
        f"znhost: in/cut.wbmp: {truncated(2, 100)}",
        "znhost: in/missing.wbmp: cannot read: No such file or directory",
        f"znhost: in/type1.wbmp: {case('type 1').message}"]
    assert re.fullmatch(r"convert: 12 converted, 3 failed, [0-9.]+ s\n", got.out), got.out
    assert len(os.listdir("png")) == 12
    assert [p for p in os.listdir("png") if p.startswith(".")] == [], "temporary files left"


# Two inputs with one output name: refused before anything is written.
def test_clash():
    for folder_name, source in (("a", "in/9x2.wbmp"), ("b", "in/1x1.wbmp")):
        Path(folder_name).mkdir(exist_ok=True)
        shutil.copy(source, f"{folder_name}/x.wbmp")
    got = znhost("convert", "-o", "clash", "in/1x1.wbmp", "a/x.wbmp", "b/x.wbmp")
    assert (got.code, got.err) == (2, "znhost: a/x.wbmp and b/x.wbmp would both be written to "
                                      "clash/x.png\n")
    assert not Path("clash").exists(), "something was written"


# Two names of one file: a link to another output is one output too, refused the same way.
def test_one_file_by_two_names():
    Path("same").mkdir()
    assert znhost("convert", "in/1x1.wbmp", "same/b.png").code == 0
    os.symlink("b.png", "same/a.png")
    shutil.copy("in/9x2.wbmp", "a.wbmp")
    shutil.copy("in/1x1.wbmp", "b.wbmp")
    before = Path("same/b.png").read_bytes()
    got = znhost("convert", "-o", "same", "-j", "2", "a.wbmp", "b.wbmp")
    assert (got.code, got.err) == (2, "znhost: a.wbmp and b.wbmp would both be written to one "
                                      "file: same/a.png and same/b.png are the same file\n")
    assert Path("same/b.png").read_bytes() == before, "b.png was written"


def test_not_a_folder():
    Path("not-a-folder").touch()
    got = znhost("convert", "-o", "not-a-folder", "in/1x1.wbmp")
    assert (got.code, got.err) == (1, "znhost: not-a-folder: cannot write: not a directory\n")


# On a terminal: a bar counting files, and each error on a line of its own.
def test_bar_on_a_terminal():
    shown = on_terminal(ZNHOST, "convert", "-j", "2", "-o", "tty", *INPUTS, "in/cut.wbmp")
    assert "[########################################] 13 of 13 files" in shown, shown
    assert f"znhost: in/cut.wbmp: {truncated(2, 100)}" in shown.replace("\r", "").splitlines(), \
        "the error shares a line with the bar"
    shown = on_terminal(ZNHOST, "-q", "convert", "-o", "quiet", *INPUTS)
    assert re.fullmatch(SUMMARY + "\n", shown.replace("\r", "")), shown
