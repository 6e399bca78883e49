"""The example host as a user runs it: with no files it shows the one image it holds; on the sample
and on generated files its PBM is netpbm's (wbmptopbm) byte for byte; it reports a file the module
refuses, a cut file and a module it cannot load; and on the checked build its deliberate breach
draws the checked build's line.

The caller says what to run in the environment:
  ZN_MODULE, ZN_CHECKED_MODULE  the shipped and the checked module, as the example is given them
  ZN_EXAMPLES                   the examples, separated by ":". The first loads the modules named on
                                its command line and goes through every test; each other one is
                                given no module (built with ZN_EXAMPLE_LINKED, or beside its module)
                                and is compared on the files.
  ZN_RUNNER                     what runs the programs (wine, for Windows builds), or nothing
  MAKE_TEST_WBMP                the program that writes the WBMP files
  ZN_ROOT_DIR                   the source tree
"""

import glob
import os
import re
import subprocess
import sys
import tempfile
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parent))
import refusal_cases  # noqa: E402

MODULE = os.environ["ZN_MODULE"]
CHECKED = os.environ["ZN_CHECKED_MODULE"]
EXAMPLE, *OTHERS = os.environ["ZN_EXAMPLES"].split(":")
RUNNER = os.environ.get("ZN_RUNNER", "").split()
ROOT = Path(os.environ["ZN_ROOT_DIR"])
SAMPLE = ROOT / "samples" / "hello.wbmp"

# Widths on and off a byte's edge, a wide row (16383 is as wide as wbmptopbm reads), many rows,
# integers longer than they need be.
FILES = {"hello.wbmp": None, **{
    "_".join(case.split()) + ".wbmp": case.split()
    for case in ["1 1", "7 3", "8 2", "9 5", "17 1", "1000 7", "16383 2", "3 2000",
                 "--integer-bytes 4 12 3"]}}


def example_id(example):
    """The example by its folder and name: the Windows release builds it in several folders."""
    path = Path(example)
    return f"{path.parent.name}/{path.name}"


class Run:
    def __init__(self, status, out, err):
        self.status = status
        # Without Windows' carriage returns.
        self.out = out.decode("utf-8", "replace").replace("\r", "")
        self.err = err.decode("utf-8", "replace").replace("\r", "")

    def __repr__(self):
        return f"exit status {self.status}, stdout {self.out!r}, stderr {self.err!r}"


def run(*args, **environment):
    # Into files, not pipes: a program Wine starts may start Wine's services, which keep its
    # standard output and error open long after it has ended.
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        status = subprocess.run([*RUNNER, *map(str, args)], stdin=subprocess.DEVNULL, stdout=out,
                                stderr=err, env=dict(os.environ, **environment),
                                timeout=300).returncode
        out.seek(0)
        err.seek(0)
        return Run(status, out.read(), err.read())


def wbmptopbm(path):
    return subprocess.run(["wbmptopbm", str(path)], check=True, capture_output=True).stdout


@pytest.fixture(scope="module")
def work(tmp_path_factory):
    # Debian's Wine names its server's folder in the prefix and keeps it under TMPDIR: under
    # another TMPDIR than the running server's, each program would start a server of its own,
    # which quits with it, and the next program could meet it quitting.
    prefix = os.environ.get("WINEPREFIX", "")
    if RUNNER and os.path.isfile(f"{prefix}/wineserver"):
        server = Path(prefix, "wineserver").read_text().strip()
        tmp = os.environ.get("TMPDIR", "/tmp")
        if not glob.glob(f"{tmp}/{server}/server-*/socket"):
            pytest.fail(f"no Wine server of {prefix} under {tmp}: start one there first",
                        pytrace=False)
    return tmp_path_factory.mktemp("c-host-example")


@pytest.fixture(scope="module")
def files(work):
    made = {}
    for name, arguments in FILES.items():
        if arguments is None:
            made[name] = SAMPLE
        else:
            made[name] = work / name
            subprocess.run([os.environ["MAKE_TEST_WBMP"], *arguments, str(made[name])],
                           check=True)
    return made


