#include "tiff/lzw_decode.h"

#include <cstring>

namespace dibio {

namespace {

constexpr uint16_t kClearCode = 256;
constexpr uint16_t kEndCode = 257;
constexpr uint16_t kFirstFreeCode = 258;
constexpr unsigned kMinCodeWidth = 9;
constexpr unsigned kMaxCodeWidth = 12;

// Longest string plus the 7 bytes the last block may write past its end.
constexpr uint32_t kSpillBytes = kLzwTableSize + 8;

inline uint64_t LoadBigEndian64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return __builtin_bswap64(v);
}

// Writes the string of code into dst[0, length); the block writes may touch up
// to 7 bytes after it, so dst must have length + 7 bytes of room.
inline void WriteString(const LzwTable& table, uint32_t code, uint32_t length, uint8_t* dst) {
    uint8_t* block_start = dst + ((length - 1) & ~uint32_t{7});
    for (;;) {
        std::memcpy(block_start, table.block[code], 8);
        if (block_start == dst) return;
        block_start -= 8;
        code = table.prefix[code];
    }
}

// Makes entry `code` = the string of `previous` followed by `byte`.
inline void AddString(LzwTable& table, uint32_t code, uint32_t previous, uint8_t byte) {
    const uint32_t previous_length = table.length[previous];
    table.length[code] = static_cast<uint16_t>(previous_length + 1);
    table.first[code] = table.first[previous];
    const uint32_t last_block_bytes = ((previous_length - 1) & 7) + 1;
    if (last_block_bytes < 8) {
        std::memcpy(table.block[code], table.block[previous], 8);
        table.block[code][last_block_bytes] = byte;
        table.prefix[code] = table.prefix[previous];
    } else {
        table.block[code][0] = byte;
        table.prefix[code] = static_cast<uint16_t>(previous);
    }
}

// The code reader: bits are kept left-aligned in a 64-bit accumulator, and
// bytes come from the window eight at a time where it holds that many. The
// window's cursor and end are kept here while decoding (stores into the
// picture would otherwise make the compiler fetch them again and again) and
// handed back to the window for each refill.
struct CodeReader {
    uint64_t bits = 0;   // the unread bits, the next one at the top
    unsigned count = 0;  // how many of them are valid
    uint8_t* cursor;
    uint8_t* end;

    // Makes at least `width` bits valid; false when the strip's data end first.
    bool Fill(HFILE file, ChunkWindow& window, unsigned width) {
        if (end - cursor >= 8) {
            // Bytes already in the accumulator below `count` are loaded again
            // at the same place, so OR-ing them in changes nothing.
            bits |= LoadBigEndian64(cursor) >> count;
            cursor += (63 - count) >> 3;
            count |= 56;
            return true;
        }
        while (count < width) {
            if (cursor == end) {
                window.cursor = cursor;
                const bool more = StripWindowHasByte(file, window);
                cursor = window.cursor;
                end = window.end;
                if (!more) return false;
            }
            bits |= uint64_t{*cursor++} << (56 - count);
            count += 8;
        }
        return true;
    }

    uint32_t Take(unsigned width) {
        const auto code = static_cast<uint32_t>(bits >> (64 - width));
        bits <<= width;
        count -= width;
        return code;
    }
};

// Where decoded bytes go: the current row, and how many rows are still open.
struct RowOutput {
    uint8_t* out;         // next byte of the current row
    uint8_t* row_start;
    uint8_t* row_end;     // row_start + row length
    uint32_t rows_left;   // rows from the current one to the last the strip may fill
    int64_t row_step;
    uint32_t row_length;
    const RowFinish* finish;

    // The current row is full: finish it and open the next. False when it was
    // the last row the strip may fill.
    bool NextRow() {
        FinishRow(*finish, row_start, row_length);
        if (--rows_left == 0) return false;
        row_start += row_step;
        row_end = row_start + row_length;
        out = row_start;
        return true;
    }

    // Copies bytes that may run over the end of the current row into the rows.
    bool Spread(const uint8_t* bytes, uint32_t count) {
        while (count > 0) {
            uint32_t room = static_cast<uint32_t>(row_end - out);
            uint32_t n = count < room ? count : room;
            std::memcpy(out, bytes, n);
            out += n;
            bytes += n;
            count -= n;
            if (out == row_end && !NextRow()) return false;
        }
        return true;
    }
};

}  // namespace

void InitLzwTable(LzwTable& table) {
    for (uint32_t c = 0; c < 256; ++c) {
        std::memset(table.block[c], 0, 8);
        table.block[c][0] = static_cast<uint8_t>(c);
        table.prefix[c] = 0;
        table.length[c] = 1;
        table.first[c] = static_cast<uint8_t>(c);
    }
    table.length[kClearCode] = 0;
    table.length[kEndCode] = 0;
}

namespace {
void DecodeCodes(HFILE file, StripDecodeState& state, LzwTable& table, CodeReader& reader);
}  // namespace

void DecodeLzwStrip(HFILE file, StripDecodeState& state, LzwTable& table) {
    if (state.rows == 0 || state.row_length == 0 || state.row == nullptr) return;
    CodeReader reader{0, 0, state.window.cursor, state.window.end};
    DecodeCodes(file, state, table, reader);
    state.window.cursor = reader.cursor;
}

namespace {
void DecodeCodes(HFILE file, StripDecodeState& state, LzwTable& table, CodeReader& reader) {
    ChunkWindow& window = state.window;
    RowOutput output{state.row, state.row, state.row + state.row_length, state.rows,
                     state.row_step, state.row_length, &state.finish};
    uint8_t spill[kSpillBytes];

    // The table starts as a clear code leaves it, so a strip whose first code
    // is not a clear code still decodes.
    unsigned width = kMinCodeWidth;
    uint32_t next_free = kFirstFreeCode;
    uint32_t growth_limit = (1u << width) - 1;
    uint32_t previous = kClearCode;  // no string yet

    for (;;) {
        if (reader.count < width && !reader.Fill(file, window, width)) return;  // the data end
        uint32_t code = reader.Take(width);
        if (code == kEndCode) return;
        if (code == kClearCode) {
            width = kMinCodeWidth;
            next_free = kFirstFreeCode;
            growth_limit = (1u << width) - 1;
            previous = kClearCode;
            continue;
        }
        if (previous == kClearCode) {
            // After a clear only a one-byte string can come; anything else is
            // damage that no later code can make sense of.
            if (code > 255) return;
        } else if (next_free < kLzwTableSize) {
            if (code >= next_free) {
                // The string being defined (or, in damaged data, any code
                // beyond it): the previous string and its own first byte.
                code = next_free;
                AddString(table, code, previous, table.first[previous]);
            } else {
                AddString(table, next_free, previous, table.first[code]);
            }
            ++next_free;
            if (next_free == growth_limit && width < kMaxCodeWidth) {
                ++width;
                growth_limit = (1u << width) - 1;
            }
        }
        // A full table adds nothing; every 12-bit code then names an entry.
        previous = code;

        const uint32_t length = table.length[code];
        if (length + 7 <= static_cast<uint32_t>(output.row_end - output.out)) {
            WriteString(table, code, length, output.out);
            output.out += length;
        } else {
            WriteString(table, code, length, spill);
            if (!output.Spread(spill, length)) return;  // the strip's last row is full
        }
    }
}

}  // namespace

}  // namespace dibio
