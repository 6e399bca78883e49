"""The page runner finds what a reader would trip over: each case a small page, run in a folder of
its own, and the runner's exit status and the line that names the fault."""

import shutil
import subprocess
import sys
from pathlib import Path

import pytest

RUNNER = Path(__file__).with_name("run_blocks.py")

CASES = [
    # pytest.param(page, exit status, a line the output must hold, id=what it shows)
    pytest.param("<!-- run -->\n```sh\nx=3; cd sub\n```\n<!-- run -->\n```sh\ntest \"$x\" = 3; test -f here\n```\n",
                 0, "ok page.md:6", id="blocks share a shell"),
    pytest.param("<!-- run -->\n```sh\ntrue\n```\n\n<!-- run -->\n```sh\nfalse\necho never\n```\n",
                 1, "FAILED page.md:7 (exit 1)", id="a failing block stops the page"),
    pytest.param("```sh\nls\n```\n", 1, "error: page.md:1: a command block without run",
                 id="a block without a marker"),
    pytest.param("<!-- run -->\n\n```sh\nls\n```\n", 1, "error: page.md:1: a marker not followed",
                 id="a marker not followed by its block"),
    pytest.param("<!-- no-run: needs MSVC -->\n```sh\ncl /nologo x.c\n```\n", 0, "page.md:2: needs MSVC",
                 id="a block not run, with the reason"),
    pytest.param("<!-- run: debian11 -->\n```sh\nls\n```\n", 1, "no system 'debian11'", id="an unknown system"),
    pytest.param("<!-- excerpt: source.c -->\n```c\nint a;\n...\nint c;\n```\n", 0, "", id="an excerpt with a gap"),
    pytest.param("<!-- excerpt: source.c -->\n```c\nint a;\nint c;\n```\n", 1, "not in source.c as shown",
                 id="an excerpt missing a line"),
    pytest.param("<!-- excerpt: source.c -->\n```c\nint c;\n...\nint a;\n```\n", 1, "not in source.c as shown",
                 id="an excerpt out of order"),
    pytest.param("See [the source](source.c) and [a guide](gone.md#part).\n", 1,
                 "the link names gone.md, which does not exist", id="a link to no file"),
]


@pytest.mark.parametrize("page,status,line", CASES)
def test_page(tmp_path, page, status, line):
    (tmp_path / "sub").mkdir()
    (tmp_path / "sub" / "here").touch()
    (tmp_path / "source.c").write_text("int a;\nint b;\nint c;\n")
    (tmp_path / "page.md").write_text(page)
    result = subprocess.run([sys.executable, RUNNER, "page.md"], cwd=tmp_path,
                            capture_output=True, text=True)
    assert result.returncode == status, result.stdout + result.stderr
    assert line in result.stdout


@pytest.mark.skipif(not (shutil.which("git") and shutil.which("ninja")),
                    reason="needs git and ninja, which a package build need not have")
def test_seeded_block(tmp_path):
    """A seeded block's CTest runs its one test while the tree's last run stands, the whole suite
    once a file of the checkout has changed since."""
    def run(*command):
        subprocess.run(command, cwd=tmp_path, check=True, capture_output=True)

    run("git", "init", "-q")
    (tmp_path / ".gitignore").write_text("/build/\n")
    (tmp_path / "CMakeLists.txt").write_text(
        "cmake_minimum_required(VERSION 3.25)\nproject(t NONE)\nenable_testing()\n"
        "add_test(NAME one COMMAND true)\nadd_test(NAME two COMMAND true)\n")
    (tmp_path / "page.md").write_text(
        "<!-- run: seeded t one -->\n```sh\necho \"tests=[${ZN_TESTS:-}]\"\n```\n")
    run("cmake", "-S", ".", "-B", "build/t", "-G", "Ninja")
    run("ctest", "--test-dir", "build/t")
    log = tmp_path / "build" / "docs" / "page-md.log"

    result = subprocess.run([sys.executable, RUNNER, "page.md"], cwd=tmp_path,
                            capture_output=True, text=True)
    assert result.returncode == 0, result.stdout + result.stderr
    assert "ok page.md:2" in result.stdout and "seeded: one test of the suite" in result.stdout
    assert "tests=[^one$]" in log.read_text()

    (tmp_path / "CMakeLists.txt").touch()
    result = subprocess.run([sys.executable, RUNNER, "page.md"], cwd=tmp_path,
                            capture_output=True, text=True)
    assert result.returncode == 0, result.stdout + result.stderr
    assert "seeded: one test" not in result.stdout
    text = log.read_text()
    assert "tests=[]" in text and "CMakeLists.txt changed after its last CTest run" in text
