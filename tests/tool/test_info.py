"""znhost info, as text and as JSON, on accepted, refused, cut, missing and padded files, from files
and from pipes; JSON never aborts, whatever the file's name."""

import os
import shutil
import subprocess
from pathlib import Path

import pytest

from conftest import ZNHOST, make_test_wbmp, sh, znhost
from refusal_cases import case, truncated

TYPE_1 = case("type 1")


@pytest.fixture(scope="module", autouse=True)
def files(folder):
    make_test_wbmp(200, 100, "big.wbmp")
    make_test_wbmp(9, 2, "small.wbmp")
    Path("cut.wbmp").write_bytes(Path("big.wbmp").read_bytes()[:30])
    make_test_wbmp("--type", 1, 1, 1, "type1.wbmp")
    Path("trailing.wbmp").write_bytes(Path("small.wbmp").read_bytes() + b"xyz")
    Path("one-more.wbmp").write_bytes(Path("small.wbmp").read_bytes() + b"\n")


def test_text():
    got = znhost("info", "big.wbmp", "small.wbmp", "type1.wbmp", "cut.wbmp", "trailing.wbmp",
                 "one-more.wbmp")
    assert got.code == 1
    assert got.out == (
        "big.wbmp: Wireless Bitmap, 200 x 100 pixels, 25 bytes per row\n"
        "small.wbmp: Wireless Bitmap, 9 x 2 pixels, 2 bytes per row\n"
        "cut.wbmp: Wireless Bitmap, 200 x 100 pixels, 25 bytes per row, truncated\n"
        "trailing.wbmp: Wireless Bitmap, 9 x 2 pixels, 2 bytes per row, 3 bytes after the last row\n"
        "one-more.wbmp: Wireless Bitmap, 9 x 2 pixels, 2 bytes per row, 1 byte after the last row\n")
    assert got.err == (f"znhost: type1.wbmp: {TYPE_1.message}\n"
                       f"znhost: cut.wbmp: {truncated(2, 100)}\n")
    assert znhost("info", "small.wbmp").code == 0


def test_json():
    got = znhost("info", "--json", "small.wbmp", "type1.wbmp", "nowhere.wbmp", "trailing.wbmp",
                 "cut.wbmp")
    assert got.out == (
        '{"file":"small.wbmp","accepted":true,"format":"Wireless Bitmap","width":9,"height":2,'
        '"rowBytes":2,"dataOffset":4,"fileBytes":8,"complete":true,"trailingBytes":0}\n'
        f'{{"file":"type1.wbmp","accepted":false,"error":"{TYPE_1.message}",'
        f'"reason":"{TYPE_1.reason}"}}\n'
        '{"file":"nowhere.wbmp","accepted":false,"error":"cannot read: No such file or directory"}\n'
        '{"file":"trailing.wbmp","accepted":true,"format":"Wireless Bitmap","width":9,"height":2,'
        '"rowBytes":2,"dataOffset":4,"fileBytes":11,"complete":true,"trailingBytes":3}\n'
        '{"file":"cut.wbmp","accepted":true,"format":"Wireless Bitmap","width":200,"height":100,'
        '"rowBytes":25,"dataOffset":5,"fileBytes":30,"complete":false,"trailingBytes":0}\n')


def from_pipe(file, *args):
    """znhost with file's bytes on a pipe as standard input."""
    cat = subprocess.Popen(["cat", file], stdout=subprocess.PIPE)
    got = znhost(*args, stdin=cat.stdout)
    cat.stdout.close()
    cat.wait()
    return got


# The same from a pipe: the size comes from reading the pipe to its end.
def test_json_from_a_pipe():
    got = from_pipe("trailing.wbmp", "info", "--json", "-")
    assert (got.code, got.out) == (0, '{"file":"-","accepted":true,"format":"Wireless Bitmap",'
                                      '"width":9,"height":2,"rowBytes":2,"dataOffset":4,'
                                      '"fileBytes":11,"complete":true,"trailingBytes":3}\n')


