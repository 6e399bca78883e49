"""The Python binding on real files: netpbm's and ImageMagick's, and cut, refused and mutated ones,
through znwbmp.decode and through Pillow's Image.open."""

import collections
import concurrent.futures
import errno
import io
import os
import pathlib
import random
import re
import select
import signal
import socket
import subprocess
import sys
import threading
import time
import tracemalloc

import pytest
from PIL import Image, ImageFile, UnidentifiedImageError

import znwbmp
import znwbmp.pillow
from znwbmp import _znwbmp

ROOT = pathlib.Path(__file__).resolve().parents[2]
SAMPLE = ROOT / "samples" / "hello.wbmp"
sys.path.insert(0, str(ROOT / "tests"))
import refusal_cases  # noqa: E402


def netpbm_wbmp(width, height, seed):
    """A random image as PBM, and the WBMP that netpbm's pbmtowbmp makes of it."""
    rng = random.Random(seed)
    pbm = b"P4\n%d %d\n" % (width, height) + rng.randbytes((width + 7) // 8 * height)
    wbmp = subprocess.run(["pbmtowbmp"], input=pbm, capture_output=True, check=True).stdout
    return pbm, wbmp


def pixels(width, height, rows):
    """Every pixel of packed WBMP rows, as Pillow packs mode 1 (padding bits cleared)."""
    return Image.frombytes("1", (width, height), rows).tobytes()


def sources(data, tmp_path):
    """The same bytes as each kind of source decode takes."""
    path = tmp_path / "source.wbmp"
    path.write_bytes(data)
    return {
        "bytes": lambda: data,
        "bytearray": lambda: bytearray(data),
        "memoryview": lambda: memoryview(data),
        "str path": lambda: str(path),
        "PathLike": lambda: path,
        "file": lambda: open(path, "rb"),
        "unbuffered file": lambda: open(path, "rb", buffering=0),
        "BytesIO": lambda: io.BytesIO(data),
    }


def decode_each(data, tmp_path):
    """decode over every kind of source: the one outcome (a result or an exception), or a
    mismatch."""
    outcomes = {}
    for kind, make in sources(data, tmp_path).items():
        source = make()
        try:
            outcomes[kind] = znwbmp.decode(source)
        except Exception as error:  # compared below, kind and text
            outcomes[kind] = (type(error), str(error))
        finally:
            if hasattr(source, "close"):
                source.close()
    assert len(set(outcomes.values())) == 1, outcomes
    return outcomes["bytes"]


# The last one reaches Pillow in two bands.
@pytest.mark.parametrize("width,height", [(1, 1), (9, 2), (65535, 2), (2, 65535), (4100, 700)])
def test_every_pixel_of_netpbm_files_through_decode_and_image_open(tmp_path, width, height):
    pbm, wbmp = netpbm_wbmp(width, height, seed=width * 65536 + height)
    path = tmp_path / f"{width}x{height}.wbmp"
    path.write_bytes(wbmp)
    expected = Image.open(io.BytesIO(pbm))  # Pillow's own PBM reader
    row_bytes = (width + 7) // 8

    # The rows exactly as the file holds them, from every kind of source.
    assert decode_each(wbmp, tmp_path) == (width, height, wbmp[-row_bytes * height :])
    assert pixels(width, height, znwbmp.decode(path)[2]) == expected.tobytes()

    with Image.open(path) as image:
        assert (image.format, image.mode, image.size) == ("WBMP", "1", (width, height))
        assert image.get_format_mimetype() == "image/vnd.wap.wbmp"
        assert image.tobytes() == expected.tobytes()


def test_the_sample_opens_by_its_extension_and_as_the_module_decodes_it():
    assert Image.registered_extensions()[".wbmp"] == "WBMP"
    width, height, data = znwbmp.decode(SAMPLE)
    with Image.open(SAMPLE) as image:
        assert image.size == (width, height) == (416, 183)
        assert image.tobytes() == pixels(width, height, data)
        # Polarity: a black frame three pixels wide around white paper.
        assert [image.getpixel((x, x)) for x in range(5)] == [0, 0, 0, 255, 255]


def test_a_pipe_and_a_socket_as_the_source(tmp_path):
    pbm, wbmp = netpbm_wbmp(65535, 3, seed=7)  # larger than one read of the pipe
    path = tmp_path / "wide.wbmp"
    path.write_bytes(wbmp)
    expected = znwbmp.decode(wbmp)

    with subprocess.Popen(["cat", str(path)], stdout=subprocess.PIPE) as cat:
        assert not cat.stdout.seekable()
        assert znwbmp.decode(cat.stdout) == expected
    with subprocess.Popen(["cat", str(path)], stdout=subprocess.PIPE) as cat:
        with Image.open(cat.stdout) as image:
            assert image.tobytes() == Image.open(io.BytesIO(pbm)).tobytes()

    # Bytes arriving a few at a time, each read answering only what has come.
    def feed(write):
        with write:
            for at in range(0, len(wbmp), 7):
                write.write(wbmp[at : at + 7])
                write.flush()

    read_end, write_end = os.pipe()
    with os.fdopen(read_end, "rb", buffering=0) as pipe:
        writer = threading.Thread(target=feed, args=(os.fdopen(write_end, "wb", buffering=0),))
        writer.start()
        assert znwbmp.decode(pipe) == expected
        writer.join()

    ours, theirs = socket.socketpair()
    with ours, theirs, ours.makefile("rb") as incoming:
        writer = threading.Thread(target=lambda: (theirs.sendall(wbmp), theirs.shutdown(socket.SHUT_WR)))
        writer.start()
        assert znwbmp.decode(incoming) == expected
        writer.join()


def test_a_file_object_is_read_from_where_it_stands():
    data = SAMPLE.read_bytes()
    stream = io.BytesIO(b"leading bytes" + data + b"trailing bytes")
    stream.seek(len(b"leading bytes"))
    assert znwbmp.decode(stream) == znwbmp.decode(data)
    assert stream.read() == b"trailing bytes"


REFUSED = [pytest.param(case.data, case.reason, case.message, id=case.name)
           for case in refusal_cases.cases() if case.kind != "cut-rows"]


@pytest.mark.parametrize("data,reason,message", REFUSED)
def test_refused_and_cut_headers(tmp_path, data, reason, message):
    assert decode_each(data, tmp_path) == (znwbmp.WbmpError, message)
    assert not znwbmp.header_accepted(data)
    with pytest.raises(SyntaxError, match=f"^{message}$".replace("(", r"\(").replace(")", r"\)")):
        znwbmp.pillow.WbmpImageFile(io.BytesIO(data))
    # Another format's first bytes are that format's plugin's to judge.
    if not reason.startswith("it is "):
        with pytest.raises(UnidentifiedImageError):
            Image.open(io.BytesIO(data))


# A 9 x 3 image: rows of two bytes. decode's exception carries the rows the file holds whole;
# Pillow's image, loaded anyway, has the module's rows to the end, the missing part white.
TRUNCATED = [
    (b"\x00\x00\x09\x03", 1, b"", bytes.fromhex("ffffffffffff")),
    (b"\x00\x00\x09\x03\x12\x34\x56", 2, bytes.fromhex("1234"), bytes.fromhex("123456ffffff")),
    (b"\x00\x00\x09\x03\x12\x34\x56\x78", 3, bytes.fromhex("12345678"), bytes.fromhex("12345678ffff")),
    (b"\x00\x00\x09\x03\x12\x34\x56\x78\x9a", 3, bytes.fromhex("12345678"), bytes.fromhex("123456789aff")),
]


@pytest.mark.parametrize("data,row,whole,delivered", TRUNCATED)
def test_truncated_files_name_the_row(tmp_path, monkeypatch, data, row, whole, delivered):
    message = refusal_cases.truncated(row, 3)
    assert decode_each(data, tmp_path) == (znwbmp.TruncatedError, message)
    with pytest.raises(znwbmp.TruncatedError) as caught:
        znwbmp.decode(data)
    error = caught.value
    assert isinstance(error, ValueError)
    assert (error.row, error.width, error.height, error.rows, error.data) == (row, 9, 3, row - 1, whole)

    with Image.open(io.BytesIO(data)) as image:
        with pytest.raises(OSError, match=f"^{message}$"):
            image.load()
    monkeypatch.setattr(ImageFile, "LOAD_TRUNCATED_IMAGES", True)
    with Image.open(io.BytesIO(data)) as image:
        assert image.tobytes() == pixels(9, 3, delivered)


@pytest.mark.parametrize(
    "prefix,header",
    [
        (b"\x00\x00\x01\x01", (1, 1, 4)),
        (b"\x00\xff\x83\xff\x7f\x83\xff\x7f", (65535, 65535, 8)),  # the fixed byte is never examined
        (b"\x00\x00\x80\x80\x80\x09\x82\x01" + bytes(8), (9, 257, 8)),  # a four-byte integer
    ],
)
def test_headers_the_module_accepts(prefix, header):
    assert znwbmp.header_accepted(prefix)
    assert _znwbmp.read_header(prefix) == header


@pytest.mark.parametrize("extension,format", [("ico", "ICO"), ("cur", "CUR"), ("tga", "TGA")])
def test_other_formats_starting_with_zero_still_open_as_themselves(tmp_path, extension, format):
    path = tmp_path / f"red.{extension}"
    subprocess.run(["convert", "-size", "5x3", "xc:red", str(path)], check=True)
    data = bytearray(path.read_bytes())
    if format == "CUR":
        # ImageMagick writes its cursors with the icon's type word; a cursor's is 2.
        data[2] = 2
        path.write_bytes(data)
    assert data[0] == 0  # a WBMP type byte
    with Image.open(path) as image:
        assert (image.format, image.size) == (format, (5, 3))
        assert image.getpixel((0, 0))[:3] == (255, 0, 0)
    assert not znwbmp.header_accepted(data[:16])


def mutate(rng, data):
    data = bytearray(data)
    for _ in range(rng.randint(1, 4)):
        kind = rng.randrange(6)
        at = rng.randrange(12) if rng.random() < 0.7 else rng.randrange(max(1, len(data)))
        if kind == 0 and data:
            data[min(at, len(data) - 1)] = rng.randrange(256)
        elif kind == 1 and data:
            data[min(at, len(data) - 1)] ^= 1 << rng.randrange(8)
        elif kind == 2:
            data.insert(min(at, len(data)), rng.choice([0x00, 0x7F, 0x80, 0x81, 0xFF, rng.randrange(256)]))
        elif kind == 3 and data:
            del data[min(at, len(data) - 1)]
        elif kind == 4:
            del data[rng.randrange(len(data) + 1) :]
        else:
            data += rng.randbytes(rng.randrange(1, 64))
    return bytes(data)


def test_mutated_files_open_or_fail_only_as_documented():
    """A few thousand mutated small files through Image.open, each checked against decode: a
    whole image opens as WBMP with decode's pixels, a cut one fails to load with decode's
    message, a refused one is left to Pillow's other plugins."""
    rng = random.Random(13)
    seeds = [netpbm_wbmp(w, h, seed=w + h)[1] for w, h in [(1, 1), (9, 2), (17, 5), (130, 9)]]
    seeds.append(SAMPLE.read_bytes())
    outcomes = collections.Counter()
    started = time.monotonic()
    tried = 0
    while tried < 3000:
        data = mutate(rng, rng.choice(seeds))
        if _znwbmp.header_accepted(data) and max(_znwbmp.read_header(data)[:2]) >= 4096:
            continue  # beyond what Pillow's decompression-bomb checks let through
        tried += 1
        try:
            width, height, rows = znwbmp.decode(data)
            cut = None
        except znwbmp.TruncatedError as error:
            width, height, rows, cut = error.width, error.height, error.data, str(error)
        except znwbmp.WbmpError:
            outcomes["refused"] += 1
            try:
                with Image.open(io.BytesIO(data)) as image:
                    assert image.format != "WBMP"
            except UnidentifiedImageError:
                pass
            continue
        # Pillow's TGA reader, asked before WBMP, takes a few of these (see the TGA test).
        with Image.open(io.BytesIO(data), formats=["WBMP"]) as image:
            assert (image.format, image.size) == ("WBMP", (width, height))
            if cut is None:
                outcomes["whole"] += 1
                assert image.tobytes() == pixels(width, height, rows)
            else:
                outcomes["truncated"] += 1
                with pytest.raises(OSError) as caught:
                    image.load()
                assert str(caught.value) == cut
    assert time.monotonic() - started < 30
    assert min(outcomes[kind] for kind in ("whole", "truncated", "refused")) >= 100, outcomes


def test_threads_decode_at_once():
    data = netpbm_wbmp(9, 4000, seed=3)[1]
    expected = znwbmp.decode(data)
    with concurrent.futures.ThreadPoolExecutor(8) as pool:
        results = list(pool.map(lambda _: znwbmp.decode(io.BytesIO(data)), range(16)))
        results += pool.map(lambda _: znwbmp.decode(data), range(16))
    assert all(result == expected for result in results)


class Pieces(io.RawIOBase):
    """A file object over bytes whose readinto misbehaves after `good` bytes, as `fault` says."""

    def __init__(self, data, good, fault):
        self.data, self.good, self.fault, self.at = data, good, fault, 0

    def readable(self):
        return True

    def readinto(self, buffer):
        if self.at >= self.good:
            return self.fault(buffer)
        n = min(len(buffer), self.good - self.at)
        buffer[:n] = self.data[self.at : self.at + n]
        self.at += n
        return n


def raise_broken_pipe(buffer):
    raise BrokenPipeError("the other end went away")


def shrink(buffer):
    del buffer[:]
    return 1


class ReadOnly:
    def __init__(self, data, extra=b""):
        self.stream, self.extra = io.BytesIO(data), extra

    def read(self, count):
        return self.stream.read(count) + self.extra


@pytest.mark.parametrize(
    "source,error,message",
    [
        (Pieces(b"", 0, raise_broken_pipe), BrokenPipeError, "the other end went away"),
        (lambda data: Pieces(data, 20, raise_broken_pipe), BrokenPipeError, "the other end went away"),
        (
            lambda data: Pieces(data, 20, lambda buffer: len(buffer) + 1),
            ValueError,
            r"^readinto\(\) answered \d+ when asked for at most \d+ bytes?$",
        ),
        (lambda data: Pieces(data, 20, lambda buffer: -5), ValueError, r"^readinto\(\) answered -5 when asked for at most \d+ bytes?$"),
        (lambda data: Pieces(data, 20, shrink), ValueError, r"^readinto\(\) resized the buffer it was handed$"),
        (lambda data: Pieces(data, 20, lambda buffer: None), BlockingIOError, "no bytes ready"),
        (lambda data: Pieces(data, 20, lambda buffer: "many"), TypeError, ""),
        (lambda data: ReadOnly(data, extra=b"x"), ValueError, r"^read\(\) answered \d+ bytes when asked for at most \d+ bytes?$"),
        (lambda data: io.StringIO("text"), TypeError, ""),
        (42, TypeError, "not int"),
        ("x\0y", ValueError, "embedded null byte"),
    ],
)
def test_misbehaving_sources_raise_their_own_error(source, error, message):
    if callable(source):
        source = source(SAMPLE.read_bytes())
    with pytest.raises(error) as caught:
        znwbmp.decode(source)
    assert re.search(message, str(caught.value))
    assert not isinstance(caught.value, znwbmp.WbmpError)


UNREADABLE = "/nonexistent/" + os.fsdecode(b"\xff.wbmp")  # not UTF-8: shown as Python shows it


@pytest.mark.parametrize(
    "path,error,number",
    [
        ("/nonexistent/x.wbmp", FileNotFoundError, errno.ENOENT),
        (pathlib.Path(UNREADABLE), FileNotFoundError, errno.ENOENT),
        (str(ROOT), IsADirectoryError, errno.EISDIR),
        (str(SAMPLE) + "/x", NotADirectoryError, errno.ENOTDIR),
    ],
)
def test_unreadable_paths_raise_what_open_raises(path, error, number):
    with pytest.raises(error) as caught:
        znwbmp.decode(path)
    assert (caught.value.errno, caught.value.filename) == (number, os.fsdecode(path))
    assert str(caught.value) == f"[Errno {number}] {os.strerror(number)}: {os.fsdecode(path)!r}"


def test_an_object_with_read_only_is_a_source():
    data = SAMPLE.read_bytes()
    assert znwbmp.decode(ReadOnly(data)) == znwbmp.decode(data)


def run_python(code, **environment):
    env = {k: v for k, v in os.environ.items() if k not in environment}
    env.update({k: v for k, v in environment.items() if v is not None})
    return subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True)