def test_with_no_files_it_shows_its_own_image():
    got = run(EXAMPLE, MODULE)
    assert (got.status, got.err) == (0, ""), got
    assert got.out == "format: Wireless Bitmap\nimage 1 x 1\nrow 1: 7f\nend of document\n"


@pytest.mark.parametrize("name", FILES)
@pytest.mark.parametrize("example", [EXAMPLE, *OTHERS], ids=example_id)
def test_its_pbm_is_netpbms(example, name, files, work):
    out = work / f"{Path(example).parent.name}-{name}.pbm"
    got = run(example, *([MODULE] if example == EXAMPLE else []), files[name], out)
    assert (got.status, got.err) == (0, ""), got
    assert out.read_bytes() == wbmptopbm(files[name]), "the PBM differs from wbmptopbm's"


def test_a_name_no_code_page_holds(work):
    # A Windows host takes it from the wide command line; Wine hands the arguments on in the
    # locale's encoding.
    wbmp, pbm = work / "日本.wbmp", work / "日本.pbm"
    wbmp.write_bytes(SAMPLE.read_bytes())
    got = run(EXAMPLE, MODULE, wbmp, pbm, LC_ALL="C.UTF-8")
    assert (got.status, got.err) == (0, ""), got
    assert pbm.read_bytes() == wbmptopbm(wbmp), "日本.pbm differs from wbmptopbm's"


def test_version():
    header = (ROOT / "include" / "znwbmp" / "zn_filter.h").read_text()
    version = ".".join(re.findall(r"^#define ZNWBMP_VERSION_[A-Z]* ([0-9]*)$", header, re.M))
    got = run(EXAMPLE, "--version")
    assert (got.status, got.err, got.out) == (0, "", f"c_host_example {version}\n"), got


def test_a_refused_file(work):
    wbmp, pbm = work / "type1.wbmp", work / "type1.pbm"
    subprocess.run([os.environ["MAKE_TEST_WBMP"], "--type", "1", "4", "4", str(wbmp)], check=True)
    got = run(EXAMPLE, MODULE, wbmp, pbm)
    # The table's words without its reason: the example names the module's status instead.
    refused = re.sub(r" \([^()]*\)$", "", refusal_cases.case("type 1").message)
    said = f"c_host_example: {wbmp}: {refused} (StatusBadFormat)\n"
    assert (got.status, got.err) == (1, said), got
    assert not pbm.exists(), "a refused file left a PBM"


def test_a_cut_file(work):
    wbmp = work / "cut.wbmp"
    wbmp.write_bytes(SAMPLE.read_bytes()[:100])
    got = run(EXAMPLE, MODULE, wbmp, work / "cut.pbm")
    assert (got.status, got.err) == (
        1, f"c_host_example: {wbmp}: {refusal_cases.truncated(2, 183)}\n"), got


def test_without_its_module(work):
    got = run(EXAMPLE, work / "absent-module")
    assert got.status == 1, got
    assert got.err.startswith("c_host_example: cannot load the module"), got
    # In the system's words, not its error number.
    assert "error 126" not in got.err, got


# The breach: a read after the close. The shipped module refuses it without a word, the checked
# build with its line; the image is written all the same.
BREACH = "c_host_example: --breach: ZnStreamRead after ZnStreamClose answered StatusBadFormat\n"
CHECKED_LINE = ("znwbmp: ZnStreamRead: no section is set up on the record (ZnStreamSection has "
                "not answered StatusOk since the last ZnStreamOpen or ZnStreamClose)\n")


@pytest.mark.parametrize("build, said", [("shipped", BREACH), ("checked", CHECKED_LINE + BREACH)],
                         ids=["shipped", "checked"])
def test_the_breach(build, said, work):
    pbm = work / f"breach-{build}.pbm"
    got = run(EXAMPLE, "--breach", MODULE if build == "shipped" else CHECKED, SAMPLE, pbm)
    assert (got.status, got.err) == (0, said), got
    assert pbm.read_bytes() == wbmptopbm(SAMPLE), "the PBM differs from wbmptopbm's"
