// PCX image data: run-length scan lines through a chunk window, merged plane by
// plane into the rows of the picture.
#pragma once

#include <cstdint>

#include "dibio.h"
#include "image/chunk_window.h"

namespace dibio {

// Bytes a PCX chunk read asks the file for.
inline constexpr uint16_t kPcxChunkSize = 65000;
// The 256-colour palette trailer at the end of a file: marker 12, 256 triples.
inline constexpr uint32_t kPcxTrailerBytes = 769;
inline constexpr uint32_t kPcxHeaderBytes = 128;

// How the planes of one scan line become one picture row.
enum class PcxPlaneLayout {
    kSinglePlane,   // 1 plane of 1, 4 or 8 bits: the bytes are picture pixels as they stand
    kBitPlanes,     // 2 or 4 planes of 1 bit: plane p gives bit p of a 4-bit colour index
    kColourPlanes,  // 3 planes of 8 bits: red, green, blue, merged into blue, green, red
};

// One call's image-data state, kept on the stack of ReadPCXFile.
struct PcxRasterState {
    ChunkWindow window;                  // set up by ReadPcxRaster
    BITMAPINFOHEADER* picture = nullptr; // the locked picture
    uint16_t width = 0;                  // pixels
    uint16_t height = 0;                 // scan lines
    uint16_t bytes_per_line = 0;         // bytes of one plane of one scan line
    uint16_t planes = 0;
    uint16_t depth = 0;                  // planes x bits per pixel in the file
    uint16_t picture_depth = 0;          // bits per pixel of the picture
    PcxPlaneLayout layout = PcxPlaneLayout::kSinglePlane;
};

// Decodes the image data from the file's current position (offset 128) to the
// end of the file, less the trailer at depth 8, into the picture's rows, top
// row first. Data that end early leave the remaining rows zero. False only
// when its work buffers cannot be had.
bool ReadPcxRaster(HFILE file, PcxRasterState& state, uint16_t row_stride);

// Expands the next run-length-coded scan line of `total` bytes from the window
// into `line`, storing only its first `keep` bytes (the rest are taken from the
// data and dropped). A run may cross planes; its bytes beyond the line's end
// are dropped. Returns the bytes of the line that the data gave: `total`, or
// fewer when the data ended first.
uint32_t DecodePcxLine(HFILE file, ChunkWindow& window, uint8_t* line, uint32_t total, uint32_t keep);

}  // namespace dibio
