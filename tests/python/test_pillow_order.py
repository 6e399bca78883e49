"""Where WBMP stands among Pillow's formats: every WBMP opens as WBMP, through Image.open and
ImageFile.Parser alike, even where TGA's reader would take its bytes, and no file of another
format opens otherwise than without the plugin, whatever the import order."""

import concurrent.futures
import io
import json
import os
import pathlib
import random
import subprocess
import sys
import warnings

import pytest
from PIL import Image, ImageFile, TgaImagePlugin

import znwbmp
import znwbmp.pillow

ROOT = pathlib.Path(__file__).resolve().parents[2]


def integer(value):
    """A WBMP multi-byte integer."""
    out = [value & 0x7F]
    value >>= 7
    while value:
        out.append(0x80 | (value & 0x7F))
        value >>= 7
    return bytes(reversed(out))


def wbmp(width, height, rows):
    return b"\0\0" + integer(width) + integer(height) + rows


def tga_opens(data):
    """What Pillow's TGA reader makes of the bytes on its own: "TGA", "bomb" (a size Image.open
    refuses as a decompression bomb) or None (refused)."""
    try:
        image = TgaImagePlugin.TgaImageFile(io.BytesIO(data))
    except Exception:
        return None
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", Image.DecompressionBombWarning)
            Image._decompression_bomb_check(image.size)
    except Image.DecompressionBombError:
        return "bomb"
    return "TGA"


def outcome(open):
    """The format and size of an image, opened and loaded, or the error that came."""
    try:
        image = open()
        image.load()
        return image.format, image.size
    except Exception as error:
        return type(error), str(error)


def parsed(data, piece):
    parser = ImageFile.Parser()
    for at in range(0, len(data), piece):
        parser.feed(data[at : at + piece])
    return parser.close()


