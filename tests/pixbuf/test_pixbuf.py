#!/usr/bin/python3
"""The desktop loader through real gdk-pixbuf clients: GdkPixbuf through GObject introspection,
gdk-pixbuf-thumbnailer, with netpbm's wbmptopbm as the reference for every pixel (GraphicsMagick
for the widths netpbm does not handle).

In the build tree (the default) the tests make a loader cache of the stock loaders and the built
one and name it, and the built module, in GDK_PIXBUF_MODULE_FILE and ZNWBMP_MODULE. With
--installed they set nothing and test the loader, module and thumbnailer entry installed on the
machine. --time measures an 8,000 x 8,000 image beside gdk-pixbuf's own PNM loader instead.
"""

import ctypes
import functools
import gc
import glob
import json
import os
import random
import resource
import subprocess
import sys
import time

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import refusal_cases  # noqa: E402

LOADER_FILE = "libpixbufloader-wbmp.so"

args = None
work = None
GdkPixbuf = GLib = Gio = None
SANITIZED = "libasan" in os.environ.get("LD_PRELOAD", "")


@pytest.fixture(scope="session", autouse=True)
def loader_under_test(pytestconfig, tmp_path_factory):
    """The options, a folder for the files made, the loader cache, and gi's modules, imported
    once the cache is named."""
    global args, work, GdkPixbuf, GLib, Gio
    args = pytestconfig.option
    work = str(tmp_path_factory.mktemp("pixbuf"))
    if args.installed:
        for variable in ("GDK_PIXBUF_MODULE_FILE", "ZNWBMP_MODULE"):
            os.environ.pop(variable, None)
    else:
        make_cache()
    import gi
    gi.require_version("GdkPixbuf", "2.0")
    from gi.repository import GdkPixbuf, Gio, GLib
    if args.time:
        with pytestconfig.pluginmanager.getplugin("capturemanager").global_and_fixture_disabled():
            measure_time()
        pytest.exit("measured; nothing tested", returncode=0)


def run(command, stdin=None):
    return subprocess.run(command, input=stdin, stdout=subprocess.PIPE, check=True).stdout


