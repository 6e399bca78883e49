"""Pillow plugin: after ``import znwbmp.pillow``, Image.open reads WBMP files through the module,
and so does ImageFile.Parser.

Images are mode "1". A file the module refuses is left to Pillow's other plugins. A file cut
inside its rows raises OSError naming the row, unless ImageFile.LOAD_TRUNCATED_IMAGES is set; the
missing part is then white. Image.MAX_IMAGE_PIXELS is honoured as by Pillow's own formats.

WBMP has no signature, so the format is registered after all of Pillow's own, whatever the
import order: every format that has one is tried first. Pillow's TGA reader, which has none
either, therefore takes some WBMP files (a few of widths 2, 3, 10 and 11); Image.open(path,
formats=["WBMP"]) reads those as WBMP.
"""

from PIL import Image, ImageFile

from . import _znwbmp

# Rows reach Pillow a band at a time, so that the packed image is never held whole beside
# Pillow's own.
_BAND_BYTES = 256 * 1024


class WbmpImageFile(ImageFile.ImageFile):
    format = "WBMP"
    format_description = "Wireless Bitmap"

    def _open(self):
        try:
            width, height, header_bytes = _znwbmp.read_header(
                self.fp.read(_znwbmp.MAX_HEADER_BYTES))
        except _znwbmp.WbmpError as error:
            raise SyntaxError(str(error)) from None
        self._size = width, height
        # Pillow 10.1 made Image.mode a read-only property over _mode.
        if isinstance(getattr(Image.Image, "mode", None), property):
            self._mode = "1"
        else:
            self.mode = "1"
        self.tile = [("znwbmp", (0, 0) + self.size, 0, header_bytes)]


class _WbmpDecoder(ImageFile.PyDecoder):
    _pulls_fd = True

    def init(self, args):
        # The file's bytes as ImageFile.Parser feeds them, when there is no file to pull from.
        self._fed = bytearray()
        self._header_bytes = args[0]

    def _unpack_all(self, source):
        image, width = self.im, self.state.xsize

        def unpack(rows, first, count):
            # WBMP's 1 is white, as in Pillow's raw mode "1".
            self.setimage(image, (0, first, width, first + count))
            self.set_as_raw(rows, "1")

        _znwbmp.decode_bands(source, _BAND_BYTES, unpack)

    def decode(self, buffer):
        if self.fd is None:
            return self._decode_fed(buffer)
        try:
            self._unpack_all(self.fd)
        except _znwbmp.TruncatedError as error:
            if not ImageFile.LOAD_TRUNCATED_IMAGES:
                raise OSError(str(error)) from None
        except _znwbmp.WbmpError as error:
            raise OSError(str(error)) from None
        return -1, 0

    def _decode_fed(self, buffer):
        # Everything fed is taken; the rows are decoded once the whole file has come. A file
        # that never comes whole leaves the parser unfinished, and its close() raises.
        self._fed += buffer
        whole = self._header_bytes + (self.state.xsize + 7) // 8 * self.state.ysize
        if len(self._fed) < whole:
            return len(buffer), 0
        try:
            self._unpack_all(self._fed)
        except _znwbmp.WbmpError as error:
            raise OSError(str(error)) from None
        self._fed = None
        return -1, 0


# Pillow's own plugins first (Image.init loads them all, once), so that WBMP is tried last.
Image.init()
Image.register_open(WbmpImageFile.format, WbmpImageFile, _znwbmp.header_accepted)
Image.register_extension(WbmpImageFile.format, ".wbmp")
Image.register_mime(WbmpImageFile.format, "image/vnd.wap.wbmp")
Image.register_decoder("znwbmp", _WbmpDecoder)
