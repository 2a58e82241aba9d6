// Decoding of PackBits-compressed TIFF rows (Compression 32773).
#pragma once

#include <cstdint>

#include "dibio.h"
#include "tiff/strip_decode_state.h"

namespace dibio {

// Expands the PackBits codes of one row from the window into row[0,
// row_length). A code n of 0 to 127 copies the next n + 1 bytes, -1 to -127
// repeats the next byte 1 - n times, -128 does nothing. A run that reaches past
// the row's end is cut there, its remaining bytes skipped, so the next row
// begins with the next code. When the strip's data run out
// the rest of the row is left unset: it may hold spare bytes of the quick
// copies. Returns the bytes of the row decoded (row_length unless the data ran
// out).
uint32_t DecodePackBitsRow(StripBytes& window, uint8_t* row, uint32_t row_length);

// The plain form of the same rule, a code at a time with every check: the
// definition the quick one is tested against. Decodes `rows` rows of
// row_length bytes into out; rows the data do not reach keep what they hold.
// Returns the bytes of out set.
uint64_t DecodePackBitsPlain(const uint8_t* data, uint64_t size, uint8_t* out, uint32_t row_length, uint32_t rows);

}  // namespace dibio
