#!/bin/sh
# Makes the bundled sample picture with ImageMagick (Debian package imagemagick):
# a 160x120 RGB TIFF, LZW-compressed, in strips of 16 rows.
set -eu
cd "$(dirname "$0")"
convert -size 160x120 gradient:'#ffcc00-#3300aa' \
        \( -size 160x120 radial-gradient:'#ffffff-#000000' \) -compose multiply -composite \
        -fill '#ffffff' -draw 'rectangle 20,20 60,50' -fill '#00a050' -draw 'circle 115,70 140,95' \
        -alpha off -type TrueColor -depth 8 -compress lzw -define tiff:rows-per-strip=16 sample.tif
