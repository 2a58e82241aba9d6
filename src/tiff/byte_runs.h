// The length of a run of equal bytes, eight bytes a step: shared by the
// encoders that cut their input at runs (PackBits, and LZW on flat pictures).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace dibio {

// The bytes equal to *p from p on, up to `end` (p < end).
inline size_t RunLength(const uint8_t* p, const uint8_t* end) {
    const uint8_t* q = p + 1;
    const uint64_t pattern = *p * 0x0101010101010101ull;
    while (end - q >= 8) {
        uint64_t eight;
        std::memcpy(&eight, q, 8);
        if constexpr (std::endian::native == std::endian::big) eight = __builtin_bswap64(eight);
        const uint64_t differ = eight ^ pattern;
        if (differ != 0) return static_cast<size_t>(q - p) + static_cast<size_t>(std::countr_zero(differ)) / 8;
        q += 8;
    }
    while (q < end && *q == *p) ++q;
    return static_cast<size_t>(q - p);
}

}  // namespace dibio
