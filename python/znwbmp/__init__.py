"""WBMP (type 0) images, decoded by the znwbmp filter module.

decode(source) -> (width, height, data)
    source is bytes, bytearray or memoryview; a path (str or os.PathLike); or a readable binary
    file object, read from where it stands (a pipe, a socket or an HTTP response will do). data
    holds the rows as in the file: (width + 7) // 8 bytes a row, most significant bit leftmost,
    1 white.

WbmpError, a ValueError: the module refused the file; the message says why.
TruncatedError, a WbmpError: the file ends inside its rows. The message names the first row it
    does not hold whole; the exception carries row, width, height and data (the image as the
    module delivered it, the missing part white).

header_accepted(prefix): whether the bytes begin with a header the module accepts.

The module file is the one ZNWBMP_MODULE names, else the installed one. Importing znwbmp.pillow
lets Pillow's Image.open read WBMP files.
"""

from ._znwbmp import TruncatedError, WbmpError, decode, header_accepted

__all__ = ["TruncatedError", "WbmpError", "decode", "header_accepted"]
