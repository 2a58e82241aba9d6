#include "tiff/lzw_encode.h"

#include <cstring>

namespace dibio {

namespace {

constexpr uint32_t kCodeBits = 0xFFF;

// Every slot becomes 0xFFFFFFFF: code bits of 0xFFF mark a slot empty.
void ClearLzwTable(uint32_t* table) { std::memset(table, 0xFF, kLzwTableBytes); }

}  // namespace

uint32_t EncodeLzwStrip(StripEncodeState& state, const uint8_t* row, uint32_t stride) {
    // Work on a copy: the output bytes could otherwise alias every field.
    StripEncodeState s = state;
    uint32_t* const table = s.lzw_table;
    const uint32_t length = s.row_length;
    ClearLzwTable(table);
    uint32_t width = 9;
    uint32_t next_code = kLzwFirstCode;
    uint32_t width_limit = 511;
    PutLzwCode(kLzwClearCode, width, s);

    uint32_t omega = 0;
    bool first_byte = true;
    for (uint32_t r = 0; r < s.rows_in_strip; ++r, row -= stride, ++s.next_row) {
        const uint8_t* p = row;
        if (s.swap_group != 0) {
            CopySwappedRow(s.row_copy, row, length);
            p = s.row_copy;
        }
        const uint8_t* const end = p + length;
        if (first_byte) {
            omega = *p++;
            first_byte = false;
        }
        while (p < end) {
            const uint32_t k = *p++;
            const uint32_t key = omega << 20 | k << 12;
            uint32_t h = (k << 6) ^ omega;
            uint32_t slot = table[h];
            if ((slot ^ key) <= kCodeBits) {  // found at the first probe
                omega = slot & kCodeBits;
                continue;
            }
            if ((slot & kCodeBits) != kCodeBits) {
                const uint32_t displacement = h == 0 ? 1 : kLzwTableSlots - h;
                bool found = false;
                for (;;) {
                    h = h < displacement ? h + kLzwTableSlots - displacement : h - displacement;
                    slot = table[h];
                    if ((slot ^ key) <= kCodeBits) {
                        found = true;
                        break;
                    }
                    if ((slot & kCodeBits) == kCodeBits) break;
                }
                if (found) {
                    omega = slot & kCodeBits;
                    continue;
                }
            }
            // ω followed by k is new: write ω and give the string the next code.
            PutLzwCode(omega, width, s);
            const uint32_t code = next_code++;
            table[h] = key | code;
            if (code == width_limit) {
                if (width < 12) {
                    ++width;
                    width_limit = width == 12 ? kLzwLastCode : (1u << width) - 1;
                } else {
                    PutLzwCode(kLzwClearCode, 12, s);
                    width = 9;
                    next_code = kLzwFirstCode;
                    width_limit = 511;
                    ClearLzwTable(table);
                }
            }
            omega = k;
        }
    }
    PutLzwCode(omega, width, s);
    PutLzwCode(kLzwEndCode, width, s);
    FlushLzwCodes(s);
    state = s;
    return s.strip_length;
}

}  // namespace dibio