def test_a_missing_module_is_an_error_not_a_crash():
    done = run_python(
        "import znwbmp\n"
        "try:\n"
        "    znwbmp.decode(b'\\0\\0\\1\\1\\0')\n"
        "except OSError as error:\n"
        "    print(error)\n",
        ZNWBMP_MODULE="/nonexistent/znwbmp.so",
    )
    assert done.returncode == 0, done.stderr
    assert done.stdout.startswith("cannot load the module /nonexistent/znwbmp.so: ")
    assert done.stdout.endswith(" (the file ZNWBMP_MODULE names)\n")


def test_the_installed_package_opens_a_wbmp_with_no_environment(installed, tmp_path):
    if not installed:
        pytest.skip("tests the installed packages: run with --installed")
    done = run_python(
        "from PIL import Image; import znwbmp.pillow; "
        f"print(Image.open({str(SAMPLE)!r}).size); print(znwbmp.__file__)",
        PYTHONPATH=None,
        ZNWBMP_MODULE=None,
    )
    assert done.returncode == 0, done.stderr
    size, location = done.stdout.splitlines()
    assert size == "(416, 183)"
    assert not pathlib.Path(location).is_relative_to(ROOT)


def test_the_version_is_the_projects():
    project = (ROOT / "CMakeLists.txt").read_text()
    assert re.search(r"project\(znwbmp VERSION ([0-9.]+)", project)[1] == znwbmp.__version__


