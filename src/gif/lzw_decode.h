// The GIF LZW decoder: variable-width codes, least significant bit first,
// across the data sub-blocks, expanded into the picture's rows. The fast form
// and its plain reference (lzw_reference.cpp), which defines what it computes.
#pragma once

#include <cstdint>

#include "platform/memory.h"

namespace dibio {

// Where the decoded indices go: rows of `width` pixels packed at `depth` (1,
// 4 or 8), the image's top row at `top_row` and each next row `stride` bytes
// lower in memory, all inside the `pixel_bytes` bytes from `pixels`.
struct GifDecodeTarget {
    uint8_t* pixels = nullptr;
    uint64_t pixel_bytes = 0;
    uint8_t* top_row = nullptr;
    int64_t stride = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t depth = 8;
    bool interlaced = false;
};

// How far a decoding came.
struct GifDecodeOutcome {
    uint32_t rows_done = 0;          // rows complete (in the order the data fill them)
    uint32_t partial_pixels = 0;     // pixels placed in the row after them, when not complete
    bool complete = false;           // every row was filled
    bool code_size_refused = false;  // the minimum code size was outside 1 to 11: nothing decoded
    uint32_t minimum_code_size = 0;
};

// The decoder's tables and buffers, made once per call and used for every
// image the call decodes, for rows of up to `widest_row` pixels.
struct GifLzwWork {
    explicit GifLzwWork(uint32_t widest_row);
    bool ok() const { return area.ok() && row_buffer.ok(); }
    WorkBuffer area;
    WorkBuffer row_buffer;  // the band of rows decoded at depths 1 and 4 before they are packed
};

// Decodes the image data, `size` bytes from the LZW minimum code size byte on
// (the rest of the input: the sub-blocks are followed by their lengths, a
// zero length standing for 256, so decoding ends at the end code, once the
// last row is full, or when the bytes run out), into the target's rows: top
// image row first, plain or interlaced. Rows not reached, the rest of a row
// partly reached and the rows' padding stay as they were (ClearGifRowsLeft
// clears them).
// `work` must have been made for rows at least target.width wide.
void DecodeGifImage(const uint8_t* data, uint64_t size, const GifDecodeTarget& target, GifLzwWork& work,
                    GifDecodeOutcome& outcome);

// The plain form: the same codes, one at a time through a prefix and suffix
// table and a stack, giving the colour indices in the order the data hold
// them (at most `limit`, unmasked). Returns how many it gave; 0 for a minimum
// code size outside 1 to 11.
uint64_t DecodeGifIndicesPlainly(const uint8_t* data, uint64_t size, uint8_t* indices, uint64_t limit);

}  // namespace dibio
