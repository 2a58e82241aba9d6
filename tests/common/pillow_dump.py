"""Prints Pillow's decode of an image for the C++ tests: a line "W H" and then
the pixels as raw bytes (mode RGB) or as decimal values on one line (mode "raw": the single-band values as stored,
palette indices for "P", grey levels for "L", words for "I;16")."""
import sys

from PIL import Image

path, mode = sys.argv[1], sys.argv[2]
with Image.open(path) as image:
    image.seek(0)
    if mode == "RGB":
        image = image.convert("RGB")
        data = image.tobytes()
        sys.stdout.buffer.write(b"%d %d\n" % image.size)
        sys.stdout.buffer.write(data)
    else:
        if mode != "raw" and image.mode != mode:
            image = image.convert(mode)
        values = list(image.getdata())
        sys.stdout.write("%d %d\n" % image.size)
        sys.stdout.write(" ".join(str(v) for v in values))
