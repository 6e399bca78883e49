"""The WIC decoder of a release archive as Windows programs meet it: registered with regsvr32 from
a folder whose name is not ASCII, every WBMP a WIC client reads through the imaging factory gives
netpbm's pixels (GraphicsMagick's for the width netpbm cannot read), in every small rectangle and
converted to 32-bit BGRA; refused and cut files give WIC's errors with the host side's words; PNG,
BMP, GIF and ICO files still open as themselves; and once unregistered the decoder is gone from
WIC and from the registry. The client runs beside a znwbmp.dll that is no DLL at all, which a
decoder loading the module by its bare name would take. The tests run in order: registration
first, unregistration last.
"""

import os
import re
import shutil
import subprocess
import sys

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import refusal_cases  # noqa: E402

DECODER_ID = "{F1D38BE0-E1FB-4F37-9E9A-C9810182CF1F}"
ROOT = os.environ.get("ZN_ROOT") or os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                 "..", "..")


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


class Wic:
    def __init__(self, options, work):
        self.options, self.work = options, work
        self.name = os.path.basename(options.archive)[: -len(".zip")]
        self.files = os.path.join(work, "files")
        self.out = os.path.join(work, "out")
        folder = os.path.join(work, "日本 WIC")
        for made in (folder, os.path.join(work, "client"), self.files, self.out):
            os.makedirs(made)
        subprocess.run(["cmake", "-E", "tar", "xf", options.archive], cwd=folder, check=True)
        self.decoder = windows_path(os.path.join(folder, self.name, "bin", "znwbmp_wic.dll"))
        self.client = os.path.join(work, "client", "wic_client.exe")
        shutil.copy(options.client, self.client)
        with open(os.path.join(work, "client", "znwbmp.dll"), "w") as fake:
            fake.write("not a DLL\n")

    def run(self, *command, **environment):
        result = subprocess.run(command, cwd=self.files, stdout=subprocess.PIPE, text=True,
                                env=dict(os.environ, **environment), check=True)
        return result.stdout.replace("\r", "")

    def wic(self, *arguments, **environment):
        return self.run("wine", self.client, *arguments, **environment)

    def decode(self, *files, **environment):
        return self.wic("decode", windows_path(self.out), *files, **environment)


# The WBMP files and their sizes; then the other files, and their lines. Each file is made by
# make_files below.
WIDTHS = list(range(1, 18)) + [1000]
WBMPS = ([("hello.wbmp", (416, 183))] + [(f"w{width}.wbmp", (width, 3)) for width in WIDTHS]
         + [("wide.wbmp", (65535, 2)), ("long-integers.wbmp", (12, 3))])
REFUSED = refusal_cases.case("cut inside the width").message
OTHERS = [
    ("cut.wbmp", ["capability 0x2", "wbmp 416 x 183, 1 frame; pixels: error 0x88982F60: "
                  f"{refusal_cases.truncated(2, 183)}; row 1: read"]),
    ("no-rows.wbmp", None),  # below: it depends on the bitness
    ("cut-header.wbmp", [f"capability error 0x88982F60: {REFUSED}",
                         f"open: error 0x88982F60: {REFUSED}"]),
    ("width0.wbmp", [f"capability error 0x88982F07: {refusal_cases.case('width 0').message}",
                     f"open: error 0x88982F07: {refusal_cases.case('width 0').message}"]),
    ("type1.wbmp", [f"capability error 0x88982F07: {refusal_cases.case('type 1').message}",
                    "open: error 0x88982F50"]),
    ("hello.png", [f"capability error 0x88982F07: {refusal_cases.case('PNG').message}",
                   "png 416 x 183, 1 frame; pixels read"]),
    ("hello.bmp", [f"capability error 0x88982F07: {refusal_cases.case('BMP').message}",
                   "bmp 416 x 183, 1 frame; pixels read"]),
    ("hello.gif", [f"capability error 0x88982F07: {refusal_cases.case('GIF').message}",
                   "gif 416 x 183, 1 frame; pixels read"]),
    ("hello.ico", [f"capability error 0x88982F07: {refusal_cases.case('ICO').message}",
                   "ico 32 x 14, 1 frame; pixels read"]),
    ("hello.cur", [f"capability error 0x88982F07: {refusal_cases.case('CUR').message}",
                   "open: error 0x80004005"]),
]


def make_files(wic):
    make = os.path.join(wic.work, "make_test_wbmp")
    subprocess.run(["g++", "-std=c++20", "-O2", "-I", ROOT, "-I", os.path.join(ROOT, "include"),
                    os.path.join(ROOT, "tests", "tool", "make_test_wbmp.cpp"), "-o", make],
                   check=True)
    shutil.copy(os.path.join(ROOT, "samples", "hello.wbmp"), wic.files)
    for width in WIDTHS:
        wic.run(make, str(width), "3", f"w{width}.wbmp")
    wic.run(make, "65535", "2", "wide.wbmp")
    wic.run(make, "--integer-bytes", "3", "12", "3", "long-integers.wbmp")
    wic.run(make, "--rows", "none", "65535", "65535", "no-rows.wbmp")
    wic.run(make, "--type", "1", "4", "4", "type1.wbmp")
    with open(os.path.join(wic.files, "hello.wbmp"), "rb") as sample:
        hello = sample.read()
    for name, data in [("cut.wbmp", hello[:100]), ("cut-header.wbmp", b"\0\0\x80"),
                       ("width0.wbmp", b"\0\0\0\5")]:
        with open(os.path.join(wic.files, name), "wb") as out:
            out.write(data)
    for extension in ("png", "bmp", "gif"):
        wic.run("convert", "hello.wbmp", f"hello.{extension}")
    wic.run("convert", "hello.wbmp", "-resize", "32x32", "hello.ico")
    # A cursor is an icon file with type 2: WIC (Wine 8's ICO decoder included) reads none.
    with open(os.path.join(wic.files, "hello.ico"), "rb") as icon:
        cursor = bytearray(icon.read())
    cursor[2] = 2
    with open(os.path.join(wic.files, "hello.cur"), "wb") as out:
        out.write(cursor)


