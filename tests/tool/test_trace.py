"""znhost trace prints the whole conversation, line for line as in the golden files: a 1 x 1 image
read in one go, and a 9 x 3 image answered 1 every 2 rows with a save point after row 1 that is
restored once the document has ended."""

from pathlib import Path

import pytest

from conftest import CHECKED, HERE, znhost
from refusal_cases import case, truncated

NINE_BY_THREE = bytes.fromhex("0000 0903 ff80 7f00 aa55")


def golden(name):
    """The checked build asks the stream where it stands as each open begins (it must stand at
    0): its golden traces have that one line more."""
    lines = []
    for line in (HERE / "golden" / name).read_text().splitlines(keepends=True):
        lines.append(line)
        if CHECKED and line.startswith("ZnStreamOpen("):
            lines.append("  tell -> 0 position=0\n")
    return "".join(lines)


@pytest.mark.parametrize("data,args,trace", [
    (bytes.fromhex("0000 0101 80"), [], "trace-1x1.txt"),
    (NINE_BY_THREE, ["--end-of-row", "2", "--save-at", "1"], "trace-9x3-save-at-1.txt"),
], ids=["1x1", "9x3 save at 1"])
def test_golden(folder, data, args, trace):
    Path("in.wbmp").write_bytes(data)
    got = znhost("trace", *args, "in.wbmp")
    assert got.code == 0, got
    assert got.out == golden(trace)


# A refused file: the conversation still ends with close and free, then the error.
def test_refused(folder):
    refusal = case("a five-byte width")
    Path("long.wbmp").write_bytes(bytes.fromhex("0000 8181 8181"))
    got = znhost("trace", "long.wbmp")
    assert (got.code, got.err) == (1, f"znhost: long.wbmp: {refusal.message}\n")
    lines = got.out.splitlines()
    assert lines.count("  read count=1 -> 0 got=1") == 7, "one read, the seek, six reads"
    assert lines[-3:] == ["} -> -2 StatusBadFormat", "ZnLocalDown(0, &word) -> word=0",
                          "ZnFreeProc(record)"]


# A cut file: the rows the file holds, then the error naming the first short row.
def test_cut(folder):
    Path("cut.wbmp").write_bytes(NINE_BY_THREE[:7])
    got = znhost("trace", "cut.wbmp")
    assert (got.code, got.err) == (1, f"znhost: cut.wbmp: {truncated(2, 3)}\n")
    assert "  read count=2 -> 0 got=1" in got.out.splitlines()
