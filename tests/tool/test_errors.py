"""Each way a run can go wrong: its one-line message on standard error, its exit code, and no
output file left behind (an existing one is left as it was)."""

import os
from pathlib import Path

import pytest

from conftest import BUILD, MODULE, ZNHOST, make_test_wbmp, no_temporaries, on_terminal, run, znhost
from refusal_cases import case, cases, truncated

TYPE_1 = case("type 1").message
SEE = "(see znhost --help)"
SAVE_POINT_FILE = ("trace --save-at restores a save point, which needs a file named by its path "
                   "(standard input, pipes and FIFOs are read forward)")


@pytest.fixture(scope="module", autouse=True)
def files(folder):
    make_test_wbmp(31, 7, "ok.wbmp")
    Path("cut.wbmp").write_bytes(Path("ok.wbmp").read_bytes()[:10])
    Path("folder").mkdir()
    Path("existing.png").write_text("old\n")
    make_test_wbmp("--type", 1, 1, 1, "type1.wbmp")
    return folder


def expect(code, message, *args, stdin=None, stdout=None, env=None):
    """message is the whole of standard error; nothing is left behind."""
    with open(stdin or os.devnull, "rb") as source, open(stdout or "stdout.txt", "wb") as target:
        got = run([ZNHOST, *args], stdin=source, stdout=target, env=env)
    assert (got.code, got.err) == (code, message + "\n")
    assert not Path("out.png").exists() and not Path("out.pbm").exists(), "an output file was left"
    assert no_temporaries() == []
    assert Path("existing.png").read_text() == "old\n", "an existing output changed"


# Files the module refuses or finds cut inside their rows, each with the reason the host reads
# from its header: the same from a file, from a pipe, and in info --json.
@pytest.mark.parametrize("refusal", cases(), ids=lambda c: c.name)
def test_refusal(refusal):
    file = f"case{cases().index(refusal) + 1}.wbmp"
    Path(file).write_bytes(refusal.data)
    expect(1, f"znhost: {file}: {refusal.message}", "convert", file, "out.png")
    expect(1, f"znhost: standard input: {refusal.message}", "convert", "--format", "pbm", "-",
           "out.pbm", stdin=file)
    if refusal.kind == "cut-rows":
        return
    record = f'{{"file":"{file}","accepted":false,"error":"{refusal.message}"'
    if refusal.reason:
        record += f',"reason":"{refusal.reason}"'
    assert znhost("info", "--json", file).out == record + "}\n"


# Files that cannot be read or written.
@pytest.mark.parametrize("message,args", [
    ("missing.wbmp: cannot read: No such file or directory", ["convert", "missing.wbmp", "out.png"]),
    ("folder: cannot read: is a directory", ["convert", "folder", "out.png"]),
    (f"cut.wbmp: {truncated(2, 7)}", ["convert", "cut.wbmp", "existing.png"]),
    ("no/such/folder/out.png: cannot write: No such file or directory",
     ["convert", "ok.wbmp", "no/such/folder/out.png"]),
    ("/dev/full: cannot write: No space left on device",
     ["convert", "--format", "pbm", "ok.wbmp", "/dev/full"]),
    ("folder: cannot write: is a directory", ["convert", "--format", "png", "ok.wbmp", "folder"]),
    ("missing.wbmp: cannot read: No such file or directory", ["info", "ok.wbmp", "missing.wbmp"]),
    (f"type1.wbmp: {TYPE_1}", ["trace", "type1.wbmp"]),
], ids=lambda v: " ".join(v) if isinstance(v, list) else "")
def test_cannot_read_or_write(message, args):
    expect(1, f"znhost: {message}", *args)


# A failed write to standard output is an error of its own, for every command.
@pytest.mark.parametrize("args", [
    ["convert", "--format", "pbm", "ok.wbmp", "-"], ["convert", "--format", "png", "ok.wbmp", "-"],
    ["info", "ok.wbmp"], ["info", "--json", "ok.wbmp"], ["trace", "ok.wbmp"], ["check", "ok.wbmp"],
    ["--help"], ["convert", "-o", "folder", "ok.wbmp"],
], ids=" ".join)
def test_standard_output_full(args):
    expect(1, "znhost: standard output: cannot write: No space left on device", *args,
           stdout="/dev/full")


