// Decoding of one LZW-compressed TIFF strip (Compression 5): codes of 9 to 12
// bits, most significant bit first, the width growing one code early as TIFF
// 6.0 has it, 256 clearing the table and 257 ending the strip.
#pragma once

#include <cstdint>

#include "dibio.h"
#include "tiff/strip_decode_state.h"

namespace dibio {

inline constexpr uint32_t kLzwTableSize = 4096;

// The string table. Each string is kept as a chain of 8-byte blocks: an entry
// holds the string's last block (1 to 8 bytes, the first of them in the low
// byte) and the code of the string before that block, so a string of n bytes
// is written forwards into its place in n / 8 + 1 steps, with no stack and no
// reversal. The rest of the entry is one 64-bit word, so that an entry is two
// loads and two stores and the decoder can keep the previous one in registers.
struct LzwEntry {
    uint64_t block;  // the last 1 to 8 bytes of the string, first byte lowest
    uint64_t meta;   // bits 0-15 the prefix code, 16-31 the length, 32-39 the first byte
};

// The table for rows that keep their bytes as decoded (no row finish). A new
// string is the previous one and one byte more, and those bytes were just
// written one after the other into a row, so the entry only records where they
// stand; a string is then copied from there in whole 16-byte pieces. Where a
// string does not stand whole in one row (it ran over a row's end), `where` is
// null and the string is copied from its place across the rows (the table's
// output offsets).
struct LzwPlacedEntry {
    const uint8_t* where;  // the string's first byte in the rows, or null
    uint64_t meta;         // bits 0-15 the prefix code, 16-31 the length, 32-39 the first byte, 40-47 the last
};

struct LzwTable {
    // One entry more than the codes: once the table is full, the entries the
    // decoder would add go there and are never read.
    LzwEntry entry[kLzwTableSize + 1];
    LzwPlacedEntry placed[kLzwTableSize + 1];
    // For a placed entry whose `where` is null: the offset in the strip's
    // output (row by row, as if the rows were one run of bytes) of a place
    // where its string's bytes but the last stand, across rows. Long strings
    // (flat pictures) mostly run over a row's end, and are copied from there
    // a row's piece at a time instead of a byte at a time from their chain.
    uint64_t placed_output_offset[kLzwTableSize + 1];
};

// Makes the 256 one-byte strings (in both forms). The decoder never reads an
// entry above the ones it has made since the last clear, so nothing else needs
// setting.
void InitLzwTable(LzwTable& table);

// Decodes the strip whose window the state holds into the state's rows, from
// state.row on, stepping state.row_step from one row to the next; each finished
// row gets state.finish. Stops at the end code, when the window runs out, when
// state.rows rows are complete, or at a code that cannot follow a clear code.
// A row the data leave incomplete keeps what it got, without the finish.
// Leaves in state.rows_complete and state.last_row_bytes how far the output
// reached. Bytes after that in the incomplete row may have been set to zero;
// no byte of a row past state.row_length is written.
void DecodeLzwStrip(StripDecodeState& state, LzwTable& table);

// The two ways TIFF writers have packed LZW codes.
enum class LzwBitOrder {
    kTiff,      // TIFF 6.0: most significant bit first, the width growing one code early
    kOldStyle,  // very old writers: least significant bit first, the width growing at 512, 1024, 2048
};

// True when a strip's first bytes say it holds old-style codes: a clear code
// (256) packed least significant bit first begins 0x00 then a byte with its
// low bit set, which no TIFF 6.0 stream (whose first code 256 begins 0x80)
// can.
inline bool IsOldStyleLzw(const uint8_t* data, uint64_t size) {
    return size >= 2 && data[0] == 0 && (data[1] & 1) != 0;
}

// The plain form of LZW decoding: one code at a time, each string written
// from its chain of prefixes. It is the definition the quick decoder is
// tested against, and reads old-style strips. Decodes `data` into out[0,
// capacity) as one run of bytes, stopping at the end code, the data's end, a
// code that cannot follow a clear code, or a full out; returns the bytes set.
// A code beyond the next free one is taken as the next free one, as the quick
// decoder takes it.
uint64_t DecodeLzwPlain(const uint8_t* data, uint64_t size, LzwBitOrder order, uint8_t* out, uint64_t capacity);

}  // namespace dibio
