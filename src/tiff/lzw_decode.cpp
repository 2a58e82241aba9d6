#include "tiff/lzw_decode.h"

#include <bit>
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

static_assert(std::endian::native == std::endian::little, "blocks are stored to memory as they stand");

// Writes the string of code into dst[0, length); the block writes may touch up
// to 7 bytes after it, so dst must have length + 7 bytes of room.
inline void WriteString(const LzwTable& table, uint32_t code, uint32_t length, uint8_t* dst) {
    uint8_t* block_start = dst + ((length - 1) & ~uint32_t{7});
    for (;;) {
        const LzwEntry& e = table.entry[code];
        std::memcpy(block_start, &e.block, 8);
        if (block_start == dst) return;
        block_start -= 8;
        code = e.prefix;
    }
}

// Makes entry `code` = the string of `previous` followed by `byte`.
inline void AddString(LzwTable& table, uint32_t code, uint32_t previous, uint8_t byte) {
    const LzwEntry& p = table.entry[previous];
    LzwEntry& e = table.entry[code];
    const uint32_t last_block_bytes = ((p.length - 1u) & 7) + 1;
    e.length = static_cast<uint16_t>(p.length + 1);
    e.first = p.first;
    if (last_block_bytes < 8) {
        e.block = p.block | uint64_t{byte} << (8 * last_block_bytes);
        e.prefix = p.prefix;
    } else {
        e.block = byte;
        e.prefix = static_cast<uint16_t>(previous);
    }
}

// Bits are kept left-aligned in a 64-bit accumulator, the next one at the top;
// bytes come from the window eight at a time where it holds that many. The
// decoding loop keeps the accumulator, the window's cursor and the output
// position in locals (stores into the picture would otherwise make the
// compiler fetch them again after every byte written); the rare slow paths
// take and return them by value.
struct BitState {
    uint64_t bits;
    unsigned count;
    uint8_t* cursor;
    uint8_t* end;
    bool ok;  // false when the strip's data ended before enough bits came
};

[[gnu::noinline]] BitState FillSlowly(HFILE file, ChunkWindow& window, BitState b, unsigned width) {
    while (b.count < width) {
        if (b.cursor == b.end) {
            window.cursor = b.cursor;
            const bool more = StripWindowHasByte(file, window);
            b.cursor = window.cursor;
            b.end = window.end;
            if (!more) {
                b.ok = false;
                return b;
            }
        }
        b.bits |= uint64_t{*b.cursor++} << (56 - b.count);
        b.count += 8;
    }
    return b;
}

struct RowPosition {
    uint8_t* out;        // next byte of the current row
    uint8_t* row_start;
    uint32_t rows_left;  // rows from the current one to the last the strip may fill; 0: done
};

// Copies bytes that may run over the end of the current row into the rows,
// finishing each row that fills.
[[gnu::noinline]] RowPosition Spread(const StripDecodeState& state, RowPosition p, const uint8_t* bytes,
                                     uint32_t count) {
    while (count > 0) {
        const uint32_t room = static_cast<uint32_t>(p.row_start + state.row_length - p.out);
        const uint32_t n = count < room ? count : room;
        std::memcpy(p.out, bytes, n);
        p.out += n;
        bytes += n;
        count -= n;
        if (p.out == p.row_start + state.row_length) {
            FinishRow(state.finish, p.row_start, state.row_length);
            if (--p.rows_left == 0) return p;
            p.row_start += state.row_step;
            p.out = p.row_start;
        }
    }
    return p;
}

// Decodes the codes; returns the window's cursor.
uint8_t* DecodeCodes(HFILE file, StripDecodeState& state, LzwTable& table) {
    ChunkWindow& window = state.window;
    BitState b{0, 0, window.cursor, window.end, true};
    RowPosition p{state.row, state.row, state.rows};
    uint8_t* row_end = state.row + state.row_length;
    uint8_t spill[kSpillBytes];

    // The table starts as a clear code leaves it, so a strip whose first code
    // is not a clear code still decodes.
    unsigned width = kMinCodeWidth;
    uint32_t next_free = kFirstFreeCode;
    uint32_t growth_limit = (1u << width) - 1;
    uint32_t previous = kClearCode;  // no string yet

    for (;;) {
        if (b.count < width) {
            if (b.end - b.cursor >= 8) {
                // Bytes already in the accumulator below `count` are loaded
                // again at the same place, so OR-ing them in changes nothing.
                b.bits |= LoadBigEndian64(b.cursor) >> b.count;
                b.cursor += (63 - b.count) >> 3;
                b.count |= 56;
            } else {
                b = FillSlowly(file, window, b, width);
                if (!b.ok) return b.cursor;  // the data end
            }
        }
        uint32_t code = static_cast<uint32_t>(b.bits >> (64 - width));
        b.bits <<= width;
        b.count -= width;

        if ((code & ~1u) == kClearCode) {
            if (code == kEndCode) return b.cursor;
            width = kMinCodeWidth;
            next_free = kFirstFreeCode;
            growth_limit = (1u << width) - 1;
            previous = kClearCode;
            continue;
        }
        if (previous == kClearCode) {
            // After a clear only a one-byte string can come; anything else is
            // damage that no later code can make sense of.
            if (code > 255) return b.cursor;
        } else if (next_free < kLzwTableSize) {
            if (code >= next_free) {
                // The string being defined (or, in damaged data, any code
                // beyond it): the previous string and its own first byte.
                code = next_free;
                AddString(table, code, previous, table.entry[previous].first);
            } else {
                AddString(table, next_free, previous, table.entry[code].first);
            }
            ++next_free;
            if (next_free == growth_limit && width < kMaxCodeWidth) {
                ++width;
                growth_limit = (1u << width) - 1;
            }
        }
        // A full table adds nothing; every 12-bit code then names an entry.
        previous = code;

        if (code < 256 && p.out + 1 < row_end) {
            *p.out++ = static_cast<uint8_t>(code);  // a single byte, the most common string
            continue;
        }
        const uint32_t length = table.entry[code].length;
        if (length + 7 <= static_cast<uint32_t>(row_end - p.out)) {
            WriteString(table, code, length, p.out);
            p.out += length;
        } else {
            WriteString(table, code, length, spill);
            p = Spread(state, p, spill, length);
            if (p.rows_left == 0) return b.cursor;  // the strip's last row is full
            row_end = p.row_start + state.row_length;
        }
    }
}

}  // namespace

void InitLzwTable(LzwTable& table) {
    for (uint32_t c = 0; c < 256; ++c) table.entry[c] = LzwEntry{c, 0, 1, static_cast<uint8_t>(c)};
    table.entry[kClearCode] = LzwEntry{};
    table.entry[kEndCode] = LzwEntry{};
}

void DecodeLzwStrip(HFILE file, StripDecodeState& state, LzwTable& table) {
    if (state.rows == 0 || state.row_length == 0 || state.row == nullptr) return;
    state.window.cursor = DecodeCodes(file, state, table);
}

}  // namespace dibio
