// The length of a run of equal bytes or pixels, eight bytes a step: shared by
// the encoders that cut their input at runs (PackBits, and LZW on flat
// pictures).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace dibio {

// The bytes from p on, up to `end`, that repeat the `period` bytes at p (the
// bytes equal to *p for a period of 1); at least `period`, which the caller
// has from p on.
inline size_t RunLength(const uint8_t* p, const uint8_t* end, size_t period = 1) {
    const uint8_t* q = p + period;
    while (end - q >= 8) {
        uint64_t here, before;
        std::memcpy(&here, q, 8);
        std::memcpy(&before, q - period, 8);
        uint64_t differ = here ^ before;
        if constexpr (std::endian::native == std::endian::big) differ = __builtin_bswap64(differ);
        if (differ != 0) return static_cast<size_t>(q - p) + static_cast<size_t>(std::countr_zero(differ)) / 8;
        q += 8;
    }
    while (q < end && *q == *(q - period)) ++q;
    return static_cast<size_t>(q - p);
}

}  // namespace dibio
