"""Which module znhost loads with nothing set: the one in the installed layout beside its own file
(BIN/../LIB/znwbmp/), then the one beside it (a build tree), then the configured place; nothing
from the current folder unless named so; only a regular file, and exactly the one named."""

import os
import shutil
from pathlib import Path

import pytest

from conftest import BUILD, ZNHOST, make_test_wbmp, needs_sandbox, proc_free_runs, run, \
    without_proc, znhost

TOOL_TO_MODULE = os.environ["ZN_TOOL_TO_MODULE"]
MODULE_FILE = os.environ["ZN_MODULE_FILE"]
INSTALLED = os.environ["ZN_INSTALLED_MODULE"]
MODULE = BUILD / MODULE_FILE
UNSET = {"ZNWBMP_MODULE": None}
NOT_REGULAR = "znhost: cannot load the module ./fifo.so: not a regular file\n"


@pytest.fixture(scope="module", autouse=True)
def files(folder):
    needs_sandbox()
    make_test_wbmp(31, 7, "ok.wbmp")
    os.mkfifo("fifo.so")
    Path("beside").mkdir()
    shutil.copy(ZNHOST, "beside/znhost")
    shutil.copy(MODULE, Path("beside", MODULE_FILE))


def test_build_tree_tool():
    assert znhost("check", "ok.wbmp", env=UNSET).code == 0


# An installed layout under a prefix of its own, with a module that delivers a wrong row beside
# the tool: the layout's module is the one loaded, also through a link to the tool.
def test_installed_layout(folder):
    Path("installed/bin", TOOL_TO_MODULE).mkdir(parents=True)
    Path("elsewhere").mkdir()
    shutil.copy(ZNHOST, "installed/bin/znhost")
    shutil.copy(MODULE, Path("installed/bin", TOOL_TO_MODULE, MODULE_FILE))
    shutil.copy(BUILD / "znwbmp_wrong_row.so", Path("installed/bin", MODULE_FILE))
    os.symlink(folder / "installed/bin/znhost", "elsewhere/znhost")
    for tool in ("installed/bin/znhost", "elsewhere/znhost"):
        got = run([folder / tool, "check", folder / "ok.wbmp"], cwd="/", env=UNSET)
        assert got.code == 0, f"{tool}: not the layout's module: {got}"


def test_beside_the_tool(folder):
    assert run([folder / "beside/znhost", "info", folder / "ok.wbmp"], cwd="/", env=UNSET).code == 0


# Nowhere: the message names every place looked at; without /proc the tool's own place is not
# known and is not guessed from the current folder, which holds a module here.
@pytest.fixture
def nothing_installed():
    if os.path.exists(INSTALLED):
        pytest.skip(f"a module is installed at {INSTALLED}: the messages without one are not checked")


def test_nowhere(folder, nothing_installed):
    Path("alone/bin").mkdir(parents=True)
    shutil.copy(ZNHOST, "alone/bin/znhost")
    layout = os.path.realpath(folder / "alone/bin" / TOOL_TO_MODULE / MODULE_FILE)
    got = run([folder / "alone/bin/znhost", "info", "ok.wbmp"], env=UNSET)
    assert got.code != 0, "ran without a module"
    assert got.err == (f"znhost: cannot find the module: it is not at {layout}, "
                       f"{folder}/alone/bin/{MODULE_FILE} or {INSTALLED}, and ZNWBMP_MODULE is not "
                       "set (use --module PATH)\n")


def test_nowhere_without_proc(folder, nothing_installed):
    proc_free_runs()
    shutil.copy(MODULE, MODULE_FILE)
    try:
        got = without_proc(folder, folder / "beside/znhost", "info", "ok.wbmp", env=UNSET)
        assert got.code != 0, "without /proc: loaded a module from the current folder"
        assert got.err == (f"znhost: cannot find the module: it is not at {INSTALLED}, and "
                           "ZNWBMP_MODULE is not set (use --module PATH)\n")
    finally:
        os.unlink(MODULE_FILE)


def test_variable_without_proc(folder):
    proc_free_runs()
    got = without_proc(folder, "env", f"ZNWBMP_MODULE={MODULE}", ZNHOST, "info", "ok.wbmp")
    assert got.code == 0, got


# A name without a slash is a file in the current folder, even one named like a system library;
# what is not a regular file is refused at once.
def test_name_without_a_slash():
    shutil.copy(MODULE, "zmod.so")
    shutil.copy(MODULE, "libm.so.6")
    assert znhost("--module", "zmod.so", "info", "ok.wbmp").code == 0
    assert znhost("info", "ok.wbmp", env={"ZNWBMP_MODULE": "zmod.so"}).code == 0
    got = znhost("--module", "libm.so.6", "check", "ok.wbmp")
    assert got.code == 0, got
    os.unlink("zmod.so")
    got = znhost("--module", "zmod.so", "info", "ok.wbmp")
    assert got.code != 0
    assert got.err == "znhost: cannot load the module ./zmod.so: No such file or directory\n"


@pytest.mark.parametrize("how", [["--module", "fifo.so"], ["--module", "./fifo.so"], []],
                         ids=["--module fifo.so", "--module ./fifo.so", "ZNWBMP_MODULE=fifo.so"])
def test_not_a_regular_file(how):
    got = znhost(*how, "info", "ok.wbmp", timeout=10,
                 env=None if how else {"ZNWBMP_MODULE": "fifo.so"})
    assert (got.code, got.err) == (1, NOT_REGULAR)
