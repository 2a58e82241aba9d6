"""dibio for Python: read GIF, PCX and TIFF files, write TIFF files.

    import dibio
    picture = dibio.open("scan.tif", page=2)     # a path, bytes or a file object
    picture.size, picture.mode, picture.info     # (160, 120) 'RGB' {'dpi': (300.0, 300.0), 'pages': 3, ...}
    array = picture.to_numpy()                   # what numpy.asarray(picture.to_pil()) gives
    dibio.save_tiff("copy.tif", picture, compression="deflate")

Modes, by the library's picture depth (the names are Pillow's):
  1 bit         "1" when the colour table is black, white; else as below
  1 to 8 bits   "L" when every table entry is a grey (the values are the greys
                the table gives), else "P" (indices and .palette)
  9 to 16 bits  "I;16": the stored values (12-bit pictures hold 0 to 4095)
  24 bits       "RGB"
  32 bits       "RGBA"
  48 bits       "RGB;16", three 16-bit samples: to_numpy() only, Pillow has no
                such mode
A GIF's pages are its frames as a viewer shows them: RGBA pictures of the
logical screen, transparency and disposal applied. A GIF of one frame that
nothing makes transparent, its image filling the screen, reads as the palette
picture the file holds ("P" or "L").

Every refusal raises dibio.Error, whose .reason is a dibio.Reason and whose
text is the library's own.
"""

import builtins
import ctypes
import enum
import os
import tempfile

from ._library import GHND, HEADER_SIZE, BitmapInfoHeader, has, lib

__all__ = ["Error", "Picture", "Reason", "open", "save_tiff", "COMPRESSIONS"]

COMPRESSIONS = {"none": 1, "lzw": 5, "deflate": 8, "packbits": 32773}


class Reason(enum.IntEnum):
    """DIBIO_REASON of dibio.h."""

    OK = 0
    NOT_THIS_FORMAT = 1
    TRUNCATED = 2
    ENDS_EARLY = 3
    COMPRESSION_NOT_READ = 4
    LAYOUT_NOT_READ = 5
    BAD_VALUE = 6
    NO_PICTURE = 7
    TOO_LARGE = 8
    NO_MEMORY = 9
    READ_ERROR = 10
    WRITE_ERROR = 11
    BAD_ARGUMENT = 12
    NO_SUCH_PAGE = 13
    DAMAGED = 14


class Error(Exception):
    """A file the library does not read, or a picture it does not write.

    .reason  a Reason (or the library's code, should it be newer than this package)
    .text    the library's words, e.g. "TIFF compression 7 (JPEG) is not read"
    .source  the path (or "<bytes>", or the file object's name)
    .picture the partial picture, for Reason.ENDS_EARLY; else None
    """

    def __init__(self, source, reason, text, picture=None):
        try:
            reason = Reason(reason)
        except ValueError:
            pass
        super().__init__("%s: %s" % (source, text))
        self.source, self.reason, self.text, self.picture = source, reason, text, picture


def _last_error(result):
    reason = lib.DibioLastError()
    text = (lib.DibioLastErrorText() or b"").decode("utf-8", "replace")
    if not text:
        text = "refused by the library (result %d)" % result
    return reason, text


# ---------------------------------------------------------------- the picture

_DEPTHS = set(range(1, 17)) | {24, 32, 48}


def _stride(width, bits):
    """Bytes from one row to the next: rows padded to 32 bits; the 12-bit
    picture holds one 16-bit word per pixel."""
    stored = 16 if bits == 12 else bits
    return (stored * width + 31) // 32 * 4


def _ppm_to_dpi(value):
    # A pixel per metre is 0.0254 dpi: rounded to a tenth, a resolution of
    # whole dots per inch stored as pixels per metre comes back whole.
    return round(value * 0.0254, 1)


_INT32_MAX = 2**31 - 1


def _dpi_to_ppm(value):
    ppm = round(float(value) / 0.0254)
    # The header's field holds 1 to 2^31 - 1 pixels per metre; 0 would mean none given.
    if not 1 <= ppm <= _INT32_MAX:
        raise ValueError("a resolution of %r dpi is out of range" % (value,))
    return ppm


