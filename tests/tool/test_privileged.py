"""What convert does among several users (run as root, which makes the files and runs the tool as
uids 2001 and 2002 with setpriv): a replaced file keeps its access control list and user.*
attributes; a link another user planted in a sticky folder is followed only as far as the
kernel's fs.protected_symlinks lets it; another user's file in a sticky folder is not replaced; a
folder it cannot write is named."""

import os
import shutil
import signal
from pathlib import Path

import pytest

from conftest import SANITIZE, ZNHOST, make_test_wbmp, no_sandbox, no_temporaries, run, znhost

PROTECTED_SYMLINKS = Path("/proc/sys/fs/protected_symlinks")


def as_user(uid, *args, **kwargs):
    return run(["setpriv", "--reuid", str(uid), "--regid", str(uid), "--clear-groups", "--",
                *args], **kwargs)


def getfacl(*args):
    return run(["getfacl", *args]).out


@pytest.fixture(scope="module", autouse=True)
def files(folder):
    if os.geteuid() != 0:
        no_sandbox("needs root, to make files of other users and run as them")
    if not shutil.which("setpriv"):
        no_sandbox("needs setpriv (util-linux), to run as other users")
    if not shutil.which("setfacl"):
        no_sandbox("needs setfacl and getfacl (acl)")
    os.chmod(folder, 0o755)
    if as_user(2001, "test", "-x", ZNHOST).code != 0:
        no_sandbox(f"uid 2001 cannot run {ZNHOST} (a folder above it is private)")
    make_test_wbmp(31, 7, "one.wbmp")
    os.chmod("one.wbmp", 0o644)
    assert znhost("convert", "one.wbmp", "ref.png").code == 0


def ref():
    return Path("ref.png").read_bytes()


# An access control list and user.* attributes, kept; the mode's group bits (the list's mask)
# give group 1234 nothing it did not have.
def test_access_control_list_kept():
    Path("a.png").write_text("s\n")
    os.chown("a.png", 0, 1234)
    os.chmod("a.png", 0o600)
    assert run(["setfacl", "-m", "u:2001:r", "a.png"]).code == 0
    os.setxattr("a.png", "user.origin", b"camera")
    before = getfacl("-cp", "a.png")
    assert znhost("convert", "one.wbmp", "a.png").code == 0
    assert Path("a.png").read_bytes() == ref(), "a.png was not replaced"
    assert getfacl("-cp", "a.png") == before
    assert run(["stat", "-c", "%A %u %g", "a.png"]).out == "-rw-r----- 0 1234\n"
    assert os.getxattr("a.png", "user.origin") == b"camera"
    assert as_user(2001, "cat", "a.png").stdout == ref(), "user 2001 lost access"


# Where the new file cannot take the list, the old file stays as it was, list and all. (A
# sanitizer's runtime must come first among the libraries: the plain builds only.)
def test_access_control_list_not_settable():
    if SANITIZE:
        pytest.skip("built with sanitizers, whose runtime must be the first library preloaded")
    Path("b.png").write_text("s\n")
    assert run(["setfacl", "-m", "u:2001:r", "b.png"]).code == 0
    before = getfacl("-cp", "b.png")
    got = znhost("convert", "one.wbmp", "b.png", env={"LD_PRELOAD": os.environ["ZN_NO_SETXATTR"]})
    assert (got.code, got.err) == (1, "znhost: b.png: cannot keep its access control list\n")
    assert Path("b.png").read_text() == "s\n" and getfacl("-cp", "b.png") == before
    assert [p for p in os.listdir(".") if ".znhost-" in p] == [], "temporary file left"


# A folder's default list gives the temporary file entries the replaced file did not have: gone.
def test_default_access_control_list_not_taken():
    Path("defaults").mkdir()
    assert run(["setfacl", "-d", "-m", "u:2001:rw", "defaults"]).code == 0
    Path("defaults/plain.png").write_text("s\n")
    assert run(["setfacl", "-b", "defaults/plain.png"]).code == 0
    os.chmod("defaults/plain.png", 0o644)
    assert znhost("convert", "one.wbmp", "defaults/plain.png").code == 0
    assert getfacl("-cps", "defaults/plain.png") == "", "the replaced file gained entries"
    assert run(["stat", "-c", "%a", "defaults/plain.png"]).out == "644\n"