def test_max_pixels_refuses_before_any_row_is_read():
    data = netpbm_wbmp(300, 200, seed=5)[1]
    assert znwbmp.decode(data, max_pixels=60000) == znwbmp.decode(data)
    pulled = Pieces(data, len(data), lambda buffer: 0)
    with pytest.raises(znwbmp.ImageTooLargeError) as caught:
        znwbmp.decode(pulled, max_pixels=59999)
    error = caught.value
    assert isinstance(error, znwbmp.WbmpError)
    assert str(error) == "the image is 300 x 200, 60000 pixels, more than max_pixels (59999)"
    assert (error.width, error.height, error.max_pixels) == (300, 200, 59999)
    assert pulled.at < 100  # the header and what one read of it took, no row


def test_pillow_refuses_images_larger_than_max_image_pixels(monkeypatch):
    monkeypatch.setattr(Image, "MAX_IMAGE_PIXELS", 1000)
    with pytest.raises(Image.DecompressionBombError):
        Image.open(io.BytesIO(b"\x00\x00\x81\x00\x81\x00"))  # 128 x 128, more than twice the limit


def test_memory_follows_the_rows_that_arrive():
    """A header declaring 65,535 x 65,535 (512 MiB of rows) costs what the file holds: in eight
    threads at once in a fresh interpreter; and from a file object, whose size is not known
    beforehand, with the rows that came on the exception."""
    declared = b"\x00\x00\x83\xff\x7f\x83\xff\x7f"
    done = run_python(f"""
import concurrent.futures, znwbmp
def cut(_):
    try:
        znwbmp.decode({declared!r})
    except znwbmp.TruncatedError as error:
        return error.rows, error.data
with concurrent.futures.ThreadPoolExecutor(8) as pool:
    assert set(pool.map(cut, range(8))) == {{(0, b"")}}
with open("/proc/self/status") as status:
    print(next(int(line.split()[1]) for line in status if line.startswith("VmHWM:")))
""")
    assert done.returncode == 0, done.stderr
    assert int(done.stdout) < 32 * 1024, f"peak resident size {int(done.stdout)} KiB"

    rows = bytes(range(256)) * 32 * 300  # 300 rows of 8,192 bytes
    source = io.BytesIO(declared + rows + b"x")
    tracemalloc.start()
    try:
        with pytest.raises(znwbmp.TruncatedError) as caught:
            znwbmp.decode(source)
        peak = tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()
    assert (caught.value.row, caught.value.rows, caught.value.data) == (301, 300, rows)
    assert peak < 3 * len(rows), peak


