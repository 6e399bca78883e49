# The extension's types, for type checkers: the package's __init__.py and pillow.py use them.
from collections.abc import Callable

from . import Source

__version__: str
MAX_HEADER_BYTES: int

class WbmpError(ValueError): ...

class TruncatedError(WbmpError):
    row: int
    width: int
    height: int
    rows: int
    data: bytes | None

class ImageTooLargeError(WbmpError):
    width: int
    height: int
    max_pixels: int

def decode(source: Source, max_pixels: int | None, /) -> tuple[int, int, bytes]: ...
def decode_bands(
    source: Source,
    band_bytes: int,
    on_band: Callable[[bytes, int, int], object],
    *,
    stop_at_cut: bool,
) -> None: ...
def header_accepted(prefix: bytes | bytearray | memoryview) -> bool: ...
def read_header(prefix: bytes | bytearray | memoryview) -> tuple[int, int, int]: ...
def load_module() -> None: ...