class Picture:
    """A picture as the library made it: a packed device-independent bitmap.

    .size (width, height), .mode, .palette (a list of (red, green, blue) up to
    8 bits, else empty), .bits (the library's depth), .info: "format" ("TIFF",
    "GIF", "PCX"), "page", "dpi" (x, y) when the file gives a resolution,
    "pages" (TIFF) or "frames" (GIF) when the library counts them, and
    "ends_early" (the library's text) for a partial picture.
    """

    def __init__(self, dib, info=None):
        if len(dib) < HEADER_SIZE:
            raise ValueError("a picture block holds at least its %d-byte header" % HEADER_SIZE)
        header = BitmapInfoHeader.from_buffer_copy(dib, 0)
        width, height, bits = header.biWidth, header.biHeight, header.biBitCount
        if header.biSize < HEADER_SIZE or width < 1 or height < 1 or bits not in _DEPTHS:
            raise ValueError("not a picture this package takes: %dx%d at %d bits" % (width, height, bits))
        self._pixels_at = header.biSize + 4 * header.biClrUsed
        self._stride = _stride(width, bits)
        if self._pixels_at + self._stride * height > len(dib):
            raise ValueError("the picture block is smaller than its header says")
        self._dib = bytes(dib)
        self.width, self.height, self.bits = width, height, bits
        self.size = (width, height)
        table = dib[header.biSize:self._pixels_at]
        self.palette = [(table[i + 2], table[i + 1], table[i]) for i in range(0, len(table), 4)] if bits <= 8 else []
        self.mode = _mode_of(bits, self.palette)
        self.info = dict(info or {})
        if header.biXPelsPerMeter > 0 and header.biYPelsPerMeter > 0:
            self.info["dpi"] = (_ppm_to_dpi(header.biXPelsPerMeter), _ppm_to_dpi(header.biYPelsPerMeter))

    @property
    def dib(self):
        """The packed DIB as bytes: header, colour table, rows bottom row first."""
        return self._dib

    @property
    def n_frames(self):
        """Pages or frames in the file, or None when the library does not count them."""
        return self.info.get("pages", self.info.get("frames"))

    def __repr__(self):
        return "<dibio.Picture %dx%d %s>" % (self.width, self.height, self.mode)

    def to_numpy(self):
        """The pixels as a numpy array, top row first, the same array that
        numpy.asarray(self.to_pil()) gives: bool for "1", uint8 for "L" and "P"
        (height x width) and "RGB"/"RGBA" (height x width x 3 or 4), uint16
        for "I;16" (height x width) and "RGB;16" (height x width x 3)."""
        import numpy

        width, height, bits = self.width, self.height, self.bits
        area = numpy.frombuffer(self._dib, numpy.uint8, self._stride * height, self._pixels_at)
        rows = area.reshape(height, self._stride)[::-1]
        if bits == 24:
            return numpy.ascontiguousarray(rows[:, : 3 * width].reshape(height, width, 3)[:, :, ::-1])
        if bits == 32:
            return numpy.ascontiguousarray(rows[:, : 4 * width].reshape(height, width, 4)[:, :, [2, 1, 0, 3]])
        if bits in (12, 16, 48):
            samples = 3 if bits == 48 else 1
            words = numpy.ascontiguousarray(rows[:, : 2 * samples * width]).view("<u2").astype(numpy.uint16)
            return words.reshape(height, width, 3) if bits == 48 else words
        values = _unpack(numpy, rows, width, bits)
        if self.mode == "1":
            return values == 1
        if self.mode == "L":
            greys = numpy.zeros(1 << bits, numpy.uint8)  # entries the table lacks are black
            greys[: len(self.palette)] = [red for red, _, _ in self.palette[: 1 << bits]]
            return greys[values]
        return values

    def to_pil(self):
        """The picture as a Pillow image of self.mode, with info["dpi"] where
        the file gives a resolution."""
        from PIL import Image

        if self.mode == "RGB;16":
            raise ValueError("Pillow has no mode for 48-bit RGB pictures; use to_numpy()")
        image = Image.fromarray(self.to_numpy(), "P" if self.mode == "P" else None)
        if self.mode == "P":
            image.putpalette([level for colour in self.palette for level in colour])
        if "dpi" in self.info:
            image.info["dpi"] = self.info["dpi"]
        return image


def _mode_of(bits, palette):
    if bits <= 8:
        if bits == 1 and palette[:2] == [(0, 0, 0), (255, 255, 255)]:
            return "1"
        return "L" if all(r == g == b for r, g, b in palette) else "P"
    if bits <= 16:
        return "I;16"
    return {24: "RGB", 32: "RGBA", 48: "RGB;16"}[bits]


def _unpack(numpy, rows, width, bits):
    """Values of `bits` bits packed most significant bits first, one per pixel."""
    if bits == 8:
        return numpy.ascontiguousarray(rows[:, :width])
    if bits == 1:
        return numpy.unpackbits(rows, axis=1)[:, :width]
    height = rows.shape[0]
    digits = numpy.unpackbits(rows, axis=1)[:, : width * bits].reshape(height, width, bits)
    weights = (1 << numpy.arange(bits - 1, -1, -1)).astype(numpy.uint16)
    values = digits.astype(numpy.uint16) @ weights
    return values.astype(numpy.uint8 if bits <= 8 else numpy.uint16)


