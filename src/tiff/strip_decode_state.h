// The record through which strip assembly hands one strip to the LZW and
// PackBits decoders: where its rows go, what is done to each finished row, and
// the window its compressed bytes come through.
#pragma once

#include <cstdint>

#include "dibio.h"
#include "image/chunk_window.h"

namespace dibio {

// Size of a strip's chunk buffer and the most a refill asks for.
inline constexpr uint16_t kStripChunkBytes = 32768;

// What is done to a row once all of its bytes are decoded, in this order:
// 16-bit samples made little-endian, the horizontal predictor undone, red and
// blue exchanged.
struct RowFinish {
    bool swap_words = false;         // 16-bit samples of a big-endian ("MM") file
    uint8_t predictor_bytes = 0;     // Predictor 2: the sample size in bytes (1 or 2); 0 none
    uint16_t pixel_samples = 1;      // samples from one pixel to the next in the row
    bool exchange_red_blue = false;  // red, green, blue become blue, green, red
};

// Applies the finish to one row of row_length bytes.
void FinishRow(const RowFinish& finish, uint8_t* row, uint32_t row_length);

struct StripDecodeState {
    uint8_t* row = nullptr;   // first byte of the strip's first row
    int64_t row_step = 0;     // from the start of one row to the start of the next
    uint32_t rows = 0;        // rows the strip may fill; nothing is written past them
    uint32_t row_length = 0;  // bytes of one row of strip data
    RowFinish finish;
    ChunkWindow window;       // its buffer holds kStripChunkBytes bytes
    // Set by the LZW decoder: how far its output reached. Rows from state.row
    // on that are complete, then the bytes decoded into the next row.
    uint32_t rows_complete = 0;
    uint32_t last_row_bytes = 0;
};

// Sets the window up for a strip of byte_count bytes that starts at the file's
// current position, and reads its first chunk. The last chunk is read only as
// far as the strip goes, so no byte after the strip is ever decoded.
void OpenStripWindow(HFILE file, ChunkWindow& window, uint8_t* buffer, uint32_t byte_count);

// True when a byte stands at the cursor, refilling an empty window first;
// false when the strip's data are used up.
inline bool StripWindowHasByte(HFILE file, ChunkWindow& window) {
    if (window.cursor < window.end) return true;
    if (window.end_of_data) return false;
    RefillWindowClamped(file, window);
    return window.cursor < window.end;
}

}  // namespace dibio