# Usage errors, in the tool's own words.
USAGE = [
    (f"no command; use convert, info, trace or check {SEE}", []),
    (f"unknown command frobnicate {SEE}", ["frobnicate"]),
    (f"unknown option --bogus {SEE}", ["convert", "--bogus", "ok.wbmp", "out.png"]),
    (f"unknown option --bogus {SEE}", ["--bogus"]),
    (f"unknown option -x {SEE}", ["info", "-x", "ok.wbmp"]),
    (f"unknown option -qx {SEE}", ["-qx", "info", "ok.wbmp"]),
    ("--json takes no value", ["info", "--json=yes", "ok.wbmp"]),
    (f"info has no option --format {SEE}", ["info", "--format", "png", "ok.wbmp"]),
    (f"convert has no option --every {SEE}", ["--every", "2", "convert", "ok.wbmp", "out.png"]),
    ("--format must be png or pbm, not 'gif'", ["convert", "--format", "gif", "ok.wbmp", "out.png"]),
    ("--format needs a value", ["convert", "ok.wbmp", "out.png", "--format"]),
    (f"convert needs an input and an output {SEE}", ["convert", "ok.wbmp"]),
    (f"convert needs an input and an output {SEE}", ["convert"]),
    ("convert takes one input and one output; to convert several files, use -o DIR",
     ["convert", "ok.wbmp", "cut.wbmp", "out.png"]),
    ("out.jpg: cannot tell the output format from the name; use --format png or --format pbm",
     ["convert", "ok.wbmp", "out.jpg"]),
    ("writing to standard output needs --format png or --format pbm", ["convert", "ok.wbmp", "-"]),
    (f"convert -o DIR needs the files to convert {SEE}", ["convert", "-o", "folder"]),
    ("convert -o DIR takes files by name, not standard input",
     ["convert", "-o", "folder", "ok.wbmp", "-"]),
    ("-j must be 1 or more", ["convert", "-j", "0", "-o", "folder", "ok.wbmp"]),
    ("-j must be at most 256", ["convert", "-j257", "-o", "folder", "ok.wbmp"]),
    ("--jobs must be a whole number, not 'many'", ["convert", "--jobs=many", "-o", "folder", "ok.wbmp"]),
    ("--every must be 1 or more", ["check", "--every", "0", "ok.wbmp"]),
    ("--every must be at most 4294967295",
     ["check", "--every", "99999999999999999999999999", "ok.wbmp"]),
    ("--every must be a whole number, not '-1'", ["check", "--every", "-1", "ok.wbmp"]),
    ("--every needs a value", ["check", "ok.wbmp", "--every"]),
    ("--end-of-row must be a whole number, not '2x'", ["trace", "--end-of-row", "2x", "ok.wbmp"]),
    (f"info needs at least one file {SEE}", ["info"]),
    (f"check needs at least one file {SEE}", ["check", "--every", "2"]),
    (f"trace needs a file {SEE}", ["trace"]),
    ("trace takes one file", ["trace", "ok.wbmp", "cut.wbmp"]),
    ("--save-at must be below the height of ok.wbmp (7 rows)", ["trace", "--save-at", "7", "ok.wbmp"]),
    ("--module needs a file", ["--module", "", "info", "ok.wbmp"]),
    ("--module needs a file", ["--module=", "info", "ok.wbmp"]),
    ("-j is for convert -o DIR, which converts many files at once",
     ["convert", "-j", "2", "ok.wbmp", "out.png"]),
    ("--jobs is for convert -o DIR, which converts many files at once",
     ["convert", "--jobs=2", "--format", "png", "ok.wbmp", "-"]),
    ("-o is given twice", ["convert", "-o", "folder", "-o", "other", "ok.wbmp"]),
    ("--format is given twice", ["convert", "--format", "png", "--format", "png", "ok.wbmp", "out.png"]),
]


@pytest.mark.parametrize("message,args", USAGE,
                         ids=[" ".join(repr(a) if a == "" else a for a in args) or "no arguments"
                              for _, args in USAGE])
def test_usage(message, args):
    expect(2, f"znhost: {message}", *args)
    assert Path("stdout.txt").read_bytes() == b"", "a usage error printed on standard output"


def test_save_at_on_a_pipe():
    expect(2, f"znhost: standard input: {SAVE_POINT_FILE}", "trace", "--save-at", "1", "-",
           stdin="ok.wbmp")
    assert Path("stdout.txt").read_bytes() == b"", "a trace was printed"


# A FIFO with no writer, where save points are restored: refused at once, not after a writer came.
def test_save_points_on_a_fifo_with_no_writer():
    os.mkfifo("idle.fifo")
    try:
        got = znhost("trace", "--save-at", "1", "idle.fifo", timeout=10)
        assert (got.code, got.out, got.err) == (2, "", f"znhost: idle.fifo: {SAVE_POINT_FILE}\n")
        got = znhost("check", "idle.fifo", timeout=10)
        assert got.code == 1
        assert got.out.splitlines()[0] == (
            "FAIL idle.fifo: check restores save points, which needs a file named by its path "
            "(standard input, pipes and FIFOs are read forward)")
    finally:
        os.unlink("idle.fifo")


def test_no_image_to_a_terminal():
    shown = on_terminal(ZNHOST, "convert", "--format", "png", "ok.wbmp", "-", then="echo exit $?")
    assert shown.startswith("znhost: not writing a PNG image to a terminal; redirect standard "
                            "output or name a file\r\nexit 2"), shown


def test_output_folder_a_dangling_link():
    os.symlink("nowhere", "dangling")
    try:
        expect(1, "znhost: dangling: cannot write: a dangling symbolic link",
               "convert", "-o", "dangling", "ok.wbmp")
    finally:
        os.unlink("dangling")


# Finding the module: --module, then ZNWBMP_MODULE (test_module.py: the places after them).
def test_module_option(folder):
    expect(1, f"znhost: cannot load the module {folder}/none.so: No such file or directory",
           "--module", f"{folder}/none.so", "info", "ok.wbmp")


def test_module_variable(folder):
    expect(1, f"znhost: cannot find the module: ZNWBMP_MODULE names {folder}/none.so, which does "
           "not exist (use --module PATH)", "info", "ok.wbmp",
           env={"ZNWBMP_MODULE": f"{folder}/none.so"})


def test_module_option_wins_over_variable(folder):
    got = znhost("--module", MODULE, "info", "ok.wbmp", env={"ZNWBMP_MODULE": f"{folder}/none.so"})
    assert got.code == 0, got


def test_help_and_version():
    got = znhost("--help")
    assert got.code == 0
    lines = got.out.splitlines()
    assert lines[0] == "usage: znhost [--module PATH] [-q] COMMAND [OPTIONS] FILE..."
    for command in ("convert", "info", "trace", "check"):
        assert any(line.startswith(f"  {command}") for line in lines), command
    assert str(BUILD) not in got.out, "--help names the build folder"
    assert znhost("--version").out == f"znhost {os.environ['ZN_VERSION']}\n"
