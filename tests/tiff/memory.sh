#!/bin/sh
# Reading a large compressed TIFF holds the picture and small fixed buffers,
# not the file as well: the file's bytes are taken from a mapping whose pages
# are dropped as the strips are decoded. The peak resident memory of
# `dibio convert` is compared with that of a run on a tiny file.
# Arguments: shared library, tool, fixtures folder.
set -eu
tool=$2
# A sanitizer's own bookkeeping is counted in the tool's memory as well.
if ldd "$tool" | grep -q -E 'lib(a|t|ub)san'; then
    echo "skipped: the tool is built with a sanitizer"
    exit 0
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# 3000 x 2000 RGB noise: LZW and PackBits barely shrink it (about 18 MB).
/usr/bin/python3 - "$work/noise.tif" <<'PY'
import os, sys
from PIL import Image
Image.frombytes("RGB", (3000, 2000), os.urandom(3000 * 2000 * 3)).save(sys.argv[1], compression="raw")
PY
tiffcp -c packbits "$work/noise.tif" "$work/packbits.tif"
tiffcp -c lzw "$work/noise.tif" "$work/lzw.tif"
/usr/bin/python3 - "$work/small.tif" <<'PY'
import sys
from PIL import Image
Image.new("RGB", (4, 4)).save(sys.argv[1], compression="packbits")
PY

# Peak resident memory in KiB of converting a file to BMP.
peak() {
    /usr/bin/time -f %M -o "$work/peak" "$tool" convert "$1" "$work/out.bmp"
    tail -n 1 "$work/peak"
}
baseline=$(peak "$work/small.tif")
picture=$((3000 * 2000 * 3 / 1024))
# The tool reads one file on every core: each thread may hold its own codec
# tables (an LZW table is 160 KiB), besides the 1 MiB the reader may keep.
allowed=$((1024 + $(nproc) * 256))
for name in packbits lzw; do
    extra=$(($(peak "$work/$name.tif") - baseline - picture))
    echo "$name: $extra KiB beyond the picture and the tool's own"
    if [ "$extra" -gt "$allowed" ]; then
        echo "$name: reading it took $extra KiB more than the picture" >&2
        exit 1
    fi
done
