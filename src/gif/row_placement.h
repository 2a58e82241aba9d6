// Placing the decoded colour indices of a GIF image in the picture's rows: in
// image order or in the four interlace passes, packed at 1, 4 or 8 bits.
#pragma once

#include <cstdint>

namespace dibio {

// Where the next pixels go. The decoder writes a string of indices straight to
// `row + x` when it fits the rest of the row (then calls FinishGifRow if that
// completes it), else hands the string to PlaceGifPixels.
struct GifRowPlacer {
    uint8_t* top_row = nullptr;      // the image's top row in the picture
    int64_t stride = 0;              // bytes from one picture row to the next
    uint8_t* row = nullptr;          // the current row's indices, one byte each
    uint8_t* row_buffer = nullptr;   // holds them at depths 1 and 4 (at 8 `row` is the picture row)
    uint8_t* picture_row = nullptr;  // the current row in the picture
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t depth = 8;
    uint32_t x = 0;     // indices of the current row placed so far
    uint32_t y = 0;     // the current image row, 0 at the top
    uint32_t pass = 0;  // the interlace pass, 0 to 3
    uint32_t rows_done = 0;  // rows complete, in whichever order they came
    bool interlaced = false;
    bool full = false;  // no row left: every further pixel is dropped
};

// Sets the placer at the top row. row_buffer must hold `width` bytes at depths
// 1 and 4 and may be NULL at depth 8. A width or height of 0 leaves it full.
void StartGifRows(GifRowPlacer& placer, uint8_t* top_row, int64_t stride, uint32_t width, uint32_t height,
                  uint32_t depth, bool interlaced, uint8_t* row_buffer);

// The current row is complete: packs it into the picture (depths 1 and 4) and
// moves to the next row of the image order or of the passes.
void FinishGifRow(GifRowPlacer& placer);

// Places `count` indices, row after row, until they or the rows run out.
void PlaceGifPixels(GifRowPlacer& placer, const uint8_t* pixels, uint32_t count);

// At the end of the data: stores the whole packed bytes of a partly placed row
// (at depth 8 its pixels are already in place).
void FlushGifPartialRow(GifRowPlacer& placer);

// Zeroes every byte of the image's rows, `stride` bytes each, that the
// placing did not store: each row's padding, the bytes after the whole ones of
// the row `partial_pixels` reached, and the rows after it in the fill order
// (image order or the passes), so that a picture block handed over unfilled
// leaves the reader fully written.
void ClearGifRowsLeft(uint8_t* top_row, int64_t stride, uint32_t width, uint32_t height, uint32_t depth,
                      bool interlaced, uint32_t rows_done, uint32_t partial_pixels);

}  // namespace dibio
