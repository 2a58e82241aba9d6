// ReadPcxRaster and DecodePcxLine: the run-length scan lines of a PCX file,
// decoded into picture rows (one plane) or into a scratch line whose planes
// plane_merge.cpp merges into the row (or whose 2-bit pixels it widens).
//
// Each scan line holds the file's planes one after another, bytes-per-line
// bytes each. A byte of 192 or more (top two bits set) repeats the next byte
// (its low six bits) times; any other byte stands for itself.
#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "image/packed_dib.h"
#include "pcx/plane_merge.h"
#include "pcx/raster.h"
#include "platform/memory.h"

namespace dibio {

namespace {

constexpr uint8_t kRunMark = 0xC0;

// The common case: tokens that lie whole in the input (a run's value byte too)
// and whose bytes all land below `limit`. Stops at the first token that does
// not (the input.s last byte, a run that passes the limit) and returns the new
// output position; that token is left in the input.
uint32_t DecodeWholeTokens(PcxInput& input, uint8_t* line, uint32_t position, uint32_t limit) {
    const uint8_t* in = input.cursor;
    const uint8_t* const in_end = input.end;
    uint8_t* out = line + position;
    uint8_t* const out_end = line + limit;
    while (out < out_end && in_end - in >= 2) {
        const uint8_t c = *in;
        if (c < kRunMark) {
            *out++ = c;
            ++in;
            continue;
        }
        const uint32_t count = c & 0x3Fu;
        if (count > static_cast<uint32_t>(out_end - out)) break;
        const uint8_t value = in[1];
        in += 2;
        if (count == 1) {
            *out++ = value;  // a data byte of 192 or more: the commonest run
        } else {
            std::memset(out, value, count);
            out += count;
        }
    }
    input.cursor = in;
    return static_cast<uint32_t>(out - line);
}

// The quick loop's margins: it takes a token only with a whole word of input
// and a run's value byte in the input, and with room for the longest run
// (and a whole word) before `limit`.
constexpr ptrdiff_t kQuickInput = 10;
constexpr ptrdiff_t kQuickRoom = 8 + 63 + 1;
// The most that any loop stores past the bytes decoded.
constexpr uint32_t kLineSpill = 32;
constexpr uint64_t kByteHighBits = 0x8080808080808080u;
constexpr uint64_t kEveryByte = 0x0101010101010101u;

inline uint64_t LoadWord(const uint8_t* bytes) {
    uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
    return word;
}

inline void StoreWord(uint8_t* bytes, uint64_t word) {
    if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
    std::memcpy(bytes, &word, sizeof word);
}

// The bulk of a scan line: eight bytes at a time are looked at for the next
// run mark (a byte with its top two bits set). The literal bytes before it go
// out as one word (the bytes after them are stored too and overwritten by what
// follows), then the run: up to 16 bytes as two words, longer ones with
// memset. Stops while a whole token surely fits the input and the line;
// DecodeWholeTokens takes the rest. Returns the new output position. Bytes
// stored past it are at most kLineSpill.
uint32_t DecodeTokensQuickly(PcxInput& input, uint8_t* line, uint32_t position, uint32_t limit) {
    const uint8_t* in = input.cursor;
    const uint8_t* const in_end = input.end;
    uint8_t* out = line + position;
    uint8_t* const out_end = line + limit;
    while (in_end - in >= kQuickInput && out_end - out >= kQuickRoom) {
        const uint64_t word = LoadWord(in);
        // Bit 7 of byte k is set when bits 7 and 6 of input byte k are.
        const uint64_t marks = word & (word << 1) & kByteHighBits;
        const uint32_t literals = static_cast<uint32_t>(std::countr_zero(marks)) / 8;  // 8 when none
        StoreWord(out, word);
        out += literals;
        in += literals;
        if (literals == 8) continue;
        const uint32_t count = in[0] & 0x3Fu;
        const uint64_t fill = uint64_t{in[1]} * kEveryByte;
        in += 2;
        if (count <= 16) {
            StoreWord(out, fill);
            StoreWord(out + 8, fill);
        } else {
            std::memset(out, static_cast<int>(fill & 0xFF), count);
        }
        out += count;
    }
    input.cursor = in;
    return static_cast<uint32_t>(out - line);
}

// The block loop's margins: it looks at 64 input bytes at a time and wants 32
// more in the input (a run's value byte, and the 32-byte loads of a literal
// stretch). Its stores reach at most kBlockSpill bytes past the bytes decoded.
constexpr ptrdiff_t kBlockBytes = 64;
constexpr ptrdiff_t kBlockInput = kBlockBytes + 32;
constexpr ptrdiff_t kBlockSpill = kLineSpill;
constexpr ptrdiff_t kLongestRun = 63;
constexpr uint64_t kOddBits = 0xAAAAAAAAAAAAAAAAu;

// Bit k is set when byte k of the 64 at `in` has its top two bits set.
inline uint64_t HighBytes(const uint8_t* in) {
#if defined(__SSE2__)
    const __m128i top_bits = _mm_set1_epi8(static_cast<char>(kRunMark));
    uint64_t high = 0;
    for (int k = 0; k < 4; ++k) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * k));
        const __m128i marked = _mm_cmpeq_epi8(_mm_and_si128(bytes, top_bits), top_bits);
        const uint32_t bits = static_cast<uint32_t>(_mm_movemask_epi8(marked));
        high |= uint64_t{bits} << (16 * k);
    }
    return high;