@pytest.mark.filterwarnings("ignore::PIL.Image.DecompressionBombWarning")
def test_every_generated_wbmp_opens_as_wbmp():
    """Every width from 1 to 64, random heights and rows: as the file holds them, each opens as
    WBMP with decode's pixels, through Image.open and the parser; with bytes after the rows, as
    WBMP unless TGA's reader, tried next, opens those bytes itself."""
    rng = random.Random(32)
    taken_by_tga = {"TGA": 0, "bomb": 0}
    for width in range(1, 65):
        for _ in range(500):
            height = rng.randint(1, 100)
            data = wbmp(width, height, rng.randbytes((width + 7) // 8 * height))
            tga = tga_opens(data)
            if tga:
                taken_by_tga[tga] += 1
            with Image.open(io.BytesIO(data)) as image:
                assert (image.format, image.size) == ("WBMP", (width, height)), data.hex()
                expected = Image.frombytes("1", (width, height), znwbmp.decode(data)[2]).tobytes()
                assert image.tobytes() == expected, data.hex()
            if tga:
                image = parsed(data, rng.choice([1, 5, len(data)]))
                assert (image.format, image.tobytes()) == ("WBMP", expected), data.hex()

            # With bytes after the rows: the lookalikes, and a tenth of the rest.
            longer = data + rng.randbytes(rng.randint(1, 32))
            if not tga and rng.randrange(10):
                continue
            with Image.open(io.BytesIO(longer)) as image:
                assert image.format == ("TGA" if tga_opens(longer) == "TGA" else "WBMP"), longer.hex()
                if image.format == "WBMP":
                    assert image.tobytes() == expected, longer.hex()
    # The widths where TGA's reader takes WBMP files are reached: 1, 2, 3, 9, 10 and 11.
    assert min(taken_by_tga.values()) >= 5, taken_by_tga


@pytest.mark.parametrize(
    "data,other",
    [
        # 1 x 15: as TGA a size Image.open refuses (DecompressionBombError)
        (bytes.fromhex("0000010faf1d53669d2db43bc8d1b97e012773"), "bomb"),
        # 3 x 24: as TGA a grayscale image Pillow opens
        (bytes.fromhex("00000318e00000e040a0602040c0e0002000608060e060a000c04000"), "TGA"),
    ],
)
def test_wbmp_files_tga_would_take(data, other):
    assert tga_opens(data) == other
    width, height, rows = znwbmp.decode(data)
    expected = Image.frombytes("1", (width, height), rows).tobytes()
    for image in (Image.open(io.BytesIO(data)), parsed(data, 1), parsed(data, len(data))):
        assert (image.format, image.size, image.tobytes()) == ("WBMP", (width, height), expected)
    # A byte more: TGA's reader, tried after WBMP, opens what it can, and the parser agrees;
    # formats chooses.
    with Image.open(io.BytesIO(data + b"\0")) as image:
        assert image.format == ("TGA" if other == "TGA" else "WBMP")
    assert outcome(lambda: parsed(data + b"\0", 1)) == outcome(
        lambda: Image.open(io.BytesIO(data + b"\0")))
    with Image.open(io.BytesIO(data + b"\0"), formats=["WBMP"]) as image:
        assert (image.format, image.tobytes()) == ("WBMP", expected)


def run(*command, **options):
    return subprocess.run(command, check=True, capture_output=True, **options)


def pillow_samples(folder):
    """A file in each format Pillow writes, in each mode it takes, at sizes small enough for
    their first bytes to read as a WBMP header."""
    rng = random.Random(28)
    made = []
    Image.init()
    for format in sorted(set(Image.SAVE) & set(Image.OPEN)):
        for mode in ("1", "L", "P", "RGB", "RGBA", "F", "I;16"):
            for size in ((1, 1), (2, 3), (3, 24), (9, 34), (16, 16), (64, 5)):
                image = Image.frombytes("L", size, rng.randbytes(size[0] * size[1])).convert(mode)
                data = io.BytesIO()
                try:
                    image.save(data, format)
                except Exception:
                    continue
                path = folder / f"pillow-{format}-{mode.replace(';', '')}-{size[0]}x{size[1]}"
                path.write_bytes(data.getvalue())
                made.append(path)
    return made


def peer_samples(folder):
    """Files that ImageMagick and netpbm write: TGA of every image type, ICO and CUR, and the
    other formats of theirs that Pillow reads; and MPEG sequence headers."""
    with concurrent.futures.ThreadPoolExecutor(os.cpu_count()) as pool:
        made = [path for paths in pool.map(lambda size: peer_samples_of_size(folder, size),
                                           ("1x1", "3x24", "9x34", "16x16", "5x3"))
                for path in paths]
    for name, data in {
        "mpeg-sequence-header": b"\x00\x00\x01\xb3\x16\x00\xf0\x15\xff\xff\xe0\x18" + bytes(64),
        "mpeg-sequence-header-short": b"\x00\x00\x01\xb3\x01\x00\x10\x13\xff\xff\xe0\x18",
    }.items():
        (folder / name).write_bytes(data)
        made.append(folder / name)
    return made


def peer_samples_of_size(folder, size):
    """The ImageMagick and netpbm files of one size."""
    made = []
    source = folder / f"source-{size}.ppm"
    run("convert", "-size", size, "plasma:", "-depth", "8", str(source))
    for name, options in {
        "tga-rgb": ["-compress", "None"],
        "tga-rgb-rle": ["-compress", "RLE"],
        "tga-rgba": ["-alpha", "on", "-compress", "None"],
        "tga-gray": ["-type", "Grayscale", "-compress", "None"],
        "tga-gray-rle": ["-type", "Grayscale", "-compress", "RLE"],
        "tga-palette": ["-type", "Palette", "-compress", "None"],
        "tga-palette-rle": ["-type", "Palette", "-compress", "RLE"],
        "tga-bilevel": ["-type", "Bilevel", "-compress", "None"],
        "ico": [],
        "pcx": [],
        "sgi": [],
        "sun": [],
        "xbm": [],
        "xpm": [],
        "psd": [],
        "dds": [],
        "fits": [],
        "bmp": [],
        "gif": [],
        "png": [],
        "tiff": [],
        "jpeg": [],
        "webp": [],
        "jp2": [],
        "wbmp": [],
    }.items():
        format = name.split("-")[0]
        path = folder / f"magick-{name}-{size}.{format}"
        try:
            run("convert", str(source), *options, f"{format}:{path}")
        except subprocess.CalledProcessError:
            continue
        made.append(path)
    ico = folder / f"magick-ico-{size}.ico"
    if ico.exists():  # ImageMagick writes its cursors with the icon's type word; a cursor's is 2
        cur = bytearray(ico.read_bytes())
        cur[2] = 2
        (folder / f"magick-cur-{size}.cur").write_bytes(cur)
        made.append(folder / f"magick-cur-{size}.cur")
    for name, command in {
        "tga-rgb": ["ppmtotga", "-rgb", "-norle"],
        "tga-rgb-rle": ["ppmtotga", "-rgb"],
        "tga-gray": ["ppmtotga", "-mono", "-norle"],
        "tga-gray-rle": ["ppmtotga", "-mono"],
        "tga-cmap": ["ppmtotga", "-cmap", "-norle"],
        "tga-cmap-rle": ["ppmtotga", "-cmap"],
        "sgi": ["pnmtosgi"],
        "pcx": ["ppmtopcx"],
        "tiff": ["pnmtotiff"],
        "bmp": ["ppmtobmp"],
        "xvthumb": ["pamtoxvmini"],
        "sun": ["pnmtorast"],
    }.items():
        path = folder / f"netpbm-{name}-{size}"
        with open(source, "rb") as input, open(path, "wb") as output:
            if subprocess.run(command, stdin=input, stdout=output, stderr=subprocess.DEVNULL).returncode == 0:
                made.append(path)
    return made


# What each file opens as, through Image.open and through the parser fed in pieces, in a fresh
# interpreter: without the plugin, with it imported before Pillow has loaded any of its plugins,
# or after all of them.
OPEN_ALL = """
import io, json, sys
from PIL import Image, ImageFile
if sys.argv[1] == "first":
    import znwbmp.pillow
Image.init()
if sys.argv[1] == "after":
    import znwbmp.pillow
def outcome(open):
    try:
        image = open()
        return [image.format, list(image.size)]
    except Exception as error:
        return type(error).__name__
def parse(data):
    # The header in small pieces, then the rest at once.
    parser = ImageFile.Parser()
    for at in range(0, 63, 7):
        parser.feed(data[at : at + 7])
    parser.feed(data[63:])
    return parser.close()
results = {}
for path in sys.argv[2:]:
    data = open(path, "rb").read()
    results[path] = [outcome(lambda: Image.open(path))]
    # Pillow 9.4's parser crashes on run-length SGI files, with or without the plugin.
    if "-sgi-" not in path or "pillow-" in path:
        results[path].append(outcome(lambda: parse(data)))
print(json.dumps([results, Image.ID]))
"""


def test_files_of_other_formats_open_as_without_the_plugin(tmp_path):
    files = [str(path) for path in pillow_samples(tmp_path) + peer_samples(tmp_path)]
    results = {}
    children = {order: subprocess.Popen([sys.executable, "-c", OPEN_ALL, order, *files],
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
                for order in ("none", "first", "after")}
    for order, child in children.items():
        out, err = child.communicate()
        assert child.returncode == 0, err
        results[order], ids = json.loads(out)
        if order != "none":
            assert ids[ids.index("WBMP") + 1] == "TGA", ids
    without = results["none"]
    formats = {outcome[0][0] for outcome in without.values() if isinstance(outcome[0], list)}
    assert {"TGA", "ICO", "CUR", "MPEG", "SPIDER", "PCX", "SGI", "SUN", "XBM", "PSD", "DDS",
            "TIFF", "IM", "MSP", "WEBP"} - formats == set(), formats
    for order in ("first", "after"):
        for path, outcome in results[order].items():
            if path.endswith(".wbmp"):
                assert outcome == [outcome[0]] * 2 and outcome[0][0] == "WBMP", (order, path, outcome)
                continue
            assert outcome == without[path], (order, path, outcome, without[path])
