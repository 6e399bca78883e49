"""The release is reproducible: the checkout's files, copied to another folder, built again with the
same preset in another time zone, give the very bytes of the archives, the installer and SHA256SUMS
the first build made (the folder of --archive, after the build and cpack of --preset). Only the
release's own targets are built the second time.
"""

import os
import subprocess
from pathlib import Path

import pytest

ROOT = Path(os.environ.get("ZN_ROOT") or Path(__file__).resolve().parents[2])


def released(folder):
    return sorted(path.name for path in folder.iterdir()
                  if path.suffix in (".zip", ".exe") or path.name == "SHA256SUMS")


@pytest.fixture(scope="module")
def rebuilt(pytestconfig, tmp_path_factory):
    preset = pytestconfig.option.preset
    if not preset:
        pytest.fail("--preset names no preset", pytrace=False)
    copy = tmp_path_factory.mktemp("znwbmp-rebuild") / "somewhere" / "else" / "znwbmp"
    copy.mkdir(parents=True)
    listed = subprocess.run(["git", "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
                            cwd=ROOT, check=True, stdout=subprocess.PIPE).stdout
    subprocess.run(["xargs", "-0", "cp", "--parents", "-t", copy], cwd=ROOT, input=listed,
                   check=True)
    # The copy has no history: the commit's time comes as SOURCE_DATE_EPOCH, as a distribution's
    # build would give it.
    epoch = subprocess.run(["git", "-C", ROOT, "log", "-1", "--format=%ct"], check=True,
                           stdout=subprocess.PIPE, text=True).stdout.strip()
    environment = dict(os.environ, TZ="Asia/Tokyo", SOURCE_DATE_EPOCH=epoch)
    for command in (["cmake", "--preset", preset, "-DZN_BUILD_TESTS=OFF"],
                    ["cmake", "--build", "--preset", preset, "-j", os.environ.get("ZN_JOBS", "2"),
                     "--target", "znwbmp", "znwbmp_checked", "znwbmp_wic", "c_host_example"],
                    ["cpack", "--preset", preset]):
        subprocess.run(command, cwd=copy, env=environment, check=True, stdout=subprocess.DEVNULL)
    return copy / "build" / preset / "release"


def first_build(config):
    return Path(config.option.archive).resolve().parent


def pytest_generate_tests(metafunc):
    if "file" in metafunc.fixturenames:
        metafunc.parametrize("file", released(first_build(metafunc.config)))


def test_the_same_files(pytestconfig, rebuilt):
    assert released(rebuilt) == released(first_build(pytestconfig))


def test_the_same_bytes(pytestconfig, rebuilt, file):
    first = first_build(pytestconfig)
    assert (rebuilt / file).read_bytes() == (first / file).read_bytes(), f"rebuilt, {file} differs"