#else
    uint64_t high = 0;
    for (int k = 0; k < 8; ++k) {
        const uint64_t word = LoadWord(in + 8 * k);
        const uint64_t tops = (word & (word << 1) & kByteHighBits) >> 7;  // bit 8j for byte j
        high |= (tops * 0x0102040810204080u >> 56) << (8 * k);            // gathered into bits 0-7
    }
    return high;
#endif
}

// The run marks among the high bytes of a block whose byte 0 begins a token.
// In each stretch of high bytes the first is a mark, the next its value, and
// so on by turns: the marks are the bits of the stretch's own parity. Adding a
// stretch's lowest bit clears the whole stretch, which picks out the stretches
// that begin at odd bits.
inline uint64_t RunMarks(uint64_t high) {
    const uint64_t starts = high & ~(high << 1);
    const uint64_t in_odd_stretches = high & ~(high + (starts & kOddBits));
    return (in_odd_stretches & kOddBits) | (high & ~in_odd_stretches & ~kOddBits);
}

// Copies `count` literal bytes: 32 whatever the count, then 16-byte pieces
// (up to 31 more are stored). Most stretches between the run marks of a
// photograph-like picture are shorter than 32 bytes, and their lengths are
// random: a loop from 16 on would miss its branch on one in three.
inline void CopyLiterals(uint8_t* out, const uint8_t* in, ptrdiff_t count) {
    std::memcpy(out, in, 32);
    for (ptrdiff_t k = 32; k < count; k += 16) std::memcpy(out + k, in + k, 16);
}

// Stores `count` copies of `value` in 16-byte pieces (at least 16 bytes).
inline void FillRun(uint8_t* out, uint8_t value, uint32_t count) {
    const uint64_t fill = uint64_t{value} * kEveryByte;
    StoreWord(out, fill);
    StoreWord(out + 8, fill);
    for (uint32_t k = 16; k < count; k += 16) {
        StoreWord(out + k, fill);
        StoreWord(out + k + 8, fill);
    }
}

// The bulk of a long scan line: 64 input bytes at a time, all the run marks
// of the block are found at once, so the loop steps from mark to mark with
// no wait on the bytes just read. The literal stretch before each mark goes
// out in 16-byte pieces, then the run. Stops at a block or a mark unless the
// input and the line surely hold what follows; the other loops take the
// rest. Returns the new output position; bytes stored past it are at most
// kBlockSpill.
uint32_t DecodeTokenBlocks(PcxInput& input, uint8_t* line, uint32_t position, uint32_t limit) {
    const uint8_t* block = input.cursor;
    const uint8_t* const in_end = input.end;
    const uint8_t* literals = block;  // the pending literal stretch begins here
    uint8_t* out = line + position;
    uint8_t* const out_end = line + limit;
    // Where the loop stops: the pending stretch up to here always fits the line.
    const uint8_t* stop = block;
    bool room = true;
    while (room && in_end - block >= kBlockInput) {
        if (out_end - out < (block - literals) + kBlockBytes + kBlockSpill) break;
        uint64_t high = HighBytes(block);
        if (literals > block) high &= ~uint64_t{1};  // byte 0 is the value of the last block's final mark
        uint64_t marks = RunMarks(high);
        for (; marks != 0; marks &= marks - 1) {
            const uint8_t* mark = block + std::countr_zero(marks);
            const ptrdiff_t stretch = mark - literals;
            // Room for the stretch, the longest run and the rest of the block.
            room = out_end - out >= stretch + kLongestRun + kBlockBytes + kBlockSpill;
            if (!room) {
                stop = mark;
                break;
            }
            CopyLiterals(out, literals, stretch);
            out += stretch;
            const uint32_t count = mark[0] & 0x3Fu;
            FillRun(out, mark[1], count);
            out += count;
            literals = mark + 2;
        }
        if (room) stop = block += kBlockBytes;
    }
    if (literals < stop) {
        CopyLiterals(out, literals, stop - literals);
        out += stop - literals;
        literals = stop;
    }
    input.cursor = literals;
    return static_cast<uint32_t>(out - line);
}

}  // namespace

