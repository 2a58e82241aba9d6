#include "gif/row_placement.h"

#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define DIBIO_GIF_AVX2_PACKING 1
#endif

namespace dibio {

namespace {

struct InterlacePass {
    uint32_t start_row;
    uint32_t row_step;
};
constexpr InterlacePass kInterlacePasses[4] = {{0, 8}, {4, 8}, {2, 4}, {1, 2}};

#if DIBIO_GIF_AVX2_PACKING
// 32 bytes of a 16-colour row from 64 indices at a time: each pair, masked to
// 4 bits, is multiplied by 16 and 1 and summed in its 16-bit lane, and the
// lanes are narrowed back to bytes (in 128-bit halves, put back in order).
// Returns the bytes done.
[[gnu::target("avx2")]] uint32_t PackNibblesBy32(const uint8_t* pixels, uint32_t pairs, uint8_t* out) {
    const __m256i low = _mm256_set1_epi8(0x0F);
    const __m256i weights = _mm256_set1_epi16(0x0110);  // 16 for the first index, 1 for the second
    uint32_t i = 0;
    for (; i + 32 <= pairs; i += 32) {
        const __m256i a = _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(pixels + 2 * i)), low);
        const __m256i b =
            _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(pixels + 2 * i + 32)), low);
        const __m256i packed = _mm256_packus_epi16(_mm256_maddubs_epi16(a, weights), _mm256_maddubs_epi16(b, weights));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_permute4x64_epi64(packed, 0xD8));
    }
    return i;
}

bool HasAvx2() {
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return has;
}
#endif

// Packs indices most significant bits first, each masked to the depth, so that
// an index too large for the depth cannot spill into its neighbour. A last byte
// that is only partly filled keeps its low bits 0.
void PackIndices(const uint8_t* pixels, uint32_t count, uint32_t depth, uint8_t* out) {
    if (depth == 4) {
        uint32_t pairs = count / 2;
        uint32_t i = 0;
#if DIBIO_GIF_AVX2_PACKING
        if (HasAvx2()) i = PackNibblesBy32(pixels, pairs, out);
#endif
        for (; i < pairs; ++i) {
            out[i] = static_cast<uint8_t>((pixels[2 * i] & 0x0F) << 4 | (pixels[2 * i + 1] & 0x0F));
        }
        if (count % 2 != 0) out[pairs] = static_cast<uint8_t>((pixels[count - 1] & 0x0F) << 4);
        return;
    }
    uint32_t octets = count / 8;
    for (uint32_t i = 0; i < octets; ++i) {
        const uint8_t* p = pixels + 8 * i;
        out[i] = static_cast<uint8_t>((p[0] & 1) << 7 | (p[1] & 1) << 6 | (p[2] & 1) << 5 | (p[3] & 1) << 4 |
                                      (p[4] & 1) << 3 | (p[5] & 1) << 2 | (p[6] & 1) << 1 | (p[7] & 1));
    }
    uint32_t rest = count % 8;
    if (rest != 0) {
        uint8_t byte = 0;
        for (uint32_t i = 0; i < rest; ++i) byte |= static_cast<uint8_t>((pixels[8 * octets + i] & 1) << (7 - i));
        out[octets] = byte;
    }
}

void AimAtRow(GifRowPlacer& placer) {
    placer.picture_row = placer.top_row - static_cast<int64_t>(placer.y) * placer.stride;
    placer.row = placer.depth == 8 ? placer.picture_row : placer.row_buffer;
    placer.x = 0;
}

// Where image row y comes in the order the data fill the rows.
uint32_t FillIndex(uint32_t y, uint32_t height, bool interlaced) {
    if (!interlaced) return y;
    uint32_t before = 0;
    for (const InterlacePass& pass : kInterlacePasses) {
        if (y >= pass.start_row && (y - pass.start_row) % pass.row_step == 0) {
            return before + (y - pass.start_row) / pass.row_step;
        }
        if (height > pass.start_row) before += (height - pass.start_row + pass.row_step - 1) / pass.row_step;
    }
    return before;  // not reached: every row is in one pass
}

}  // namespace

void StartGifRows(GifRowPlacer& placer, uint8_t* top_row, int64_t stride, uint32_t width, uint32_t height,
                  uint32_t depth, bool interlaced, uint8_t* row_buffer) {
    placer = GifRowPlacer{};
    placer.top_row = top_row;
    placer.stride = stride;
    placer.width = width;
    placer.height = height;
    placer.depth = depth;
    placer.interlaced = interlaced;
    placer.row_buffer = row_buffer;
    placer.full = width == 0 || height == 0;
    if (!placer.full) AimAtRow(placer);
}

void FinishGifRow(GifRowPlacer& placer) {
    if (placer.depth != 8) PackIndices(placer.row, placer.width, placer.depth, placer.picture_row);
    placer.rows_done += 1;
    if (!placer.interlaced) {
        placer.y += 1;
        placer.full = placer.y >= placer.height;
    } else {
        placer.y += kInterlacePasses[placer.pass].row_step;
        // A pass whose start row lies below the image is skipped; after the
        // fourth pass no row is left.
        while (placer.y >= placer.height && !placer.full) {
            placer.pass += 1;
            placer.full = placer.pass == 4;
            if (!placer.full) placer.y = kInterlacePasses[placer.pass].start_row;
        }
    }
    if (!placer.full) AimAtRow(placer);
}

void PlaceGifPixels(GifRowPlacer& placer, const uint8_t* pixels, uint32_t count) {
    while (count > 0 && !placer.full) {
        uint32_t room = placer.width - placer.x;
        uint32_t run = count < room ? count : room;
        std::memcpy(placer.row + placer.x, pixels, run);
        placer.x += run;
        pixels += run;
        count -= run;
        if (placer.x == placer.width) FinishGifRow(placer);
    }
}

void ClearGifRowsLeft(uint8_t* top_row, int64_t stride, uint32_t width, uint32_t height, uint32_t depth,
                      bool interlaced, uint32_t rows_done, uint32_t partial_pixels) {
    const uint32_t per_byte = 8 / depth;
    const uint64_t row_bytes = (uint64_t{width} + per_byte - 1) / per_byte;
    for (uint32_t y = 0; y < height; ++y) {
        const uint32_t index = FillIndex(y, height, interlaced);
        uint64_t written = row_bytes;
        if (index == rows_done) written = partial_pixels / per_byte;
        if (index > rows_done) written = 0;
        uint8_t* row = top_row - static_cast<int64_t>(y) * stride;
        std::memset(row + written, 0, static_cast<size_t>(static_cast<uint64_t>(stride) - written));
    }
}

void FlushGifPartialRow(GifRowPlacer& placer) {
    if (placer.full || placer.depth == 8) return;
    uint32_t per_byte = 8 / placer.depth;
    PackIndices(placer.row, placer.x / per_byte * per_byte, placer.depth, placer.picture_row);
}

}  // namespace dibio
