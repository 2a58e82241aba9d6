// LZW encoding of TIFF strips: codes of 9 to 12 bits, most significant bit
// first, clear code 256 and end code 257, the code width growing as soon as the
// last code of the current width has been given out.
//
// A strip is encoded in two passes over its buffer. The first matches the
// strings and stores the codes, 16 bits each, at the front of the buffer; the
// second packs them in place into the bit stream. The widths and the clear
// codes need no record of their own: after a clear code the first 254 codes
// are 9 bits wide, the next 512 10 bits, the next 1024 11 bits and the next
// 2047 12 bits, and behind those 3837 codes, when more follow, the table is
// full and a clear code of 12 bits starts it afresh.
//
// Strips of the same size are encoded side by side, a few at a time, each
// with its own table: one strip's string matches hang on each other (the table
// read for one byte needs the code found for the byte before), and the
// strips' matches overlap.
#pragma once

#include <cstdint>

#include "tiff/writer.h"

namespace dibio {

inline constexpr uint32_t kLzwClearCode = 256;
inline constexpr uint32_t kLzwEndCode = 257;
inline constexpr uint32_t kLzwFirstCode = 258;
inline constexpr uint32_t kLzwLastCode = 4094;  // 4095 is never given out

// The string table: open addressing with linear probing over 32768 slots (128
// KB), at most 3837 entries, so under an eighth full; the first probe is the
// home slot below, and neighbouring probes share a cache line. (A search that
// goes past its first slot costs a mispredicted branch; with half the slots
// the tables clear faster but the whole was about 10% slower.)
// Each slot holds the string's key, prefix code × 256 + added byte (bits
// 12-31), and the string's own code (bits 0-11); 0 marks an empty slot, as no
// string has a code below 258. The codes written do not depend on
// where a string is kept, only on which strings are in the table.
inline constexpr uint32_t kLzwTableBits = 15;
inline constexpr uint32_t kLzwTableSlots = 1u << kLzwTableBits;
inline constexpr uint32_t kLzwTableBytes = kLzwTableSlots * 4;

// Strips encoded side by side at most: three strips' state just about fits
// the registers; two or four were slower.
inline constexpr uint32_t kLzwGroupStrips = 3;

// The slot where the search for prefix `omega` followed by byte `k` starts:
// omega × 4 with bits scattered in by k. Strings of the same last byte never
// share a slot, and strings of consecutive codes and the same last byte (a
// run of one value gives those) stand 4 slots apart, out of each other's
// probes.
inline uint32_t LzwHomeSlot(uint32_t omega, uint32_t k) {
    return omega << 2 ^ (k * 0x9E3779B1u) >> (32 - kLzwTableBits);
}

// Encodes `count` strips (1 to kLzwGroupStrips) of `rows` rows of
// `row_length` bytes each, side by side. A strip's next row stands `stride`
// bytes lower in memory than the one before; strip g starts at `top_row`
// less g × rows × stride, goes to `out` plus g × kStripBufferBytes (room for 2
// bytes per byte of its rows), and is matched with the table at `tables`
// plus g × kLzwTableSlots. With `swap` each group of three bytes is taken as
// red, green, blue from the picture's blue, green, red; the rows are only
// read. lengths[g] gets the length of strip g's stream.
void EncodeLzwStrips(const uint8_t* top_row, uint32_t count, uint32_t rows, uint32_t row_length, uint32_t stride,
                     bool swap, uint8_t* out, uint32_t* tables, uint32_t* lengths);

// Encodes state.rows_in_strip rows of state.row_length bytes, the first at
// `row` and each next one `stride` bytes lower in memory, as one LZW stream
// appended at the cursor (the buffer from the cursor holds 2 bytes per byte of
// the rows). When state.swap_group is set each group of three bytes is taken
// as red, green, blue from the picture's blue, green, red; the rows are only
// read. Uses state.lzw_table (kLzwTableBytes). Adds the rows to next_row,
// leaves the bit accumulator empty and returns the strip length.
uint32_t EncodeLzwStrip(StripEncodeState& state, const uint8_t* row, uint32_t stride);

}  // namespace dibio
