#include "tiff/strip_decode_state.h"

#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace dibio {

namespace {

inline uint16_t LoadWord(const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

inline void StoreWord(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }

void SwapWords(uint8_t* row, uint32_t row_length) {
    for (uint32_t i = 0; i + 1 < row_length; i += 2) {
        uint8_t high = row[i];
        row[i] = row[i + 1];
        row[i + 1] = high;
    }
}

// Each byte gets the byte one pixel (step bytes) before it added, modulo 256.
// The running sums stay in registers, one per sample of the pixel.
void UndoBytePredictor(uint8_t* row, uint32_t row_length, uint32_t step) {
    if (step == 1) {
        uint8_t sum = row[0];
        for (uint32_t i = 1; i < row_length; ++i) row[i] = sum = static_cast<uint8_t>(sum + row[i]);
        return;
    }
    if (step == 4) {
        uint8_t a = row[0], b = row[1], c = row[2], d = row[3];
        for (uint32_t i = 4; i + 3 < row_length; i += 4) {
            row[i] = a = static_cast<uint8_t>(a + row[i]);
            row[i + 1] = b = static_cast<uint8_t>(b + row[i + 1]);
            row[i + 2] = c = static_cast<uint8_t>(c + row[i + 2]);
            row[i + 3] = d = static_cast<uint8_t>(d + row[i + 3]);
        }
        return;
    }
    for (uint32_t i = step; i < row_length; ++i) row[i] = static_cast<uint8_t>(row[i] + row[i - step]);
}

// Each little-endian 16-bit sample gets the one a pixel (step samples) before
// it added, modulo 65536.
void UndoWordPredictor(uint8_t* row, uint32_t row_length, uint32_t step) {
    const uint32_t words = row_length / 2;
    if (step == 1) {
        uint16_t sum = words ? LoadWord(row) : 0;
        for (uint32_t i = 1; i < words; ++i) {
            sum = static_cast<uint16_t>(sum + LoadWord(row + 2 * i));
            StoreWord(row + 2 * i, sum);
        }
        return;
    }
    for (uint32_t i = step; i < words; ++i) {
        StoreWord(row + 2 * i, static_cast<uint16_t>(LoadWord(row + 2 * i) + LoadWord(row + 2 * (i - step))));
    }
}

void ExchangeRedBlueBytewise(uint8_t* row, uint32_t row_length) {
    for (uint32_t j = 0; j + 2 < row_length; j += 3) {
        const uint8_t red = row[j];
        row[j] = row[j + 2];
        row[j + 2] = red;
    }
}

#if defined(__x86_64__)
// 48 bytes (16 pixels) at a time: each of the three 16-byte pieces of the
// result gathers its bytes from the pieces of the source with one byte
// shuffle each, the bytes that lie in another piece left zero.
struct PieceMasks {
    alignas(16) uint8_t mask[3][3][16];  // [result piece][source piece][byte]
};

// The masks that make result piece k's byte b from byte source_of(k, b) of
// the three source pieces (0 to 47).
template <typename SourceOf>
constexpr PieceMasks MakePieceMasks(SourceOf source_of) {
    PieceMasks m{};
    for (uint32_t k = 0; k < 3; ++k) {
        for (uint32_t q = 0; q < 3; ++q) {
            for (uint32_t b = 0; b < 16; ++b) {
                const uint32_t source = source_of(k, b);
                m.mask[k][q][b] = source / 16 == q ? static_cast<uint8_t>(source % 16) : 0x80;
            }
        }
    }
    return m;
}

// Byte i takes its pixel's other end.
constexpr PieceMasks kExchangeMasks = MakePieceMasks([](uint32_t k, uint32_t b) {
    const uint32_t i = 16 * k + b;
    return i - i % 3 + (2 - i % 3);
});

// One 16-byte piece made of bytes of three others, each through its mask.
[[gnu::target("ssse3")]] inline __m128i GatherPiece(const __m128i* source, const uint8_t (&masks)[3][16]) {
    __m128i piece = _mm_setzero_si128();
    for (int q = 0; q < 3; ++q) {
        const __m128i mask = _mm_load_si128(reinterpret_cast<const __m128i*>(masks[q]));
        piece = _mm_or_si128(piece, _mm_shuffle_epi8(source[q], mask));
    }
    return piece;
}

[[gnu::target("ssse3")]] void ExchangeRedBlueShuffled(uint8_t* row, uint32_t row_length) {
    uint32_t j = 0;
    for (; j + 48 <= row_length; j += 48) {
        __m128i source[3];
        for (int q = 0; q < 3; ++q) source[q] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + j + 16 * q));
        for (int k = 0; k < 3; ++k) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(row + j + 16 * k), GatherPiece(source, kExchangeMasks.mask[k]));
        }
    }
    ExchangeRedBlueBytewise(row + j, row_length - j);
}

