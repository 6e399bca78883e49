"""Pillow plugin: after ``import znwbmp.pillow``, Image.open reads WBMP files through the module,
and so does ImageFile.Parser. It only reads: Pillow cannot save WBMP with it.

Images are mode "1". A file the module refuses is left to Pillow's other plugins. A file cut
inside its rows raises OSError naming the row, unless ImageFile.LOAD_TRUNCATED_IMAGES is set; the
missing part is then white. Image.MAX_IMAGE_PIXELS is honoured as by Pillow's own formats.

WBMP has no signature, and neither has TGA, whose reader takes many small files. So WBMP is tried
just before TGA, and a file is WBMP when its length is exactly its header and its rows; a file of
another length (one with bytes after its rows, or one cut short) is WBMP only when no format
tried after it opens it (a size Pillow would refuse as a decompression bomb counts as not
opened). Formats with a signature do not begin as a WBMP does, or are tried before it.
"""

from __future__ import annotations

import io
import sys
import warnings
from types import FrameType
from typing import IO, Any

from PIL import Image, ImageFile
from PIL import TgaImagePlugin  # registers TGA, whose entry WBMP's precedes

from . import _znwbmp

# Rows reach Pillow a band at a time, so that the packed image is never held whole beside
# Pillow's own.
_BAND_BYTES = 256 * 1024


def _formats_tried_after_wbmp() -> list[str]:
    """The formats Image.open goes on to when WBMP refuses: those after it in Image.ID, or in the
    list that Image.open's formats argument gives, read from its frame (formats=["WBMP"] asks
    WBMP alone, and no other format may then take the file from it)."""
    formats: Any = None
    frame: FrameType | None = sys._getframe(1)
    while frame is not None and frame.f_code is not Image.open.__code__:
        frame = frame.f_back
    if frame is not None:
        formats = frame.f_locals.get("formats")
    if formats is Image.ID or not isinstance(formats, (list, tuple)):
        Image.init()  # every format, so that those registered after WBMP are all asked
        formats = Image.ID
    names = [str(name).upper() for name in formats]
    if WbmpImageFile.format not in names:
        return []
    return names[names.index(WbmpImageFile.format) + 1 :]


def _opened_by_a_later_format(fp: IO[bytes], start: int, filename: str | bytes) -> bool:
    """Whether a format tried after WBMP opens the file at `start`, as Image.open would."""
    after = _formats_tried_after_wbmp()
    fp.seek(start)
    prefix = fp.read(16)
    try:
        for name in after:
            if name not in Image.OPEN:
                continue
            factory, accept = Image.OPEN[name]
            result = accept(prefix) if accept else True
            if not result or isinstance(result, (str, bytes)):
                continue
            fp.seek(start)
            try:
                other = factory(fp, filename)
            except Exception:  # the format's reader refuses the bytes
                continue
            try:
                with warnings.catch_warnings():
                    warnings.simplefilter("ignore", Image.DecompressionBombWarning)
                    Image._decompression_bomb_check(other.size)
            except Image.DecompressionBombError:
                continue
            return True
        return False
    finally:
        fp.seek(start)


class WbmpImageFile(ImageFile.ImageFile):
    format = "WBMP"
    format_description = "Wireless Bitmap"

    def _open(self) -> None:
        fp: IO[bytes] | None = self.fp
        assert fp is not None  # ImageFile opens it before _open
        start = fp.tell()
        try:
            width, height, header_bytes = _znwbmp.read_header(fp.read(_znwbmp.MAX_HEADER_BYTES))
        except _znwbmp.WbmpError as error:
            raise SyntaxError(str(error)) from None
        end = fp.seek(0, io.SEEK_END)
        if end - start != header_bytes + (width + 7) // 8 * height and _opened_by_a_later_format(
            fp, start, self.filename
        ):
            raise SyntaxError("another format's reader opens the file")
        fp.seek(start)
        # The file is WBMP: a module that cannot be loaded is said now, not at load().
        _znwbmp.load_module()
        self._size = width, height
        # Pillow 10.1 made Image.mode a read-only property over _mode.
        if isinstance(getattr(Image.Image, "mode", None), property):
            self._mode = "1"
        else:
            self.mode = "1"  # type: ignore[misc,unused-ignore]
        self.tile = [("znwbmp", (0, 0) + self.size, 0, header_bytes)]  # type: ignore[list-item,unused-ignore]

    # ImageFile.Parser decodes an image whose class has load_read only once the file has come
    # whole, through Image.open: so that it answers what Image.open answers for the same bytes,
    # which the file's length decides. The decoder pulls from the file and never calls it.
    def load_read(self, read_bytes: int) -> bytes:
        assert self.fp is not None
        data: bytes = self.fp.read(read_bytes)
        return data


class _WbmpDecoder(ImageFile.PyDecoder):
    _pulls_fd = True

    def decode(self, buffer: Any) -> tuple[int, int]:
        image, width = self.im, self.state.xsize

        def unpack(rows: bytes, first: int, count: int) -> None:
            # WBMP's 1 is white, as in Pillow's raw mode "1".
            self.setimage(image, (0, first, width, first + count))
            self.set_as_raw(rows, "1")

        # Without LOAD_TRUNCATED_IMAGES, a cut file is an error: no white rows are written for
        # it, so that a header declaring a large image costs what the file holds.
        truncated_allowed = ImageFile.LOAD_TRUNCATED_IMAGES
        assert self.fd is not None  # _pulls_fd: ImageFile hands the decoder its file
        try:
            _znwbmp.decode_bands(self.fd, _BAND_BYTES, unpack, stop_at_cut=not truncated_allowed)
        except _znwbmp.TruncatedError as error:
            if not truncated_allowed:
                raise OSError(str(error)) from None
        except _znwbmp.WbmpError as error:
            raise OSError(str(error)) from None
        return -1, 0


Image.register_open(WbmpImageFile.format, WbmpImageFile, _znwbmp.header_accepted)
Image.ID.remove(WbmpImageFile.format)
Image.ID.insert(Image.ID.index(TgaImagePlugin.TgaImageFile.format), WbmpImageFile.format)
Image.register_extension(WbmpImageFile.format, ".wbmp")
Image.register_mime(WbmpImageFile.format, "image/vnd.wap.wbmp")
Image.register_decoder("znwbmp", _WbmpDecoder)
