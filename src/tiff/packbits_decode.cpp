#include "tiff/packbits_decode.h"

#include <cstring>

#include "tiff/strip_decode_state.h"

namespace dibio {

namespace {

// The longest run and the bytes its code and data take in the window.
constexpr uint32_t kLongestRun = 128;
constexpr uint32_t kLongestCode = kLongestRun + 1;

// Copies or fills in whole 16-byte pieces: up to 15 bytes more than asked
// for, which the caller has room for and later bytes overwrite.
inline void CopyPieces(uint8_t* out, const uint8_t* in, uint32_t count) {
    for (uint32_t i = 0; i < count; i += 16) std::memcpy(out + i, in + i, 16);
}
inline void FillPieces(uint8_t* out, uint8_t value, uint32_t count) {
    for (uint32_t i = 0; i < count; i += 16) std::memset(out + i, value, 16);
}

}  // namespace

void DecodePackBitsRow(HFILE file, ChunkWindow& window, uint8_t* row, uint32_t row_length) {
    uint32_t written = 0;
    while (written < row_length) {
        // The common case: the window holds the whole run and the row has
        // room for the longest one, so nothing needs checking inside it.
        if (window.end - window.cursor > kLongestCode && row_length - written >= kLongestRun + 16) {
            const auto code = static_cast<int8_t>(*window.cursor++);
            if (code >= 0) {
                const uint32_t run = static_cast<uint32_t>(code) + 1;
                CopyPieces(row + written, window.cursor, run);
                window.cursor += run;
                written += run;
            } else if (code != -128) {
                const uint32_t run = 1u - static_cast<uint32_t>(int32_t{code});
                FillPieces(row + written, *window.cursor++, run);
                written += run;
            }
            continue;
        }
        if (!StripWindowHasByte(file, window)) return;
        const auto code = static_cast<int8_t>(*window.cursor++);
        if (code == -128) continue;
        const uint32_t room = row_length - written;
        if (code < 0) {
            if (!StripWindowHasByte(file, window)) return;
            const uint8_t value = *window.cursor++;
            const uint32_t run = 1u - static_cast<uint32_t>(int32_t{code});  // 2 to 128
            const uint32_t n = run < room ? run : room;
            std::memset(row + written, value, n);
            written += n;
            continue;
        }
        // A literal run: take it from the window in as many pieces as the
        // window's refills cut it into; bytes beyond the row are skipped.
        uint32_t run = static_cast<uint32_t>(code) + 1;  // 1 to 128
        uint32_t keep = run < room ? run : room;
        while (run > 0) {
            if (!StripWindowHasByte(file, window)) return;
            const auto available = static_cast<uint32_t>(window.end - window.cursor);
            const uint32_t piece = run < available ? run : available;
            const uint32_t copied = piece < keep ? piece : keep;
            std::memcpy(row + written, window.cursor, copied);
            written += copied;
            keep -= copied;
            window.cursor += piece;
            run -= piece;
        }
    }
}

}  // namespace dibio
