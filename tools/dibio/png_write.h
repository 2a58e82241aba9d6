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

// The zlib level and row filter the tool writes PNG with: chosen by measuring
// (see the README's PNG section).
inline constexpr int kPngCompressionLevel = 6;

// Writes the picture to the descriptor from its position. On failure returns
// false with the reason (the system's message for a failed write).
bool WritePngFile(int fd, HGLOBAL picture, std::string& reason, int level = kPngCompressionLevel);

}  // namespace dibio_tool
