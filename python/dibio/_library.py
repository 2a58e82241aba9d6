"""The shared library that ships inside this package, and the C calls' types.

The package's build step puts libdibio.so.1 next to this file; it is loaded
from there and nowhere else, so the package always runs the library it was
built with.
"""

import ctypes
import os

LIBRARY_NAME = "libdibio.so.1"


class BitmapInfoHeader(ctypes.Structure):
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


HEADER_SIZE = ctypes.sizeof(BitmapInfoHeader)
GHND = 0x0042  # GMEM_MOVEABLE | GMEM_ZEROINIT

_handle = ctypes.c_void_p
_out = ctypes.POINTER(_handle)
_int = ctypes.c_int

# name: (result type, argument types). The page and frame calls are declared
# only where the library has them (see has()).
_SIGNATURES = {
    "ReadTIFFile": (_int, [_int, _int, _out]),
    "ReadGIFFile": (_int, [_int, _int, _out]),
    "ReadPCXFile": (_int, [ctypes.c_void_p, _int, _out]),
    "WriteTIFFile": (_int, [_int, _int, _handle, _int]),
    "ReadTIFFPage": (_int, [_int, _int, _int, _out]),
    "CountTIFFPages": (_int, [_int]),
    "ReadGIFFrame": (_int, [_int, _int, _int, _out]),
    "CountGIFFrames": (_int, [_int]),
    "DibioLastError": (_int, []),
    "DibioLastErrorText": (ctypes.c_char_p, []),
    "DibioSetThreads": (_int, [_int]),
    "GlobalAlloc": (_handle, [ctypes.c_uint, ctypes.c_size_t]),
    "GlobalLock": (ctypes.c_void_p, [_handle]),
    "GlobalUnlock": (_int, [_handle]),
    "GlobalSize": (ctypes.c_size_t, [_handle]),
    "GlobalFree": (_handle, [_handle]),
}


def _load():
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), LIBRARY_NAME)
    if not os.path.exists(path):
        raise ImportError(
            "dibio: %s is missing: the package was not built; install it with "
            "`pip install --no-build-isolation .` from the checkout" % path
        )
    lib = ctypes.CDLL(path)
    for name, (result, arguments) in _SIGNATURES.items():
        if hasattr(lib, name):
            call = getattr(lib, name)
            call.restype = result
            call.argtypes = arguments
    return lib


lib = _load()


def has(name):
    """Whether this build of the library exports the call `name`."""
    return hasattr(lib, name)
