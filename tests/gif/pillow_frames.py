"""Prints Pillow's view of every frame of a GIF for the frame tests: a line
with the number of frames, then for each frame a line "W H" and its pixels
as raw RGBA bytes (ImageSequence, each frame .convert("RGBA"))."""
import sys

from PIL import Image, ImageSequence

with Image.open(sys.argv[1]) as image:
    frames = [frame.convert("RGBA") for frame in ImageSequence.Iterator(image)]
out = sys.stdout.buffer
out.write(b"%d\n" % len(frames))
for frame in frames:
    out.write(b"%d %d\n" % frame.size)
    out.write(frame.tobytes())
