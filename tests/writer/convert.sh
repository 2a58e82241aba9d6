#!/bin/sh
# dibio convert to TIFF at each compression: Pillow reads the output with the
# source's pixels, and a TIFF converted to TIFF keeps its size.
# Arguments: shared library, tool, fixtures folder.
set -eu
tool=$2
fixtures=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for source in gif/pil-200colours.gif gif/im-16colours.gif pcx/pil-24bit.pcx pcx/nb-4planes.pcx pcx/pil-1bit.pcx; do
    for compression in none lzw packbits deflate; do
        out="$work/$(basename "$source").$compression.tif"
        "$tool" convert "$fixtures/$source" "$out" --compression "$compression"
        /usr/bin/python3 - "$fixtures/$source" "$out" "$compression" <<'PY'
import sys
from PIL import Image
source, out, compression = sys.argv[1:]
peer = Image.open(source).convert("RGB")
ours = Image.open(out)
expected = {"none": 1, "lzw": 5, "packbits": 32773, "deflate": 8}[compression]
if ours.tag_v2.get(259) != expected:
    sys.exit("compression %s, not %d: %s" % (ours.tag_v2.get(259), expected, out))
ours = ours.convert("RGB")
if ours.size != peer.size or ours.tobytes() != peer.tobytes():
    sys.exit("pixels differ: " + out)
PY
    done
done

# The default compression is LZW; a TIFF goes back out as TIFF of its size.
"$tool" convert "$fixtures/tiff/rgb-ii.tif" "$work/again.tif"
/usr/bin/python3 - "$fixtures/tiff/rgb-ii.tif" "$work/again.tif" <<'PY'
import sys
from PIL import Image
source, out = (Image.open(p) for p in sys.argv[1:])
sys.exit(0 if out.size == source.size and out.mode == "RGB" and out.tag_v2.get(259) == 5 else "not the source's size")
PY
echo "convert to TIFF fine"
