// PackBits encoding of one row. The packets are defined by two passes: the
// row's runs of equal bytes, then its packets; the writer takes the same
// packets from one pass over the row.
#pragma once

#include <cstdint>

#include "tiff/writer.h"

namespace dibio {

// Cuts the row's `length` bytes into maximal runs of equal bytes, none longer
// than 128, and writes their lengths into `runs` (room for `length` entries).
// Returns the number of runs; their lengths add up to `length`.
uint32_t MeasureRuns(const uint8_t* row, uint8_t* runs, uint32_t length);

// Appends the row's packets at the cursor: every run of 3 or more bytes as a
// replicate packet, runs of 1 and 2 bytes gathered into literals of at most
// 128 bytes. A row of L bytes gives at most 2 × L bytes.
void EncodePackBitsRow(StripEncodeState& state, const uint8_t* row, const uint8_t* runs, uint32_t count);

// Appends the row's `length` bytes as the same packets as MeasureRuns then
// EncodePackBitsRow give, in one pass: it looks for the next three equal bytes
// and cuts the single and paired bytes before them into literals where the two
// passes would. The cursor must lie in the strip buffer (kStripBufferBytes from
// state.buffer); bytes of the buffer behind the row's packets may be
// overwritten. `runs` (room for `length` entries) is used for the last bytes
// of a row that ends near the buffer's end.
void EncodePackBitsRowOnePass(StripEncodeState& state, const uint8_t* row, uint8_t* runs, uint32_t length);

}  // namespace dibio