// While copying, four pixels (12 bytes) a step, through 16-byte loads and
// stores that overlap: the last 4 bytes of each store are the next pixel's
// bytes as they were, which the next step's store then gives their place. One load, one
// shuffle and one store for 12 bytes, from `source` into other bytes `row`
// (in place, each load would wait on the store just made of its first bytes).
alignas(16) constexpr uint8_t kExchangeFour[16] = {2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 12, 13, 14, 15};

[[gnu::target("ssse3")]] void CopyExchangingRedBlueShuffled(uint8_t* row, const uint8_t* source, uint32_t count) {
    const __m128i mask = _mm_load_si128(reinterpret_cast<const __m128i*>(kExchangeFour));
    uint32_t j = 0;
    for (; j + 16 <= count; j += 12) {
        const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + j));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row + j), _mm_shuffle_epi8(pixels, mask));
    }
    std::memcpy(row + j, source + j, count - j);
    ExchangeRedBlueBytewise(row + j, count - j);
}

// 64 pixels (192 bytes) a step through three 64-byte pieces and byte permutes
// of two pieces each (AVX-512 VBMI). Result piece k takes its bytes from
// bytes 64k-2 to 64k+65 of the step: piece 0 from source pieces 0 and 1,
// piece 2 from 1 and 2, piece 1 from 1 and 2 but for its byte 1 (the step's
// byte 65), which is byte 63 of source piece 0. Every load of a step comes
// before its stores and reads only the step's bytes, so the same steps work in
// place and while copying.
struct WidePermutes {
    alignas(64) uint8_t first[64];   // result piece 0 from pieces 0 and 1
    alignas(64) uint8_t middle[64];  // result piece 1 from pieces 1 and 2
    alignas(64) uint8_t last[64];    // result piece 2 from pieces 1 and 2
    alignas(64) uint8_t edge[64];    // result piece 1's byte 1 from piece 0
};

constexpr uint32_t OtherEnd(uint32_t i) { return i - i % 3 + (2 - i % 3); }

constexpr WidePermutes MakeWidePermutes() {
    WidePermutes p{};
    for (uint32_t b = 0; b < 64; ++b) {
        p.first[b] = static_cast<uint8_t>(OtherEnd(b));
        const uint32_t middle = OtherEnd(64 + b);
        p.middle[b] = static_cast<uint8_t>(middle >= 64 ? middle - 64 : 0);
        p.last[b] = static_cast<uint8_t>(OtherEnd(128 + b) - 64);
        p.edge[b] = 63;
    }
    return p;
}

constexpr WidePermutes kWidePermutes = MakeWidePermutes();
constexpr __mmask64 kMiddleEdge = __mmask64{1} << 1;  // the one byte of piece 1 from piece 0
static_assert(OtherEnd(65) == 63 && OtherEnd(64) == 64 && OtherEnd(126) == 128);

// Stores in the cache's usual way, or streamed past it (to 64-byte aligned
// places only): a picture larger than the cache would otherwise have each of
// its lines read in before it is written.
enum class Stores { kCached, kStreamed };

template <Stores kStores>
[[gnu::target("avx512f,avx512bw,avx512vbmi")]] inline void StorePiece(uint8_t* at, __m512i piece) {
    if constexpr (kStores == Stores::kStreamed) {
        _mm512_stream_si512(reinterpret_cast<__m512i*>(at), piece);
    } else {
        _mm512_storeu_si512(at, piece);
    }
}