PIECES = [1, 7, None]


@pytest.mark.parametrize("piece", PIECES, ids=["1 byte", "7 bytes", "whole"])
def test_pillows_parser_gives_what_image_open_gives(piece):
    data = SAMPLE.read_bytes()
    parser = ImageFile.Parser()
    for at in range(0, len(data), piece or len(data)):
        parser.feed(data[at : at + (piece or len(data))])
    image = parser.close()
    assert (image.format, image.mode, image.size) == ("WBMP", "1", (416, 183))
    assert image.tobytes() == Image.open(SAMPLE).tobytes()


@pytest.mark.parametrize("piece", PIECES, ids=["1 byte", "7 bytes", "whole"])
def test_a_cut_file_through_the_parser_fails_as_image_open_does(piece):
    parser = ImageFile.Parser()
    data = netpbm_wbmp(70, 40, seed=9)[1][:-100]
    for at in range(0, len(data), piece or len(data)):
        parser.feed(data[at : at + (piece or len(data))])
    with pytest.raises(OSError) as caught:
        parser.close()
    with pytest.raises(OSError) as opened:
        Image.open(io.BytesIO(data)).load()
    assert str(caught.value) == str(opened.value) == refusal_cases.truncated(29, 40)


def test_a_fifo_named_by_path_is_read_forward(tmp_path):
    data = netpbm_wbmp(65535, 3, seed=11)[1]
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    writer = threading.Thread(target=lambda: fifo.write_bytes(data))
    writer.start()
    assert znwbmp.decode(fifo) == znwbmp.decode(data)
    writer.join()


