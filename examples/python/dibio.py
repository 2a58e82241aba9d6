"""dibio for Python: read GIF, PCX and TIFF files, write TIFF files.

A small ctypes wrapper over the shared library (libdibio.so.1); no build step.

    import dibio
    picture = dibio.read("scan.tif")            # (width, height, bits, palette, rows)
    print(picture.width, picture.height, picture.bits)
    dibio.write_tiff("copy.tif", picture, "lzw")

A picture is a named tuple:
  width, height  in pixels
  bits           bits per pixel: 1, 4, 8, 12, 24 (and what else a TIFF holds)
  palette        a list of (red, green, blue) tuples, empty above 12 bits
  rows           a list of `bytes`, the top row first, each row's pixels without
                 the padding: packed most significant bits first below 8 bits,
                 one byte per pixel at 8, red-green-blue at 24, and one
                 little-endian 16-bit word per pixel at 12
to_array(picture) gives a numpy array where numpy is installed.

The library is found through the DIBIO_LIBRARY environment variable (a path),
else the system's search (ctypes.util.find_library), else libdibio.so.1.
"""

import collections
import ctypes
import ctypes.util
import os
import sys
import tempfile

__all__ = ["Picture", "DibioError", "read", "write_tiff", "to_array", "load_library"]

Picture = collections.namedtuple("Picture", "width height bits palette rows")

COMPRESSIONS = {"none": 1, "lzw": 5, "packbits": 32773}


class DibioError(Exception):
    """A file the library does not take, or a picture it cannot write."""


class _BitmapInfoHeader(ctypes.Structure):
    _fields_ = [
        ("biSize", ctypes.c_uint32),
        ("biWidth", ctypes.c_int32),
        ("biHeight", ctypes.c_int32),
        ("biPlanes", ctypes.c_uint16),
        ("biBitCount", ctypes.c_uint16),
        ("biCompression", ctypes.c_uint32),
        ("biSizeImage", ctypes.c_uint32),
        ("biXPelsPerMeter", ctypes.c_int32),
        ("biYPelsPerMeter", ctypes.c_int32),
        ("biClrUsed", ctypes.c_uint32),
        ("biClrImportant", ctypes.c_uint32),
    ]


_HEADER_SIZE = ctypes.sizeof(_BitmapInfoHeader)  # 40
_GHND = 0x0042  # GMEM_MOVEABLE | GMEM_ZEROINIT
_library = None


def load_library(path=None):
    """Loads the shared library once; later calls return the same one."""
    global _library
    if _library is not None and path is None:
        return _library
    path = path or os.environ.get("DIBIO_LIBRARY") or ctypes.util.find_library("dibio") or "libdibio.so.1"
    lib = ctypes.CDLL(path)
    handle = ctypes.c_void_p
    for name in ("ReadTIFFile", "ReadGIFFile"):
        getattr(lib, name).argtypes = [ctypes.c_int, ctypes.c_int, ctypes.POINTER(handle)]
        getattr(lib, name).restype = ctypes.c_int
    lib.ReadPCXFile.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.POINTER(handle)]
    lib.ReadPCXFile.restype = ctypes.c_int
    lib.WriteTIFFile.argtypes = [ctypes.c_int, ctypes.c_int, handle, ctypes.c_int]
    lib.WriteTIFFile.restype = ctypes.c_int
    lib.GlobalAlloc.argtypes = [ctypes.c_uint, ctypes.c_size_t]
    lib.GlobalAlloc.restype = handle
    lib.GlobalLock.argtypes = [handle]
    lib.GlobalLock.restype = ctypes.c_void_p
    lib.GlobalUnlock.argtypes = [handle]
    lib.GlobalUnlock.restype = ctypes.c_int
    lib.GlobalSize.argtypes = [handle]
    lib.GlobalSize.restype = ctypes.c_size_t
    lib.GlobalFree.argtypes = [handle]
    lib.GlobalFree.restype = handle
    _library = lib
    return lib


def _stride(width, bits):
    """Bytes from one stored row to the next: rows padded to 32 bits; 12-bit
    pictures are stored as 16-bit words."""
    stored_bits = 16 if bits == 12 else bits
    return (stored_bits * width + 31) // 32 * 4


def _row_bytes(width, bits):
    """The bytes of a row that hold pixels."""
    return 2 * width if bits == 12 else (bits * width + 7) // 8


def _colour_count(bits):
    return 1 << bits if bits < 16 else 0


def _swap_red_blue(row):
    swapped = bytearray(row)
    swapped[0::3], swapped[2::3] = row[2::3], row[0::3]
    return bytes(swapped)


def _reader(lib, head):
    if head[:4] in (b"II*\0", b"MM\0*"):
        return lambda fd, out: lib.ReadTIFFile(0, fd, out)
    if head[:3].lower() == b"gif":
        return lambda fd, out: lib.ReadGIFFile(0, fd, out)
    if head[:1] == b"\x0a":
        return lambda fd, out: lib.ReadPCXFile(None, fd, out)
    return None


def _picture_from_block(lib, block):
    address = lib.GlobalLock(block)
    if not address:
        raise DibioError("the library returned a block that cannot be locked")
    try:
        header = _BitmapInfoHeader.from_address(address)
        width, height, bits = header.biWidth, header.biHeight, header.biBitCount
        size = lib.GlobalSize(block)
        table_at = header.biSize
        pixels_at = table_at + 4 * header.biClrUsed
        stride, used = _stride(width, bits), _row_bytes(width, bits)
        if pixels_at + stride * height > size:
            raise DibioError("the picture block is smaller than its header says")
        data = ctypes.string_at(address, size)
        palette = [(data[i + 2], data[i + 1], data[i]) for i in range(table_at, pixels_at, 4)]
        # Stored bottom row first; the top row is the last one.
        rows = [data[pixels_at + y * stride:pixels_at + y * stride + used] for y in range(height - 1, -1, -1)]
        if bits == 24:
            rows = [_swap_red_blue(row) for row in rows]
        return Picture(width, height, bits, palette, rows)
    finally:
        lib.GlobalUnlock(block)