def test_cut_pipe():
    got = from_pipe("cut.wbmp", "info", "-")
    assert got.code == 1
    assert got.out == "standard input: Wireless Bitmap, 200 x 100 pixels, 25 bytes per row, " \
                      "truncated\n"
    assert got.err == f"znhost: standard input: {truncated(2, 100)}\n"


LATIN1 = os.fsdecode(b"caf\xe9.wbmp")


# Names that are not UTF-8: every record is printed, the bad bytes replaced (U+FFFD).
def test_json_names_not_utf8():
    shutil.copy("small.wbmp", LATIN1)
    shutil.copy("type1.wbmp", os.fsdecode(b"\xff\xfe.wbmp"))
    got = znhost("info", "--json", "small.wbmp", LATIN1, os.fsdecode(b"\xff\xfe.wbmp"),
                 "trailing.wbmp")
    assert got.code == 1
    records = got.out.splitlines()
    assert len(records) == 4, got
    assert records[1].startswith('{"file":"caf\ufffd.wbmp","accepted":true,')
    assert records[2].startswith('{"file":"\ufffd\ufffd.wbmp","accepted":false,')
    assert records[3].startswith('{"file":"trailing.wbmp",')


# In the other messages and lines, a name with a control byte or one that is not UTF-8 is quoted
# as coreutils' ls --quoting-style=shell-escape quotes it; every other name is printed as it is.
NAMES = [b"nonexist\nfake.wbmp", b"it's\x01x.wbmp", b"\tlead.wbmp", b"tail\x7f",
         b"esc\x1b[31m.wbmp", b"a\a\b\f\r\v\x01b.wbmp", b"caf\xe9.wbmp", b"\xe2\x82",
         b"ok\xe2\x82\xac\x01", b"'\x01'", "plain name €.wbmp".encode()]


@pytest.mark.parametrize("name", NAMES, ids=lambda n: repr(n)[2:-1])
def test_quoted_name(folder, name):
    names = folder / "names"
    names.mkdir(exist_ok=True)
    shutil.copy("small.wbmp", names / os.fsdecode(name))
    name = os.fsdecode(name)
    if name == "plain name €.wbmp":
        expected = name  # (ls quotes the space)
    else:
        expected = subprocess.run(["ls", "--quoting-style=shell-escape", "-d", "--", name],
                                  cwd=names, env={**os.environ, "LC_ALL": "C.UTF-8"},
                                  stdout=subprocess.PIPE, check=True).stdout
        expected = os.fsdecode(expected.rstrip(b"\n"))
    got = znhost("info", name, cwd=names)
    assert got.out.split(": Wireless Bitmap, ")[0] == expected


def test_missing_name_with_a_newline():
    got = znhost("info", "nonexist\nfake.wbmp")
    assert got.err == "znhost: 'nonexist'$'\\n''fake.wbmp': cannot read: No such file or directory\n"


def test_one_byte_per_row():
    Path("1x1.wbmp").write_bytes(b"\0\0\1\1\200")
    assert znhost("info", "1x1.wbmp").out == "1x1.wbmp: Wireless Bitmap, 1 x 1 pixels, 1 byte per row\n"


# An endless input with a valid header ends, its trailing bytes counted so far.
def test_endless_input():
    Path("1x1.wbmp").write_bytes(b"\0\0\1\1\200")
    got = sh('cat 1x1.wbmp /dev/zero | timeout 20 "$1" info -', ZNHOST)
    assert (got.code, got.out) == (0, "standard input: Wireless Bitmap, 1 x 1 pixels, 1 byte per row, "
                                      "more than 1048576 bytes after the last row (not read further)\n")
    got = sh('cat 1x1.wbmp /dev/zero | timeout 20 "$1" info --json -', ZNHOST)
    assert got.code == 0
    assert got.out.endswith('"trailingBytes":1048577,"readToEnd":false}\n'), got
