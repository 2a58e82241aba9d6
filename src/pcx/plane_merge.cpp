// MergeBitPlanes and MergeColourPlanes: the planes of one decoded scan line into
// one picture row.
#include "pcx/plane_merge.h"

#include <array>
#include <bit>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define DIBIO_PCX_SSSE3 1
#endif

namespace dibio {

namespace {

// Bit 7 - k of a plane byte moved to the lowest bit of nibble k of a 32-bit
// word whose top nibble is the leftmost pixel.
constexpr std::array<uint32_t, 256> MakeBitSpread() {
    std::array<uint32_t, 256> spread{};
    for (uint32_t b = 0; b < 256; ++b) {
        for (uint32_t k = 0; k < 8; ++k) spread[b] |= ((b >> (7 - k)) & 1u) << (28 - 4 * k);
    }
    return spread;
}
constexpr std::array<uint32_t, 256> kBitSpread = MakeBitSpread();

// Pixels `from` to `columns` - 1, four at a time as three words
// (b0 g0 r0 b1, g1 r1 b2 g2, r2 b3 g3 r3), then one at a time.
void MergeColourPlanesPortably(const uint8_t* red, const uint8_t* green, const uint8_t* blue, uint32_t from,
                               uint32_t columns, uint8_t* row) {
    uint32_t j = from;
    for (; j + 4 <= columns; j += 4) {
        uint32_t r, g, b;
        std::memcpy(&r, red + j, 4);
        std::memcpy(&g, green + j, 4);
        std::memcpy(&b, blue + j, 4);
        if constexpr (std::endian::native == std::endian::big) {
            r = __builtin_bswap32(r);
            g = __builtin_bswap32(g);
            b = __builtin_bswap32(b);
        }
        uint32_t words[3] = {
            (b & 0xFF) | (g & 0xFF) << 8 | (r & 0xFF) << 16 | (b & 0xFF00) << 16,
            (g >> 8 & 0xFF) | (r & 0xFF00) | (b & 0xFF0000) | (g & 0xFF0000) << 8,
            (r >> 16 & 0xFF) | (b >> 16 & 0xFF00) | (g >> 8 & 0xFF0000) | (r & 0xFF000000),
        };
        if constexpr (std::endian::native == std::endian::big) {
            for (uint32_t& word : words) word = __builtin_bswap32(word);
        }
        std::memcpy(row + 3 * j, words, 12);
    }
    for (; j < columns; ++j) {
        row[3 * j] = blue[j];
        row[3 * j + 1] = green[j];
        row[3 * j + 2] = red[j];
    }
}

#if defined(DIBIO_PCX_SSSE3)

// For output piece k (row bytes 16k to 16k + 15 of 16 pixels) and plane c
// (0 blue, 1 green, 2 red): the plane byte each output byte takes, or 0x80
// where another plane gives the byte.
struct ColourShuffles {
    uint8_t picks[3][3][16];
};
constexpr ColourShuffles MakeColourShuffles() {
    ColourShuffles shuffles{};
    for (int k = 0; k < 3; ++k) {
        for (int c = 0; c < 3; ++c) {
            for (int i = 0; i < 16; ++i) {
                const int byte = 16 * k + i;
                shuffles.picks[k][c][i] = byte % 3 == c ? uint8_t(byte / 3) : uint8_t{0x80};
            }
        }
    }
    return shuffles;
}
alignas(16) constexpr ColourShuffles kColourShuffles = MakeColourShuffles();

// Sixteen pixels at a time: three byte shuffles of each plane give the 48
// row bytes. Returns the pixels done.
[[gnu::target("ssse3")]] uint32_t MergeColourPlanesBy16(const uint8_t* red, const uint8_t* green,
                                                        const uint8_t* blue, uint32_t columns, uint8_t* row) {
    __m128i picks[3][3];
    for (int k = 0; k < 3; ++k) {
        for (int c = 0; c < 3; ++c) {
            picks[k][c] = _mm_load_si128(reinterpret_cast<const __m128i*>(kColourShuffles.picks[k][c]));
        }
    }
    uint32_t j = 0;
    for (; j + 16 <= columns; j += 16) {
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(blue + j));
        const __m128i g = _mm_loadu_si128(reinterpret_cast<const __m128i*>(green + j));
        const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(red + j));
        for (int k = 0; k < 3; ++k) {
            const __m128i piece = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(b, picks[k][0]), _mm_shuffle_epi8(g, picks[k][1])),
                                               _mm_shuffle_epi8(r, picks[k][2]));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(row + 3 * j + 16 * k), piece);
        }
    }
    return j;
}

bool HasSsse3() {
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("ssse3") != 0;
    }();
    return has;
}

#endif

}  // namespace

void MergeBitPlanes(const uint8_t* line, uint32_t bytes_per_line, uint32_t planes, uint32_t columns, uint8_t* row) {
    for (uint32_t j = 0; j < columns; ++j) {
        uint32_t pixels = 0;
        for (uint32_t p = 0; p < planes; ++p) pixels |= kBitSpread[line[p * bytes_per_line + j]] << p;
        row[4 * j] = static_cast<uint8_t>(pixels >> 24);
        row[4 * j + 1] = static_cast<uint8_t>(pixels >> 16);
        row[4 * j + 2] = static_cast<uint8_t>(pixels >> 8);
        row[4 * j + 3] = static_cast<uint8_t>(pixels);
    }
}

void WidenTwoBitPixels(const uint8_t* line, uint32_t columns, uint8_t* row) {
    for (uint32_t j = 0; j < columns; ++j) {
        const uint32_t b = line[j];
        row[2 * j] = static_cast<uint8_t>((b >> 6) << 4 | ((b >> 4) & 3u));
        row[2 * j + 1] = static_cast<uint8_t>(((b >> 2) & 3u) << 4 | (b & 3u));
    }
}

void MergeColourPlanes(const uint8_t* line, uint32_t bytes_per_line, uint32_t columns, uint8_t* row) {
    const uint8_t* red = line;
    const uint8_t* green = line + bytes_per_line;
    const uint8_t* blue = line + 2 * bytes_per_line;
    uint32_t done = 0;
#if defined(DIBIO_PCX_SSSE3)
    if (HasSsse3()) done = MergeColourPlanesBy16(red, green, blue, columns, row);
#endif
    MergeColourPlanesPortably(red, green, blue, done, columns, row);
}

}  // namespace dibio
