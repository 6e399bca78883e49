#!/usr/bin/python3
"""The desktop loader through real gdk-pixbuf clients: GdkPixbuf through GObject introspection,
gdk-pixbuf-thumbnailer, with netpbm's wbmptopbm as the reference for every pixel (GraphicsMagick
for the widths netpbm does not handle).

In the build tree (the default) the script makes a loader cache of the stock loaders and the
built one and names it, and the built module, in GDK_PIXBUF_MODULE_FILE and ZNWBMP_MODULE. With
--installed it sets nothing and tests the loader, module and thumbnailer entry installed on the
machine. --time measures an 8,000 x 8,000 image beside gdk-pixbuf's own PNM loader instead.
"""

import argparse
import ctypes
import gc
import glob
import json
import os
import random
import resource
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
LOADER_FILE = "libpixbufloader-wbmp.so"

args = None
work = None
GdkPixbuf = GLib = Gio = None
SANITIZED = "libasan" in os.environ.get("LD_PRELOAD", "")


def run(command, stdin=None):
    return subprocess.run(command, input=stdin, stdout=subprocess.PIPE, check=True).stdout


def pbm_bytes(width, height, seed):
    """A raw PBM (1 is black) of random pixels."""
    rows = random.Random(seed).randbytes((width + 7) // 8 * height)
    return b"P4\n%d %d\n" % (width, height) + rows


# netpbm writes and reads WBMP widths up to this one only (two-byte integers); GraphicsMagick
# stands in beyond it.
NETPBM_WIDEST = 16383


def make_wbmp(name, width, height, seed=1):
    """A WBMP of random pixels written by netpbm's pbmtowbmp, or GraphicsMagick when wide;
    returns its path."""
    path = os.path.join(work, name)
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


class Case(unittest.TestCase):
    def assertSameAsNetpbm(self, pixbuf, wbmp_path):
        """Every pixel of `pixbuf` against wbmptopbm's (or GraphicsMagick's) reading of the
        same file."""
        with open(wbmp_path, "rb") as wbmp:
            wide = pixbuf.get_width() > NETPBM_WIDEST
            reader = ["gm", "convert", "wbmp:-", "pbm:-"] if wide else ["wbmptopbm"]
            width, height, rows = raw_pbm(subprocess.run(reader, stdin=wbmp, check=True,
                                                         stdout=subprocess.PIPE).stdout)
        self.assertEqual((pixbuf.get_width(), pixbuf.get_height()), (width, height))
        self.assertEqual((pixbuf.get_n_channels(), pixbuf.get_has_alpha()), (3, False))
        self.assertEqual(pixbuf.get_bits_per_sample(), 8)
        pixels, stride, row_bytes = pixbuf.get_pixels(), pixbuf.get_rowstride(), (width + 7) // 8
        for y in range(height):
            pbm_row = rows[y * row_bytes : (y + 1) * row_bytes]
            expected = b"".join(map(PBM_TO_RGB.__getitem__, pbm_row))[: 3 * width]
            got = pixels[y * stride : y * stride + 3 * width]
            if got != expected:
                x = next(i for i in range(len(got)) if got[i] != expected[i]) // 3
                self.fail(f"{wbmp_path}: pixel ({x}, {y}) is {got[3 * x : 3 * x + 3].hex()}, "
                          f"netpbm says {expected[3 * x : 3 * x + 3].hex()}")

    def assertNearGray(self, pixbuf, expected, width, height, tolerance):
        """`pixbuf` is gray (R = G = B) and no more than `tolerance` from `expected` (8-bit gray,
        row by row) at any pixel, and within 1 on average."""
        self.assertEqual((pixbuf.get_width(), pixbuf.get_height()), (width, height))
        pixels, stride = pixbuf.get_pixels(), pixbuf.get_rowstride()
        total, worst = 0, (-1, (0, 0))
        for y in range(height):
            row = pixels[y * stride : y * stride + 3 * width]
            self.assertTrue(row[0::3] == row[1::3] == row[2::3], f"row {y} is not gray")
            for x in range(width):
                difference = abs(row[3 * x] - expected[y * width + x])
                total += difference
                worst = max(worst, (difference, (x, y)))
        self.assertLessEqual(worst[0], tolerance, f"at pixel {worst[1]}")
        self.assertLessEqual(total / (width * height), 1.0)

    def assertGError(self, error, code, message):
        self.assertEqual(error.domain, "gdk-pixbuf-error-quark", error.message)
        self.assertEqual((GdkPixbuf.PixbufError(error.code), error.message), (code, message))

    def load_in_increments(self, data, increment, width, height):
        """Feeds `data` to a loader `increment` bytes at a time and checks, after each write,
        the signals it caused: set-up when the header has arrived, then one update for the rows
        whose bytes have all arrived, none for a row still incomplete."""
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
            self.assertEqual(events, expected, f"after {arrived} of {len(data)} bytes")
            events.clear()
        self.assertTrue(loader.close())
        return loader.get_pixbuf()

    def taken_by_name(self, data):
        """Whether gdk-pixbuf gives a file of `data` named *.wbmp to this loader: only where GIO
        cannot tell a type from the bytes alone (it tells RIFF's), so that the name decides, and
        no other loader claims the bytes (this one has no signature to claim them by); an empty
        file gdk-pixbuf itself says holds no data."""
        from gi.repository import Gio
        if not data or not Gio.content_type_guess(None, data)[1]:
            return False
        loader = GdkPixbuf.PixbufLoader.new()
        try:
            loader.write(data)
            loader.close()
        except GLib.Error:
            pass
        return loader.get_format() is None

    def first_error(self, data, increment):
        """The error a loader fed `data` in increments gives, and the bytes written by then
        (None when it came only at close)."""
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
        self.fail(f"{data[:12].hex()}: loaded without an error")


# Width, height; 3, 10 and 11 are the widths GIO takes for TGA, read here by type only.
SIZES = [(1, 1), (2, 2), (3, 3), (7, 5), (8, 3), (9, 17), (10, 4), (11, 6), (13, 29),
         (129, 40), (1000, 70), (4099, 3), (16383, 2), (16384, 2), (65535, 3)]
TGA_WIDTHS = {3, 10, 11}


class Decoding(Case):
    def test_new_from_file_matches_netpbm(self):
        for width, height in [s for s in SIZES if s[0] not in TGA_WIDTHS]:
            path = make_wbmp(f"file-{width}x{height}.wbmp", width, height, seed=width)
            with self.subTest(width=width, height=height):
                info, w, h = GdkPixbuf.Pixbuf.get_file_info(path)
                self.assertEqual((info.get_name(), w, h), ("wbmp", width, height))
                self.assertSameAsNetpbm(GdkPixbuf.Pixbuf.new_from_file(path), path)
        self.assertSameAsNetpbm(GdkPixbuf.Pixbuf.new_from_file(args.sample), args.sample)

    def test_loader_fed_in_increments_matches_netpbm(self):
        for width, height in SIZES:
            path = make_wbmp(f"feed-{width}x{height}.wbmp", width, height, seed=width + 1)
            data = read(path)
            for increment in (1, 7, 4096):
                if increment == 1 and len(data) > 20000:
                    continue
                with self.subTest(width=width, height=height, increment=increment):
                    pixbuf = self.load_in_increments(data, increment, width, height)
                    self.assertSameAsNetpbm(pixbuf, path)

    def test_file_info_reads_only_the_header(self):
        # gdk_pixbuf_get_file_info asks for size 0 once it knows the size; the rest may be absent.
        path = write("header-only.wbmp", b"\x00\x00\x83\xff\x7f\x83\xff\x7f")
        info, width, height = GdkPixbuf.Pixbuf.get_file_info(path)
        self.assertEqual((info.get_name(), width, height), ("wbmp", 65535, 65535))


def error_cases():
    """tests/refusal_cases.tsv, the table every host's tests read: the bytes; the error's code,
    message and the reason the message gives; the bytes written when a loader fed one byte at a
    time reports it, else None (at close)."""
    cases = []
    with open(os.path.join(HERE, "..", "refusal_cases.tsv")) as table:
        for line in table.read().splitlines():
            if line and not line.startswith("#"):
                _name, data, kind, reason, message, decided = line.split("\t")
                cases.append((bytes.fromhex("" if data == "-" else data),
                              "UNKNOWN_TYPE" if kind == "other-type" else "CORRUPT_IMAGE",
                              message, reason, None if decided == "-" else int(decided)))
    assert cases
    return cases


class Errors(Case):
    def test_refused_and_truncated_files(self):
        for number, (data, code, message, reason, at_byte) in enumerate(error_cases()):
            code = getattr(GdkPixbuf.PixbufError, code)
            other_format = reason.startswith("it is ")
            with self.subTest(data=data[:12].hex()):
                if self.taken_by_name(data):
                    path = write(f"error-{number}.wbmp", data)
                    with self.assertRaises(GLib.Error) as raised:
                        GdkPixbuf.Pixbuf.new_from_file(path)
                    # gdk-pixbuf names the file before the loader's message.
                    self.assertGError(raised.exception, code,
                                      f"Failed to load image “{path}”: {message}")
                for increment in (1, 2, 4096):
                    error, written = self.first_error(data, increment)
                    if other_format and increment < 10:
                        # Refused on the byte that shows it, before the signature has come.
                        self.assertEqual(GdkPixbuf.PixbufError(error.code), code)
                    else:
                        self.assertGError(error, code, message)
                    if increment == 1:
                        self.assertEqual(written, at_byte)

    def test_no_pixels_asked_for(self):
        # As gdk-pixbuf's PNG loader does; gdk_pixbuf_get_file_info asks for 0 x 0 and reads
        # the size it was told all the same (Decoding above).
        for data in (SMALL, SMALL[:7]):
            for size in ((0, 0), (0, 3), (9, 0)):
                with self.subTest(data=data.hex(), size=size):
                    loader = GdkPixbuf.PixbufLoader.new_with_type("wbmp")
                    loader.connect("size-prepared", lambda loader, *_: loader.set_size(*size))
                    with self.assertRaises(GLib.Error) as raised:
                        loader.write(data)
                        loader.close()
                    self.assertGError(raised.exception, GdkPixbuf.PixbufError.FAILED,
                                      "the size asked for, %d x %d, has no pixels" % size)
                    self.assertIsNone(loader.get_pixbuf())

    def test_no_memory_for_the_pixels(self):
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
            limit = lambda: resource.setrlimit(resource.RLIMIT_AS, (2 << 30, 2 << 30))
        result = subprocess.run([sys.executable, "-c", script], env=env, preexec_fn=limit,
                                stdout=subprocess.PIPE, check=True, text=True)
        code = int(GdkPixbuf.PixbufError.INSUFFICIENT_MEMORY)
        self.assertEqual(result.stdout, f"gdk-pixbuf-error-quark {code} not enough memory for "
                                        "the pixels of a 65535 x 65535 image\n")


# A 9 x 3 image: a 4-byte header and three rows of 2 bytes.
SMALL = bytes.fromhex("000009030080008000ff")


class Signals(Case):
    """Applications close and write to the loader from its own signals' handlers."""

    def test_closed_from_its_own_signals(self):
        closed_early = ("GDK_PIXBUF_ERROR_FAILED", "the load was closed before row 1 of 3")
        # The signal whose handler closes, the writes, what the close answers (None: TRUE).
        cases = [("size-prepared", [SMALL], closed_early),
                 ("area-prepared", [SMALL], closed_early),
                 ("area-updated", [SMALL[:6], SMALL[6:]],
                  ("GDK_PIXBUF_ERROR_FAILED", "the load was closed before row 2 of 3")),
                 ("area-updated", [SMALL], None)]
        for signal, writes, answer in cases:
            with self.subTest(signal=signal, writes=len(writes)):
                loader = GdkPixbuf.PixbufLoader.new_with_type("wbmp")
                events, answers = [], []

                def close(loader, *_):
                    try:
                        answers.append(loader.close())
                    except GLib.Error as error:
                        answers.append((GdkPixbuf.PixbufError(error.code).value_name, error.message))

                for name in ("size-prepared", "area-prepared", "area-updated", "closed"):
                    loader.connect(name, lambda _, *a, name=name: events.append(name))
                loader.connect(signal, close)
                self.assertTrue(loader.write(writes[0]))
                # Nothing after the close: the load stopped where the handler closed it.
                expected = ["size-prepared", "area-prepared", "area-updated"]
                self.assertEqual(events, expected[: expected.index(signal) + 1] + ["closed"])
                self.assertEqual(answers, [True if answer is None else answer])
                self.assertTrue(loader.close())  # gdk-pixbuf answers a second close itself

    def test_written_to_then_closed_from_its_own_signals(self):
        """What a handler writes before it closes is read by the close, which then answers as
        for the rows delivered, with no more signals."""
        # The signal whose handler writes and closes, the load's first write, what the handler
        # writes, what the close answers (None: TRUE), the rows then in the pixbuf.
        closed = "the load was closed before row %d of 3"
        cases = [("area-prepared", SMALL[:4], SMALL[4:], None, 3),
                 ("area-prepared", SMALL[:4], SMALL[4:7], ("GDK_PIXBUF_ERROR_FAILED", closed % 2), 1),
                 ("area-updated", SMALL[:6], SMALL[6:], None, 3),
                 ("area-updated", SMALL[:6], SMALL[6:8], ("GDK_PIXBUF_ERROR_FAILED", closed % 3), 2)]
        for signal, first, written, answer, rows in cases:
            with self.subTest(signal=signal, written=written.hex()):
                loader = GdkPixbuf.PixbufLoader.new_with_type("wbmp")
                events, answers = [], []

                def write_and_close(loader, *_):
                    if answers:
                        return
                    self.assertTrue(loader.write(written))
                    try:
                        answers.append(loader.close())
                    except GLib.Error as error:
                        answers.append((GdkPixbuf.PixbufError(error.code).value_name, error.message))

                for name in ("size-prepared", "area-prepared", "area-updated", "closed"):
                    loader.connect(name, lambda _, *a, name=name: events.append(name))
                loader.connect(signal, write_and_close)
                self.assertTrue(loader.write(first))
                expected = ["size-prepared", "area-prepared", "area-updated"]
                self.assertEqual(events, expected[: expected.index(signal) + 1] + ["closed"])
                self.assertEqual(answers, [True if answer is None else answer])
                # Pixel 8 is white in every row of SMALL; the rows not read stay black.
                pixbuf = loader.get_pixbuf()
                got = [pixbuf.get_pixels()[y * pixbuf.get_rowstride() + 8 * 3] for y in range(3)]
                self.assertEqual(got, [255 if y < rows else 0 for y in range(3)])

    def test_written_to_from_its_own_signals(self):
        path = make_wbmp("written-from-signals.wbmp", 13, 29, seed=5)
        data = read(path)
        for signal in ("size-prepared", "area-prepared", "area-updated"):
            for piece in (1, 5, 100):
                with self.subTest(signal=signal, piece=piece):
                    loader = GdkPixbuf.PixbufLoader.new_with_type("wbmp")
                    rest = [data[start : start + piece] for start in range(8, len(data), piece)]

                    def write_next(loader, *_):
                        # Each emission writes one piece; area-updated comes again for it.
                        if rest:
                            self.assertTrue(loader.write(rest.pop(0)))

                    loader.connect(signal, write_next)
                    loader.write(data[:8])
                    while rest:
                        loader.write(rest.pop(0))
                    self.assertTrue(loader.close())
                    self.assertSameAsNetpbm(loader.get_pixbuf(), path)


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


@unittest.skipIf("--installed" in sys.argv, "the build tree's modules only")
class BuildTreeModules(Case):
    """The loader with the module it finds, or fails to find, through ZNWBMP_MODULE."""

    def test_no_module(self):
        missing = os.path.join(work, "absent", "znwbmp.so")
        code, message, _ = in_a_process("print(json.dumps(load(b'')))", ZNWBMP_MODULE=missing)
        self.assertEqual(code, int(GdkPixbuf.PixbufError.FAILED))
        self.assertTrue(message.startswith(
            f"cannot load the module {missing}: {missing}: cannot open shared object file"), message)

    def test_module_loaded_once_and_kept(self):
        """Loaded at the first load and kept: still there when no load holds it, and used
        again when ZNWBMP_MODULE no longer names it."""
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
        self.assertEqual(results, [None, "loaded", None])

    def test_module_allocation_failures_and_nothing_left_held(self):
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
        self.assertEqual(results[0], [memory, "the module could not allocate a record", 0])
        self.assertEqual(results[1], [memory, "the module could not allocate its row buffer", 4])
        # Only the whole file loads; after every load, no block or lock is left.
        self.assertEqual(results[2:], [[True, 0, 0], [False, 0, 0], [False, 0, 0], [False, 0, 0]])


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


class Memory(Case):
    def test_memory_beyond_the_pixbuf_stays_flat(self):
        """The heap in use after each write, less what it was before the load and less the
        pixbuf's pixels, stays under 1 MiB plus the increment being written; with a smaller size
        asked for, the pixbuf is that size, and the loader may keep 24 bytes more for each of
        its columns."""
        cases = [(8000, 8000, 4096, None), (8000, 8000, 1 << 20, None), (65535, 130, 1, None),
                 (8000, 8000, 4096, (128, 128)), (65535, 300, 1 << 20, (60000, 100))]
        for width, height, increment, asked in cases:
            path = make_wbmp(f"memory-{width}x{height}.wbmp", width, height, seed=height)
            data = read(path)
            with self.subTest(width=width, height=height, increment=increment, asked=asked):
                loader = pixbuf = None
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
                self.assertTrue(loader.close())
                pixbuf = loader.get_pixbuf()
                print(f"\n  {width} x {height} in increments of {increment} bytes"
                      + (" to %d x %d" % asked if asked else "") +
                      f": at most {peak} bytes beyond the pixbuf", end="", file=sys.stderr)
                self.assertLess(peak, (1 << 20) + increment + 24 * pixbuf_width * bool(asked))
                if asked:
                    self.assertEqual((pixbuf.get_width(), pixbuf.get_height()), asked)
                else:
                    self.assertSameAsNetpbm(pixbuf, path)


class Registration(Case):
    def test_registered_by_mime_type_and_extension_with_no_signature(self):
        formats = {f.get_name(): f for f in GdkPixbuf.Pixbuf.get_formats()}
        ours = formats["wbmp"]
        self.assertEqual(ours.get_mime_types(), ["image/vnd.wap.wbmp"])
        self.assertEqual(ours.get_extensions(), ["wbmp"])
        self.assertFalse(ours.is_writable())
        # A cache entry: the file, the format line, the mime types, the extensions, then one line
        # per signature pattern, then a blank line. Ours has no pattern. (gdk-pixbuf 2.44 puts no
        # blank line after the comments heading the cache.)
        lines = [line for line in read(cache_file()).decode().splitlines(keepends=True)
                 if not line.startswith("#")]
        entries = "".join(lines).split("\n\n")
        ours = [e.splitlines() for e in entries if e.startswith('"') and LOADER_FILE in e]
        self.assertEqual(len(ours), 1, cache_file())
        self.assertEqual(ours[0][1:], ['"wbmp" 4 "gdk-pixbuf" "Wireless Bitmap (WBMP)" ""',
                                       '"image/vnd.wap.wbmp" ""', '"wbmp" ""'])

    def test_icons_cursors_and_targa_keep_their_loaders(self):
        icon = os.path.join(work, "red.ico")
        run(["convert", "-size", "6x5", "xc:red", icon])
        # ImageMagick writes .cur files as icons; type 2 in the directory makes one a cursor.
        cursor = bytearray(read(icon))
        cursor[2] = 2
        targa = os.path.join(work, "blue.tga")
        run(["convert", "-size", "7x4", "xc:blue", targa])
        for path, name, size, pixel in [(icon, "ico", (6, 5), b"\xff\x00\x00"),
                                        (write("red.cur", bytes(cursor)), "ico", (6, 5), b"\xff\x00\x00"),
                                        (targa, "tga", (7, 4), b"\x00\x00\xff")]:
            with self.subTest(path=path):
                info, width, height = GdkPixbuf.Pixbuf.get_file_info(path)
                if path.endswith(".cur") and glycin_pixbuf():
                    # gdk-pixbuf 2.44 reads cursors through glycin 2, which takes them for TGA
                    # files (bytes 1 and 2) with or without this loader: only not ours.
                    self.assertTrue(info is None or info.get_name() != "wbmp")
                    continue
                self.assertEqual((info.get_name(), (width, height)), (name, size))
                pixbuf = GdkPixbuf.Pixbuf.new_from_file(path)
                self.assertEqual(pixbuf.get_pixels()[:3], pixel)

    def test_widths_that_look_like_targa(self):
        """GIO guesses TGA from bytes 1 and 2 alone, before it looks at the name: width 3, 10 or
        11, and width 2 when byte 16 is 8, 16, 24 or 32. gdk-pixbuf then hands such a file to
        the TGA loader, which fails or reads something else; every other width comes to ours,
        and the loader by type reads them all."""
        def loader_for(path):
            info = GdkPixbuf.Pixbuf.get_file_info(path)[0]
            return info.get_name() if info is not None else None

        def looks_like_targa(data):
            return Gio.content_type_guess(None, data[:4096]) == ("image/x-tga", False)

        for width in list(range(1, 140)) + [1000, 8000, 65535]:
            path = make_wbmp(f"width-{width}.wbmp", width, 20, seed=width)
            with self.subTest(width=width):
                if width in TGA_WIDTHS:
                    self.assertTrue(looks_like_targa(read(path)))
                    self.assertIn(loader_for(path), (None, "tga"))
                else:
                    self.assertEqual(loader_for(path), "wbmp")
        data = bytearray(read(make_wbmp("width-2.wbmp", 2, 20)))
        for byte16 in (0x08, 0x10, 0x18, 0x20):
            with self.subTest(width=2, byte16=byte16):
                data[16] = byte16
                path = write(f"width-2-byte16-{byte16}.wbmp", data)
                self.assertTrue(looks_like_targa(data))
                self.assertIn(loader_for(path), (None, "tga"))
                self.assertSameAsNetpbm(self.load_in_increments(bytes(data), 4096, 2, 20), path)


class Thumbnails(Case):
    def test_height_alone_shrunk_costs_no_more_than_the_whole_load(self):
        """Keeping the width and shrinking the height adds each row into the pixbuf a byte at a
        time: no slower than the load at full size (once three times as slow)."""
        if SANITIZED:
            self.skipTest("times under AddressSanitizer say nothing of the shipped loader")
        data = bytes.fromhex("0000") + bytes([0x83, 0xff, 0x7f, 0x90, 0x00])
        data += bytes(range(256)) * (8192 * 2048 // 256)

        def seconds(size):
            loader = GdkPixbuf.PixbufLoader.new_with_type("wbmp")
            if size:
                loader.connect("size-prepared", lambda loader, *_: loader.set_size(*size))
            start = time.perf_counter()
            for at in range(0, len(data), 1 << 20):
                loader.write(data[at : at + (1 << 20)])
            self.assertTrue(loader.close())
            return time.perf_counter() - start

        whole = min(seconds(None) for _ in range(2))
        shrunk = min(seconds((65535, 64)) for _ in range(2))
        print(f"\n  65535 x 2048: {whole:.2f} s whole, {shrunk:.2f} s to 65535 x 64", end="",
              file=sys.stderr)
        self.assertLess(shrunk, whole)

    def test_size_asked_for_is_decoded_straight(self):
        """A smaller size asked for in size-prepared is the pixbuf the load announces and fills
        as the rows arrive, each pixel the share of white in what it covers, as ImageMagick
        reduces netpbm's image; a larger size is left to gdk-pixbuf's own scaling."""
        cases = [(1000, 700, 128, 90), (999, 77, 100, 7), (64, 48, 16, 12), (13, 29, 13, 10),
                 (1001, 300, 1001, 7), (4099, 3, 1, 1), (200, 9, 199, 8)]
        for width, height, asked_width, asked_height in cases:
            wbmp, pbm = ramp_wbmp(f"ramp-{width}x{height}", width, height)
            with self.subTest(width=width, height=height, asked=(asked_width, asked_height)):
                loader = GdkPixbuf.PixbufLoader.new_with_type("wbmp")
                loader.connect("size-prepared",
                               lambda loader, *_: loader.set_size(asked_width, asked_height))
                updated = []
                loader.connect("area-updated", lambda _, *area: updated.append(area))
                for start in range(0, len(read(wbmp)), 1000):
                    loader.write(read(wbmp)[start : start + 1000])
                # Filled before the close: gdk-pixbuf's own scaling would only come then.
                self.assertEqual(sum(area[3] for area in updated), asked_height)
                self.assertTrue(loader.close())
                self.assertNearGray(loader.get_pixbuf(),
                                    magick_scaled(pbm, asked_width, asked_height),
                                    asked_width, asked_height, tolerance=1)

        path = make_wbmp("enlarged.wbmp", 40, 20)
        loader = GdkPixbuf.PixbufLoader.new_with_type("wbmp")
        loader.connect("size-prepared", lambda loader, *_: loader.set_size(80, 30))
        loader.write(read(path))
        self.assertTrue(loader.close())
        whole = GdkPixbuf.Pixbuf.new_from_file(path)
        self.assertEqual(loader.get_pixbuf().get_pixels(),
                         whole.scale_simple(80, 30, GdkPixbuf.InterpType.BILINEAR).get_pixels())

    def thumbnailer(self):
        if glycin_pixbuf() and not os.path.exists(args.thumbnailer_entry):
            self.skipTest(f"gdk-pixbuf {pixbuf_version()} has no thumbnailer, nor this loader an "
                          "entry for it; glycin's thumbnailer serves WBMP there")
        entry = dict(line.split("=", 1) for line in read(args.thumbnailer_entry).decode()
                     .splitlines() if "=" in line)
        self.assertIn("image/vnd.wap.wbmp", entry["MimeType"].split(";"))
        if glycin_pixbuf() and not os.access(entry["TryExec"], os.X_OK):
            self.skipTest(f"gdk-pixbuf {pixbuf_version()} has no {entry['TryExec']}; "
                          "glycin's thumbnailer serves WBMP there")
        self.assertTrue(os.access(entry["TryExec"], os.X_OK), entry["TryExec"])

        def thumbnail(source, name, address_space=None):
            """Runs the entry's command; answers the thumbnail's path (None when it failed),
            what the thumbnailer said, and its peak resident memory in bytes."""
            out, peak = os.path.join(work, name), os.path.join(work, name + ".peak")
            uri = "file://" + os.path.abspath(source)
            command = [{"%s": "128", "%u": uri, "%o": out}.get(word, word)
                       for word in entry["Exec"].split()]
            limit = None
            if address_space is not None:
                limit = lambda: resource.setrlimit(resource.RLIMIT_AS,
                                                   (address_space, address_space))
            # GNU time, so that the peak is the thumbnailer's own and not this process's.
            result = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", peak] + command,
                                    stderr=subprocess.PIPE, text=True, preexec_fn=limit)
            peak = int(read(peak).split()[-1]) * 1024
            if result.returncode != 0:
                return None, result.stderr, peak
            self.assertEqual(read(out)[:8], b"\x89PNG\r\n\x1a\n")
            return out, result.stderr, peak
        return thumbnail

    def test_thumbnailer_entry_makes_the_thumbnail(self):
        thumbnail = self.thumbnailer()
        ours = GdkPixbuf.Pixbuf.new_from_file(thumbnail(args.sample, "hello-wbmp.png")[0])
        pbm = write("hello.pbm", run(["wbmptopbm", args.sample]))
        self.assertNearGray(ours, magick_scaled(pbm, 128, 56), 128, 56, tolerance=1)

    def test_thumbnails_of_large_images_cost_little(self):
        """A 65,535 x 4,096 image and the 8-byte header of a 65,535 x 65,535 one, whose pixels
        alone would take 12.9 GB; each thumbnailer run stays under 32 MiB."""
        thumbnail = self.thumbnailer()
        width, height = 65535, 4096
        # A ramp across and down in PBM: byte by byte, 0 to 8 of its bits black, turned by the
        # row. The WBMP holds the same rows with 1 as white.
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
        # Neither netpbm's WBMP reader nor Debian's ImageMagick takes an image this wide:
        # netpbm's reduction to a width ImageMagick takes comes in between, mixing the samples
        # as they are (-linear), as ImageMagick does.
        reduced = write("wide-reduced.pgm", run(["pamscale", "-linear", "-width", "8192",
                                                 "-height", "512", pbm]))
        out, said, peak = thumbnail(wide, "wide.png")
        self.assertIsNotNone(out, said)
        self.assertNearGray(GdkPixbuf.Pixbuf.new_from_file(out), magick_scaled(reduced, 128, 8),
                            128, 8, tolerance=2)
        peaks = [peak]

        header_only = write("header-only.wbmp", bytes.fromhex("000083ff7f83ff7f"))
        # Without the sanitizer's shadow memory, within an address space far below the pixels'.
        out, said, peak = thumbnail(header_only, "header-only.png",
                                    None if SANITIZED else 512 << 20)
        self.assertIsNone(out)
        self.assertIn("truncated: the file ends in row 1 of 65535", said)
        peaks.append(peak)
        if not SANITIZED:
            self.assertLess(max(peaks), 32 << 20)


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


def main():
    global args, work, GdkPixbuf, GLib, Gio
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--installed", action="store_true",
                        help="test the installed loader; set no environment variable")
    parser.add_argument("--time", action="store_true", help="measure, do not test")
    parser.add_argument("--loader", help="the built loader")
    parser.add_argument("--module", help="the built module")
    parser.add_argument("--probe-module", help="the module's probe build")
    parser.add_argument("--query-loaders", help="gdk-pixbuf-query-loaders")
    parser.add_argument("--stock-loaders", help="the folder of gdk-pixbuf's own loaders")
    parser.add_argument("--thumbnailer-entry", default="/usr/share/thumbnailers/wbmp.thumbnailer")
    parser.add_argument("--sample", default=os.path.join(HERE, "..", "..", "samples", "hello.wbmp"))
    args, rest = parser.parse_known_args()
    with tempfile.TemporaryDirectory(prefix="pixbuf-test.") as work:
        if args.installed:
            for variable in ("GDK_PIXBUF_MODULE_FILE", "ZNWBMP_MODULE"):
                os.environ.pop(variable, None)
        else:
            make_cache()
        import gi
        gi.require_version("GdkPixbuf", "2.0")
        from gi.repository import GdkPixbuf, Gio, GLib
        if args.time:
            measure_time()
            return 0
        program = unittest.main(argv=[sys.argv[0], "-v"] + rest, exit=False)
        return 0 if program.result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