// Steps from byte 0 while a whole step is left; returns the bytes done.
template <Stores kStores>
[[gnu::target("avx512f,avx512bw,avx512vbmi")]] uint32_t ExchangeRedBlueWideSteps(uint8_t* row, const uint8_t* source,
                                                                                  uint32_t count) {
    const __m512i first = _mm512_load_si512(kWidePermutes.first);
    const __m512i middle = _mm512_load_si512(kWidePermutes.middle);
    const __m512i last = _mm512_load_si512(kWidePermutes.last);
    const __m512i edge = _mm512_load_si512(kWidePermutes.edge);
    uint32_t j = 0;
    for (; j + 192 <= count; j += 192) {
        const __m512i a = _mm512_loadu_si512(source + j);
        const __m512i b = _mm512_loadu_si512(source + j + 64);
        const __m512i c = _mm512_loadu_si512(source + j + 128);
        const __m512i piece1 = _mm512_mask_permutexvar_epi8(_mm512_permutex2var_epi8(b, middle, c), kMiddleEdge, edge, a);
        StorePiece<kStores>(row + j, _mm512_permutex2var_epi8(a, first, b));
        StorePiece<kStores>(row + j + 64, piece1);
        StorePiece<kStores>(row + j + 128, _mm512_permutex2var_epi8(b, last, c));
    }
    return j;
}

// Whole rows of bytes: 64 at a time, streamed.
[[gnu::target("avx512f")]] uint32_t CopyStreamedSteps(uint8_t* row, const uint8_t* source, uint32_t count) {
    uint32_t j = 0;
    for (; j + 64 <= count; j += 64) {
        _mm512_stream_si512(reinterpret_cast<__m512i*>(row + j), _mm512_loadu_si512(source + j));
    }
    return j;
}

// Two rows' bytes exchanged 128 at a time through registers.
[[gnu::target("avx512f")]] uint64_t ExchangeRowsWide(uint8_t* a, uint8_t* b, uint64_t bytes) {
    uint64_t j = 0;
    for (; j + 128 <= bytes; j += 128) {
        const __m512i a0 = _mm512_loadu_si512(a + j), a1 = _mm512_loadu_si512(a + j + 64);
        const __m512i b0 = _mm512_loadu_si512(b + j), b1 = _mm512_loadu_si512(b + j + 64);
        _mm512_storeu_si512(a + j, b0);
        _mm512_storeu_si512(a + j + 64, b1);
        _mm512_storeu_si512(b + j, a0);
        _mm512_storeu_si512(b + j + 64, a1);
    }
    return j;
}

// The bytes before the first streamed store: up to the first 64-byte aligned
// place in `row` that also starts a pixel of `pixel_bytes` (1 or 3).
uint32_t StreamedHead(const uint8_t* row, uint32_t pixel_bytes, uint32_t count) {
    uint32_t head = static_cast<uint32_t>((64 - reinterpret_cast<uintptr_t>(row) % 64) % 64);
    while (head % pixel_bytes != 0) head += 64;
    return head < count ? head : count;
}

const bool kHaveWidePermutes = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                               __builtin_cpu_supports("avx512vbmi");
const bool kHaveWideStores = __builtin_cpu_supports("avx512f");
const bool kHaveByteShuffle = __builtin_cpu_supports("ssse3");

void ExchangeRedBlueInPlace(uint8_t* row, uint32_t row_length) {
    uint32_t j = kHaveWidePermutes ? ExchangeRedBlueWideSteps<Stores::kCached>(row, row, row_length) : 0;
    if (kHaveByteShuffle) return ExchangeRedBlueShuffled(row + j, row_length - j);
    ExchangeRedBlueBytewise(row + j, row_length - j);
}

void CopyExchangingRedBlue(uint8_t* row, const uint8_t* source, uint32_t count, bool streamed) {
    uint32_t j = 0;
    if (kHaveWidePermutes && streamed) {
        j = StreamedHead(row, 3, count);
        CopyExchangingRedBlue(row, source, j, false);
        j += ExchangeRedBlueWideSteps<Stores::kStreamed>(row + j, source + j, count - j);
    } else if (kHaveWidePermutes) {
        j = ExchangeRedBlueWideSteps<Stores::kCached>(row, source, count);
    }
    if (kHaveByteShuffle) return CopyExchangingRedBlueShuffled(row + j, source + j, count - j);
    std::memcpy(row + j, source + j, count - j);
    ExchangeRedBlueBytewise(row + j, count - j);
}

void CopyStreamed(uint8_t* row, const uint8_t* source, uint32_t count) {
    uint32_t j = StreamedHead(row, 1, count);
    std::memcpy(row, source, j);
    j += CopyStreamedSteps(row + j, source + j, count - j);
    std::memcpy(row + j, source + j, count - j);
}
#endif

void ExchangeRedBlue(uint8_t* row, uint32_t row_length) {
#if defined(__x86_64__)
    ExchangeRedBlueInPlace(row, row_length);
#else
    ExchangeRedBlueBytewise(row, row_length);
#endif
}

