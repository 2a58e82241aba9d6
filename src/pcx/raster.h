// PCX image data: run-length scan lines from the call's bytes, merged plane by
// plane into the rows of the picture.
#pragma once

#include <cstdint>

#include "dibio.h"

namespace dibio {

// The 256-colour palette trailer at the end of a file: marker 12, 256 triples.
inline constexpr uint32_t kPcxTrailerBytes = 769;
inline constexpr uint32_t kPcxHeaderBytes = 128;

// How the planes of one scan line become one picture row.
enum class PcxPlaneLayout {
    kSinglePlane,   // 1 plane of 1, 4 or 8 bits: the bytes are picture pixels as they stand
    kTwoBitPixels,  // 1 plane of 2 bits (CGA pictures): each pixel becomes a 4-bit index
    kBitPlanes,     // 2, 3 or 4 planes of 1 bit: plane p gives bit p of a 4-bit colour index
    kColourPlanes,  // 3 planes of 8 bits: red, green, blue, merged into blue, green, red
};

// The image data not yet decoded.
struct PcxInput {
    const uint8_t* cursor = nullptr;
    const uint8_t* end = nullptr;
};

// One call's image-data state, kept on the stack of the reader.
struct PcxRasterState {
    BITMAPINFOHEADER* picture = nullptr; // the locked picture
    uint16_t width = 0;                  // pixels
    uint16_t height = 0;                 // scan lines
    uint16_t bytes_per_line = 0;         // bytes of one plane of one scan line
    uint16_t planes = 0;
    uint16_t depth = 0;                  // planes x bits per pixel in the file
    uint16_t picture_depth = 0;          // bits per pixel of the picture
    PcxPlaneLayout layout = PcxPlaneLayout::kSinglePlane;
};

// Decodes `length` bytes of image data (from offset 128 to the end of the
// file, less the trailer at depth 8) into the picture's rows, top row first.
// Data that end early leave the remaining rows zero. Returns the rows the
// data reached whole, or -1 when its work buffer cannot be had.
int64_t ReadPcxRaster(const uint8_t* data, uint64_t length, PcxRasterState& state, uint16_t row_stride);

// Expands the next run-length-coded scan line of `total` bytes from the input
// into `line`, storing only its first `keep` bytes (the rest are taken from the
// data and dropped). A run may cross planes; its bytes beyond the line's end
// are dropped. Returns the bytes of the line that the data gave: `total`, or
// fewer when the data ended first.
uint32_t DecodePcxLine(PcxInput& input, uint8_t* line, uint32_t total, uint32_t keep);

// The plain form of DecodePcxLine, a token at a time, which defines what the
// word- and block-at-a-time loops compute: the `total` bytes of the next scan
// line into `line` (which holds them all), the bytes a run gives beyond the
// line dropped. Returns the bytes the data gave.
uint32_t DecodePcxLinePlainly(PcxInput& input, uint8_t* line, uint32_t total);

}  // namespace dibio
