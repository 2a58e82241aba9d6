// DecodeGifIndicesPlainly: the GIF LZW decoder in its plainest form, the
// definition of what the fast decoder in lzw_decode.cpp computes. Every code
// is read bit by bit, its string walked back through the prefix table onto a
// stack and given out from there. The tests compare the fast decoder with it.
#include <cstring>

#include "gif/lzw_decode.h"

namespace dibio {

namespace {

constexpr uint32_t kCodes = 4096;
constexpr uint32_t kNoPrefix = 0xFFFF;

// The data bytes as the fast decoder takes them from the sub-blocks: a zero
// length stands for 256 bytes, and the bytes run to the end of the input.
struct PlainBits {
    const uint8_t* in;
    const uint8_t* end;
    uint32_t block_left = 0;
    uint32_t byte = 0;
    uint32_t bits_left_in_byte = 0;
};

bool NextDataByte(PlainBits& bits) {
    while (bits.in < bits.end) {
        if (bits.block_left == 0) {
            bits.block_left = *bits.in != 0 ? *bits.in : 256;
            ++bits.in;
            continue;
        }
        bits.byte = *bits.in++;
        bits.block_left -= 1;
        bits.bits_left_in_byte = 8;
        return true;
    }
    return false;
}

// False when the data end before the whole code.
bool ReadCode(PlainBits& bits, uint32_t width, uint32_t& code) {
    code = 0;
    for (uint32_t i = 0; i < width; ++i) {
        if (bits.bits_left_in_byte == 0 && !NextDataByte(bits)) return false;
        code |= (bits.byte & 1u) << i;
        bits.byte >>= 1;
        bits.bits_left_in_byte -= 1;
    }
    return true;
}

}  // namespace

uint64_t DecodeGifIndicesPlainly(const uint8_t* data, uint64_t size, uint8_t* indices, uint64_t limit) {
    if (size == 0) return 0;
    const uint32_t minimum_code_size = data[0];
    if (minimum_code_size < 1 || minimum_code_size > 11) return 0;
    PlainBits bits{data + 1, data + size};
    const uint32_t clear = 1u << minimum_code_size;
    const uint32_t end = clear + 1;
    static_assert(kCodes <= 0xFFFF);
    uint16_t prefix[kCodes];
    uint8_t suffix[kCodes];
    uint8_t stack[kCodes];
    for (uint32_t code = 0; code < kCodes; ++code) {
        prefix[code] = kNoPrefix;
        suffix[code] = static_cast<uint8_t>(code);
    }
    uint32_t width = minimum_code_size + 1;
    uint32_t next_free = clear + 2;
    uint32_t previous = kNoPrefix;
    uint64_t given = 0;
    uint32_t code = 0;
    while (given < limit && ReadCode(bits, width, code)) {
        if (code == clear) {
            width = minimum_code_size + 1;
            next_free = clear + 2;
            previous = kNoPrefix;
            continue;
        }
        if (code == end) break;
        uint32_t depth = 0;
        if (previous == kNoPrefix) {
            // The first code after a clear that is not a root (damaged data)
            // stands for the root 0.
            if (code >= clear) code = 0;
            stack[depth++] = suffix[code];
        } else {
            uint32_t walk = code;
            if (code >= next_free) {
                // Not yet in the table (or beyond it, damaged): the previous
                // string and its own first byte.
                uint32_t first = previous;
                while (prefix[first] != kNoPrefix) first = prefix[first];
                stack[depth++] = suffix[first];
                walk = previous;
                code = next_free < kCodes ? next_free : kCodes - 1;
            }
            for (; walk != kNoPrefix; walk = prefix[walk]) stack[depth++] = suffix[walk];
            if (next_free < kCodes) {
                prefix[next_free] = static_cast<uint16_t>(previous);
                suffix[next_free] = stack[depth - 1];
                next_free += 1;
            }
        }
        while (depth > 0 && given < limit) indices[given++] = stack[--depth];
        if (next_free > (1u << width) - 1 && width < 12) width += 1;
        previous = code;
    }
    return given;
}

}  // namespace dibio
