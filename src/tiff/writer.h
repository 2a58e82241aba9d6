// The TIFF writer's strip state, shared by the row encoders (uncompressed,
// LZW, PackBits), and the body writer.
#pragma once

#include <cstdint>

#include "dibio.h"

namespace dibio {

// Bytes of picture rows in one strip at most, and the strip buffer's size: at
// the worst growth of either encoder a strip's output still fits the buffer.
inline constexpr uint32_t kStripRowBytes = 16384;
inline constexpr uint32_t kStripBufferBytes = 32768;
// The strip arrays are written with a 16-bit length (4 bytes per strip).
inline constexpr uint32_t kMaxStrips = 16383;

// Everything the row encoders append through. One per thread; WriteTiffBody
// sets it up anew for every file.
struct StripEncodeState {
    uint32_t* offsets = nullptr;      // S strip offsets
    uint32_t* byte_counts = nullptr;  // S strip byte counts
    uint8_t* buffer = nullptr;        // the strip buffer, kStripBufferBytes
    uint8_t* cursor = nullptr;        // where the next output byte goes
    int32_t height = 0;
    uint32_t strip_count = 0;
    uint32_t rows_in_strip = 0;    // rows of the strip being encoded
    uint64_t bit_accumulator = 0;  // LZW code bits not yet written out
    int32_t next_row = 1;          // 1-based number of the next picture row
    uint32_t row_length = 0;       // L: bytes of one row without padding
    uint32_t bit_count = 0;        // the depth after the conversions
    uint32_t strip_length = 0;     // bytes of the current strip in the buffer
    uint32_t bits_pending = 0;     // low bits of the accumulator not yet written
    // 3 when the uncompressed and LZW paths turn the picture's blue, green,
    // red into red, green, blue (depth 24); 0 otherwise, and always for PackBits.
    uint32_t swap_group = 0;
    // The LZW encoder's string table (allocated once per file).
    uint32_t* lzw_table = nullptr;
};

// The state of this thread's writer.
StripEncodeState& WriterState();

// Appends one row (its first row_length bytes) uncompressed, blue and red
// exchanged in the copy where swap_group says so. The row is left as it was.
void CopyRawRow(StripEncodeState& state, const uint8_t* row);

// Copies a row of `length` bytes to `out`, each group of three bytes turned
// from blue, green, red into red, green, blue.
void CopySwappedRow(uint8_t* out, const uint8_t* row, uint32_t length);

}  // namespace dibio