@pytest.fixture(scope="module")
def wic(pytestconfig, tmp_path_factory):
    os.environ["LC_ALL"] = "C.UTF-8"  # Wine hands non-ASCII arguments on in the locale's encoding
    os.environ.pop("ZNWBMP_MODULE", None)
    if not (pytestconfig.option.client and pytestconfig.option.triplet):
        pytest.fail("--client and --triplet are needed", pytrace=False)
    wic = Wic(pytestconfig.option, str(tmp_path_factory.mktemp("znwbmp-wic")))
    make_files(wic)
    return wic


def test_registered_the_decoder_is_listed(wic):
    wic.run("wine", "regsvr32", "/s", wic.decoder)
    assert f"decoder {DECODER_ID} znwbmp WBMP Decoder" in wic.wic("list").splitlines()


@pytest.fixture(scope="module")
def decoded(wic):
    """What the client says of every file, by file, from one run over them all."""
    said = {}
    for line in wic.decode(*[name for name, _ in WBMPS + OTHERS]).splitlines():
        name, _, answer = line.partition(": ")
        said.setdefault(name, []).append(answer)
    return said


def test_every_file_answered_in_order(decoded):
    assert list(decoded) == [name for name, _ in WBMPS + OTHERS]


def rectangles(width, height):
    """How many rectangles the client reads of a width x height image."""
    count = 0
    for x in range(min(width, 18)):
        count += min(width - x, 17) + (1 if width - x > 17 else 0)
    return count * 2


@pytest.mark.parametrize("name,size", WBMPS, ids=[name for name, _ in WBMPS])
def test_wbmp_files_read_netpbms_way(wic, decoded, name, size):
    width, height = size
    assert decoded.get(name) == [
        "capability 0x2",
        f"wbmp {width} x {height}, 1 frame; {rectangles(width, height)} rectangles; BGRA"]
    reader = ["gm", "convert", f"wbmp:{name}", "pbm:-"] if name == "wide.wbmp" else \
        ["wbmptopbm", name]
    peer = subprocess.run(reader, cwd=wic.files, stdout=subprocess.PIPE, check=True).stdout
    for got in (f"{name}.pbm", f"{name}.bgra.pbm"):
        with open(os.path.join(wic.out, got), "rb") as pixels:
            assert pixels.read() == peer, f"{got} differs from the peer's PBM"


@pytest.mark.parametrize("name,lines", OTHERS, ids=[name for name, _ in OTHERS])
def test_other_files_as_expected(wic, decoded, name, lines):
    if name == "no-rows.wbmp":
        truncated = refusal_cases.truncated(1, 65535)
        memory = "not enough memory for the pixels of a 65535 x 65535 image"
        # 65535 x 65535 pixels take 512 MiB, which a 32-bit process has not in one piece; where
        # the client could not hold the image itself, it asks for the first row alone, and the
        # decoder's answer must be the same.
        if wic.options.triplet.startswith("i686-"):
            got = [re.sub(r"; pixels: more than the client can hold; row 1: "
                          r"(error 0x8007000E: .*)$", r"; pixels: \1; row 1: \1", line)
                   for line in decoded.get(name, [])]
            error = f"error 0x8007000E: {memory}"
        else:
            got, error = decoded.get(name), f"error 0x88982F60: {truncated}"
        assert got == ["capability 0x2",
                       f"wbmp 65535 x 65535, 1 frame; pixels: {error}; row 1: {error}"]
    else:
        assert decoded.get(name) == lines


def test_the_module_is_looked_for_beside_the_decoder_only(wic):
    # ... unless ZNWBMP_MODULE names it.
    said = wic.decode("hello.wbmp", ZNWBMP_MODULE="C:\\absent\\znwbmp.dll").splitlines()
    assert re.fullmatch(r"hello\.wbmp: open: error 0x80004005: cannot load the module "
                        r"C:\\absent\\znwbmp\.dll: .+", said[1]), said


def test_unregistered_the_decoder_is_gone(wic):
    wic.run("wine", "regsvr32", "/u", "/s", wic.decoder)
    listed = wic.wic("list").splitlines()
    assert not [line for line in listed if line.startswith(f"decoder {DECODER_ID}")]
    keys = [line for line in listed if line.startswith("registry ")]
    assert len([key for key in keys if key.endswith(" absent")]) == 2, keys
    said = wic.decode("hello.wbmp").splitlines()
    assert said[0].startswith("hello.wbmp: no decoder of ours: error 0x80040154"), said
    assert said[1:] == ["hello.wbmp: open: error 0x88982F50"]
