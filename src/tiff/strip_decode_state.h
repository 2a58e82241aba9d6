// The record through which strip assembly hands one strip to the LZW and
// PackBits decoders: where its rows go, what is done to each finished row, and
// the strip's compressed bytes, which lie whole in the call's input.
#pragma once

#include <cstdint>

#include "dibio.h"

namespace dibio {

// A strip's compressed bytes: the decoders take them from the cursor on and
// never read at or past the end.
struct StripBytes {
    const uint8_t* cursor = nullptr;
    const uint8_t* end = nullptr;
};

// What is done to a row once all of its bytes are decoded, in this order:
// 16-bit samples made little-endian, the horizontal predictor undone, red and
// blue exchanged.
struct RowFinish {
    bool swap_words = false;         // 16-bit samples of a big-endian ("MM") file
    uint8_t predictor_bytes = 0;     // Predictor 2: the sample size in bytes (1 or 2); 0 none
    uint16_t pixel_samples = 1;      // samples from one pixel to the next in the row
    bool exchange_red_blue = false;  // red, green, blue become blue, green, red
    // Rows copied whole are stored past the cache (a picture much larger
    // than it); EndStreamedRows must follow before the rows are read.
    bool streamed = false;
};

inline bool FinishesNothing(const RowFinish& finish) {
    return !finish.swap_words && finish.predictor_bytes == 0 && !finish.exchange_red_blue;
}

// Applies the finish to one row of row_length bytes.
void FinishRow(const RowFinish& finish, uint8_t* row, uint32_t row_length);

// Copies `count` bytes of stored samples into a row and finishes them there:
// the same bytes as a copy and FinishRow, in one pass where the finish is
// only the red and blue exchange (an uncompressed 24-bit row), so that the
// row is not read and written twice.
void CopyFinishedRow(const RowFinish& finish, uint8_t* row, const uint8_t* source, uint32_t count);

// Copies `count` bytes of 32-bit pixels with the first and third byte of
// each exchanged (blue, green, red, alpha into red, green, blue, alpha and
// back); a last piece of fewer than 4 bytes is copied as it is.
void CopyExchangingRedBlueOfFour(uint8_t* out, const uint8_t* source, uint32_t count);

// Exchanges the `bytes` bytes of two rows that do not overlap.
void ExchangeRows(uint8_t* a, uint8_t* b, uint64_t bytes);

// Orders the streamed stores this thread made before its later stores and
// before another thread that waits on it reads the rows.
void EndStreamedRows();

struct StripDecodeState {
    uint8_t* row = nullptr;   // first byte of the strip's first row
    int64_t row_step = 0;     // from the start of one row to the start of the next
    uint32_t rows = 0;        // rows the strip may fill; nothing is written past them
    uint32_t row_length = 0;  // bytes of one row of strip data
    uint32_t pixels_per_row = 0;  // the strip's or tile's width
    uint32_t rows_allowed = 0;    // most rows a JPEG stream may be coded at (RowsPerStrip, TileLength)
    RowFinish finish;
    StripBytes window;
    // Set by the LZW decoder: how far its output reached. Rows from state.row
    // on that are complete, then the bytes decoded into the next row.
    uint32_t rows_complete = 0;
    uint32_t last_row_bytes = 0;
    // Set by the strip assembly: true when the strip set its rows whole
    // (decoded or zeroed), false when it left them in LZW's form above.
    bool rows_set = false;
};

inline bool StripWindowHasByte(const StripBytes& window) { return window.cursor < window.end; }

}  // namespace dibio
