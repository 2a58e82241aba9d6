// PackBits encoding of one row. The packets are defined by two passes: the
// row's runs of equal bytes (none longer than 128), then its packets: every
// run of 3 or more bytes a replicate packet, runs of 1 and 2 bytes gathered
// into literals of at most 128 bytes. EncodePackBitsRowPlain is that
// definition, plainly; the writer takes the same packets from one pass over
// the row (EncodePackBitsRow). A row of L bytes gives at most 2 × L bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dibio {

// The plain form: the row's `length` bytes as packets at `out` (room for
// 2 × length bytes). Returns the packets' length.
size_t EncodePackBitsRowPlain(const uint8_t* row, uint32_t length, uint8_t* out);

// The first pass, quickly: cuts the row's `length` bytes into maximal runs of
// equal bytes, none longer than 128, and writes their lengths into `runs`
// (room for `length` entries). Returns the number of runs; their lengths add
// up to `length`.
uint32_t MeasureRuns(const uint8_t* row, uint8_t* runs, uint32_t length);

// The second pass, quickly: the packets of the row's `count` runs at `out`.
// Returns the end of the packets.
uint8_t* PackRuns(const uint8_t* row, const uint8_t* runs, uint32_t count, uint8_t* out);

// The row's `length` bytes as the same packets, in one pass: it looks for the
// next three equal bytes and cuts the single and paired bytes before them into
// literals where the two passes would. The packets go to `out`, which lies in
// a buffer ending at `out_end` with room for them; bytes of the buffer behind
// the packets may be overwritten. `runs` (room for `length` entries) is used
// for the last bytes of a row that ends near the buffer's end. Returns the end
// of the packets.
uint8_t* EncodePackBitsRow(const uint8_t* row, uint32_t length, uint8_t* out, const uint8_t* out_end, uint8_t* runs);

}  // namespace dibio
