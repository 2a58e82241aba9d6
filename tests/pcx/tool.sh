#!/bin/sh
# The dibio tool on PCX files: info names the layout, convert writes a BMP with
# Pillow's pixels, and a refused layout fails with status 1.
# Arguments: shared library, tool, fixtures folder.
set -eu
tool=$2
fixtures=$3/pcx
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$tool" info "$fixtures/nb-4planes.pcx" | grep -q "PCX 37x23, 4 bits per pixel, 16 colours"
"$tool" info "$fixtures/pil-24bit.pcx" | grep -q "PCX 37x23, 24 bits per pixel"
for name in im-8bit nb-4planes pil-24bit pil-1bit; do
    "$tool" convert "$fixtures/$name.pcx" "$work/$name.bmp"
    /usr/bin/python3 - "$fixtures/$name.pcx" "$work/$name.bmp" <<'PY'
import sys
from PIL import Image
ours = Image.open(sys.argv[2]).convert("RGB")
peer = Image.open(sys.argv[1]).convert("RGB")
sys.exit(0 if ours.size == peer.size and ours.tobytes() == peer.tobytes() else "pixels differ: " + sys.argv[1])
PY
done
# Three planes of 4 bits, a layout no PCX writer makes (hand-built: the
# 128-byte header and two rows of run-coded zeros): refused with the library's
# reason and status 1, nothing written.
/usr/bin/python3 - "$work/refused.pcx" <<'PY'
import struct, sys
header = struct.pack("<BBBBHHHHHH", 10, 5, 1, 4, 0, 0, 3, 1, 72, 72) + bytes(48) + bytes([0, 3]) + \
    struct.pack("<HH", 2, 1) + bytes(58)
assert len(header) == 128
open(sys.argv[1], "wb").write(header + bytes([0xC6, 0]) * 2)
PY
status=0
"$tool" convert "$work/refused.pcx" "$work/refused.bmp" 2>"$work/message" || status=$?
test "$status" -eq 1
test ! -e "$work/refused.bmp"
grep -q "^dibio: $work/refused.pcx: ." "$work/message"
