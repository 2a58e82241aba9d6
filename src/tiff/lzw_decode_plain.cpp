/*
 * Decodes LZW codes one at a time into a flat output buffer, in either bit order. The reader
 * supplies codes at the current width, and each code after the first since a clear defines one
 * table entry before its own string is written. Strings are kept as chains of prefix codes, so the
 * table needs no pointers into the output.
 */
#include "tiff/lzw_decode.h"

namespace dibio {

namespace {

constexpr uint32_t kClear = 256;
constexpr uint32_t kEnd = 257;
constexpr uint32_t kFirstFree = 258;

// Codes taken from the data in either bit order.
struct CodeReader {
    const uint8_t* data;
    uint64_t size;
    uint64_t at = 0;
    uint64_t bits = 0;
    unsigned count = 0;
    LzwBitOrder order;

    bool Take(unsigned width, uint32_t& code) {
        while (count < width) {
            if (at >= size) return false;
            if (order == LzwBitOrder::kTiff) {
                // Used bits stay above the low count bits and are masked off when a code is taken.
                bits = bits << 8 | data[at++];
            } else {
                bits |= uint64_t{data[at++]} << count;
            }
            count += 8;
        }
        const uint64_t mask = (uint64_t{1} << width) - 1;
        if (order == LzwBitOrder::kTiff) {
            // Bytes 0x80 0x00 at width 9 give 0x8000 >> 7 = 256, with 7 bits left over.
            code = static_cast<uint32_t>(bits >> (count - width) & mask);
        } else {
            code = static_cast<uint32_t>(bits & mask);
            bits >>= width;
        }
        count -= width;
        return true;
    }
};

}  // namespace

uint64_t DecodeLzwPlain(const uint8_t* data, uint64_t size, LzwBitOrder order, uint8_t* out, uint64_t capacity) {
    uint16_t prefix[kLzwTableSize];
    uint8_t last[kLzwTableSize];
    uint8_t first[kLzwTableSize];
    uint16_t length[kLzwTableSize];
    for (uint32_t c = 0; c < 256; ++c) {
        prefix[c] = 0;
        last[c] = first[c] = static_cast<uint8_t>(c);
        length[c] = 1;
    }
    // TIFF 6.0 grows the width when the next free code reaches 511, 1023 and
    // 2047; old-style writers one code later.
    const uint32_t early = order == LzwBitOrder::kTiff ? 1 : 0;
    CodeReader reader{data, size, 0, 0, 0, order};
    uint32_t next_free = kFirstFree;
    unsigned width = 9;
    int64_t previous = -1;
    uint64_t produced = 0;
    uint32_t code = 0;
    while (produced < capacity && reader.Take(width, code)) {
        if (code == kEnd) break;
        if (code == kClear) {
            // Old entries can stay: codes at or past next_free are never looked up before being
            // redefined.
            next_free = kFirstFree;
            width = 9;
            previous = -1;
            continue;
        }
        if (previous < 0) {
            if (code > 255) break;
        } else if (next_free < kLzwTableSize) {
            const auto p = static_cast<uint32_t>(previous);
            // After 65, code 258 becomes prefix 65 plus byte 65, length 2. Lowering larger codes
            // keeps unset entries from being read.
            if (code >= next_free) code = next_free;  // the string being defined: previous + its own first byte
            prefix[next_free] = static_cast<uint16_t>(p);
            first[next_free] = first[p];
            last[next_free] = code == next_free ? first[p] : first[code];
            length[next_free] = static_cast<uint16_t>(length[p] + 1);
            ++next_free;
            if (next_free == (1u << width) - early && width < 12) ++width;
        } else if (code >= next_free) {
            break;
        }
        // The string is written from its last byte back; bytes past the
        // output's end are left out.
        uint32_t c = code;
        // The walk is bounded by length, since a one-byte string's prefix of 0 marks no end.
        for (uint32_t i = length[code]; i-- > 0;) {
            if (produced + i < capacity) out[produced + i] = last[c];
            c = prefix[c];
        }
        // This may pass capacity, which ends the loop; the return clamps it.
        produced += length[code];
        previous = code;
    }
    return produced < capacity ? produced : capacity;
}

}  // namespace dibio
