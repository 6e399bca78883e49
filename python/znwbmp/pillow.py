"""Pillow plugin: after ``import znwbmp.pillow``, Image.open reads WBMP files through the module.

Images are mode "1". A file the module refuses is left to Pillow's other plugins. A file cut
inside its rows raises OSError naming the row, unless ImageFile.LOAD_TRUNCATED_IMAGES is set; the
missing part is then white.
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
            self._size = _znwbmp.read_header(self.fp.read(_znwbmp.MAX_HEADER_BYTES))
        except _znwbmp.WbmpError as error:
            raise SyntaxError(str(error)) from None
        # Pillow 10.1 made Image.mode a read-only property over _mode.
        if isinstance(getattr(Image.Image, "mode", None), property):
            self._mode = "1"
        else:
            self.mode = "1"
        self.tile = [("znwbmp", (0, 0) + self.size, 0, None)]


class _WbmpDecoder(ImageFile.PyDecoder):
    _pulls_fd = True

    def decode(self, buffer):
        image, width = self.im, self.state.xsize

        def unpack(rows, first, count):
            # WBMP's 1 is white, as in Pillow's raw mode "1".
            self.setimage(image, (0, first, width, first + count))
            self.set_as_raw(rows, "1")

        try:
            _znwbmp.decode_bands(self.fd, _BAND_BYTES, unpack)
        except _znwbmp.TruncatedError as error:
            if not ImageFile.LOAD_TRUNCATED_IMAGES:
                raise OSError(str(error)) from None
        except _znwbmp.WbmpError as error:
            raise OSError(str(error)) from None
        return -1, 0


Image.register_open(WbmpImageFile.format, WbmpImageFile, _znwbmp.header_accepted)
Image.register_extension(WbmpImageFile.format, ".wbmp")
Image.register_mime(WbmpImageFile.format, "image/vnd.wap.wbmp")
Image.register_decoder("znwbmp", _WbmpDecoder)