// The predictor of 24-bit pixels and the exchange in one pass, from byte
// `from` (a pixel's first byte) on, the sums so far given.
void UndoRgbPredictorAndExchangeBytewise(uint8_t* row, uint32_t from, uint32_t row_length, uint8_t red, uint8_t green,
                                         uint8_t blue) {
    for (uint32_t j = from; j + 2 < row_length; j += 3) {
        red = static_cast<uint8_t>(red + row[j]);
        green = static_cast<uint8_t>(green + row[j + 1]);
        blue = static_cast<uint8_t>(blue + row[j + 2]);
        row[j] = blue;
        row[j + 1] = green;
        row[j + 2] = red;
    }
}

#if defined(__x86_64__)
// 16 pixels at a time: the three samples are gathered into a piece each (red,
// green, blue), each piece summed up in four shifted adds and given the last
// sum of the pixels before it, and the pieces spread back as blue, green, red.
// Gathering: piece c holds sample c (red, green, blue) of the 16 pixels.
constexpr PieceMasks kSampleMasks = MakePieceMasks([](uint32_t c, uint32_t pixel) { return 3 * pixel + c; });
// Spreading: byte i of the pixels gets, from the sample pieces, blue, green or
// red of pixel i / 3.
constexpr PieceMasks kPixelMasks = MakePieceMasks([](uint32_t k, uint32_t b) {
    const uint32_t i = 16 * k + b;
    return 16 * (2 - i % 3) + i / 3;
});

[[gnu::target("ssse3")]] void UndoRgbPredictorAndExchangeShuffled(uint8_t* row, uint32_t row_length) {
    const __m128i last = _mm_set1_epi8(15);
    __m128i sum[3] = {_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128()};  // the last sums, in every byte
    uint32_t j = 0;
    for (; j + 48 <= row_length; j += 48) {
        __m128i source[3];
        for (int q = 0; q < 3; ++q) source[q] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + j + 16 * q));
        __m128i sample[3];
        for (int c = 0; c < 3; ++c) {
            __m128i x = GatherPiece(source, kSampleMasks.mask[c]);
            x = _mm_add_epi8(x, _mm_slli_si128(x, 1));
            x = _mm_add_epi8(x, _mm_slli_si128(x, 2));
            x = _mm_add_epi8(x, _mm_slli_si128(x, 4));
            x = _mm_add_epi8(x, _mm_slli_si128(x, 8));
            x = _mm_add_epi8(x, sum[c]);
            sum[c] = _mm_shuffle_epi8(x, last);
            sample[c] = x;
        }
        for (int k = 0; k < 3; ++k) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(row + j + 16 * k), GatherPiece(sample, kPixelMasks.mask[k]));
        }
    }
    auto low_byte = [](__m128i x) { return static_cast<uint8_t>(_mm_cvtsi128_si32(x)); };
    UndoRgbPredictorAndExchangeBytewise(row, j, row_length, low_byte(sum[0]), low_byte(sum[1]), low_byte(sum[2]));
}
#endif

#if defined(__x86_64__)
// 64 pixels (192 bytes) at a time with 64-byte byte permutes: each sample
// gathered into a piece of its own from the three pieces of the pixels (two
// permutes: the first two pieces, then the third under a mask), summed up in
// six shifted adds (the four within 16-byte lanes as byte shifts, the two
// across them as permutes) and given the last sum of the pixels before, and
// the pieces spread back as blue, green, red the same way.
struct WideSampleMoves {
    // gather[c][0] takes sample c of the pixels from pieces 0 and 1 (0-127),
    // gather[c][1] from piece 2 under gather_from_last[c].
    alignas(64) uint8_t gather[3][2][64];
    uint64_t gather_from_last[3];
    // spread[k][0] makes result piece k from the blue and green pieces,
    // spread[k][1] from the red piece under spread_from_red[k].
    alignas(64) uint8_t spread[3][2][64];
    uint64_t spread_from_red[3];
    // Once each 16-byte lane holds its own running sums, every byte of lane L
    // gets the last sum of lane L - 1, then of lane L - 2 as it then stands.
    alignas(64) uint8_t lane_before[64];
    alignas(64) uint8_t two_lanes_before[64];
};