def pbm_bytes(width, height, seed):
    """A raw PBM (1 is black) of random pixels."""
    rows = random.Random(seed).randbytes((width + 7) // 8 * height)
    return b"P4\n%d %d\n" % (width, height) + rows


# netpbm writes and reads WBMP widths up to this one only (two-byte integers); GraphicsMagick
# stands in beyond it.
NETPBM_WIDEST = 16383


@functools.cache
def make_wbmp(name, width, height, seed=1):
    """A WBMP of random pixels written by netpbm's pbmtowbmp, or GraphicsMagick when wide;
    returns its path. Made once for all the cases that read it."""
    path = os.path.join(work, f"{seed}-{name}")
    writer = ["pbmtowbmp"] if width <= NETPBM_WIDEST else ["gm", "convert", "pbm:-", "wbmp:-"]
    with open(path, "wb") as out:
        out.write(run(writer, pbm_bytes(width, height, seed)))
    return path


def write(name, data):
    path = os.path.join(work, name)
    with open(path, "wb") as out:
        out.write(data)
    return path


def read(path):
    with open(path, "rb") as source:
        return source.read()


def ramp_wbmp(name, width, height):
    """A diagonal ramp from black to white, dithered to 1 bit by netpbm, as WBMP; returns its
    path and the path of the PBM it was made from."""
    pbm = os.path.join(work, name + ".pbm")
    with open(pbm, "wb") as out:
        ramp = subprocess.run(["pgmramp", "-diagonal", str(width), str(height)], check=True,
                              stdout=subprocess.PIPE).stdout
        dithered = run(["pamditherbw"], ramp)
        out.write(run(["pamtopnm"], dithered))
    return write(name + ".wbmp", run(["pbmtowbmp", pbm])), pbm


def magick_scaled(pbm, width, height):
    """ImageMagick's box-filtered reduction of a PBM to width x height, as 8-bit gray."""
    return run(["convert", pbm, "-scale", f"{width}x{height}!", "-depth", "8", "gray:-"])


def raw_pbm(data):
    """Width, height and rows of a raw PBM as netpbm writes it."""
    fields, position = [], 0
    while len(fields) < 3:
        while data[position : position + 1].isspace():
            position += 1
        end = position
        while not data[end : end + 1].isspace():
            end += 1
        fields.append(data[position:end])
        position = end
    assert fields[0] == b"P4", fields[0]
    width, height = int(fields[1]), int(fields[2])
    return width, height, data[position + 1 :]


# A PBM byte as the RGB of its eight pixels: PBM's 1 is black.
PBM_TO_RGB = [
    b"".join(b"\x00\x00\x00" if byte & (0x80 >> bit) else b"\xff\xff\xff" for bit in range(8))
    for byte in range(256)
]


def assert_same_as_netpbm(pixbuf, wbmp_path):
    """Every pixel of `pixbuf` against wbmptopbm's (or GraphicsMagick's) reading of the same
    file."""
    with open(wbmp_path, "rb") as wbmp:
        wide = pixbuf.get_width() > NETPBM_WIDEST
        reader = ["gm", "convert", "wbmp:-", "pbm:-"] if wide else ["wbmptopbm"]
        width, height, rows = raw_pbm(subprocess.run(reader, stdin=wbmp, check=True,
                                                     stdout=subprocess.PIPE).stdout)
    assert (pixbuf.get_width(), pixbuf.get_height()) == (width, height)
    assert (pixbuf.get_n_channels(), pixbuf.get_has_alpha()) == (3, False)
    assert pixbuf.get_bits_per_sample() == 8
    pixels, stride, row_bytes = pixbuf.get_pixels(), pixbuf.get_rowstride(), (width + 7) // 8
    for y in range(height):
        pbm_row = rows[y * row_bytes : (y + 1) * row_bytes]
        expected = b"".join(map(PBM_TO_RGB.__getitem__, pbm_row))[: 3 * width]
        got = pixels[y * stride : y * stride + 3 * width]
        if got != expected:
            x = next(i for i in range(len(got)) if got[i] != expected[i]) // 3
            pytest.fail(f"{wbmp_path}: pixel ({x}, {y}) is {got[3 * x : 3 * x + 3].hex()}, "
                        f"netpbm says {expected[3 * x : 3 * x + 3].hex()}")


def assert_near_gray(pixbuf, expected, width, height, tolerance):
    """`pixbuf` is gray (R = G = B) and no more than `tolerance` from `expected` (8-bit gray,
    row by row) at any pixel, and within 1 on average."""
    assert (pixbuf.get_width(), pixbuf.get_height()) == (width, height)
    pixels, stride = pixbuf.get_pixels(), pixbuf.get_rowstride()
    total, worst = 0, (-1, (0, 0))
    for y in range(height):
        row = pixels[y * stride : y * stride + 3 * width]
        assert row[0::3] == row[1::3] == row[2::3], f"row {y} is not gray"
        for x in range(width):
            difference = abs(row[3 * x] - expected[y * width + x])
            total += difference
            worst = max(worst, (difference, (x, y)))
    assert worst[0] <= tolerance, f"at pixel {worst[1]}"
    assert total / (width * height) <= 1.0


def assert_gerror(error, code, message):
    assert error.domain == "gdk-pixbuf-error-quark", error.message
    assert (GdkPixbuf.PixbufError(error.code), error.message) == (code, message)


def load_in_increments(data, increment, width, height):
    """Feeds `data` to a loader `increment` bytes at a time and checks, after each write, the
    signals it caused: set-up when the header has arrived, then one update for the rows whose
    bytes have all arrived, none for a row still incomplete."""
    row_bytes = (width + 7) // 8
    header = len(data) - row_bytes * height
    loader = GdkPixbuf.PixbufLoader.new_with_type("wbmp")
    events = []
    loader.connect("size-prepared", lambda _, w, h: events.append(("size", w, h)))
    loader.connect("area-prepared", lambda _: events.append(("prepared",)))
    loader.connect("area-updated", lambda _, *area: events.append(("updated",) + tuple(area)))
    rows = 0
    for start in range(0, len(data), increment):
        loader.write(data[start : start + increment])
        arrived = min(len(data), start + increment)
        expected = []
        if arrived >= header and start < header:
            expected += [("size", width, height), ("prepared",)]
        whole_rows = min(height, max(0, arrived - header) // row_bytes)
        if whole_rows > rows:
            expected.append(("updated", 0, rows, width, whole_rows - rows))
            rows = whole_rows
        assert events == expected, f"after {arrived} of {len(data)} bytes"
        events.clear()
    assert loader.close()
    return loader.get_pixbuf()


def taken_by_name(data):
    """Whether gdk-pixbuf gives a file of `data` named *.wbmp to this loader: only where GIO
    cannot tell a type from the bytes alone (it tells RIFF's), so that the name decides, and no
    other loader claims the bytes (this one has no signature to claim them by); an empty file
    gdk-pixbuf itself says holds no data."""
    if not data or not Gio.content_type_guess(None, data)[1]:
        return False
    loader = GdkPixbuf.PixbufLoader.new()
    try:
        loader.write(data)
        loader.close()
    except GLib.Error:
        pass
    return loader.get_format() is None


def first_error(data, increment):
    """The error a loader fed `data` in increments gives, and the bytes written by then (None
    when it came only at close)."""
    loader = GdkPixbuf.PixbufLoader.new_with_type("wbmp")
    written = 0
    try:
        for start in range(0, len(data), increment):
            written = min(len(data), start + increment)
            loader.write(data[start : start + increment])
        written = None
        loader.close()
    except GLib.Error as error:
        return error, written
    pytest.fail(f"{data[:12].hex()}: loaded without an error")


def size_id(size):
    return "%dx%d" % size


# Width, height; 3, 10 and 11 are the widths GIO takes for TGA, read here by type only.
SIZES = [(1, 1), (2, 2), (3, 3), (7, 5), (8, 3), (9, 17), (10, 4), (11, 6), (13, 29),
         (129, 40), (1000, 70), (4099, 3), (16383, 2), (16384, 2), (65535, 3)]
TGA_WIDTHS = {3, 10, 11}


# Decoding


@pytest.mark.parametrize("width,height", [pytest.param(*size, id=size_id(size))
                                          for size in SIZES if size[0] not in TGA_WIDTHS])
def test_new_from_file_matches_netpbm(width, height):
    path = make_wbmp(f"file-{width}x{height}.wbmp", width, height, seed=width)
    info, w, h = GdkPixbuf.Pixbuf.get_file_info(path)
    assert (info.get_name(), w, h) == ("wbmp", width, height)
    assert_same_as_netpbm(GdkPixbuf.Pixbuf.new_from_file(path), path)


def test_new_from_file_reads_the_sample_as_netpbm_does():
    assert_same_as_netpbm(GdkPixbuf.Pixbuf.new_from_file(args.sample), args.sample)


# A byte at a time only where the file is small enough to be fed so quickly.
INCREMENTS = [pytest.param(width, height, increment, id=f"{width}x{height}-by-{increment}")
              for width, height in SIZES for increment in (1, 7, 4096)
              if increment > 1 or (width + 7) // 8 * height + 4 <= 20000]


@pytest.mark.parametrize("width,height,increment", INCREMENTS)
def test_loader_fed_in_increments_matches_netpbm(width, height, increment):
    path = make_wbmp(f"feed-{width}x{height}.wbmp", width, height, seed=width + 1)
    pixbuf = load_in_increments(read(path), increment, width, height)
    assert_same_as_netpbm(pixbuf, path)


def test_file_info_reads_only_the_header():
    # gdk_pixbuf_get_file_info asks for size 0 once it knows the size; the rest may be absent.
    path = write("header-only.wbmp", b"\x00\x00\x83\xff\x7f\x83\xff\x7f")
    info, width, height = GdkPixbuf.Pixbuf.get_file_info(path)
    assert (info.get_name(), width, height) == ("wbmp", 65535, 65535)


# Errors: tests/refusal_cases.tsv, the table every host's tests read. A loader fed one byte at
# a time reports a header's refusal at the row's `decided` byte, else at close.


@pytest.mark.parametrize("case", [pytest.param(case, id=case.name)
                                  for case in refusal_cases.cases()])
def test_refused_and_truncated_files(case):
    code = GdkPixbuf.PixbufError.UNKNOWN_TYPE if case.kind == "other-type" else \
        GdkPixbuf.PixbufError.CORRUPT_IMAGE
    other_format = (case.reason or "").startswith("it is ")
    if taken_by_name(case.data):
        path = write(f"error-{case.name}.wbmp", case.data)
        with pytest.raises(GLib.Error) as raised:
            GdkPixbuf.Pixbuf.new_from_file(path)
        # gdk-pixbuf names the file before the loader's message.
        assert_gerror(raised.value, code, f"Failed to load image “{path}”: {case.message}")
    for increment in (1, 2, 4096):
        error, written = first_error(case.data, increment)
        if other_format and increment < 10:
            # Refused on the byte that shows it, before the signature has come.
            assert GdkPixbuf.PixbufError(error.code) == code, f"in increments of {increment}"
        else:
            assert_gerror(error, code, case.message)
        if increment == 1:
            assert written == case.decided


# A 9 x 3 image: a 4-byte header and three rows of 2 bytes.
SMALL = bytes.fromhex("000009030080008000ff")


@pytest.mark.parametrize("size", [(0, 0), (0, 3), (9, 0)], ids=size_id)
@pytest.mark.parametrize("data", [SMALL, SMALL[:7]], ids=["whole", "cut"])
def test_no_pixels_asked_for(data, size):
    # As gdk-pixbuf's PNG loader does; gdk_pixbuf_get_file_info asks for 0 x 0 and reads the size
    # it was told all the same (test_file_info_reads_only_the_header).
    loader = GdkPixbuf.PixbufLoader.new_with_type("wbmp")
    loader.connect("size-prepared", lambda loader, *_: loader.set_size(*size))
    with pytest.raises(GLib.Error) as raised:
        loader.write(data)
        loader.close()
    assert_gerror(raised.value, GdkPixbuf.PixbufError.FAILED,
                  "the size asked for, %d x %d, has no pixels" % size)
    assert loader.get_pixbuf() is None


def test_no_memory_for_the_pixels():
    # 65,535 x 65,535 needs 12.9 GB of pixels: under a 2 GiB limit gdk-pixbuf cannot have them.
    script = ("import gi\ngi.require_version('GdkPixbuf', '2.0')\n"
              "from gi.repository import GdkPixbuf, GLib\n"
              "loader = GdkPixbuf.PixbufLoader.new_with_type('wbmp')\n"
              "try:\n    loader.write(bytes.fromhex('000083ff7f83ff7f'))\n"
              "except GLib.Error as e:\n    print(e.domain, e.code, e.message)\n")
    env, limit = dict(os.environ), None
    if SANITIZED:
        # AddressSanitizer reserves more address space than any limit would leave.
        env["ASAN_OPTIONS"] = (env.get("ASAN_OPTIONS", "") +
                               ":allocator_may_return_null=1:max_allocation_size_mb=2048")
    else:
        limit = lambda: resource.setrlimit(resource.RLIMIT_AS, (2 << 30, 2 << 30))  # noqa: E731
    result = subprocess.run([sys.executable, "-c", script], env=env, preexec_fn=limit,
                            stdout=subprocess.PIPE, check=True, text=True)
    code = int(GdkPixbuf.PixbufError.INSUFFICIENT_MEMORY)
    assert result.stdout == (f"gdk-pixbuf-error-quark {code} not enough memory for the pixels "
                             "of a 65535 x 65535 image\n")


# Signals: applications close and write to the loader from its own signals' handlers.

SIGNALS = ["size-prepared", "area-prepared", "area-updated"]


def watched_loader(events):
    loader = GdkPixbuf.PixbufLoader.new_with_type("wbmp")
    for name in SIGNALS + ["closed"]:
        loader.connect(name, lambda _, *a, name=name: events.append(name))
    return loader


def close_answer(loader):
    """What a close answers: True, or the error's code name and message."""
    try:
        return loader.close()
    except GLib.Error as error:
        return (GdkPixbuf.PixbufError(error.code).value_name, error.message)


CLOSED_EARLY = ("GDK_PIXBUF_ERROR_FAILED", "the load was closed before row 1 of 3")


# The signal whose handler closes, the writes, what the close answers (None: TRUE).
@pytest.mark.parametrize("signal,writes,answer", [
    pytest.param("size-prepared", [SMALL], CLOSED_EARLY, id="size-prepared"),
    pytest.param("area-prepared", [SMALL], CLOSED_EARLY, id="area-prepared"),
    pytest.param("area-updated", [SMALL[:6], SMALL[6:]],
                 ("GDK_PIXBUF_ERROR_FAILED", "the load was closed before row 2 of 3"),
                 id="area-updated-first-row-of-two-writes"),
    pytest.param("area-updated", [SMALL], None, id="area-updated-all-rows"),
])
def test_closed_from_its_own_signals(signal, writes, answer):
    events, answers = [], []
    loader = watched_loader(events)
    loader.connect(signal, lambda loader, *_: answers.append(close_answer(loader)))
    assert loader.write(writes[0])
    # Nothing after the close: the load stopped where the handler closed it.
    assert events == SIGNALS[: SIGNALS.index(signal) + 1] + ["closed"]
    assert answers == [True if answer is None else answer]
    assert loader.close()  # gdk-pixbuf answers a second close itself


CLOSED = "the load was closed before row %d of 3"


# What a handler writes before it closes is read by the close, which then answers as for the
# rows delivered, with no more signals. The signal whose handler writes and closes, the load's
# first write, what the handler writes, what the close answers (None: TRUE), the rows then in
# the pixbuf.
@pytest.mark.parametrize("signal,first,written,answer,rows", [
    pytest.param("area-prepared", SMALL[:4], SMALL[4:], None, 3, id="area-prepared-the-rest"),
    pytest.param("area-prepared", SMALL[:4], SMALL[4:7], ("GDK_PIXBUF_ERROR_FAILED", CLOSED % 2),
                 1, id="area-prepared-a-row-and-a-half"),
    pytest.param("area-updated", SMALL[:6], SMALL[6:], None, 3, id="area-updated-the-rest"),
    pytest.param("area-updated", SMALL[:6], SMALL[6:8], ("GDK_PIXBUF_ERROR_FAILED", CLOSED % 3),
                 2, id="area-updated-a-row"),
])
def test_written_to_then_closed_from_its_own_signals(signal, first, written, answer, rows):
    events, answers = [], []
    loader = watched_loader(events)

    def write_and_close(loader, *_):
        if answers:
            return
        assert loader.write(written)
        answers.append(close_answer(loader))

    loader.connect(signal, write_and_close)
    assert loader.write(first)
    assert events == SIGNALS[: SIGNALS.index(signal) + 1] + ["closed"]
    assert answers == [True if answer is None else answer]
    # Pixel 8 is white in every row of SMALL; the rows not read stay black.
    pixbuf = loader.get_pixbuf()
    got = [pixbuf.get_pixels()[y * pixbuf.get_rowstride() + 8 * 3] for y in range(3)]
    assert got == [255 if y < rows else 0 for y in range(3)]


@pytest.mark.parametrize("piece", [1, 5, 100])
@pytest.mark.parametrize("signal", SIGNALS)
def test_written_to_from_its_own_signals(signal, piece):
    path = make_wbmp("written-from-signals.wbmp", 13, 29, seed=5)
    data = read(path)
    loader = GdkPixbuf.PixbufLoader.new_with_type("wbmp")
    rest = [data[start : start + piece] for start in range(8, len(data), piece)]

    def write_next(loader, *_):
        # Each emission writes one piece; area-updated comes again for it.
        if rest:
            assert loader.write(rest.pop(0))

    loader.connect(signal, write_next)
    loader.write(data[:8])
    while rest:
        loader.write(rest.pop(0))
    assert loader.close()
    assert_same_as_netpbm(loader.get_pixbuf(), path)


# What a process of its own does with the loader, printed as JSON: the module is loaded once per
# process, so a test of which module is loaded starts a process.
CHILD = """import ctypes, json, os, sys
import gi
gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf, GLib

def load(data, cut=None):
    \"\"\"None when a loader fed `data` a byte at a time (the first `cut` bytes) and closed
    succeeds, else the error's code and message and the bytes written by then.\"\"\"
    written = 0
    try:
        loader = GdkPixbuf.PixbufLoader.new_with_type("wbmp")
        for written in range(1, (len(data) if cut is None else cut) + 1):
            loader.write(data[written - 1 : written])
        written = None
        loader.close()
    except GLib.Error as error:
        return [error.code, error.message, written]
    return None

"""


def in_a_process(code, **environment):
    result = subprocess.run([sys.executable, "-c", CHILD + code], env=dict(os.environ, **environment),
                            stdout=subprocess.PIPE, check=True, text=True)
    return json.loads(result.stdout)


# The build tree's loader with the module it finds, or fails to find, through ZNWBMP_MODULE.


@pytest.fixture
def build_tree():
    if args.installed:
        pytest.skip("the build tree's modules only")


def test_no_module(build_tree):
    missing = os.path.join(work, "absent", "znwbmp.so")
    code, message, _ = in_a_process("print(json.dumps(load(b'')))", ZNWBMP_MODULE=missing)
    assert code == int(GdkPixbuf.PixbufError.FAILED)
    assert message.startswith(
        f"cannot load the module {missing}: {missing}: cannot open shared object file"), message


def test_module_loaded_once_and_kept(build_tree):
    """Loaded at the first load and kept: still there when no load holds it, and used again
    when ZNWBMP_MODULE no longer names it."""
    path = make_wbmp("kept.wbmp", 21, 9)
    results = in_a_process(f"""
results = [load(open({path!r}, "rb").read())]
try:
    ctypes.CDLL({args.module!r}, mode=os.RTLD_NOLOAD | os.RTLD_NOW)
    results.append("loaded")
except OSError:
    results.append("not loaded")
os.environ["ZNWBMP_MODULE"] = "/absent/znwbmp.so"
results.append(load(open({path!r}, "rb").read()))
print(json.dumps(results))
""")
    assert results == [None, "loaded", None]


def test_module_allocation_failures_and_nothing_left_held(build_tree):
    data = read(make_wbmp("probe.wbmp", 21, 9))
    results = in_a_process(f"""
# The instance the loader opens, kept for its counts.
probe = ctypes.CDLL({args.probe_module!r})
probe.ZnProbeLiveBlocks.restype = ctypes.c_uint32
probe.ZnProbeLockBalance.restype = ctypes.c_int32
data = {data!r}
results = []
probe.ZnProbeFailAllocation(1, 0)
results.append(load(data, 0))
probe.ZnProbeFailAllocation(2, 0)
results.append(load(data))
probe.ZnProbeFailAllocation(0, 0)
for cut in (len(data), len(data) - 1, 4, 2):
    results.append([load(data, cut) is None, probe.ZnProbeLiveBlocks(), probe.ZnProbeLockBalance()])
print(json.dumps(results))
""", ZNWBMP_MODULE=args.probe_module)
    memory = int(GdkPixbuf.PixbufError.INSUFFICIENT_MEMORY)
    assert results[0] == [memory, "the module could not allocate a record", 0]
    assert results[1] == [memory, "the module could not allocate its row buffer", 4]
    # Only the whole file loads; after every load, no block or lock is left.
    assert results[2:] == [[True, 0, 0], [False, 0, 0], [False, 0, 0], [False, 0, 0]]


class MallInfo2(ctypes.Structure):
    _fields_ = [(name, ctypes.c_size_t) for name in (
        "arena", "ordblks", "smblks", "hblks", "hblkhd", "usmblks", "fsmblks", "uordblks",
        "fordblks", "keepcost")]


PROCESS = ctypes.CDLL(None)
if SANITIZED:
    PROCESS.__sanitizer_get_current_allocated_bytes.restype = ctypes.c_size_t
else:
    PROCESS.mallinfo2.restype = MallInfo2


def heap_in_use():
    """Bytes the process's allocator has handed out and not taken back."""
    if SANITIZED:
        return PROCESS.__sanitizer_get_current_allocated_bytes()
    info = PROCESS.mallinfo2()
    return info.uordblks + info.hblkhd


# The heap in use after each write, less what it was before the load and less the pixbuf's
# pixels, stays under 1 MiB plus the increment being written; with a smaller size asked for, the
# pixbuf is that size, and the loader may keep 24 bytes more for each of its columns.
@pytest.mark.parametrize("width,height,increment,asked", [
    pytest.param(width, height, increment, asked, id=f"{width}x{height}-by-{increment}-to-"
                 + (size_id(asked) if asked else "whole"))
    for width, height, increment, asked in [
        (8000, 8000, 4096, None), (8000, 8000, 1 << 20, None), (65535, 130, 1, None),
        (8000, 8000, 4096, (128, 128)), (65535, 300, 1 << 20, (60000, 100))]])
def test_memory_beyond_the_pixbuf_stays_flat(width, height, increment, asked):
    path = make_wbmp(f"memory-{width}x{height}.wbmp", width, height, seed=height)
    data = read(path)
    gc.collect()
    before = heap_in_use()
    loader = GdkPixbuf.PixbufLoader.new_with_type("wbmp")
    if asked:
        loader.connect("size-prepared", lambda loader, *_: loader.set_size(*asked))
    pixbuf_width, pixbuf_height = asked or (width, height)
    pixels = (pixbuf_width * 3 + 3) // 4 * 4 * pixbuf_height
    peak = 0
    for start in range(0, len(data), increment):
        loader.write(data[start : start + increment])
        peak = max(peak, heap_in_use() - before - pixels)
    assert loader.close()
    pixbuf = loader.get_pixbuf()
    print(f"{width} x {height} in increments of {increment} bytes"
          + (" to %d x %d" % asked if asked else "") +
          f": at most {peak} bytes beyond the pixbuf", file=sys.stderr)
    assert peak < (1 << 20) + increment + 24 * pixbuf_width * bool(asked)
    if asked:
        assert (pixbuf.get_width(), pixbuf.get_height()) == asked
    else:
        assert_same_as_netpbm(pixbuf, path)


# Registration


def test_registered_by_mime_type_and_extension_with_no_signature():
    formats = {f.get_name(): f for f in GdkPixbuf.Pixbuf.get_formats()}
    ours = formats["wbmp"]
    assert ours.get_mime_types() == ["image/vnd.wap.wbmp"]
    assert ours.get_extensions() == ["wbmp"]
    assert not ours.is_writable()
    # A cache entry: the file, the format line, the mime types, the extensions, then one line
    # per signature pattern, then a blank line. Ours has no pattern. (gdk-pixbuf 2.44 puts no
    # blank line after the comments heading the cache.)
    lines = [line for line in read(cache_file()).decode().splitlines(keepends=True)
             if not line.startswith("#")]
    entries = "".join(lines).split("\n\n")
    ours = [e.splitlines() for e in entries if e.startswith('"') and LOADER_FILE in e]
    assert len(ours) == 1, cache_file()
    assert ours[0][1:] == ['"wbmp" 4 "gdk-pixbuf" "Wireless Bitmap (WBMP)" ""',
                           '"image/vnd.wap.wbmp" ""', '"wbmp" ""']


def red_icon():
    icon = os.path.join(work, "red.ico")
    run(["convert", "-size", "6x5", "xc:red", icon])
    return icon


def red_cursor():
    # ImageMagick writes .cur files as icons; type 2 in the directory makes one a cursor.
    cursor = bytearray(read(red_icon()))
    cursor[2] = 2
    return write("red.cur", bytes(cursor))


def blue_targa():
    targa = os.path.join(work, "blue.tga")
    run(["convert", "-size", "7x4", "xc:blue", targa])
    return targa


@pytest.mark.parametrize("make,name,size,pixel", [
    pytest.param(red_icon, "ico", (6, 5), b"\xff\x00\x00", id="icon"),
    pytest.param(red_cursor, "ico", (6, 5), b"\xff\x00\x00", id="cursor"),
    pytest.param(blue_targa, "tga", (7, 4), b"\x00\x00\xff", id="targa"),
])
def test_icons_cursors_and_targa_keep_their_loaders(make, name, size, pixel):
    path = make()
    info, width, height = GdkPixbuf.Pixbuf.get_file_info(path)
    if path.endswith(".cur") and glycin_pixbuf():
        # gdk-pixbuf 2.44 reads cursors through glycin 2, which takes them for TGA files (bytes
        # 1 and 2) with or without this loader: only not ours.
        assert info is None or info.get_name() != "wbmp"
        return
    assert (info.get_name(), (width, height)) == (name, size)
    pixbuf = GdkPixbuf.Pixbuf.new_from_file(path)
    assert pixbuf.get_pixels()[:3] == pixel


# GIO guesses TGA from bytes 1 and 2 alone, before it looks at the name: width 3, 10 or 11, and
# width 2 when byte 16 is 8, 16, 24 or 32. gdk-pixbuf then hands such a file to the TGA loader,
# which fails or reads something else; every other width comes to ours, and the loader by type
# reads them all.


def loader_for(path):
    info = GdkPixbuf.Pixbuf.get_file_info(path)[0]
    return info.get_name() if info is not None else None


def looks_like_targa(data):
    return Gio.content_type_guess(None, data[:4096]) == ("image/x-tga", False)


@pytest.mark.parametrize("width", list(range(1, 140)) + [1000, 8000, 65535])
def test_widths_that_look_like_targa(width):
    path = make_wbmp(f"width-{width}.wbmp", width, 20, seed=width)
    if width in TGA_WIDTHS:
        assert looks_like_targa(read(path))
        assert loader_for(path) in (None, "tga")
    else:
        assert loader_for(path) == "wbmp"


@pytest.mark.parametrize("byte16", [0x08, 0x10, 0x18, 0x20])
def test_width_2_that_looks_like_targa(byte16):
    data = bytearray(read(make_wbmp("width-2.wbmp", 2, 20)))
    data[16] = byte16
    path = write(f"width-2-byte16-{byte16}.wbmp", data)
    assert looks_like_targa(data)
    assert loader_for(path) in (None, "tga")
    assert_same_as_netpbm(load_in_increments(bytes(data), 4096, 2, 20), path)


# Thumbnails


def test_height_alone_shrunk_costs_no_more_than_the_whole_load():
    """Keeping the width and shrinking the height adds each row into the pixbuf a byte at a
    time: about as fast as the load at full size (once three times as slow)."""
    if SANITIZED:
        pytest.skip("times under AddressSanitizer say nothing of the shipped loader")
    data = bytes.fromhex("0000") + bytes([0x83, 0xff, 0x7f, 0x90, 0x00])
    data += bytes(range(256)) * (8192 * 2048 // 256)

    def seconds(size):
        loader = GdkPixbuf.PixbufLoader.new_with_type("wbmp")
        if size:
            loader.connect("size-prepared", lambda loader, *_: loader.set_size(*size))
        start = time.perf_counter()
        for at in range(0, len(data), 1 << 20):
            loader.write(data[at : at + (1 << 20)])
        assert loader.close()
        return time.perf_counter() - start

    # Taken in turn, so that a busy spell of the machine falls on both; the slow way was three
    # times the whole load, and the noise of a loaded two-core run stays well under half of it.
    rounds = [(seconds(None), seconds((65535, 64))) for _ in range(3)]
    whole = min(times[0] for times in rounds)
    shrunk = min(times[1] for times in rounds)
    print(f"65535 x 2048: {whole:.2f} s whole, {shrunk:.2f} s to 65535 x 64", file=sys.stderr)
    assert shrunk < 1.5 * whole


# A smaller size asked for in size-prepared is the pixbuf the load announces and fills as the
# rows arrive, each pixel the share of white in what it covers, as ImageMagick reduces netpbm's
# image.
@pytest.mark.parametrize("width,height,asked_width,asked_height", [
    pytest.param(*sizes, id="%dx%d-to-%dx%d" % sizes)
    for sizes in [(1000, 700, 128, 90), (999, 77, 100, 7), (64, 48, 16, 12), (13, 29, 13, 10),
                  (1001, 300, 1001, 7), (4099, 3, 1, 1), (200, 9, 199, 8)]])
def test_size_asked_for_is_decoded_straight(width, height, asked_width, asked_height):
    wbmp, pbm = ramp_wbmp(f"ramp-{width}x{height}", width, height)
    loader = GdkPixbuf.PixbufLoader.new_with_type("wbmp")
    loader.connect("size-prepared", lambda loader, *_: loader.set_size(asked_width, asked_height))
    updated = []
    loader.connect("area-updated", lambda _, *area: updated.append(area))
    data = read(wbmp)
    for start in range(0, len(data), 1000):
        loader.write(data[start : start + 1000])
    # Filled before the close: gdk-pixbuf's own scaling would only come then.
    assert sum(area[3] for area in updated) == asked_height
    assert loader.close()
    assert_near_gray(loader.get_pixbuf(), magick_scaled(pbm, asked_width, asked_height),
                     asked_width, asked_height, tolerance=1)


def test_size_larger_is_left_to_gdk_pixbufs_scaling():
    path = make_wbmp("enlarged.wbmp", 40, 20)
    loader = GdkPixbuf.PixbufLoader.new_with_type("wbmp")
    loader.connect("size-prepared", lambda loader, *_: loader.set_size(80, 30))
    loader.write(read(path))
    assert loader.close()
    whole = GdkPixbuf.Pixbuf.new_from_file(path)
    assert loader.get_pixbuf().get_pixels() == \
        whole.scale_simple(80, 30, GdkPixbuf.InterpType.BILINEAR).get_pixels()


@pytest.fixture
def thumbnail():
    """The thumbnailer entry's command, run: a function answering the thumbnail's path (None when
    it failed), what the thumbnailer said, and its peak resident memory in bytes."""
    if glycin_pixbuf() and not os.path.exists(args.thumbnailer_entry):
        pytest.skip(f"gdk-pixbuf {pixbuf_version()} has no thumbnailer, nor this loader an "
                    "entry for it; glycin's thumbnailer serves WBMP there")
    entry = dict(line.split("=", 1) for line in read(args.thumbnailer_entry).decode()
                 .splitlines() if "=" in line)
    assert "image/vnd.wap.wbmp" in entry["MimeType"].split(";")
    if glycin_pixbuf() and not os.access(entry["TryExec"], os.X_OK):
        pytest.skip(f"gdk-pixbuf {pixbuf_version()} has no {entry['TryExec']}; "
                    "glycin's thumbnailer serves WBMP there")
    assert os.access(entry["TryExec"], os.X_OK), entry["TryExec"]

    def run_entry(source, name, address_space=None):
        out, peak = os.path.join(work, name), os.path.join(work, name + ".peak")
        uri = "file://" + os.path.abspath(source)
        command = [{"%s": "128", "%u": uri, "%o": out}.get(word, word)
                   for word in entry["Exec"].split()]
        limit = None
        if address_space is not None:
            limit = lambda: resource.setrlimit(resource.RLIMIT_AS,  # noqa: E731
                                               (address_space, address_space))
        # GNU time, so that the peak is the thumbnailer's own and not this process's.
        result = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", peak] + command,
                                stderr=subprocess.PIPE, text=True, preexec_fn=limit)
        peak = int(read(peak).split()[-1]) * 1024
        if result.returncode != 0:
            return None, result.stderr, peak
        assert read(out)[:8] == b"\x89PNG\r\n\x1a\n"
        return out, result.stderr, peak
    return run_entry


def test_thumbnailer_entry_makes_the_thumbnail(thumbnail):
    ours = GdkPixbuf.Pixbuf.new_from_file(thumbnail(args.sample, "hello-wbmp.png")[0])
    pbm = write("hello.pbm", run(["wbmptopbm", args.sample]))
    assert_near_gray(ours, magick_scaled(pbm, 128, 56), 128, 56, tolerance=1)


def test_thumbnails_of_large_images_cost_little(thumbnail):
    """A 65,535 x 4,096 image and the 8-byte header of a 65,535 x 65,535 one, whose pixels alone
    would take 12.9 GB; each thumbnailer run stays under 32 MiB."""
    width, height = 65535, 4096
    # A ramp across and down in PBM: byte by byte, 0 to 8 of its bits black, turned by the row.
    # The WBMP holds the same rows with 1 as white.
    def black_bits(count, turn):
        bits = 0xFF00 >> count & 0xFF
        return (bits >> turn | bits << (8 - turn)) & 0xFF

    rows, across = bytearray(), bytes(i * 9 // 8192 for i in range(8192))
    for y in range(height):
        down = y * 9 // height
        rows += across.translate(bytes(black_bits((level + down) // 2, y % 8) if level < 9
                                       else 0 for level in range(256)))
    pbm = write("wide.pbm", b"P4\n%d %d\n" % (width, height) + rows)
    wide = write("wide.wbmp", bytes.fromhex("000083ff7fa000") +
                 rows.translate(bytes(255 - i for i in range(256))))
    # Neither netpbm's WBMP reader nor Debian's ImageMagick takes an image this wide: netpbm's
    # reduction to a width ImageMagick takes comes in between, mixing the samples as they are
    # (-linear), as ImageMagick does.
    reduced = write("wide-reduced.pgm", run(["pamscale", "-linear", "-width", "8192",
                                             "-height", "512", pbm]))
    out, said, peak = thumbnail(wide, "wide.png")
    assert out is not None, said
    assert_near_gray(GdkPixbuf.Pixbuf.new_from_file(out), magick_scaled(reduced, 128, 8),
                     128, 8, tolerance=2)
    peaks = [peak]

    header_only = write("header-only.wbmp", bytes.fromhex("000083ff7f83ff7f"))
    # Without the sanitizer's shadow memory, within an address space far below the pixels'.
    out, said, peak = thumbnail(header_only, "header-only.png", None if SANITIZED else 512 << 20)
    assert out is None
    assert refusal_cases.truncated(1, 65535) in said
    peaks.append(peak)
    if not SANITIZED:
        assert max(peaks) < 32 << 20


def pixbuf_version():
    return f"{GdkPixbuf.PIXBUF_MAJOR}.{GdkPixbuf.PIXBUF_MINOR}.{GdkPixbuf.PIXBUF_MICRO}"


def glycin_pixbuf():
    """From 2.44 on gdk-pixbuf loads most formats through glycin and ships no thumbnailer."""
    return (GdkPixbuf.PIXBUF_MAJOR, GdkPixbuf.PIXBUF_MINOR) >= (2, 44)


def cache_file():
    if args.installed:
        caches = glob.glob("/usr/lib/*/gdk-pixbuf-2.0/2.10.0/loaders.cache")
        return next(c for c in caches if LOADER_FILE in read(c).decode())
    return os.path.join(work, "loaders.cache")


def make_cache():
    stock = [path for path in sorted(glob.glob(os.path.join(args.stock_loaders, "*.so")))
             if os.path.basename(path) != LOADER_FILE]
    with open(cache_file(), "wb") as cache:
        cache.write(run([args.query_loaders] + stock + [args.loader]))
    os.environ["GDK_PIXBUF_MODULE_FILE"] = cache_file()
    os.environ["ZNWBMP_MODULE"] = args.module


def measure_time():
    """Best of three loads of a random 8,000 x 8,000 image, through this loader as WBMP and
    through gdk-pixbuf's PNM loader as PBM."""
    pbm = write("time.pbm", pbm_bytes(8000, 8000, 8000))
    wbmp = make_wbmp("time.wbmp", 8000, 8000, seed=8000)
    for name, path in [("WBMP, this loader", wbmp), ("PBM, gdk-pixbuf's PNM loader", pbm)]:
        times = []
        for _ in range(3):
            start = time.perf_counter()
            pixbuf = GdkPixbuf.Pixbuf.new_from_file(path)
            times.append(time.perf_counter() - start)
            del pixbuf
        print(f"8000 x 8000, {name}: {min(times):.3f} s (runs: "
              + ", ".join(f"{t:.3f}" for t in times) + ")")
