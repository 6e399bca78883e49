"""WBMP (type 0) images, decoded by the znwbmp filter module.

decode(source, *, max_pixels=None) -> (width, height, data)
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

The module file is the one ZNWBMP_MODULE names, else the installed one. Importing znwbmp.pillow
lets Pillow's Image.open read WBMP files.
"""

from ._znwbmp import (
    ImageTooLargeError,
    TruncatedError,
    WbmpError,
    __version__,
    decode,
    header_accepted,
)

__all__ = ["ImageTooLargeError", "TruncatedError", "WbmpError", "decode", "header_accepted"]