constexpr WideSampleMoves MakeWideSampleMoves() {
    WideSampleMoves m{};
    for (uint32_t c = 0; c < 3; ++c) {
        for (uint32_t p = 0; p < 64; ++p) {
            const uint32_t at = 3 * p + c;  // in the 192 bytes
            if (at < 128) {
                m.gather[c][0][p] = static_cast<uint8_t>(at);
            } else {
                m.gather[c][1][p] = static_cast<uint8_t>(at - 128);
                m.gather_from_last[c] |= uint64_t{1} << p;
            }
        }
    }
    for (uint32_t k = 0; k < 3; ++k) {
        for (uint32_t b = 0; b < 64; ++b) {
            const uint32_t i = 64 * k + b;
            const uint32_t pixel = i / 3;
            const uint32_t sample = 2 - i % 3;  // blue (2) first, then green, red
            if (sample == 0) {
                m.spread[k][1][b] = static_cast<uint8_t>(pixel);
                m.spread_from_red[k] |= uint64_t{1} << b;
            } else {
                // blue pieces are bytes 0-63, green 64-127 of the two sources
                m.spread[k][0][b] = static_cast<uint8_t>((sample == 2 ? 0 : 64) + pixel);
            }
        }
    }
    for (uint32_t b = 0; b < 64; ++b) {
        m.lane_before[b] = static_cast<uint8_t>(b >= 16 ? b / 16 * 16 - 1 : 0);
        m.two_lanes_before[b] = static_cast<uint8_t>(b >= 32 ? b / 16 * 16 - 17 : 0);
    }
    return m;
}

constexpr WideSampleMoves kWideSampleMoves = MakeWideSampleMoves();

[[gnu::target("avx512f,avx512bw,avx512vbmi")]] inline __m512i Load64(const uint8_t* bytes) {
    return _mm512_load_si512(bytes);
}

// The running sums of one sample's 64 bytes, after the sum of the pixels before.
[[gnu::target("avx512f,avx512bw,avx512vbmi")]] inline __m512i SumSamples(__m512i x, __m512i before,
                                                                         __m512i lane_before,
                                                                         __m512i two_lanes_before) {
    x = _mm512_add_epi8(x, _mm512_bslli_epi128(x, 1));
    x = _mm512_add_epi8(x, _mm512_bslli_epi128(x, 2));
    x = _mm512_add_epi8(x, _mm512_bslli_epi128(x, 4));
    x = _mm512_add_epi8(x, _mm512_bslli_epi128(x, 8));
    x = _mm512_add_epi8(x, _mm512_maskz_permutexvar_epi8(~__mmask64{0xFFFF}, lane_before, x));
    x = _mm512_add_epi8(x, _mm512_maskz_permutexvar_epi8(~__mmask64{0xFFFFFFFF}, two_lanes_before, x));
    return _mm512_add_epi8(x, before);
}

// Returns the bytes done; the sums so far in red, green, blue.
[[gnu::target("avx512f,avx512bw,avx512vbmi")]] uint32_t UndoRgbPredictorAndExchangeWide(uint8_t* row,
                                                                                       uint32_t row_length,
                                                                                       uint8_t (&sums)[3]) {
    const WideSampleMoves& m = kWideSampleMoves;
    const __m512i lane_before = Load64(m.lane_before), two_lanes_before = Load64(m.two_lanes_before);
    const __m512i last = _mm512_set1_epi8(63);
    __m512i sum[3] = {_mm512_setzero_si512(), _mm512_setzero_si512(), _mm512_setzero_si512()};
    uint32_t j = 0;
    for (; j + 192 <= row_length; j += 192) {
        const __m512i a = _mm512_loadu_si512(row + j);
        const __m512i b = _mm512_loadu_si512(row + j + 64);
        const __m512i c = _mm512_loadu_si512(row + j + 128);
        __m512i sample[3];
        for (int s = 0; s < 3; ++s) {
            const __m512i first = _mm512_permutex2var_epi8(a, Load64(m.gather[s][0]), b);
            const __m512i x = _mm512_mask_permutexvar_epi8(first, m.gather_from_last[s], Load64(m.gather[s][1]), c);
            sample[s] = SumSamples(x, sum[s], lane_before, two_lanes_before);
            sum[s] = _mm512_maskz_permutexvar_epi8(~__mmask64{0}, last, sample[s]);
        }
        for (int k = 0; k < 3; ++k) {
            const __m512i blue_green = _mm512_permutex2var_epi8(sample[2], Load64(m.spread[k][0]), sample[1]);
            const __m512i piece =
                _mm512_mask_permutexvar_epi8(blue_green, m.spread_from_red[k], Load64(m.spread[k][1]), sample[0]);
            _mm512_storeu_si512(row + j + 64 * k, piece);
        }
    }
    for (int s = 0; s < 3; ++s) {
        alignas(64) uint8_t bytes[64];
        _mm512_store_si512(bytes, sum[s]);
        sums[s] = bytes[0];
    }
    return j;
}
#endif

