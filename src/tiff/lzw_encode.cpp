#include "tiff/lzw_encode.h"

#include <cstring>

namespace dibio {

namespace {

constexpr uint32_t kCodeBits = 0xFFF;

void ClearLzwTable(uint32_t* table) { std::memset(table, 0, kLzwTableBytes); }

// The code state of one strip, kept in locals while the rows are encoded.
struct LzwCoder {
    uint32_t* table;
    uint64_t accumulator;
    uint32_t pending;
    uint8_t* out;
    uint32_t omega;  // the code of the longest string matched so far
    uint32_t width;
    uint32_t next_code;
    uint32_t width_limit;

    void Restart() {
        width = 9;
        next_code = kLzwFirstCode;
        width_limit = 511;
    }

    // Takes byte k behind the string omega: either the longer string is in
    // the table and becomes omega, or omega goes out, the longer string gets
    // the next code and k starts a new string.
    [[gnu::always_inline]] void Take(uint32_t k) {
        const uint32_t key = omega << 8 | k;
        uint32_t h = LzwHomeSlot(omega, k);
        uint32_t slot = table[h];
        while (slot != 0) {
            if ((slot >> 12) == key) {
                omega = slot & kCodeBits;
                return;
            }
            h = (h + 1) & (kLzwTableSlots - 1);
            slot = table[h];
        }
        PutCodeBits(omega, width, accumulator, pending, out);
        const uint32_t code = next_code++;
        table[h] = key << 12 | code;
        if (code == width_limit) GrowOrReset();
        omega = k;
    }

    // The entry with the width limit's code was just added: codes from now on
    // are one bit wider, or at 12 bits a clear code starts the table afresh.
    [[gnu::always_inline]] void GrowOrReset() {
        if (width < 12) {
            ++width;
            width_limit = width == 12 ? kLzwLastCode : (1u << width) - 1;
        } else {
            PutCodeBits(kLzwClearCode, 12, accumulator, pending, out);
            Restart();
            ClearLzwTable(table);
        }
    }
};

// The strip's rows through the coder; with `Swap` each group of three bytes
// is taken in the order of its bytes 2, 1, 0.
// The coder is a copy in locals: the code bytes are stored through a byte
// pointer, which the compiler must otherwise assume may change the caller's
// coder, and would read its fields back from memory after every code.
template <bool Swap>
void TakeRows(LzwCoder& caller_coder, const uint8_t* row, uint32_t rows, uint32_t length, uint32_t stride) {
    LzwCoder coder = caller_coder;
    for (uint32_t r = 0; r < rows; ++r, row -= stride) {
        const uint8_t* p = row;
        const uint8_t* const end = row + length;
        if (r == 0) {
            // The strip's first byte starts the first string.
            if (Swap) {
                coder.omega = p[2];
                coder.Take(p[1]);
                coder.Take(p[0]);
                p += 3;
            } else {
                coder.omega = *p++;
            }
        }
        if (Swap) {
            for (; p < end; p += 3) {
                coder.Take(p[2]);
                coder.Take(p[1]);
                coder.Take(p[0]);
            }
        } else {
            for (; p < end; ++p) coder.Take(*p);
        }
    }
    caller_coder = coder;
}

}  // namespace

uint32_t EncodeLzwStrip(StripEncodeState& state, const uint8_t* row, uint32_t stride) {
    LzwCoder coder{state.lzw_table, state.bit_accumulator, state.bits_pending, state.cursor, 0, 0, 0, 0};
    coder.Restart();
    ClearLzwTable(coder.table);
    PutCodeBits(kLzwClearCode, 9, coder.accumulator, coder.pending, coder.out);

    // Rows of 24-bit pictures are a whole number of pixels: L = 3 × W.
    if (state.swap_group != 0) {
        TakeRows<true>(coder, row, state.rows_in_strip, state.row_length, stride);
    } else {
        TakeRows<false>(coder, row, state.rows_in_strip, state.row_length, stride);
    }
    state.next_row += static_cast<int32_t>(state.rows_in_strip);

    PutCodeBits(coder.omega, coder.width, coder.accumulator, coder.pending, coder.out);
    PutCodeBits(kLzwEndCode, coder.width, coder.accumulator, coder.pending, coder.out);
    state.strip_length += static_cast<uint32_t>(coder.out - state.cursor);
    state.cursor = coder.out;
    state.bit_accumulator = coder.accumulator;
    state.bits_pending = coder.pending;
    FlushLzwCodes(state);
    return state.strip_length;
}

}  // namespace dibio
