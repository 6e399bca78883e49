"""The installer as a user runs it, silent (/S): it puts the release under Program Files and
registers the WIC decoder, through which a WIC client then reads the sample netpbm's way; the silent
uninstaller unregisters it and takes away every file and registry key the installer made: the
prefix's files and registry keys are as they were before. The installer is the .exe beside the
archive. The caller sets Wine up (WINEPREFIX and the rest) and ZN_ROOT names the checkout; the
tests run in order.
"""

import fnmatch
import os
import re
import shutil
import subprocess
import tempfile
import time
from pathlib import Path

import pytest

ROOT = Path(os.environ.get("ZN_ROOT") or Path(__file__).resolve().parents[2])
PREFIX = Path(os.environ["WINEPREFIX"])
DRIVE = PREFIX / "drive_c"
INSTALLED = DRIVE / "Program Files" / "znwbmp"
# The release's name, its folder and the decoder's identities.
NAMES = re.compile(r"znwbmp|F1D38BE0|5870135F|828603EC", re.I)
DECODER = "decoder {F1D38BE0-E1FB-4F37-9E9A-C9810182CF1F} znwbmp WBMP Decoder"


def wine(*arguments, **kwargs):
    """What a Windows program printed. Into a file, not a pipe: a program Wine starts may start
    Wine's services (the snapshots restart the server), which keep its output open long after it
    has ended."""
    with tempfile.TemporaryFile() as out:
        subprocess.run(["wine", *map(str, arguments)], stdin=subprocess.DEVNULL, stdout=out,
                       check=True, **kwargs)
        out.seek(0)
        return out.read().decode("utf-8", "replace").replace("\r", "")


def snapshot():
    """What the prefix holds: its files, and every registry line that names the release. Wine's
    own temporary folders are left out, and the registry's other keys, which Wine itself changes
    as it starts."""
    # The server writes the registry to its files when it ends; the caller's persistent one is
    # started again.
    for step in (["-k"], ["-w"], ["-p"]):
        subprocess.run(["wineserver", *step], check=step != ["-k"])
    files = []
    for folder, subfolders, names in os.walk(DRIVE):
        here = Path(folder).relative_to(DRIVE)
        # As find -path matches: * takes slashes too (users/NAME/AppData/Local/Temp).
        subfolders[:] = [name for name in subfolders
                         if str(here / name) != "windows/temp"
                         and not fnmatch.fnmatchcase(str(here / name), "users/*/Temp")]
        files += [str(here / name) for name in subfolders + names]
    registry = []
    for hive in ("system.reg", "user.reg"):
        for line in (PREFIX / hive).read_text(encoding="utf-8", errors="replace").splitlines():
            if NAMES.search(line):
                # A key's line ends in the time it was written.
                registry.append(re.sub(r"^(\[.*\]) [0-9]*$", r"\1", line))
    return sorted(files, key=str.encode), registry


@pytest.fixture(scope="module")
def installer(pytestconfig, tmp_path_factory):
    archive = pytestconfig.option.archive
    client = pytestconfig.option.client
    if not client:
        pytest.fail("--client names no WIC client", pytrace=False)
    work = tmp_path_factory.mktemp("znwbmp-installer")
    shutil.copy(client, work / "wic_client.exe")
    return {"exe": Path(archive[: -len(".zip")] + ".exe"), "work": work, "before": snapshot()}


def test_installed_the_release(installer):
    wine(installer["exe"], "/S")
    for file in ["bin/znwbmp_wic.dll", "bin/znwbmp.dll", "Uninstall.exe"]:
        assert (INSTALLED / file).is_file(), f"the installer did not install {file}"


def test_installed_wic_lists_the_decoder(installer):
    assert DECODER in wine(installer["work"] / "wic_client.exe", "list").splitlines()


def test_installed_wic_reads_the_sample_netpbms_way(installer):
    work = installer["work"]
    shutil.copy(ROOT / "samples" / "hello.wbmp", work)
    (work / "out").mkdir()
    said = wine("wic_client.exe", "decode", "Z:" + str(work / "out").replace("/", "\\"),
                "hello.wbmp", cwd=work).splitlines()
    assert re.fullmatch(r"hello.wbmp: wbmp 416 x 183, 1 frame; [0-9]* rectangles; BGRA", said[1]), \
        said
    netpbm = subprocess.run(["wbmptopbm", ROOT / "samples" / "hello.wbmp"], check=True,
                            stdout=subprocess.PIPE).stdout
    assert (work / "out" / "hello.wbmp.pbm").read_bytes() == netpbm
    shutil.rmtree(work / "out")


def test_uninstalled_nothing_is_left(installer):
    # The uninstaller copies itself elsewhere and runs from there, so that it can remove itself:
    # the call returns at once.
    wine(INSTALLED / "Uninstall.exe", "/S")
    for _ in range(120):
        if not INSTALLED.exists():
            break
        time.sleep(0.5)
    assert not INSTALLED.exists(), f"the uninstaller left {sorted(INSTALLED.rglob('*'))[:5]}"
    files, registry = snapshot()
    assert files == installer["before"][0], "the uninstaller left files"
    assert registry == installer["before"][1], "the uninstaller left registry keys or values"