void UndoRgbPredictorAndExchange(uint8_t* row, uint32_t row_length) {
#if defined(__x86_64__)
    if (kHaveWidePermutes && row_length >= 192) {
        uint8_t sums[3];
        const uint32_t done = UndoRgbPredictorAndExchangeWide(row, row_length, sums);
        UndoRgbPredictorAndExchangeBytewise(row, done, row_length, sums[0], sums[1], sums[2]);
        return;
    }
    if (kHaveByteShuffle) return UndoRgbPredictorAndExchangeShuffled(row, row_length);
#endif
    UndoRgbPredictorAndExchangeBytewise(row, 0, row_length, 0, 0, 0);
}

}  // namespace

void FinishRow(const RowFinish& finish, uint8_t* row, uint32_t row_length) {
    if (row_length == 0) return;
    if (finish.swap_words) SwapWords(row, row_length);
    if (finish.predictor_bytes == 1 && finish.pixel_samples == 3 && finish.exchange_red_blue) {
        UndoRgbPredictorAndExchange(row, row_length);
        return;
    }
    if (finish.predictor_bytes == 1) UndoBytePredictor(row, row_length, finish.pixel_samples);
    if (finish.predictor_bytes == 2) UndoWordPredictor(row, row_length, finish.pixel_samples);
    if (finish.exchange_red_blue) ExchangeRedBlue(row, row_length);
}

void CopyFinishedRow(const RowFinish& finish, uint8_t* row, const uint8_t* source, uint32_t count) {
#if defined(__x86_64__)
    const bool copy_only = !finish.exchange_red_blue && !finish.swap_words && finish.predictor_bytes == 0;
    const bool exchange_only = finish.exchange_red_blue && !finish.swap_words && finish.predictor_bytes == 0;
    if (exchange_only) return CopyExchangingRedBlue(row, source, count, finish.streamed);
    if (copy_only && finish.streamed && kHaveWideStores) return CopyStreamed(row, source, count);
#endif
    std::memcpy(row, source, count);
    FinishRow(finish, row, count);
}

#if defined(__x86_64__)
alignas(16) constexpr uint8_t kExchangeOfFour[16] = {2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15};

[[gnu::target("ssse3")]] uint32_t CopyExchangingRedBlueOfFourShuffled(uint8_t* out, const uint8_t* source,
                                                                       uint32_t count) {
    const __m128i mask = _mm_load_si128(reinterpret_cast<const __m128i*>(kExchangeOfFour));
    uint32_t j = 0;
    for (; j + 16 <= count; j += 16) {
        const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + j));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j), _mm_shuffle_epi8(pixels, mask));
    }
    return j;
}
#endif

void CopyExchangingRedBlueOfFour(uint8_t* out, const uint8_t* source, uint32_t count) {
    uint32_t j = 0;
#if defined(__x86_64__)
    if (kHaveByteShuffle) j = CopyExchangingRedBlueOfFourShuffled(out, source, count);
#endif
    for (; j + 4 <= count; j += 4) {
        out[j] = source[j + 2];
        out[j + 1] = source[j + 1];
        out[j + 2] = source[j];
        out[j + 3] = source[j + 3];
    }
    std::memcpy(out + j, source + j, count - j);
}

void ExchangeRows(uint8_t* a, uint8_t* b, uint64_t bytes) {
    uint64_t j = 0;
#if defined(__x86_64__)
    if (kHaveWideStores) j = ExchangeRowsWide(a, b, bytes);
    for (; j + 16 <= bytes; j += 16) {
        const __m128i from_a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + j));
        const __m128i from_b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + j));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(a + j), from_b);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(b + j), from_a);
    }
#endif
    for (; j < bytes; ++j) {
        const uint8_t held = a[j];
        a[j] = b[j];
        b[j] = held;
    }
}

void EndStreamedRows() {
#if defined(__x86_64__)
    _mm_sfence();
#endif
}

}  // namespace dibio
