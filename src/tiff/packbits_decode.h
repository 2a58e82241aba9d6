// Decoding of PackBits-compressed TIFF rows (Compression 32773).
#pragma once

#include <cstdint>

#include "dibio.h"
#include "image/chunk_window.h"

namespace dibio {

// Expands the PackBits codes of one row from the window into row[0,
// row_length). A code n of 0 to 127 copies the next n + 1 bytes, -1 to -127
// repeats the next byte 1 - n times, -128 does nothing. A run that reaches past
// the row's end is cut there, its remaining bytes skipped, so the next row
// begins with the next code. A literal run that straddles the window's end is
// copied in its two pieces across the refill. When the strip's data run out
// the rest of the row is left unset: it may hold spare bytes of the quick
// copies. Returns the bytes of the row decoded (row_length unless the data ran
// out).
uint32_t DecodePackBitsRow(HFILE file, ChunkWindow& window, uint8_t* row, uint32_t row_length);

}  // namespace dibio
