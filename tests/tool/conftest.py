"""Shared by the znhost end-to-end tests. CTest sets ZNHOST (the built tool), ZNWBMP_MODULE (the
module it loads: the shipped or the checked build), ZN_BUILD (the build folder, where the module
files lie), MAKE_TEST_WBMP (the helper that writes WBMP files through the project's encoder) and
TMPDIR; see CMakeLists.txt for the rest.

A test that needs a sandbox which cannot be made here (bubblewrap, root, other users, a sysctl)
is skipped saying "SKIPPED: <reason>", and the run then ends with 77 (CTest's SKIP_RETURN_CODE)
unless a case failed; where ZN_REQUIRE_SANDBOX=1 asks for every sandbox, it fails instead."""

import os
import shlex
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

import pytest

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent))  # tests/refusal_cases.py

ZNHOST = os.environ["ZNHOST"]
MODULE = os.environ["ZNWBMP_MODULE"]
BUILD = Path(os.environ["ZN_BUILD"])
ROOT = Path(os.environ["ZN_ROOT_DIR"])
SANITIZE = os.environ.get("ZN_SANITIZE", "")
CHECKED = "znwbmp_checked" in Path(MODULE).name

_sandbox_skips = []


class Run:
    """A finished process: its exit code and what it wrote, as bytes and as text."""

    def __init__(self, completed):
        self.code = completed.returncode
        self.stdout = completed.stdout or b""
        self.stderr = completed.stderr or b""
        self.out = self.stdout.decode("utf-8", "surrogateescape")
        self.err = self.stderr.decode("utf-8", "surrogateescape")

    def __repr__(self):
        return f"exit {self.code}, stdout {self.out[-2000:]!r}, stderr {self.err[-2000:]!r}"


def run(args, stdin=subprocess.DEVNULL, input=None, stdout=subprocess.PIPE,
        stderr=subprocess.PIPE, env=None, timeout=120, **kwargs):
    """Runs args (a list) and waits for it; env adds to (or, with a None value, removes from) the
    environment."""
    full_env = None
    if env is not None:
        full_env = dict(os.environ)
        for name, value in env.items():
            if value is None:
                full_env.pop(name, None)
            else:
                full_env[name] = value
    if input is not None:
        stdin = None
    completed = subprocess.run([str(a) if isinstance(a, Path) else a for a in args], stdin=stdin,
                               input=input, stdout=stdout, stderr=stderr, env=full_env,
                               timeout=timeout, **kwargs)
    return Run(completed)


def sh(script, *args, **kwargs):
    """A shell script, with $1... set to args: for redirections and descriptors the test needs."""
    return run(["sh", "-c", script, "sh", *[str(a) for a in args]], **kwargs)


def znhost(*args, **kwargs):
    return run([ZNHOST, *args], **kwargs)


def no_temporaries(where="."):
    """The temporary files znhost writes beside an output, none of which may be left."""
    return sorted(str(p) for p in Path(where).rglob(".*.znhost-*"))


def on_terminal(*args, then=""):
    """Runs args, and then the shell command `then`, on a terminal of its own (script gives it
    one); what the terminal showed."""
    command = shlex.join(str(a) for a in args) + (f"; {then}" if then else "")
    completed = subprocess.run(["script", "-qec", command, "/dev/null"], stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, timeout=120)
    return completed.stdout.decode("utf-8", "replace")


def make_test_wbmp(*args):
    """make_test_wbmp [--type T] [--integer-bytes N] [--rows text|hole|none] W H FILE: a WBMP
    whose rows hold varied bytes (the digits and newlines of 1, 2, 3, ...), unless --rows says
    otherwise."""
    subprocess.run([os.environ["MAKE_TEST_WBMP"], *[str(a) for a in args]], check=True)


def plain(path):
    """The pixels of any netpbm image as plain PBM, for comparing images whatever their padding."""
    return subprocess.run(["pnmtoplainpnm", str(path)], check=True,
                          stdout=subprocess.PIPE).stdout


def no_sandbox(reason):
    """The test cannot make what it needs: skipped saying why, or failed under
    ZN_REQUIRE_SANDBOX=1."""
    if os.environ.get("ZN_REQUIRE_SANDBOX") == "1":
        pytest.fail(f"SKIPPED: {reason} (ZN_REQUIRE_SANDBOX=1 asks for every sandbox)",
                    pytrace=False)
    _sandbox_skips.append(reason)
    pytest.skip(reason)


_bwrap_error = []


def needs_sandbox():
    """Bubblewrap's sandbox (a /dev or no /proc of its own), which a plain chroot cannot make."""
    if not _bwrap_error:
        try:
            made = subprocess.run(["bwrap", "--bind", "/", "/", "--dev", "/dev", "--tmpfs",
                                   "/proc", "true"], stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT)
            _bwrap_error.append("" if made.returncode == 0 else
                                made.stdout.decode(errors="replace").strip() or "bwrap failed")
        except FileNotFoundError:
            _bwrap_error.append("bwrap is not installed")
    if _bwrap_error[0]:
        no_sandbox(f"no sandbox can be made here: {_bwrap_error[0]}")


def without_proc(folder, *args, **kwargs):
    """args in folder with an empty /proc and a /dev of its own."""
    return run(["bwrap", "--bind", "/", "/", "--dev", "/dev", "--tmpfs", "/proc", "--chdir",
                str(folder), "--", *[str(a) for a in args]], **kwargs)


def proc_free_runs():
    """A sanitizer's runtime cannot start without /proc: those checks are for the plain builds."""
    if SANITIZE:
        pytest.skip("built with sanitizers: the checks without /proc are not run")


@pytest.fixture(scope="module")
def folder():
    """A temporary folder for one test file, its current folder while its tests run."""
    path = Path(tempfile.mkdtemp(prefix="znhost-test.", dir=os.environ.get("TMPDIR")))
    before = os.getcwd()
    os.chdir(path)
    yield path
    os.chdir(before)
    shutil.rmtree(path, ignore_errors=True)


def pytest_terminal_summary(terminalreporter):
    for reason in dict.fromkeys(_sandbox_skips):
        terminalreporter.write_line(f"SKIPPED: {reason}")


def pytest_sessionfinish(session, exitstatus):
    if exitstatus == 0 and _sandbox_skips:
        session.exitstatus = 77
