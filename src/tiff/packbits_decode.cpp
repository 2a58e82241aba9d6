#include "tiff/packbits_decode.h"

#include <cstring>

#include "tiff/strip_decode_state.h"

namespace dibio {

void DecodePackBitsRow(HFILE file, ChunkWindow& window, uint8_t* row, uint32_t row_length) {
    uint32_t written = 0;
    while (written < row_length) {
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
