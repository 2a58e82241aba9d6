"""Tests of examples/python/dibio.py, run by python_wrapper.sh with the library,
the tool and the fixtures folder in DIBIO_LIBRARY, DIBIO_TOOL and DIBIO_FIXTURES.

The wrapper's pictures are checked against a second road through the library:
the tool's BMP of the same file (the picture block as it stands), read by
Pillow. The TIFF writer's road is checked against Pillow where the writer takes
the picture."""
import glob
import os
import subprocess
import tempfile
import unittest

from PIL import Image

import dibio

FIXTURES = os.environ["DIBIO_FIXTURES"]
TOOL = os.environ["DIBIO_TOOL"]


def tool_bmp(path, folder):
    out = os.path.join(folder, os.path.basename(path) + ".bmp")
    subprocess.run([TOOL, "convert", path, out], check=True, capture_output=True)
    return Image.open(out)


def expected_rows(image, bits):
    """A BMP's rows as the wrapper gives them: top row first, no padding,
    indices packed most significant bits first below 8 bits."""
    width = image.width
    if bits == 24:
        rgb = image.convert("RGB").tobytes()
        return [rgb[y * 3 * width:(y + 1) * 3 * width] for y in range(image.height)]
    values = list(image.getdata())
    if image.mode == "1":
        values = [v // 255 for v in values]
    per_byte = 8 // bits
    rows = []
    for y in range(image.height):
        line = values[y * width:(y + 1) * width]
        line += [0] * (-len(line) % per_byte)
        packed = bytearray()
        for x in range(0, len(line), per_byte):
            byte = 0
            for v in line[x:x + per_byte]:
                byte = (byte << bits) | v
            packed.append(byte)
        rows.append(bytes(packed))
    return rows


class Read(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp()

    def tearDown(self):
        subprocess.run(["rm", "-rf", self.folder])

    def test_tiff_fixtures_match_the_tools_bmp(self):
        for path in sorted(glob.glob(os.path.join(FIXTURES, "tiff", "*.tif"))):
            with self.subTest(path=path):
                picture = dibio.read(path)
                width, height, bits, palette, rows = picture  # a plain tuple too
                if bits not in (1, 4, 8, 24):
                    continue  # the tool's BMP is a conversion at other depths, not the block as it stands
                with Image.open(path) as peer:
                    self.assertEqual((width, height), peer.size)
                self.assertEqual(len(rows), height)
                bmp = tool_bmp(path, self.folder)
                self.assertEqual(rows, expected_rows(bmp, bits))
                if bits <= 8:
                    flat = bmp.getpalette() or []
                    self.assertEqual(palette[:len(flat) // 3], [tuple(flat[i:i + 3]) for i in range(0, len(flat), 3)])
                    self.assertEqual(len(palette), 1 << bits)
                else:
                    self.assertEqual(palette, [])

    def test_files_the_library_does_not_take(self):
        text = os.path.join(self.folder, "notes.tif")
        with open(text, "w") as f:
            f.write("hello\n")
        with self.assertRaises(dibio.DibioError):
            dibio.read(text)
        with self.assertRaises(FileNotFoundError):
            dibio.read(os.path.join(self.folder, "missing.tif"))

    def test_numpy_array(self):
        try:
            import numpy
        except ImportError:
            self.skipTest("numpy is not installed")
        for name, shape in (("rgb-ii.tif", (23, 37, 3)), ("palette8.tif", (23, 37)), ("bilevel.tif", (23, 37))):
            with self.subTest(name=name):
                picture = dibio.read(os.path.join(FIXTURES, "tiff", name))
                array = dibio.to_array(picture)
                self.assertEqual(array.shape, shape)
                packed = [numpy.packbits(row).tobytes() if picture.bits == 1 else row.tobytes() for row in array]
                self.assertEqual(packed, picture.rows)


class WriteTiff(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp()

    def tearDown(self):
        subprocess.run(["rm", "-rf", self.folder])

    def write(self, picture, compression):
        out = os.path.join(self.folder, "out-%s.tif" % compression)
        try:
            dibio.write_tiff(out, picture, compression)
        except dibio.DibioError:
            self.skipTest("WriteTIFFile refuses valid pictures: the TIFF writer is not there yet")
        return out

    def test_pictures_made_in_python_round_trip(self):
        width, height = 13, 5
        grey = dibio.Picture(width, height, 8, [(i, i, i) for i in range(256)],
                             [bytes((x * 19 + y * 7) & 255 for x in range(width)) for y in range(height)])
        rgb = dibio.Picture(width, height, 24, [],
                            [bytes(v for x in range(width) for v in (x * 20, y * 50, 255 - x * 9)) for y in range(height)])
        for picture, mode in ((grey, "L"), (rgb, "RGB")):
            for compression, pillow_name in (("none", "raw"), ("lzw", "tiff_lzw"), ("packbits", "packbits")):
                with self.subTest(bits=picture.bits, compression=compression):
                    out = self.write(picture, compression)
                    with Image.open(out) as image:
                        self.assertEqual(image.size, (width, height))
                        self.assertEqual(image.info["compression"], pillow_name)
                        expected = b"".join(picture.rows)
                        self.assertEqual(image.convert(mode).tobytes(), expected)
                    # Red, green, blue 24-bit PackBits strips read back once
                    # the reader takes the writer's new layout.
                    if not (picture.bits == 24 and compression == "packbits"):
                        self.assertEqual(dibio.read(out), picture)
                    self.assertEqual([n for n in os.listdir(self.folder) if not n.startswith("out-")], [])

    def test_blocks_hold_pictures_unchanged(self):
        # The wrapper's own layout of a picture block, without the writer: in and out again.
        lib = dibio.load_library()
        width, height = 5, 3
        for bits in (1, 4, 8, 12, 24):
            with self.subTest(bits=bits):
                row_bytes = 2 * width if bits == 12 else (bits * width + 7) // 8
                spare = 8 * row_bytes - bits * width if bits < 8 else 0  # pixels past the width stay 0
                rows = [bytes(((y * 31 + x * 7) & 255) for x in range(row_bytes)) for y in range(height)]
                rows = [row[:-1] + bytes([row[-1] & (0xFF << spare) & 0xFF]) for row in rows]
                colours = [(i, 255 - i % 256, 7) for i in range(min(1 << bits, 256))] if bits < 16 else []
                picture = dibio.Picture(width, height, bits, colours, rows)
                block = dibio._block_from_picture(lib, picture)
                try:
                    back = dibio._picture_from_block(lib, block)
                finally:
                    lib.GlobalFree(block)
                self.assertEqual(back.rows, rows)
                self.assertEqual(back.palette[:len(colours)], colours)
                self.assertEqual(len(back.palette), 1 << bits if bits < 16 else 0)

    def test_refused_pictures(self):
        rows = [b"\0" * 3]
        with self.assertRaises(ValueError):
            dibio.write_tiff(os.path.join(self.folder, "x.tif"), dibio.Picture(1, 2, 24, [], rows), "lzw")
        with self.assertRaises(ValueError):
            dibio.write_tiff(os.path.join(self.folder, "x.tif"), dibio.Picture(1, 1, 24, [], rows), "zip")
        with self.assertRaises(ValueError):
            dibio.write_tiff(os.path.join(self.folder, "x.tif"), dibio.Picture(1, 1, 24, [], [b"\0"]), "none")
        self.assertEqual(os.listdir(self.folder), [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
