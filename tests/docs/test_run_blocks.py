"""The page runner finds what a reader would trip over: each case a small page, run in a folder of
its own, and the runner's exit status and the line that names the fault."""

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
