#include "tiff/packbits_encode.h"

#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "tiff/byte_runs.h"

namespace dibio {

namespace {

constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kHighBits = 0x8080808080808080ull;

uint64_t Load8(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

#if !defined(__SSE2__)
// Eight bytes read with the first one lowest, whatever the host's order.
uint64_t LoadLow8(const uint8_t* p) {
    const uint64_t v = Load8(p);
    if constexpr (std::endian::native == std::endian::big) return __builtin_bswap64(v);
    return v;
}
#endif

// Byte index of the first zero byte of x (x read little-endian), or 8.
uint32_t FirstZeroByte(uint64_t x) {
    // Exact for the lowest zero byte; bytes above it do not matter.
    const uint64_t zero = (x - kOnes) & ~x & kHighBits;
    return zero == 0 ? 8 : static_cast<uint32_t>(__builtin_ctzll(zero)) / 8;
}

}  // namespace

uint32_t MeasureRuns(const uint8_t* row, uint8_t* runs, uint32_t length) {
    uint32_t count = 0;
    const uint8_t* p = row;
    const uint8_t* const end = row + length;
    while (p < end) {
        // Bytes that differ from their right neighbour are runs of one: find
        // them eight at a time while nine bytes of the row are left.
        while (std::endian::native == std::endian::little && end - p >= 9) {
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

uint8_t* PackRuns(const uint8_t* row, const uint8_t* runs, uint32_t count, uint8_t* out) {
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
    return out;
}

namespace {

// The one-pass encoder looks for the next three equal bytes kScanStep
// starting points at a time, and copies the kScanStep bytes it looked at into
// the literal's place as it goes. Those stores may reach kScanReach bytes past
// a literal's header byte; nearer the strip buffer's end the row is finished
// by the two passes.
#if defined(__SSE2__)
constexpr size_t kScanStep = 16;
#else
constexpr size_t kScanStep = 8;
#endif
constexpr size_t kScanReach = 1 + 128 + kScanStep;

// Where the first of three equal bytes starts among the kScanStep starting
// points at p (reading p to p + kScanStep + 1), or kScanStep when none does.
// The kScanStep bytes at p are stored at `copy`.
size_t FirstTriple(const uint8_t* p, uint8_t* copy) {
#if defined(__SSE2__)
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(copy), x);
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
    const __m128i z = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2));
    const __m128i triples = _mm_and_si128(_mm_cmpeq_epi8(x, y), _mm_cmpeq_epi8(y, z));
    const uint32_t mask = static_cast<uint32_t>(_mm_movemask_epi8(triples));
    return mask == 0 ? kScanStep : static_cast<size_t>(std::countr_zero(mask));
#else
    const uint64_t x = LoadLow8(p);
    std::memcpy(copy, p, kScanStep);
    const uint64_t y = LoadLow8(p + 1);
    const uint64_t z = LoadLow8(p + 2);
    const uint64_t differences = (x ^ y) | (y ^ z);  // a zero byte: three equal bytes start there
    const uint64_t zero = (differences - kOnes) & ~differences & kHighBits;
    return zero == 0 ? kScanStep : static_cast<size_t>(std::countr_zero(zero)) / 8;
#endif
}

// Writes the first 127 or 128 bytes of a stretch of single and paired bytes
// that goes on past literal + 128, where the two passes cut it: a pair on
// the 128-byte line closes a literal of 127 and goes out as a packet of its
// own; otherwise the literal takes 128 bytes and the run after it, one byte or
// a pair, goes out by itself. Returns the stretch's next byte.
const uint8_t* CutLongLiteral(uint8_t*& out, const uint8_t* literal, const uint8_t* end) {
    if (literal[127] == literal[128]) {
        out[0] = 126;
        std::memcpy(out + 1, literal, 127);
        out[128] = 0xFF;  // the pair: the signed byte 1 − 2
        out[129] = literal[127];
        out += 130;
        return literal + 129;
    }
    const size_t run = end - literal > 129 && literal[129] == literal[128] ? 2 : 1;
    out[0] = 127;
    std::memcpy(out + 1, literal, 128);
    out[129] = static_cast<uint8_t>(1 - run);  // 0: a literal of one; 0xFF: a pair
    out[130] = literal[128];
    out += 131;
    return literal + 128 + run;
}

}  // namespace

uint8_t* EncodePackBitsRow(const uint8_t* row, uint32_t length, uint8_t* out, const uint8_t* out_end, uint8_t* runs) {
    const uint8_t* const end = row + length;
    // Invariant: `literal` starts a run, the literal gathered from it is empty
    // and the packets of every byte before it are written. From there the row
    // goes on with a stretch of single and paired bytes (maybe empty), up to
    // the next three equal bytes or the row's end.
    const uint8_t* literal = row;
    while (literal < end) {
        if (static_cast<size_t>(out_end - out) < kScanReach) {
            // Too near the buffer's end for the stores ahead of the literal.
            const uint32_t rest = static_cast<uint32_t>(end - literal);
            return PackRuns(literal, runs, MeasureRuns(literal, runs, rest), out);
        }
        // t: where the next three equal bytes start, or the row's end.
        const uint8_t* q = literal;
        const uint8_t* t = nullptr;
        bool copied = false;  // the bytes from literal to t already stand behind out
        while (end - q >= static_cast<ptrdiff_t>(kScanStep + 2)) {
            const size_t at = FirstTriple(q, out + 1 + (q - literal));
            if (at < kScanStep) {
                t = q + at;
                copied = true;
                break;
            }
            q += kScanStep;
            if (q - literal > 128) break;
        }
        if (t == nullptr && q - literal > 128) {
            // No three equal bytes among the next 129 starting points.
            literal = CutLongLiteral(out, literal, end);
            continue;
        }
        if (t == nullptr) {
            while (end - q >= 3 && !(q[0] == q[1] && q[1] == q[2])) ++q;
            t = end - q >= 3 ? q : end;
        }
        while (t - literal > 128) {
            literal = CutLongLiteral(out, literal, end);
            copied = false;
        }
        if (t > literal) {
            const size_t n = static_cast<size_t>(t - literal);
            out[0] = static_cast<uint8_t>(n - 1);
            if (!copied) std::memcpy(out + 1, literal, n);
            out += 1 + n;
        }
        if (t == end) break;
        // The run from t: replicate packets of 128, then the rest if it is 3
        // bytes or more; a rest of 1 or 2 starts the next literal.
        const uint8_t value = *t;
        const size_t run = RunLength(t, end);
        for (size_t full = run / 128; full > 0; --full) {
            out[0] = 0x81;  // the signed byte 1 − 128
            out[1] = value;
            out += 2;
        }
        const size_t rest = run % 128;
        if (rest >= 3) {
            out[0] = static_cast<uint8_t>(1 - rest);
            out[1] = value;
            out += 2;
        }
        literal = t + run - (rest < 3 ? rest : 0);
    }
    return out;
}

size_t EncodePackBitsRowPlain(const uint8_t* row, uint32_t length, uint8_t* out) {
    size_t written = 0;
    uint32_t source = 0;   // first byte not yet written out
    uint32_t pending = 0;  // bytes of the literal being gathered
    auto write_literal = [&] {
        out[written++] = static_cast<uint8_t>(pending - 1);
        std::memcpy(out + written, row + source, pending);
        written += pending;
        source += pending;
        pending = 0;
    };
    for (uint32_t p = 0; p < length;) {
        uint32_t run = 1;
        while (run < 128 && p + run < length && row[p + run] == row[p]) ++run;
        p += run;
        if (run < 3 && pending + run <= 128) {
            pending += run;
            continue;
        }
        if (pending != 0) write_literal();
        out[written++] = static_cast<uint8_t>(1 - run);  // 257 − run: the signed byte 1 − run
        out[written++] = row[source];
        source += run;
    }
    if (pending != 0) write_literal();
    return written;
}

}  // namespace dibio