def peak_after(code, **environment):
    """Runs code in a fresh interpreter that has imported Pillow and the plugin: what it prints,
    and how far its peak resident size (resource's ru_maxrss) rose while it ran, in MiB."""
    done = run_python(
        "import resource, sys\n"
        "from PIL import Image, ImageFile\n"
        "import znwbmp, znwbmp.pillow\n"
        "before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss\n"
        + code
        + "\nafter = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss\n"
        "print((after - before) / 1024)\n",
        **environment,
    )
    assert done.returncode == 0, done.stderr
    *printed, risen = done.stdout.splitlines()
    return printed, float(risen)


def test_a_large_declared_size_costs_what_the_file_holds_in_pillow(tmp_path):
    """Six bytes declaring 13,000 x 13,000 (161 MiB as Pillow's image): load() raises without
    writing the image; with LOAD_TRUNCATED_IMAGES the missing part is white, as documented."""
    path = tmp_path / "declared.wbmp"
    path.write_bytes(b"\0\0\xe5\x48\xe5\x48")
    printed, risen = peak_after(f"""
Image.MAX_IMAGE_PIXELS = None
try:
    Image.open({str(path)!r}).load()
except OSError as error:
    print(error)
""")
    assert printed == [refusal_cases.truncated(1, 13000)]
    assert risen < 16, f"the peak resident size rose by {risen:.1f} MiB"

    printed, risen = peak_after(f"""
Image.MAX_IMAGE_PIXELS = None
ImageFile.LOAD_TRUNCATED_IMAGES = True
image = Image.open({str(path)!r})
image.load()
print(image.getextrema(), image.getpixel((12999, 12999)))
""")
    assert printed == ["(255, 255) 255"]
    assert risen > 100  # the white image written: the measure sees memory that is written


