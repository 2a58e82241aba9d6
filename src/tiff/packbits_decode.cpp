#include "tiff/packbits_decode.h"

#include <cstring>

#include "tiff/strip_decode_state.h"

namespace dibio {

namespace {

// Copies or fills in whole pieces, a first one of 16 bytes for a copy and 32
// for a fill (most runs are short, so the common ones need no loop), then
// pieces of 32: up to 31 bytes more than asked for, which the caller has room
// for and later bytes overwrite (and for a copy, can read).
constexpr uint32_t kCopyOvershoot = 32;
constexpr uint32_t kFillOvershoot = 32;
inline void CopyPieces(uint8_t* out, const uint8_t* in, uint32_t count) {
    std::memcpy(out, in, 16);
    for (uint32_t i = 16; i < count; i += 32) std::memcpy(out + i, in + i, 32);
}
inline void FillPieces(uint8_t* out, uint8_t value, uint32_t count) {
    std::memset(out, value, 32);
    for (uint32_t i = 32; i < count; i += 32) std::memset(out + i, value, 32);
}

// The same, where the row has no room for spare bytes (its last run): exactly
// `count` bytes, the last 16-, 8- or 4-byte piece overlapping the one before.
inline void CopyExactly(uint8_t* out, const uint8_t* in, uint32_t count) {
    if (count >= 16) {
        for (uint32_t i = 0; i + 16 < count; i += 16) std::memcpy(out + i, in + i, 16);
        std::memcpy(out + count - 16, in + count - 16, 16);
    } else if (count >= 8) {
        std::memcpy(out, in, 8);
        std::memcpy(out + count - 8, in + count - 8, 8);
    } else if (count >= 4) {
        std::memcpy(out, in, 4);
        std::memcpy(out + count - 4, in + count - 4, 4);
    } else {  // 1 to 3 bytes
        out[0] = in[0];
        out[count / 2] = in[count / 2];
        out[count - 1] = in[count - 1];
    }
}
inline void FillExactly(uint8_t* out, uint8_t value, uint32_t count) {
    if (count >= 16) {
        for (uint32_t i = 0; i + 16 < count; i += 16) std::memset(out + i, value, 16);
        std::memset(out + count - 16, value, 16);
    } else if (count >= 8) {
        std::memset(out, value, 8);
        std::memset(out + count - 8, value, 8);
    } else if (count >= 4) {
        std::memset(out, value, 4);
        std::memset(out + count - 4, value, 4);
    } else {  // 2 or 3 bytes
        std::memset(out, value, 2);
        std::memset(out + count - 2, value, 2);
    }
}

// What DecodeCodeCarefully returns when the strip's data are used up.
constexpr uint32_t kDataEnded = UINT32_MAX;

// One code taken with every check, near the window's end or the row's end.
// Returns the bytes written, or kDataEnded; the row's end is `room` bytes on.
[[gnu::noinline]] uint32_t DecodeCodeCarefully(StripBytes& window, uint8_t* out, uint32_t room) {
    if (!StripWindowHasByte(window)) return kDataEnded;
    const auto code = static_cast<int8_t>(*window.cursor++);
    if (code == -128) return 0;
    if (code < 0) {
        if (!StripWindowHasByte(window)) return kDataEnded;
        const uint8_t value = *window.cursor++;
        const uint32_t run = 1u - static_cast<uint32_t>(int32_t{code});  // 2 to 128
        const uint32_t n = run < room ? run : room;
        std::memset(out, value, n);
        return n;
    }
    // A literal run; bytes beyond the row are skipped, and a run the data
    // cut short gives the bytes that are there.
    const uint32_t run = static_cast<uint32_t>(code) + 1;  // 1 to 128
    const auto available = static_cast<uint32_t>(window.end - window.cursor);
    if (available == 0) return kDataEnded;
    const uint32_t present = run < available ? run : available;
    const uint32_t kept = present < room ? present : room;
    std::memcpy(out, window.cursor, kept);
    window.cursor += present;
    return kept;
}

}  // namespace

uint32_t DecodePackBitsRow(StripBytes& window, uint8_t* row, uint32_t row_length) {
    uint8_t* out = row;
    uint8_t* const row_end = row + row_length;
    // The window's cursor and end live in locals while codes are taken
    // quickly, so that stores into the row (which may alias anything) do not
    // make the compiler fetch them again.
    const uint8_t* cursor = window.cursor;
    const uint8_t* end = window.end;
    while (out < row_end) {
        // The common case: the window holds the code and the bytes its
        // pieces read, and the row has room for the run, so nothing needs
        // checking inside it; the pieces' spare bytes are written where the
        // row has room for them, and the row's last run is put down exactly.
        // (A strip of long runs is short: its last 129 bytes may be all of
        // it.)
        const ptrdiff_t in_window = end - cursor;
        if (in_window >= 2) [[likely]] {
            const auto code = static_cast<int8_t>(*cursor);
            const auto room = static_cast<uint32_t>(row_end - out);
            if (code >= 0) {
                const uint32_t run = static_cast<uint32_t>(code) + 1;
                // The pieces read up to kCopyOvershoot - 1 bytes past the
                // literal bytes, which follow the code.
                if (run <= room && run + kCopyOvershoot <= in_window) [[likely]] {
                    if (run + kCopyOvershoot <= room) [[likely]] {
                        CopyPieces(out, cursor + 1, run);
                    } else {
                        CopyExactly(out, cursor + 1, run);
                    }
                    cursor += run + 1;
                    out += run;
                    continue;
                }
            } else if (code != -128) {
                const uint32_t run = 1u - static_cast<uint32_t>(int32_t{code});
                if (run <= room) [[likely]] {
                    if (run + kFillOvershoot <= room) [[likely]] {
                        FillPieces(out, cursor[1], run);
                    } else {
                        FillExactly(out, cursor[1], run);
                    }
                    cursor += 2;
                    out += run;
                    continue;
                }
            } else {
                ++cursor;
                continue;
            }
        }
        window.cursor = cursor;
        const auto room = static_cast<uint32_t>(row_end - out);
        const uint32_t written = DecodeCodeCarefully(window, out, room);
        if (written == kDataEnded) return static_cast<uint32_t>(out - row);
        out += written;
        cursor = window.cursor;
        end = window.end;
    }
    window.cursor = cursor;
    return row_length;
}

uint64_t DecodePackBitsPlain(const uint8_t* data, uint64_t size, uint8_t* out, uint32_t row_length, uint32_t rows) {
    uint64_t at = 0;
    uint64_t set = 0;
    for (uint32_t r = 0; r < rows; ++r) {
        uint8_t* row = out + uint64_t{r} * row_length;
        uint32_t written = 0;
        while (written < row_length) {
            if (at >= size) return set;
            const uint8_t code = data[at++];
            if (code == 0x80) continue;
            const uint32_t room = row_length - written;
            if (code > 0x80) {
                if (at >= size) return set;
                const uint32_t run = 257u - code;
                const uint32_t n = run < room ? run : room;
                std::memset(row + written, data[at++], n);
                written += n;
                set += n;
                continue;
            }
            const uint32_t run = code + 1u;
            const uint64_t present = run < size - at ? run : size - at;
            const uint32_t n = static_cast<uint32_t>(present < room ? present : room);
            std::memcpy(row + written, data + at, n);
            written += n;
            set += n;
            at += present;
        }
    }
    return set;
}

}  // namespace dibio