# A file the user may write, in a folder it may not: the folder is named.
def test_read_only_folder():
    Path("ro").mkdir()
    Path("ro/x.png").write_text("old\n")
    os.chmod("ro/x.png", 0o666)
    os.chmod("ro", 0o555)
    got = as_user(2001, ZNHOST, "convert", "one.wbmp", "ro/x.png")
    assert (got.code, got.err) == (
        1, "znhost: ro/x.png: cannot write: cannot make a file in the folder ro: Permission denied\n")
    assert Path("ro/x.png").read_text() == "old\n"


# Another user's file in a sticky world-writable folder, writable by all: not replaced.
def test_sticky_folder():
    Path("sticky").mkdir()
    os.chmod("sticky", 0o1777)
    Path("sticky/theirs.png").write_text("old\n")
    os.chown("sticky/theirs.png", 2002, 2002)
    os.chmod("sticky/theirs.png", 0o666)
    got = as_user(2001, ZNHOST, "convert", "one.wbmp", "sticky/theirs.png")
    assert got.code != 0, "another user's file was replaced"
    assert Path("sticky/theirs.png").read_text() == "old\n"
    assert Path("sticky/theirs.png").stat().st_uid == 2002
    assert no_temporaries("sticky") == []


# Where the machine has the protection off, the test command (ZN_REQUIRE_SANDBOX=1) turns it on
# for this check alone and puts it back however the test ends; a package build never does.
@pytest.fixture
def protected_symlinks():
    try:
        before = PROTECTED_SYMLINKS.read_text().strip()
    except OSError:
        before = None
    switched = False
    handlers = {}

    def put_back(number, frame):
        PROTECTED_SYMLINKS.write_text("0\n")
        raise SystemExit(128 + number)

    if before == "0" and os.environ.get("ZN_REQUIRE_SANDBOX") == "1":
        for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            handlers[number] = signal.signal(number, put_back)
        try:
            PROTECTED_SYMLINKS.write_text("1\n")
            switched = True
        except OSError:
            pass
    try:
        try:
            on = PROTECTED_SYMLINKS.read_text().strip() == "1"
        except OSError:
            on = False
        if not on:
            no_sandbox("needs fs.protected_symlinks=1 for the planted link "
                       "(sysctl -w fs.protected_symlinks=1)")
        yield
    finally:
        if switched:
            PROTECTED_SYMLINKS.write_text("0\n")
        for number, handler in handlers.items():
            signal.signal(number, handler)


# A link uid 2001 planted in the sticky folder, to a file of uid 2002, who converts to the link:
# with fs.protected_symlinks the kernel does not follow it for 2002, and nothing is written; uid
# 2002's own link there is followed as before.
def test_planted_link(protected_symlinks):
    Path("sticky").mkdir(mode=0o1777, exist_ok=True)
    os.chmod("sticky", 0o1777)
    Path("victimdir").mkdir()
    Path("victimdir/precious.png").write_text("precious\n")
    for path in ("victimdir", "victimdir/precious.png"):
        os.chown(path, 2002, 2002)
    assert as_user(2001, "ln", "-s", "../victimdir/precious.png", "sticky/evil.png").code == 0
    got = as_user(2002, ZNHOST, "convert", "one.wbmp", "sticky/evil.png")
    assert (got.code, got.err) == (1, "znhost: sticky/evil.png: cannot write: Permission denied\n")
    assert Path("victimdir/precious.png").read_text() == "precious\n"
    assert os.readlink("sticky/evil.png") == "../victimdir/precious.png", "the link changed"
    assert as_user(2002, "ln", "-s", "../victimdir/precious.png", "sticky/mine.png").code == 0
    assert as_user(2002, ZNHOST, "convert", "one.wbmp", "sticky/mine.png").code == 0
    assert Path("victimdir/precious.png").read_bytes() == ref(), \
        "own link: the file it leads to was not replaced"