MAX_PIXELS_ERRORS = [
    (-1, ValueError, "max_pixels must be from 0 to 2**64 - 1, not -1"),
    (2**64, ValueError, "max_pixels must be from 0 to 2**64 - 1, not 18446744073709551616"),
    (10**1000, ValueError, "max_pixels must be from 0 to 2**64 - 1, not out of range"),
    (1e9, TypeError, "max_pixels must be None or an int, not float"),
    ("5", TypeError, "max_pixels must be None or an int, not str"),
    (True, TypeError, "max_pixels must be None or an int, not bool"),
]


@pytest.mark.parametrize("value,error,message", MAX_PIXELS_ERRORS)
def test_max_pixels_is_none_or_an_int_in_range(value, error, message):
    with pytest.raises(error) as caught:
        znwbmp.decode(SAMPLE, max_pixels=value)
    assert str(caught.value) == message
    assert znwbmp.decode(SAMPLE, max_pixels=2**64 - 1) == znwbmp.decode(SAMPLE, max_pixels=None)
    with pytest.raises(znwbmp.ImageTooLargeError):
        znwbmp.decode(SAMPLE, max_pixels=0)


def test_errors_are_short_and_cheap_whatever_the_data():
    """50 MB of data beside a wrong max_pixels (or a wrong keyword): short messages, and no copy
    of the data's repr (200 MB) made for them."""
    values = ", ".join(repr(value) for value, _, _ in MAX_PIXELS_ERRORS)
    printed, risen = peak_after(f"""
data = b"\\0" * 50_000_000
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
for value in ({values}):
    try:
        znwbmp.decode(data, max_pixels=value)
    except (TypeError, ValueError) as error:
        print(len(str(error)))
try:
    znwbmp.decode(data, limit=5)
except TypeError as error:
    print(len(str(error)))
""")
    assert len(printed) == len(MAX_PIXELS_ERRORS) + 1
    assert max(map(int, printed)) < 200, printed
    assert risen < 8, f"the peak resident size rose by {risen:.1f} MiB"


