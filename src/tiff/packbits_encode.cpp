#include "tiff/packbits_encode.h"

#include <cstring>

namespace dibio {

uint32_t MeasureRuns(const uint8_t* row, uint8_t* runs, uint32_t length) {
    uint32_t count = 0;
    const uint8_t* p = row;
    const uint8_t* const end = row + length;
    while (p < end) {
        const uint8_t value = *p;
        // The run may reach 128 bytes, but not past the row's end.
        const uint8_t* limit = end - p > 128 ? p + 128 : end;
        const uint8_t* q = p + 1;
        while (q < limit && *q == value) ++q;
        runs[count++] = static_cast<uint8_t>(q - p);  // 1 to 128
        p = q;
    }
    return count;
}

void EncodePackBitsRow(StripEncodeState& state, const uint8_t* row, const uint8_t* runs, uint32_t count) {
    uint8_t* out = state.cursor;
    const uint8_t* source = row;  // first byte not yet written out
    uint32_t pending = 0;         // bytes of the literal being gathered
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t r = runs[i];
        if (r < 3 && pending + r <= 128) {
            pending += r;
            continue;
        }
        if (pending != 0) {
            *out++ = static_cast<uint8_t>(pending - 1);
            std::memcpy(out, source, pending);
            out += pending;
            source += pending;
            pending = 0;
        }
        *out++ = static_cast<uint8_t>(1 - r);  // 257 − r: the signed byte 1 − r
        *out++ = *source;
        source += r;
    }
    if (pending != 0) {
        *out++ = static_cast<uint8_t>(pending - 1);
        std::memcpy(out, source, pending);
        out += pending;
    }
    state.strip_length += static_cast<uint32_t>(out - state.cursor);
    state.cursor = out;
}

}  // namespace dibio
