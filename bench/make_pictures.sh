#!/bin/sh
# Makes the benchmark's pictures for one size into DIR (the benchmark runs this
# once per size and keeps DIR as a cache; a picture set is remade only when this
# script changes, as the stamp file records).
#
#   make_pictures.sh WIDTH HEIGHT DIR
#
# Three contents, every one from ImageMagick's built-in images and a fixed seed,
# so that every run measures the same bytes:
#   photo   the built-in photograph (rose:) resized, with Gaussian sensor-like noise
#   plasma  a plasma fractal at full size
#   flat    large single-colour areas (boxes, discs, bars) with antialiased edges
# Four kinds of each: grey8, pal8 (dithered to 256 colours), pal4 (16 colours),
# rgb24; and bilevel (dithered for the photo, thresholded otherwise) for Group 4.
# Every TIFF is written by tiffcp, in strips of about 8 KB (tiffcp's default
# size: rows = 8192 / row bytes, at least 1) and in one strip. GIF plain and
# interlaced from the palette kinds, PCX 8 bits (pal8) and 24 bits (rgb24).
set -eu
width=$1
height=$2
dir=$3
stamp="$dir/done"
script_sum=$(cksum <"$0" | cut -d' ' -f1)
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$script_sum" ]; then exit 0; fi
rm -rf "$dir"
mkdir -p "$dir"
cd "$dir"
size="${width}x${height}"

flat_picture() {
    w=$width
    h=$height
    convert -size "$size" xc:'#f2f0ea' \
        -fill '#2f5fb3' -draw "rectangle $((w / 20)),$((h / 12)) $((w * 9 / 20)),$((h * 5 / 12))" \
        -fill '#c8372d' -draw "circle $((w * 7 / 10)),$((h * 3 / 10)) $((w * 7 / 10)),$((h / 12))" \
        -fill '#3a9b4a' -draw "rectangle $((w / 20)),$((h * 7 / 12)) $((w * 3 / 10)),$((h * 11 / 12))" \
        -fill '#e0b020' -draw "rectangle $((w * 7 / 20)),$((h * 8 / 12)) $((w * 11 / 20)),$((h * 11 / 12))" \
        -fill '#6d3fa0' -draw "rectangle $((w * 12 / 20)),$((h * 6 / 12)) $((w * 19 / 20)),$((h * 7 / 12))" \
        -fill '#202020' -draw "rectangle $((w * 12 / 20)),$((h * 9 / 12)) $((w * 19 / 20)),$((h * 9 / 12 + h / 60))" \
        -fill '#8fc1e3' -draw "circle $((w * 8 / 10)),$((h * 10 / 12)) $((w * 8 / 10)),$((h * 9 / 12 + h / 30))" \
        -depth 8 "$1"
}

rows_for() {  # rows per strip of about 8 KB for a row of $1 bytes
    r=$((8192 / $1))
    [ "$r" -ge 1 ] || r=1
    echo "$r"
}

one_content() {
    content=$1
    case $content in
    photo) convert rose: -filter Catrom -resize "$size!" -seed 11 -attenuate 0.5 +noise Gaussian -depth 8 "$content-master.tif" ;;
    plasma) convert -size "$size" -seed 3 plasma:fractal -depth 8 "$content-master.tif" ;;
    flat) flat_picture "$content-master.tif" ;;
    esac
    m="$content-master.tif"
    convert "$m" -colorspace Gray -depth 8 -type Grayscale "$content-grey8-im.tif"
    convert "$m" -dither FloydSteinberg -colors 256 -type Palette -depth 8 "$content-pal8-im.tif"
    convert "$m" -dither FloydSteinberg -colors 16 -type Palette -depth 4 "$content-pal4-im.tif"
    convert "$m" -type TrueColor -depth 8 "$content-rgb24-im.tif"
    if [ "$content" = photo ]; then
        convert "$m" -colorspace Gray -dither FloydSteinberg -monochrome -depth 1 "$content-bilevel-im.tif"
    else
        convert "$m" -colorspace Gray -threshold 50% -type Bilevel -depth 1 "$content-bilevel-im.tif"
    fi
    for kind in grey8 pal8 pal4 rgb24; do
        case $kind in
        grey8 | pal8) row=$width ;;
        pal4) row=$(((width + 1) / 2)) ;;
        rgb24) row=$((width * 3)) ;;
        esac
        strips=$(rows_for "$row")
        compressions="none lzw packbits zip"
        case $kind in grey8 | rgb24) compressions="$compressions lzw:2" ;; esac
        for c in $compressions; do
            name=$(echo "$c" | sed 's/lzw:2/lzw-predictor/; s/zip/deflate/')
            tiffcp -c "$c" -r "$strips" "$content-$kind-im.tif" "$content-$kind-$name-strips.tif"
            tiffcp -c "$c" -r "$height" "$content-$kind-im.tif" "$content-$kind-$name-onestrip.tif"
        done
    done
    strips=$(rows_for $(((width + 7) / 8)))
    tiffcp -c g4 -r "$strips" "$content-bilevel-im.tif" "$content-bilevel-g4-strips.tif"
    tiffcp -c g4 -r "$height" "$content-bilevel-im.tif" "$content-bilevel-g4-onestrip.tif"
    for kind in pal8 pal4; do
        convert "$content-$kind-im.tif" "$content-$kind-plain.gif"
        convert "$content-$kind-im.tif" -interlace GIF "$content-$kind-interlaced.gif"
    done
    convert "$content-pal8-im.tif" "PCX:$content-pal8.pcx"
    convert "$content-rgb24-im.tif" "PCX:$content-rgb24.pcx"
    rm -f "$content"-*-im.tif "$m"
}

# The three contents at once: each is a chain of tools of its own.
one_content photo &
photo=$!
one_content plasma &
plasma=$!
one_content flat &
flat=$!
failed=0
for job in $photo $plasma $flat; do wait "$job" || failed=1; done
[ "$failed" = 0 ] || exit 1

# The fixed cost of a call: a 64 x 64 8-bit picture, uncompressed and LZW TIFF
# in one strip, and GIF, made from the photo.
if [ "$width" -ge 64 ]; then
    convert rose: -filter Catrom -resize '64x64!' -seed 11 -attenuate 0.5 +noise Gaussian -colorspace Gray -depth 8 small-im.tif
    tiffcp -c none -r 64 small-im.tif small-grey8-none.tif
    tiffcp -c lzw -r 64 small-im.tif small-grey8-lzw.tif
    convert rose: -filter Catrom -resize '64x64!' -seed 11 -attenuate 0.5 +noise Gaussian -colors 256 small-pal8.gif
    rm -f small-im.tif
fi
echo "$script_sum" >"$stamp"