# ---------------------------------------------------------------- reading


def _format_of(head):
    if head[:4] in (b"II*\0", b"MM\0*", b"II+\0", b"MM\0+"):
        return "TIFF"
    if head[:3].lower() == b"gif":
        return "GIF"
    if head[:1] == b"\x0a":
        return "PCX"
    return None


def _pictures_in(fd, kind):
    """The library's count of pages or frames, or None where it has no count
    call or refuses to count (the page asked for is still read)."""
    if kind == "PCX":
        return 1
    call = {"TIFF": "CountTIFFPages", "GIF": "CountGIFFrames"}[kind]
    if not has(call):
        return None
    count = getattr(lib, call)(fd)
    return count if count >= 1 else None


def _read_block(fd, kind, page, source, first_image=False):
    """Runs the library's reader of `kind` for `page`; first_image asks a GIF
    for its first image as stored (ReadGIFFile) rather than as shown."""
    out = ctypes.c_void_p()
    if kind == "PCX" and page > 0:
        raise Error(source, Reason.NO_SUCH_PAGE, "a PCX file holds one picture, there is no page %d" % page)
    if (kind == "TIFF" and page > 0) or (kind == "GIF" and not first_image):
        call = {"TIFF": "ReadTIFFPage", "GIF": "ReadGIFFrame"}[kind]
        if has(call):
            return getattr(lib, call)(0, fd, page, ctypes.byref(out)), out
        if page > 0:
            raise NotImplementedError("%s: this build of libdibio has no %s: only page 0 is read" % (source, call))
    if kind == "PCX":
        return lib.ReadPCXFile(None, fd, ctypes.byref(out)), out
    first = lib.ReadTIFFile if kind == "TIFF" else lib.ReadGIFFile
    return first(0, fd, ctypes.byref(out)), out


def _take(block):
    """Copies a picture block out of the library and frees it."""
    try:
        size = lib.GlobalSize(block)
        address = lib.GlobalLock(block)
        if not address:
            raise MemoryError("the library handed over a block that cannot be locked")
        try:
            return ctypes.string_at(address, size)
        finally:
            lib.GlobalUnlock(block)
    finally:
        lib.GlobalFree(block)


def _read_picture(fd, kind, page, source, partial, info, first_image=False):
    os.lseek(fd, 0, os.SEEK_SET)
    result, out = _read_block(fd, kind, page, source, first_image)
    reason, text = _last_error(result)
    dib = _take(out) if out.value else None
    picture = None
    if dib is not None:
        try:
            picture = Picture(dib, info)
        except ValueError as refusal:
            raise Error(source, Reason.NO_PICTURE, "the library handed over no picture: %s" % refusal) from None
    if result == 1 and reason == Reason.OK and picture is not None:
        return picture
    # A picture that is not the whole of the file's (data that end early, a
    # PCX file missing its palette) is handed over only when asked for.
    if picture is not None:
        picture.info["ends_early"] = text
        if partial:
            return picture
    if reason == Reason.OK:
        reason = Reason.DAMAGED
    raise Error(source, reason, text, picture)


def _opaque(picture):
    alpha = picture.dib[picture._pixels_at + 3::4]
    return alpha.count(255) == len(alpha)


def _read_descriptor(fd, page, source, partial):
    kind = _format_of(os.pread(fd, 4, 0))
    if kind is None:
        raise Error(source, Reason.NOT_THIS_FORMAT, "not a GIF, PCX or TIFF file")
    if page > _INT32_MAX:
        # The C calls take an int: a larger index would reach them cut short.
        raise Error(source, Reason.NO_SUCH_PAGE, "no file holds a page %d" % page)
    count = _pictures_in(fd, kind)
    info = {"format": kind, "page": page}
    if count is not None:
        info["frames" if kind == "GIF" else "pages"] = count
    picture = _read_picture(fd, kind, page, source, partial, info)
    if kind == "GIF" and count == 1 and picture.mode == "RGBA" and "ends_early" not in picture.info and _opaque(picture):
        # A still picture that nothing makes transparent keeps the indices
        # and colour table the file holds, when its image fills the screen.
        still = _read_picture(fd, kind, 0, source, False, info, first_image=True)
        if still.size == picture.size:
            return still
    return picture