def test_decode_has_a_signature_python_shows():
    import inspect

    parameters = inspect.signature(znwbmp.decode).parameters
    assert [(p.name, p.kind, p.default) for p in parameters.values()] == [
        ("source", inspect.Parameter.POSITIONAL_ONLY, inspect.Parameter.empty),
        ("max_pixels", inspect.Parameter.KEYWORD_ONLY, None),
    ]


@pytest.mark.parametrize("stage", ["open", "read"])
def test_ctrl_c_stops_a_decode_of_a_fifo(tmp_path, stage):
    """SIGINT while decode waits for a FIFO's writer (open) or for its next bytes (read) raises
    KeyboardInterrupt at once, the writer still there."""
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    child = subprocess.Popen(
        [sys.executable, "-c", f"""
import signal, sys, time, znwbmp
# Python leaves SIGINT ignored when it starts with it so, as a job started in the background
# does; a user's Ctrl-C comes to a foreground program, which has Python's handler.
signal.signal(signal.SIGINT, signal.default_int_handler)
print("ready", flush=True)
try:
    znwbmp.decode({str(fifo)!r})
except KeyboardInterrupt:
    print("interrupted", flush=True)
"""],
        stdout=subprocess.PIPE, text=True, env=os.environ)
    writer = None
    try:
        assert child.stdout.readline() == "ready\n"
        if stage == "read":
            writer = open(fifo, "wb", buffering=0)  # the child's open returns
            writer.write(b"\0\0\x10\x10\xff")  # the header and part of a row; the rest never comes
        time.sleep(0.3)  # the child is in open() or read()
        os.kill(child.pid, signal.SIGINT)
        signalled = time.monotonic()
        ready, _, _ = select.select([child.stdout], [], [], 5)
        elapsed = time.monotonic() - signalled
        assert ready, "no answer 5 s after the signal"
        assert child.stdout.readline() == "interrupted\n"
        assert elapsed < 0.1, f"{elapsed:.3f} s after the signal"
        assert child.wait(5) == 0
    finally:
        child.kill()
        child.wait()
        if writer:
            writer.close()


def test_a_module_that_cannot_be_loaded_fails_image_open():
    done = run_python(
        "from PIL import Image\n"
        "import znwbmp.pillow\n"
        "try:\n"
        f"    Image.open({str(SAMPLE)!r})\n"
        "except OSError as error:\n"
        "    print(type(error).__name__, error)\n",
        ZNWBMP_MODULE="/nonexistent/znwbmp.so",
    )
    assert done.returncode == 0, done.stderr
    assert done.stdout.startswith("OSError cannot load the module /nonexistent/znwbmp.so: ")


def test_the_module_file_is_not_a_module_of_the_package(installed):
    import pkgutil

    names = [name for _, name, _ in pkgutil.walk_packages(znwbmp.__path__, "znwbmp.")]
    assert sorted(names) == ["znwbmp._znwbmp", "znwbmp.pillow"]
    with pytest.raises(ModuleNotFoundError):
        __import__("znwbmp.znwbmp")
    # Beside the extension in the build tree and a wheel; a Debian or CMake install has the
    # module where the library's package puts it.
    folder = pathlib.Path(_znwbmp.__file__).parent
    assert not (folder / "znwbmp.so").exists()
    if not installed:
        assert (folder / ".module" / "znwbmp.so").is_file()


def test_the_plugin_only_reads(tmp_path):
    # As the guide and the package's page say: Pillow has no writer for the format.
    assert "WBMP" not in Image.SAVE
    with pytest.raises(KeyError, match="WBMP"):
        Image.new("1", (8, 2)).save(tmp_path / "x.wbmp")
    assert not (tmp_path / "x.wbmp").exists()
