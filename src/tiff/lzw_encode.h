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

// The string table: open addressing with linear probing over 16384 slots (64
// KB), at most 3837 entries, so under a quarter full; the first probe is a
// multiplicative hash of the key, and neighbouring probes share a cache line.
// Each slot holds the string's key, prefix code × 256 + added byte (bits
// 12-31), and the string's own code (bits 0-11); 0 marks an empty slot, as no
// string has a code below 258. The codes written do not depend on
// where a string is kept, only on which strings are in the table.
inline constexpr uint32_t kLzwTableBits = 14;
inline constexpr uint32_t kLzwTableSlots = 1u << kLzwTableBits;
inline constexpr uint32_t kLzwTableBytes = kLzwTableSlots * 4;

// The slot where the search for prefix `omega` followed by byte `k` starts.
inline uint32_t LzwHomeSlot(uint32_t omega, uint32_t k) {
    return ((omega << 8 | k) * 0x9E3779B1u) >> (32 - kLzwTableBits);
}

// Appends one code of `width` bits behind the bits before it, most
// significant bit first. The pending bits (fewer than 8 between codes) stand
// at the low end of the accumulator; every call stores the next 8 bytes of the
// stream at `out` and moves `out` past the whole bytes among them, so the
// bytes behind it are rewritten by the next call. The strip buffer has room
// for that: a strip's codes stay below 24600 bytes.
inline void PutCodeBits(uint32_t code, uint32_t width, uint64_t& accumulator, uint32_t& pending, uint8_t*& out) {
    accumulator = (accumulator << width) | (code & 0xFFFF);
    pending += width;
    const uint64_t big_endian = __builtin_bswap64(accumulator << (64 - pending));
    __builtin_memcpy(out, &big_endian, 8);
    out += pending >> 3;
    pending &= 7;
}

// PutCodeBits at the state's cursor, counting the bytes into the strip length.
inline void PutLzwCode(uint32_t code, uint32_t width, StripEncodeState& state) {
    uint8_t* const before = state.cursor;
    PutCodeBits(code, width, state.bit_accumulator, state.bits_pending, state.cursor);
    state.strip_length += static_cast<uint32_t>(state.cursor - before);
}

// Writes out the pending bits, the last byte filled with zero bits below
// them, and empties the accumulator.
inline void FlushLzwCodes(StripEncodeState& state) {
    if (state.bits_pending != 0) {
        *state.cursor++ = static_cast<uint8_t>(state.bit_accumulator << (8 - state.bits_pending));
        ++state.strip_length;
    }
    state.bit_accumulator = 0;
    state.bits_pending = 0;
}

// Encodes state.rows_in_strip rows of state.row_length bytes, the first at
// `row` and each next one `stride` bytes lower in memory, as one LZW stream
// appended at the cursor. When state.swap_group is set each group of three
// bytes is taken as red, green, blue from the picture's blue, green, red; the
// rows are only read. Uses state.lzw_table (kLzwTableBytes). Adds the rows to
// next_row, leaves the bit accumulator empty and returns the strip length.
uint32_t EncodeLzwStrip(StripEncodeState& state, const uint8_t* row, uint32_t stride);

}  // namespace dibio
