"""What a Python developer sees of the package beside its behaviour: type information that mypy
reads in strict mode."""

import os
import pathlib
import subprocess
import sys

import PIL
import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
# Pillow ships type information from 10.2 on (Debian 13's 11.1); Debian 12's 9.4 has none, and
# mypy is told so for PIL alone.
PIL_TYPED = (pathlib.Path(PIL.__file__).parent / "py.typed").exists()

USER_SCRIPT = '''
import io
import pathlib

from PIL import Image, ImageFile

import znwbmp
import znwbmp.pillow


def size_of(path: pathlib.Path) -> tuple[int, int]:
    width, height, data = znwbmp.decode(path, max_pixels=1 << 24)
    assert len(data) == (width + 7) // 8 * height
    return width, height


def rows_held(data: bytes) -> int:
    try:
        znwbmp.decode(io.BytesIO(data))
    except znwbmp.TruncatedError as error:
        held: bytes | None = error.data
        return error.rows if held is not None else 0
    except znwbmp.ImageTooLargeError as error:
        return error.max_pixels
    return -1


def first_pixel(path: str) -> object:
    with Image.open(path) as image:
        return image.getpixel((0, 0))


accepted: bool = znwbmp.header_accepted(b"\\0\\0\\1\\1")
image_class: type = znwbmp.pillow.WbmpImageFile
'''

# Each a fault mypy must find: the package's types are not Any.
WRONG_SCRIPT = '''
import znwbmp

width, height, data = znwbmp.decode(b"", max_pixels="5")
text: str = znwbmp.decode(b"")[2]
znwbmp.decode(source=b"")
row: str = znwbmp.TruncatedError().row
'''


@pytest.fixture(scope="session")
def mypy_cache(tmp_path_factory):
    # One cache for every run: analysing a typed Pillow takes seconds.
    return tmp_path_factory.mktemp("mypy-cache")


def mypy(tmp_path, cache, script):
    path = tmp_path / "user.py"
    path.write_text(script)
    config = tmp_path / "mypy.ini"
    config.write_text("[mypy]\n" if PIL_TYPED else "[mypy]\n[mypy-PIL.*]\nignore_missing_imports = True\n")
    done = subprocess.run(
        [sys.executable, "-m", "mypy", "--strict", "--config-file", str(config),
         "--cache-dir", str(cache), "--no-error-summary", str(path)],
        capture_output=True, text=True, cwd=tmp_path, env=os.environ)
    return done.returncode, done.stdout


def test_mypy_strict_on_a_user_script(tmp_path, mypy_cache):
    pytest.importorskip("mypy")
    assert mypy(tmp_path, mypy_cache, USER_SCRIPT) == (0, "")
    code, errors = mypy(tmp_path, mypy_cache, WRONG_SCRIPT)
    assert code == 1
    found = [(int(line.split(":")[1]), line.rsplit("[", 1)[-1].rstrip("]"))
             for line in errors.splitlines() if ": error: " in line]
    assert found == [(4, "arg-type"), (5, "assignment"), (6, "call-arg"), (7, "assignment")], errors


@pytest.mark.skipif(not PIL_TYPED, reason="the installed Pillow has no type information")
def test_mypy_strict_on_the_package_itself(tmp_path, mypy_cache):
    pytest.importorskip("mypy")
    import znwbmp

    # A copy of its Python files and stub: mypy takes the folder it runs in for sources, and
    # an installed package's folder holds others (Debian's dist-packages, typing_extensions).
    copy = tmp_path / "znwbmp"
    copy.mkdir()
    for file in pathlib.Path(znwbmp.__file__).parent.iterdir():
        if file.suffix in (".py", ".pyi", ".typed"):
            (copy / file.name).write_bytes(file.read_bytes())
    config = tmp_path / "mypy.ini"
    config.write_text("[mypy]\n")
    done = subprocess.run(
        [sys.executable, "-m", "mypy", "--strict", "--config-file", str(config),
         "--cache-dir", str(mypy_cache), "-p", "znwbmp"],
        capture_output=True, text=True, cwd=tmp_path, env=os.environ)
    assert done.returncode == 0, done.stdout