def read(path):
    """Reads a GIF, PCX or TIFF file (told by its first bytes) into a Picture.
    Raises OSError when the file cannot be opened and DibioError when the
    library does not take it."""
    lib = load_library()
    fd = os.open(path, os.O_RDONLY | getattr(os, "O_CLOEXEC", 0))
    try:
        reader = _reader(lib, os.pread(fd, 4, 0))
        if reader is None:
            raise DibioError("%s: not a GIF, PCX or TIFF file" % path)
        block = ctypes.c_void_p()
        result = reader(fd, ctypes.byref(block))
    finally:
        os.close(fd)
    try:
        # -3 is a PCX file without its 256-colour palette: the picture is there.
        if result not in (1, -3) or not block.value:
            raise DibioError("%s: refused by the library (result %d)" % (path, result))
        return _picture_from_block(lib, block)
    finally:
        if block.value:
            lib.GlobalFree(block)


def _block_from_picture(lib, picture):
    width, height, bits, palette, rows = picture
    if width < 0 or height < 0 or len(rows) != height:
        raise ValueError("a picture of %dx%d needs %d rows, has %d" % (width, height, height, len(rows)))
    colours = _colour_count(bits)
    if len(palette) > colours:
        raise ValueError("a %d-bit picture has at most %d colours, not %d" % (bits, colours, len(palette)))
    stride, used = _stride(width, bits), _row_bytes(width, bits)
    pixels_at = _HEADER_SIZE + 4 * colours
    block = lib.GlobalAlloc(_GHND, pixels_at + stride * height)
    if not block:
        raise MemoryError("no block for a picture of %dx%d" % (width, height))
    address = lib.GlobalLock(block)
    try:
        header = _BitmapInfoHeader.from_address(address)
        header.biSize, header.biWidth, header.biHeight = _HEADER_SIZE, width, height
        header.biPlanes, header.biBitCount = 1, bits
        header.biSizeImage = (bits * width + 31) // 32 * 4 * height  # packed 12-bit rows at 12
        header.biClrUsed = header.biClrImportant = colours
        table = bytearray(4 * colours)
        for i, (red, green, blue) in enumerate(palette):
            table[4 * i:4 * i + 3] = bytes((blue, green, red))
        ctypes.memmove(address + _HEADER_SIZE, bytes(table), len(table))
        for y, row in enumerate(rows):
            if len(row) != used:
                raise ValueError("row %d has %d bytes, a %d-bit row of %d pixels %d" % (y, len(row), bits, width, used))
            if bits == 24:
                row = _swap_red_blue(bytes(row))
            ctypes.memmove(address + pixels_at + (height - 1 - y) * stride, bytes(row), used)
    except BaseException:
        lib.GlobalUnlock(block)
        lib.GlobalFree(block)
        raise
    lib.GlobalUnlock(block)
    return block


def write_tiff(path, picture, compression="lzw"):
    """Writes a Picture as a TIFF file. compression: "none", "lzw", "packbits"
    (or the TIFF code 1, 5, 32773). The file appears only once complete; an
    existing one is replaced. Raises DibioError when the library refuses."""
    code = COMPRESSIONS.get(compression, compression)
    if code not in COMPRESSIONS.values():
        raise ValueError("compression is none, lzw or packbits, not %r" % (compression,))
    lib = load_library()
    block = _block_from_picture(lib, Picture(*picture))
    folder = os.path.dirname(os.path.abspath(path))
    fd, temporary = tempfile.mkstemp(dir=folder, prefix="." + os.path.basename(path) + ".")
    try:
        written = lib.WriteTIFFile(0, fd, block, code) == 1
        os.fsync(fd)
    finally:
        os.close(fd)
        lib.GlobalFree(block)
    if not written:
        os.unlink(temporary)
        raise DibioError("%s: the library did not write the picture" % path)
    os.chmod(temporary, 0o666 & ~_umask())
    os.replace(temporary, path)


def _umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask


def to_array(picture):
    """The picture as a numpy array: height x width indices (uint8) at 1, 4 and
    8 bits, height x width x 3 red-green-blue (uint8) at 24, height x width
    values (uint16) at 12 and 16 bits."""
    import numpy

    width, height, bits, _, rows = picture
    data = numpy.frombuffer(b"".join(rows), dtype=numpy.uint8).reshape(height, -1)
    if bits == 1:
        return numpy.unpackbits(data, axis=1)[:, :width]
    if bits == 4:
        return numpy.stack((data >> 4, data & 15), axis=2).reshape(height, -1)[:, :width]
    if bits == 8:
        return data.copy()
    if bits == 24:
        return data.reshape(height, width, 3).copy()
    if bits in (12, 16):
        return data.view("<u2").reshape(height, width).copy()
    raise ValueError("no array form for %d bits per pixel" % bits)


if __name__ == "__main__":
    for name in sys.argv[1:]:
        p = read(name)
        print("%s: %dx%d, %d bits per pixel, %d colours" % (name, p.width, p.height, p.bits, len(p.palette)))
