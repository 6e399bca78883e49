"""WBMP (type 0) images, decoded by the znwbmp filter module.

decode(source, /, *, max_pixels=None) -> (width, height, data)
    source is bytes, bytearray or memoryview; a path (str or os.PathLike); or a readable binary
    file object, read from where it stands (a pipe, a socket or an HTTP response will do). data
    holds the rows as in the file: (width + 7) // 8 bytes a row, most significant bit leftmost,
    1 white. Memory grows with the rows that arrive, not with the size the header declares.

WbmpError, a ValueError: the module refused the file; the message says why.
TruncatedError, a WbmpError: the file ends inside its rows. The message names the first row it
    does not hold whole; the exception carries row, width, height, rows (the rows the file holds
    whole, row - 1) and data (those rows, as decode would give them).
ImageTooLargeError, a WbmpError: the image has more pixels than max_pixels; no row was read. The
    exception carries width, height and max_pixels.
A path that cannot be read raises the OSError that open() would (FileNotFoundError, ...); an
error of a file object is raised as it is.

header_accepted(prefix): whether the bytes begin with a header the module accepts.

The module file is the one ZNWBMP_MODULE names, else the one inside the package, else the
installed one. Importing znwbmp.pillow lets Pillow's Image.open read WBMP files.
"""

from __future__ import annotations

import operator
import os
from typing import Protocol, Union

from . import _znwbmp
from ._znwbmp import (
    ImageTooLargeError,
    TruncatedError,
    WbmpError,
    __version__,
    header_accepted,
)

__all__ = [
    "ImageTooLargeError",
    "Readable",
    "Source",
    "TruncatedError",
    "WbmpError",
    "decode",
    "header_accepted",
]

_MAX_PIXELS_LIMIT = 2**64 - 1


class Readable(Protocol):
    """A binary file object decode reads: read(size) answering at most size bytes."""

    def read(self, size: int, /) -> bytes: ...


# What decode reads: bytes-like objects, paths, binary file objects.
Source = Union[bytes, bytearray, memoryview, str, os.PathLike[str], os.PathLike[bytes], Readable]


def _checked_max_pixels(max_pixels: object) -> int | None:
    # Checked here, so that a wrong value is named in a short message whatever the source holds.
    if max_pixels is None:
        return None
    if isinstance(max_pixels, bool):
        raise TypeError("max_pixels must be None or an int, not bool")
    try:
        value = operator.index(max_pixels)  # type: ignore[arg-type]
    except TypeError:
        raise TypeError(
            f"max_pixels must be None or an int, not {type(max_pixels).__name__:.60}"
        ) from None
    if not 0 <= value <= _MAX_PIXELS_LIMIT:
        shown = str(value) if value.bit_length() <= 128 else "out of range"
        raise ValueError(f"max_pixels must be from 0 to 2**64 - 1, not {shown}")
    return value


def decode(source: Source, /, *, max_pixels: int | None = None) -> tuple[int, int, bytes]:
    """Decodes a WBMP image: (width, height, data), data the rows as in the file.

    source: bytes, bytearray or memoryview; a path (str or os.PathLike); or a readable binary
    file object, read from where it stands. An image of more than max_pixels pixels raises
    ImageTooLargeError before any row is read; a file cut inside its rows raises TruncatedError
    carrying the rows it holds whole; a refused one WbmpError.
    """
    return _znwbmp.decode(source, _checked_max_pixels(max_pixels))
