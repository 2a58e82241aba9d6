// LZW encoding of one TIFF strip: codes of 9 to 12 bits, most significant bit
// first, clear code 256 and end code 257, the code width growing as soon as the
// last code of the current width has been given out.
#pragma once

#include <cstdint>

#include "tiff/writer.h"

namespace dibio {

inline constexpr uint32_t kLzwClearCode = 256;
inline constexpr uint32_t kLzwEndCode = 257;
inline constexpr uint32_t kLzwFirstCode = 258;
inline constexpr uint32_t kLzwLastCode = 4094;  // 4095 is never given out

// The string table: open addressing over a prime number of slots, at most
// 3837 entries in 16411 slots (under a quarter full, so probes stay short).
// The first probe is slot (byte × 64) XOR prefix, below 16384; each next one
// steps back by 16411 − that slot (1 for slot 0), which visits every slot as
// the count is prime. Each slot holds prefix code (bits 20-31), added byte
// (bits 12-19) and the string's own code (bits 0-11); code 0xFFF marks an
// empty slot.
inline constexpr uint32_t kLzwTableSlots = 16411;
inline constexpr uint32_t kLzwTableBytes = kLzwTableSlots * 4;

// Appends one code of `width` bits behind the bits before it, most
// significant bit first. Whole bytes go out four at a time: between codes
// fewer than 32 bits are pending, at the low end of the accumulator.
inline void PutLzwCode(uint32_t code, uint32_t width, StripEncodeState& state) {
    state.bit_accumulator = (state.bit_accumulator << width) | (code & 0xFFFF);
    state.bits_pending += width;
    if (state.bits_pending >= 32) {
        state.bits_pending -= 32;
        const uint32_t word = static_cast<uint32_t>(state.bit_accumulator >> state.bits_pending);
        state.cursor[0] = static_cast<uint8_t>(word >> 24);
        state.cursor[1] = static_cast<uint8_t>(word >> 16);
        state.cursor[2] = static_cast<uint8_t>(word >> 8);
        state.cursor[3] = static_cast<uint8_t>(word);
        state.cursor += 4;
        state.strip_length += 4;
    }
}

// Writes out every pending bit, the last byte filled with zero bits below
// them, and empties the accumulator.
inline void FlushLzwCodes(StripEncodeState& state) {
    while (state.bits_pending >= 8) {
        state.bits_pending -= 8;
        *state.cursor++ = static_cast<uint8_t>(state.bit_accumulator >> state.bits_pending);
        ++state.strip_length;
    }
    if (state.bits_pending != 0) {
        *state.cursor++ = static_cast<uint8_t>(state.bit_accumulator << (8 - state.bits_pending));
        ++state.strip_length;
    }
    state.bit_accumulator = 0;
    state.bits_pending = 0;
}

// Encodes state.rows_in_strip rows of state.row_length bytes, the first at
// `row` and each next one `stride` bytes lower in memory, as one LZW stream
// appended at the cursor. Uses state.lzw_table (kLzwTableBytes) and, when
// state.swap_group is set, state.row_copy (row_length bytes). Adds the rows to
// next_row, leaves the bit accumulator empty and returns the strip length.
uint32_t EncodeLzwStrip(StripEncodeState& state, const uint8_t* row, uint32_t stride);

}  // namespace dibio
