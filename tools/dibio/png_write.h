// PNG output of a picture, through libspng. Every picture form the readers make
// has a PNG form that keeps its values:
//   1, 2, 4, 8 bits with a colour table: a palette of that depth, or grey of
//     that depth when the table is the plain black-to-white ramp; a table whose
//     reserved bytes are not all zero carries alpha, written as tRNS;
//   12-bit word form: 16-bit grey, each value scaled by 65535/4095 (rounded),
//     so that white stays white, as Pillow and libtiff show 12-bit grey;
//   16 bits: 16-bit grey;
//   24 bits (blue, green, red): 8-bit RGB;
//   32 bits (blue, green, red, alpha): 8-bit RGBA;
//   48 bits (red, green, blue little-endian words): 16-bit RGB.
// A resolution in the header (biXPelsPerMeter, biYPelsPerMeter) becomes pHYs.
#pragma once

#include <string>

#include "dibio.h"

namespace dibio_tool {

// How hard the deflate stream is worked: the zlib level, and the row filters
// libspng may choose from (SPNG_FILTER_CHOICE_* bits; palette pictures and
// those under 8 bits always go unfiltered, as PNG advises).
// Level 4 with the Up filter on every row, as measured on 12 MP pictures
// against the zlib default (level 6, every filter tried per row): a smooth
// photograph 4.6 times faster for 9% more bytes, a document of flat colour as
// fast for 8% more, a 200-colour palette picture 2.3 times faster for under 1%
// more. Every other filter choice or a lower level gave away far more size,
// a higher level far more time.
struct PngEffort {
    int level = 4;
    int filters = 32;  // SPNG_FILTER_CHOICE_UP
};

// Writes the picture to the descriptor from its position. On failure returns
// false with the reason (the system's message for a failed write).
bool WritePngFile(int fd, HGLOBAL picture, std::string& reason, PngEffort effort = PngEffort{});

}  // namespace dibio_tool
