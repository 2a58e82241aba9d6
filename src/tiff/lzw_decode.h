// Decoding of one LZW-compressed TIFF strip (Compression 5): codes of 9 to 12
// bits, most significant bit first, the width growing one code early as TIFF
// 6.0 has it, 256 clearing the table and 257 ending the strip.
#pragma once

#include <cstdint>

#include "dibio.h"
#include "tiff/strip_decode_state.h"

namespace dibio {

inline constexpr uint32_t kLzwTableSize = 4096;

// The string table. Each code has a head: an 8-byte word whose low seven
// bytes (in memory order, first byte lowest) are the string's first bytes,
// zero past its end, and whose top byte is its length, or 8 for a string
// longer than seven bytes. A short string (nearly every string of a
// photograph) is written with one store of its head, and the entry made after
// it is made from the head kept in a register. A long string also has a long
// entry: its last block of 1 to 8 bytes (cut in blocks of 8 from its start),
// the code of the string before that block, and a place in the rows where the
// whole string stands, from which it is copied in 16-byte pieces. A string of
// one byte repeated is stored from that byte: copying it from the string just
// written would wait on the stores still writing it.
struct LzwLongString {
    uint64_t last_block;    // the bytes from the last multiple of 8 on, first lowest
    const uint8_t* source;  // the whole string in the rows, or null
    uint16_t length;        // 8 to 3839
    uint16_t before;        // the string before the last block (a multiple of 8 long); 0xFFFF: none
    bool run;               // every byte the same (flat areas): written with no read
};

// Codes below 256 are single bytes, never long: the long entries start at the
// clear code. (The table then stays below the 128 KiB from which allocators
// map each block afresh from the system.)
inline constexpr uint32_t kLzwFirstLongCode = 256;

struct LzwTable {
    uint64_t head[kLzwTableSize];
    LzwLongString longs[kLzwTableSize - kLzwFirstLongCode];  // longs[code - kLzwFirstLongCode]
};
static_assert(sizeof(LzwTable) <= 124 * 1024);

// Makes the 256 one-byte strings and the clear and end codes' entries. The
// decoder reads no other entry before it has made it since the last clear,
// so the rest of the table may hold anything.
void InitLzwTable(LzwTable& table);

// Decodes the strip whose window the state holds into the state's rows, from
// state.row on, stepping state.row_step from one row to the next; each complete
// row gets state.finish (a batch of rows at a time: all of them by the
// return). Stops at the end code, when the window runs out, when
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
