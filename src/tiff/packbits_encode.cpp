#include "tiff/packbits_encode.h"

#include <cstring>

namespace dibio {

namespace {

constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kHighBits = 0x8080808080808080ull;

uint64_t Load8(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

// Byte index of the first zero byte of x (x read little-endian), or 8.
uint32_t FirstZeroByte(uint64_t x) {
    // Exact for the lowest zero byte; bytes above it do not matter.
    const uint64_t zero = (x - kOnes) & ~x & kHighBits;
    return zero == 0 ? 8 : static_cast<uint32_t>(__builtin_ctzll(zero)) / 8;
}

bool LittleEndianHost() {
    const uint16_t probe = 1;
    uint8_t first;
    std::memcpy(&first, &probe, 1);
    return first == 1;
}

const bool kLittleEndian = LittleEndianHost();

}  // namespace

uint32_t MeasureRuns(const uint8_t* row, uint8_t* runs, uint32_t length) {
    uint32_t count = 0;
    const uint8_t* p = row;
    const uint8_t* const end = row + length;
    while (p < end) {
        // Bytes that differ from their right neighbour are runs of one: find
        // them eight at a time while nine bytes of the row are left.
        while (kLittleEndian && end - p >= 9) {
            const uint32_t singles = FirstZeroByte(Load8(p) ^ Load8(p + 1));
            std::memset(runs + count, 1, 8);  // count + 8 ≤ length: inside the run buffer
            count += singles;
            p += singles;
            if (singles < 8) break;
        }
        if (p == end) break;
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
    uint32_t i = 0;
    while (i < count) {
        // Eight runs of 1 or 2 bytes that the literal can take, at once.
        if (count - i >= 8) {
            const uint64_t eight = Load8(runs + i);
            if (((eight + 0x7D7D7D7D7D7D7D7Dull) & kHighBits) == 0) {  // every run below 3
                const uint32_t bytes = static_cast<uint32_t>((eight * kOnes) >> 56);
                if (pending + bytes <= 128) {
                    pending += bytes;
                    i += 8;
                    continue;
                }
            }
        }
        const uint32_t r = runs[i++];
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
