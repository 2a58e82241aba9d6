// The GIF LZW decoder: variable-width codes, least significant bit first,
// across the data sub-blocks, expanded into the picture's rows.
#pragma once

#include <cstdint>

#include "dibio.h"
#include "gif/raster.h"

namespace dibio {

// Decodes the image data in the state's window, which starts at the LZW
// minimum code size byte, into the picture's rows: top image row first, plain
// or interlaced, packed at the state's depth. Decoding stops at the end code,
// when the data run out, once the last row is full, or at once for a minimum
// code size outside 1 to 11; rows not reached stay as they were. False only
// when a work buffer could not be had (the picture is then untouched).
bool DecodeGifImage(HFILE file, HGLOBAL picture, GifRasterState& state, int64_t stride);

}  // namespace dibio