uint32_t DecodePcxLine(PcxInput& input, uint8_t* line, uint32_t total, uint32_t keep) {
    keep = std::min(keep, total);
    uint32_t position = 0;
    while (position < total) {
        position = DecodeTokenBlocks(input, line, position, keep);
        position = DecodeTokensQuickly(input, line, position, keep);
        position = DecodeWholeTokens(input, line, position, keep);
        if (position >= total) break;
        // One token the careful way: at the end of the data, or past the
        // bytes kept.
        if (input.cursor == input.end) break;
        uint32_t count = 1;
        uint8_t value = *input.cursor++;
        if (value >= kRunMark) {
            count = value & 0x3Fu;
            if (input.cursor == input.end) break;
            value = *input.cursor++;
        }
        count = std::min(count, total - position);  // a run's bytes beyond the line are dropped
        if (position < keep) std::memset(line + position, value, std::min(count, keep - position));
        position += count;
    }
    // The data ended inside the line: what the quick loop stored past the
    // last byte decoded goes back to zero.
    if (position < keep) std::memset(line + position, 0, std::min(kLineSpill, keep - position));
    return position;
}

uint32_t DecodePcxLinePlainly(PcxInput& input, uint8_t* line, uint32_t total) {
    uint32_t position = 0;
    while (position < total && input.cursor < input.end) {
        uint32_t count = 1;
        uint8_t value = *input.cursor++;
        if (value >= kRunMark) {
            if (input.cursor == input.end) break;
            count = value & 0x3Fu;
            value = *input.cursor++;
        }
        for (uint32_t i = 0; i < count && position < total; ++i) line[position++] = value;
    }
    return position;
}

int64_t ReadPcxRaster(const uint8_t* data, uint64_t length, PcxRasterState& state, uint16_t row_stride) {
    const uint32_t line_bytes = uint32_t{state.planes} * state.bytes_per_line;
    const bool merged = state.layout != PcxPlaneLayout::kSinglePlane;
    WorkBuffer scratch(merged ? std::max<uint32_t>(line_bytes, 1) : 1);
    if (!scratch.ok()) return -1;
    PcxInput input{data, data + length};

    // The bytes of a row that hold pixels of the picture's width; the file's
    // bytes per line may say more (the rest is dropped) or fewer (the rest of
    // the row stays zero).
    const uint32_t bpl = state.bytes_per_line;
    const uint32_t width = state.width;
    uint32_t keep = 0;      // single plane: bytes decoded straight into the row
    uint32_t columns = 0;   // merged: plane bytes per row that are merged
    switch (state.layout) {
        case PcxPlaneLayout::kSinglePlane:
            keep = std::min<uint32_t>(bpl, static_cast<uint32_t>((uint64_t{width} * state.picture_depth + 7) / 8));
            break;
        case PcxPlaneLayout::kTwoBitPixels:
            columns = std::min<uint32_t>(bpl, (width + 3) / 4);  // each gives 2 row bytes, within the stride
            break;
        case PcxPlaneLayout::kBitPlanes:
            columns = std::min<uint32_t>(bpl, (width + 7) / 8);  // each gives 4 row bytes, within the stride
            break;
        case PcxPlaneLayout::kColourPlanes:
            columns = std::min<uint32_t>(bpl, width);
            break;
    }

    uint8_t* row = TopRow(state.picture, row_stride);
    for (uint32_t y = 0; y < state.height; ++y, row -= row_stride) {
        if (!merged) {
            if (DecodePcxLine(input, row, line_bytes, keep) < line_bytes) return y;
            continue;
        }
        uint8_t* line = scratch.data();
        uint32_t delivered = DecodePcxLine(input, line, line_bytes, line_bytes);
        if (delivered < line_bytes) std::memset(line + delivered, 0, line_bytes - delivered);
        switch (state.layout) {
            case PcxPlaneLayout::kTwoBitPixels:
                WidenTwoBitPixels(line, columns, row);
                break;
            case PcxPlaneLayout::kBitPlanes:
                MergeBitPlanes(line, bpl, state.planes, columns, row);
                break;
            default:
                MergeColourPlanes(line, bpl, columns, row);
                break;
        }
        if (delivered < line_bytes) return y;
    }
    return state.height;
}

}  // namespace dibio