def open(source, page=0, *, partial=False):
    """Reads page (or GIF frame) `page`, 0-based, of a GIF, PCX or TIFF file,
    told by its first bytes. `source` is a path, bytes-like, or a binary file
    object (read from its position to its end).

    Raises dibio.Error with the library's reason when the file is not read, and
    with Reason.ENDS_EARLY (the partial picture in .picture) when its data end
    early, unless partial=True, which returns such a picture with
    info["ends_early"]. OSError when a path cannot be opened.
    """
    if not isinstance(page, int) or isinstance(page, bool) or page < 0:
        raise ValueError("page is an index from 0, not %r" % (page,))
    if isinstance(source, (str, os.PathLike)):
        name = os.fspath(source)
        fd = os.open(name, os.O_RDONLY | os.O_CLOEXEC)
    elif isinstance(source, (bytes, bytearray, memoryview)):
        name, fd = "<bytes>", _memory_file(source)
    elif hasattr(source, "read"):
        data = source.read()
        if not isinstance(data, (bytes, bytearray)):
            raise TypeError("dibio.open reads binary file objects; this one gave %s" % type(data).__name__)
        name, fd = str(getattr(source, "name", "<file>")), _memory_file(data)
    else:
        raise TypeError("dibio.open takes a path, bytes or a binary file object, not %s" % type(source).__name__)
    try:
        return _read_descriptor(fd, page, name, partial)
    finally:
        os.close(fd)


def _memory_file(data):
    """A descriptor of a file in memory holding `data`, at its start: the
    library maps it as it maps a file on disk."""
    try:
        fd = os.memfd_create("dibio", os.MFD_CLOEXEC)
    except (AttributeError, OSError):
        fd = os.dup(tempfile.TemporaryFile().fileno())
    try:
        view = memoryview(data).cast("B")
        while view:
            view = view[os.write(fd, view):]
        os.lseek(fd, 0, os.SEEK_SET)
    except BaseException:
        os.close(fd)
        raise
    return fd


# ---------------------------------------------------------------- writing

# Pillow modes taken as they are, and those turned into one of them first
# without losing anything.
_WRITTEN_MODES = ("1", "L", "P", "RGB", "RGBA", "I;16")
_WIDENED_MODES = {"LA": "RGBA", "PA": "RGBA", "La": "RGBA", "RGBa": "RGBA", "RGBX": "RGB", "I;16L": "I;16"}


def _from_pil(image):
    import numpy

    mode = image.mode
    if mode == "P" and "transparency" in image.info:
        mode = "RGBA"  # the transparent index would otherwise be lost
    mode = _WIDENED_MODES.get(mode, mode)
    if mode == "I;16B":
        return numpy.asarray(image).astype("<u2"), "I;16", None
    if mode not in _WRITTEN_MODES:
        raise ValueError(
            "a Pillow image of mode %s is not written; convert it to one of %s" % (image.mode, ", ".join(_WRITTEN_MODES))
        )
    if mode != image.mode:
        image = image.convert(mode)
    palette = None
    if mode == "P":
        flat = image.getpalette() or []
        palette = [tuple(flat[i:i + 3]) for i in range(0, len(flat) - 2, 3)]
    return numpy.asarray(image), mode, palette


_ARRAY_MODES = {  # (dtype kind and size, samples per pixel): mode
    ("b1", 1): "1",
    ("u1", 1): "L",
    ("u1", 3): "RGB",
    ("u1", 4): "RGBA",
    ("u2", 1): "I;16",
    ("u2", 3): "RGB;16",
}


def _mode_of_array(array):
    samples = 1 if array.ndim == 2 else array.shape[2] if array.ndim == 3 else 0
    mode = _ARRAY_MODES.get(("%s%d" % (array.dtype.kind, array.dtype.itemsize), samples))
    if mode is None:
        raise ValueError(
            "an array of %s and shape %s is not written: height x width of bool, uint8 or uint16, "
            "or height x width x 3 or 4 of uint8, or x 3 of uint16" % (array.dtype, array.shape)
        )
    return mode


