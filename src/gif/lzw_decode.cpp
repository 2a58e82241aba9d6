// DecodeGifImage: the data sub-blocks are gathered into one run of data bytes,
// codes are taken from it through a 64-bit bit accumulator, and each code's
// string is written forwards straight into the current row, by the length that
// every table entry keeps, so that no per-byte stack is needed.
#include "gif/lzw_decode.h"

#include <bit>
#include <cstring>

#include "gif/row_placement.h"
#include "image/packed_dib.h"
#include "platform/memory.h"

namespace dibio {

namespace {

constexpr uint32_t kTableEntries = 4096;  // codes of at most 12 bits
constexpr uint32_t kMaxCodeWidth = 12;
constexpr uint32_t kMaxMinimumCodeSize = 11;  // its clear code, 2048, leaves room for entries
constexpr uint32_t kNoCode = 0xFFFF;
constexpr uint32_t kDataRunBytes = 4096;  // data bytes gathered from the sub-blocks at a time
constexpr uint32_t kLoadBytes = 8;        // the bit accumulator is refilled 8 bytes at a time

// A string of the table: the string of `prefix` followed by `suffix`. A root
// (a single byte) has prefix kNoCode and length 1. Every prefix is an entry
// made before this one, so chains always end at a root within `length` steps.
struct alignas(8) LzwEntry {  // 8 bytes, so that an entry's address is a shift away
    uint16_t prefix;
    uint16_t length;  // bytes in the string, 1 to 4095
    uint8_t suffix;   // its last byte
    uint8_t first;    // its first byte
};

// The data bytes of the image, taken out of their sub-blocks into one run.
struct GifDataRun {
    HFILE file;
    ChunkWindow* window;
    uint32_t block_left = 0;  // data bytes of the current sub-block not yet gathered
    uint8_t* bytes = nullptr;  // kDataRunBytes + kLoadBytes bytes
    uint32_t position = 0;     // next byte to load into the accumulator
    uint32_t length = 0;       // bytes gathered
};

// Makes the window's next byte available; false once the data have ended.
bool WindowHasByte(HFILE file, ChunkWindow& window) {
    if (window.cursor < window.end) return true;
    if (window.end_of_data != 0) return false;
    RefillWindow(file, window);
    return window.cursor < window.end;
}

// Keeps the bytes not yet loaded, then appends data bytes from the sub-blocks
// until the run is full or the data end. A sub-block's length byte is 1 to 255
// data bytes, and 0 stands for 256: decoding ends at the end code, never at a
// zero length byte.
void GatherDataBytes(GifDataRun& run) {
    uint32_t kept = run.length - run.position;
    std::memmove(run.bytes, run.bytes + run.position, kept);
    run.position = 0;
    run.length = kept;
    ChunkWindow& window = *run.window;
    while (run.length < kDataRunBytes) {
        if (!WindowHasByte(run.file, window)) return;
        if (run.block_left == 0) {
            uint8_t block_length = *window.cursor++;
            run.block_left = block_length != 0 ? block_length : 256;
            continue;
        }
        uint32_t in_window = static_cast<uint32_t>(window.end - window.cursor);
        uint32_t take = run.block_left;
        if (take > in_window) take = in_window;
        if (take > kDataRunBytes - run.length) take = kDataRunBytes - run.length;
        std::memcpy(run.bytes + run.length, window.cursor, take);
        window.cursor += take;
        run.length += take;
        run.block_left -= take;
    }
}

inline uint64_t LoadLittleEndian64(const uint8_t* bytes) {
    uint64_t value;
    std::memcpy(&value, bytes, sizeof value);
    if constexpr (std::endian::native == std::endian::big) value = __builtin_bswap64(value);
    return value;
}

// Tops the accumulator up with whole bytes of the run, up to 63 bits.
inline void LoadBits(GifDataRun& run, uint64_t& bits, uint32_t& bit_count) {
    if (run.length - run.position < kLoadBytes) {
        GatherDataBytes(run);
        if (run.length - run.position < kLoadBytes) {
            while (bit_count <= 56 && run.position < run.length) {
                bits |= uint64_t{run.bytes[run.position++]} << bit_count;
                bit_count += 8;
            }
            return;
        }
    }
    uint32_t taken = (63 - bit_count) / 8;
    uint64_t loaded = LoadLittleEndian64(run.bytes + run.position) & ((uint64_t{1} << (8 * taken)) - 1);
    bits |= loaded << bit_count;
    run.position += taken;
    bit_count += 8 * taken;
}

// Writes the string of `code`, `length` bytes, forwards at out: its chain is
// walked from the last byte back to the root.
inline void WriteString(const LzwEntry* table, uint32_t code, uint32_t length, uint8_t* out) {
    for (uint32_t i = length - 1; i > 0; --i) {
        out[i] = table[code].suffix;
        code = table[code].prefix;
    }
    out[0] = table[code].suffix;
}

// Places a string of `length` bytes: the string of `code`, followed by `extra`
// when `with_extra` (the string of a code not yet in the table). Straight into
// the row when it fits, else through `spill`, which holds a whole string.
inline void PlaceString(GifRowPlacer& placer, const LzwEntry* table, uint32_t code, uint32_t length,
                        bool with_extra, uint8_t extra, uint8_t* spill) {
    uint32_t chain_length = with_extra ? length - 1 : length;
    if (length <= placer.width - placer.x) {
        uint8_t* out = placer.row + placer.x;
        WriteString(table, code, chain_length, out);
        if (with_extra) out[chain_length] = extra;
        placer.x += length;
        if (placer.x == placer.width) FinishGifRow(placer);
        return;
    }
    WriteString(table, code, chain_length, spill);
    if (with_extra) spill[chain_length] = extra;
    PlaceGifPixels(placer, spill, length);
}

struct LzwWorkArea {
    LzwEntry table[kTableEntries];
    uint8_t spill[kTableEntries];
    uint8_t data_run[kDataRunBytes + kLoadBytes];
};

// The decoding loop, from the code after the minimum code size byte to the
// end code, the end of the data or the last row.
void DecodeCodes(GifDataRun& run, LzwEntry* table, uint8_t* spill, uint32_t minimum_code_size,
                 GifRowPlacer& placer) {
    const uint32_t clear_code = 1u << minimum_code_size;
    const uint32_t end_code = clear_code + 1;
    for (uint32_t code = 0; code < clear_code; ++code) {
        table[code] = LzwEntry{static_cast<uint16_t>(kNoCode), 1, static_cast<uint8_t>(code), static_cast<uint8_t>(code)};
    }

    // The stream starts as after a clear code, whether or not one comes first.
    uint32_t code_width = minimum_code_size + 1;
    uint32_t code_mask = (1u << code_width) - 1;
    uint32_t next_free = clear_code + 2;
    uint32_t previous = kNoCode;
    uint64_t bits = 0;
    uint32_t bit_count = 0;

    while (!placer.full) {
        if (bit_count < code_width) {
            LoadBits(run, bits, bit_count);
            if (bit_count < code_width) break;  // the data ran out before the end code
        }
        uint32_t code = static_cast<uint32_t>(bits) & code_mask;
        bits >>= code_width;
        bit_count -= code_width;

        if (code == clear_code) {
            code_width = minimum_code_size + 1;
            code_mask = (1u << code_width) - 1;
            next_free = clear_code + 2;
            previous = kNoCode;
            continue;
        }
        if (code == end_code) break;

        if (previous == kNoCode) {
            // The first code after a clear adds no entry. One that is not a
            // root (damaged data) stands for the root 0.
            if (code >= clear_code) code = 0;
            PlaceString(placer, table, code, 1, false, 0, spill);
        } else {
            uint8_t first;
            if (code < next_free) {
                first = table[code].first;
                PlaceString(placer, table, code, table[code].length, false, 0, spill);
            } else {
                // Not yet in the table: the previous string and its own first
                // byte. A code beyond the next free one (damaged data) is taken
                // as the next free one.
                first = table[previous].first;
                PlaceString(placer, table, previous, table[previous].length + 1u, true, first, spill);
                code = next_free;
            }
            if (next_free < kTableEntries) {
                // A full table takes no more entries; codes go on at 12 bits.
                table[next_free] = LzwEntry{static_cast<uint16_t>(previous),
                                            static_cast<uint16_t>(table[previous].length + 1u), first,
                                            table[previous].first};
                next_free += 1;
            }
        }
        // The width grows once the next free code no longer fits it. (Checked
        // after every code, so that a minimum code size of 1, whose next free
        // code 4 already needs 3 bits, grows after its first code.)
        if (next_free > code_mask && code_width < kMaxCodeWidth) {
            code_width += 1;
            code_mask = (1u << code_width) - 1;
        }
        previous = code;
    }
    FlushGifPartialRow(placer);
}

}  // namespace

bool DecodeGifImage(HFILE file, HGLOBAL picture, GifRasterState& state, int64_t stride) {
    WorkBuffer work(sizeof(LzwWorkArea));
    WorkBuffer row_buffer(state.depth == 8 ? 1 : size_t{state.width} + 1);
    if (!work.ok() || !row_buffer.ok()) return false;
    auto* area = reinterpret_cast<LzwWorkArea*>(work.data());

    auto* header = static_cast<BITMAPINFOHEADER*>(GlobalLock(picture));
    if (header == nullptr) return false;

    GifDataRun run{file, &state.window};
    run.bytes = area->data_run;
    uint32_t minimum_code_size = 0;
    if (WindowHasByte(file, state.window)) minimum_code_size = *state.window.cursor++;
    if (minimum_code_size >= 1 && minimum_code_size <= kMaxMinimumCodeSize) {
        GifRowPlacer placer;
        StartGifRows(placer, TopRow(header, stride), stride, state.width, state.height, state.depth,
                     state.interlaced != 0, row_buffer.data());
        DecodeCodes(run, area->table, area->spill, minimum_code_size, placer);
    }
    GlobalUnlock(picture);
    return true;
}

}  // namespace dibio
