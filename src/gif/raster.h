// The image data of a GIF file's first image: the input window over it and the
// image's geometry, and the stage that sets the window up and decodes.
#pragma once

#include <cstdint>

#include "dibio.h"
#include "image/chunk_window.h"

namespace dibio {

// The window over the image data (from the LZW minimum code size byte to the
// end of the file) and the geometry the rows are placed by.
struct GifRasterState {
    ChunkWindow window;
    uint16_t width = 0;      // pixels per row, from the image descriptor
    uint16_t height = 0;     // rows, from the image descriptor
    uint16_t depth = 0;      // bits per pixel of the picture: 1, 4 or 8
    int32_t interlaced = 0;  // 1 when the rows come in the four interlace passes
};

// The image data are read in chunks of the rest of the file, at most this.
inline constexpr uint32_t kGifChunkBytes = 32768;

// Sets the window up over the rest of the file (from its current position) and
// decodes the image into the picture's rows with DecodeGifImage. False only
// when a work buffer could not be had; damaged or short data give true, with
// the rows the data reached.
bool ReadGifRaster(HFILE file, HGLOBAL picture, GifRasterState& state, int64_t stride);

}  // namespace dibio