def _dib_from_array(array, mode, palette, dpi):
    import numpy

    height, width = array.shape[:2]
    if mode == "1":
        bits, table = 1, [(0, 0, 0), (255, 255, 255)]
        rows = numpy.packbits(array.astype(bool), axis=1)
    elif mode in ("L", "P"):
        bits, table = 8, palette if mode == "P" else [(i, i, i) for i in range(256)]
        if len(table) > 256:
            raise ValueError("a palette has at most 256 colours, not %d" % len(table))
        table = list(table) + [(0, 0, 0)] * (256 - len(table))
        rows = array.astype(numpy.uint8)
    elif mode == "RGB":
        bits, table, rows = 24, [], array[:, :, ::-1].reshape(height, 3 * width)
    elif mode == "RGBA":
        bits, table, rows = 32, [], array[:, :, [2, 1, 0, 3]].reshape(height, 4 * width)
    elif mode == "I;16":
        bits, table, rows = 16, [], array.astype("<u2").view(numpy.uint8).reshape(height, 2 * width)
    else:  # RGB;16
        bits, table, rows = 48, [], array.astype("<u2").reshape(height, 3 * width).view(numpy.uint8)
    stride = _stride(width, bits)
    if stride * height > _INT32_MAX or width > _INT32_MAX:
        raise ValueError("a picture of %d x %d at %d bits is larger than one picture block" % (width, height, bits))
    pixels = numpy.zeros((height, stride), numpy.uint8)
    pixels[:, : rows.shape[1]] = rows[::-1]
    x, y = (_dpi_to_ppm(dpi[0]), _dpi_to_ppm(dpi[1])) if dpi else (0, 0)
    header = BitmapInfoHeader(HEADER_SIZE, width, height, 1, bits, 0, stride * height, x, y, len(table), len(table))
    colours = bytes(level for red, green, blue in table for level in (blue, green, red, 0))
    return bytes(header) + colours + pixels.tobytes()


def _dib_of(image, dpi):
    if isinstance(image, Picture):
        dib = bytearray(image.dib)
        if dpi:
            header = BitmapInfoHeader.from_buffer(dib, 0)
            header.biXPelsPerMeter, header.biYPelsPerMeter = _dpi_to_ppm(dpi[0]), _dpi_to_ppm(dpi[1])
            del header
        return bytes(dib)
    if type(image).__module__.split(".")[0] == "numpy":
        import numpy

        array = numpy.ascontiguousarray(image)
        return _dib_from_array(array, _mode_of_array(array), None, dpi)
    if hasattr(image, "mode") and hasattr(image, "getpalette"):
        array, mode, palette = _from_pil(image)
        given = image.info.get("dpi")
        # Files that say 0 dpi (Pillow keeps what they say) give no resolution.
        if not dpi and given and min(given) > 0:
            dpi = given
        return _dib_from_array(array, mode, palette, dpi)
    raise TypeError("save_tiff takes a dibio.Picture, a numpy array or a Pillow image, not %s" % type(image).__name__)


def _umask():
    # Read without setting it, which os.umask cannot do: setting it, even for
    # a moment, would change the files other threads make meanwhile.
    try:
        with builtins.open("/proc/self/status") as status:
            for line in status:
                if line.startswith("Umask:"):
                    return int(line.split()[1], 8)
    except OSError:
        pass
    mask = os.umask(0o22)
    os.umask(mask)
    return mask


def save_tiff(path, image, compression="lzw", *, dpi=None):
    """Writes a dibio.Picture, a numpy array (modes as to_numpy() gives them)
    or a Pillow image ("1", "L", "P", "RGB", "RGBA", "I;16"; "LA", "PA" and
    "P" with transparency as "RGBA") as a TIFF file. compression: "lzw",
    "none", "packbits" or "deflate". dpi=(x, y) sets the resolution, which is
    otherwise the picture's or the Pillow image's (the library writes 96 dpi
    where there is none).

    The file appears only once complete, replacing any file of that name;
    nothing is left behind when the library refuses (dibio.Error with its
    reason) or a write fails.
    """
    code = COMPRESSIONS.get(compression)
    if code is None:
        raise ValueError("compression is one of %s, not %r" % (", ".join(COMPRESSIONS), compression))
    dib = _dib_of(image, dpi)
    block = lib.GlobalAlloc(GHND, len(dib))
    if not block:
        raise MemoryError("no block of %d bytes for the picture" % len(dib))
    target = os.fspath(path)
    try:
        ctypes.memmove(lib.GlobalLock(block), dib, len(dib))
        lib.GlobalUnlock(block)
        folder, name = os.path.split(os.path.abspath(target))
        fd, temporary = tempfile.mkstemp(dir=folder, prefix="." + name + ".", suffix=".tmp")
    except BaseException:
        lib.GlobalFree(block)
        raise
    try:
        try:
            result = lib.WriteTIFFile(0, fd, block, code)
            reason, text = _last_error(result)
            if result != 1:
                raise Error(target, reason, text)
            os.fsync(fd)
        finally:
            os.close(fd)
            lib.GlobalFree(block)
        os.chmod(temporary, 0o666 & ~_umask())
        os.replace(temporary, target)
    except BaseException:
        if os.path.lexists(temporary):
            os.unlink(temporary)
        raise
