"""Inputs that cannot seek: standard input, a pipe named as a file, a FIFO and a socket give the
same PBM as netpbm reading the file, the same PNG and the same trace as znhost reading the file,
also when the bytes arrive a few at a time."""

import os
import shutil
import socket
import subprocess
import threading
from pathlib import Path

import pytest

from conftest import ROOT, ZNHOST, make_test_wbmp, run, sh, znhost

SIZES = ["1x1", "9x2", "200x100", "31x7", "2x300"]


def netpbm(file):
    return run(["wbmptopbm", file]).stdout


def piped(file, *args):
    """znhost with file's bytes coming down a pipe."""
    return sh('file=$1; shift; cat "$file" | "$@"', file, ZNHOST, *args)


@pytest.fixture(scope="module", autouse=True)
def files(folder):
    for size in SIZES:
        make_test_wbmp(*size.split("x"), f"{size}.wbmp")
    shutil.copy(ROOT / "samples/hello.wbmp", ".")
    make_test_wbmp(65535, 2, "65535x2.wbmp")


@pytest.mark.parametrize("file", [f"{size}.wbmp" for size in SIZES] + ["hello.wbmp"])
def test_from_a_pipe(file):
    want = netpbm(file)
    got = piped(file, "convert", "-", "--format", "pbm", "-")
    assert (got.code, got.stdout) == (0, want), "PBM from a pipe"
    assert znhost("convert", file, "file.png").code == 0
    assert piped(file, "convert", "--format", "png", "-", "pipe.png").code == 0
    assert Path("pipe.png").read_bytes() == Path("file.png").read_bytes(), \
        "PNG from a pipe differs from the file's"
    assert piped(file, "convert", "/dev/stdin", "pipe.pbm").code == 0
    assert Path("pipe.pbm").read_bytes() == want, "PBM from /dev/stdin"


# An image wider than netpbm reads: the pipe beside the file.
def test_wider_than_netpbm():
    got = piped("65535x2.wbmp", "convert", "--format", "pbm", "-", "-")
    assert got.code == 0
    assert got.stdout == znhost("convert", "--format", "pbm", "65535x2.wbmp", "-").stdout


# The bytes in small pieces, with pauses inside the header and inside the rows.
def test_a_pipe_that_pauses():
    got = sh('{ head -c 3 200x100.wbmp; sleep 0.2; head -c 40 200x100.wbmp | tail -c +4; sleep 0.2; '
             'tail -c +41 200x100.wbmp; } | "$1" convert --format pbm - -', ZNHOST)
    assert (got.code, got.stdout) == (0, netpbm("200x100.wbmp"))


def test_fifo_named():
    os.mkfifo("fifo.wbmp")
    writer = subprocess.Popen(["sh", "-c", "cat hello.wbmp > fifo.wbmp"])
    got = znhost("convert", "fifo.wbmp", "fifo.pbm", timeout=30)
    writer.wait(timeout=30)
    assert got.code == 0, got
    assert Path("fifo.pbm").read_bytes() == netpbm("hello.wbmp")


def test_socket_as_standard_input():
    ours, theirs = socket.socketpair()
    with open("socket.pbm", "wb") as out:
        tool = subprocess.Popen([ZNHOST, "convert", "--format", "pbm", "-", "-"], stdin=theirs,
                                stdout=out)
    theirs.close()
    ours.sendall(Path("hello.wbmp").read_bytes())
    ours.shutdown(socket.SHUT_WR)
    assert tool.wait(timeout=30) == 0
    ours.close()
    assert Path("socket.pbm").read_bytes() == netpbm("hello.wbmp")


# A UNIX socket named by its path, as input and as output: connected to, then read or written.
def test_sockets_by_path():
    data = Path("hello.wbmp").read_bytes()
    serve, take = socket.socket(socket.AF_UNIX), socket.socket(socket.AF_UNIX)
    serve.bind("in.sock")
    take.bind("out.sock")
    serve.listen(1)
    take.listen(1)
    serve.settimeout(20)  # a tool that never connects fails the test, no more
    take.settimeout(20)
    received, problems = [], []

    def server():
        try:
            peer, _ = serve.accept()
            peer.sendall(data)
            peer.close()
            peer, _ = take.accept()
            while chunk := peer.recv(65536):
                received.append(chunk)
        except OSError as error:
            problems.append(error)

    thread = threading.Thread(target=server)
    thread.start()
    got = znhost("convert", "--format", "pbm", "in.sock", "out.sock", timeout=20)
    thread.join()
    assert got.code == 0, got
    assert problems == [], "nothing connected"
    assert b"".join(received) == netpbm("hello.wbmp")


# trace from a pipe: the same conversation as from the file, seeks into the header included.
def test_trace_from_a_pipe():
    Path("9x3.wbmp").write_bytes(bytes.fromhex("0000 0903 ff80 7f00 aa55"))
    from_file = znhost("trace", "--end-of-row", "2", "9x3.wbmp")
    from_pipe = piped("9x3.wbmp", "trace", "--end-of-row", "2", "-")
    assert from_file.code == 0 and from_pipe.code == 0
    assert from_pipe.out == from_file.out
    assert "  seek origin=0 position=2 -> 0" in from_pipe.out.splitlines()
