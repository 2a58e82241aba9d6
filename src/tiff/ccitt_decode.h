// Decoding of one CCITT-compressed bilevel TIFF strip or tile, from the code
// tables of ITU-T T.4 and T.6: Compression 2 (Modified Huffman runs, each row
// starting on a byte boundary, no EOL codes), 3 (Group 3: rows of Modified
// Huffman runs or, with T4Options bit 0, 2-D Modified READ rows, each
// announced by an EOL code and its 1-D/2-D tag bit; fill bits before an EOL,
// T4Options bit 2, are passed over whether the bit is set or not) and 4
// (Group 4: every row 2-D against the one above, the first against a white
// row, no EOL codes).
//
// Rows come out 1 bit a pixel, the first pixel in the highest bit, the bits
// past the width zero. The runs the codes call white are 0 bits and the black
// ones 1 bits, whatever the PhotometricInterpretation: that is how the files
// are written (an encoder codes 0 bits as white runs, so a BlackIsZero file's
// black pixels travel as "white" runs) and how libtiff and Pillow read them;
// the photometric then says what a 0 bit shows. white_is_one gives the other
// sense, for a caller that wants white as 1 bits. FillOrder 2 (each byte's
// bits reversed) is read with reversed_bits.
// Refuses: uncompressed mode (the T.4/T.6 extension code, allowed by
// T4Options or T6Options bit 1), a width above kMaxCcittWidth. Other option
// bits (reserved by TIFF 6.0) are ignored.
// Damage: a code that is not in the tables, or runs that pass the row's end,
// end the strip there (DIBIO_DAMAGED), except in Group 3, where the damaged
// row is made white and decoding takes up again at the next EOL (the status
// names the first damaged row), as it does when a row after the first does
// not begin with an EOL (the row before ended in the wrong place). Data that
// run out, or an end-of-block code before the last row, end the strip too
// (DIBIO_ENDS_EARLY). Either way the rows before are kept and the rest are
// white. Every code consumes input and no row takes more changes than it has
// pixels and a few, so a stream of endless run codes costs at most the time
// of reading its bytes.
#pragma once

#include <cstdint>

#include "image/status.h"

namespace dibio {

inline constexpr uint32_t kMaxCcittWidth = uint32_t{1} << 30;

enum class CcittCoding : uint8_t {
    kModifiedHuffman,  // Compression 2
    kGroup3,           // Compression 3
    kGroup4,           // Compression 4
};

// The two rows of colour changes that 2-D coding works between, kept for
// the call so that a strip costs no allocation.
struct CcittContext {
    int32_t* reference = nullptr;
    int32_t* current = nullptr;
    uint64_t capacity = 0;  // entries of each

    CcittContext() = default;
    ~CcittContext();
    CcittContext(const CcittContext&) = delete;
    CcittContext& operator=(const CcittContext&) = delete;
};

struct CcittStrip {
    const uint8_t* data = nullptr;
    uint64_t data_bytes = 0;
    uint32_t width = 0;            // pixels of a row
    uint32_t rows = 0;             // rows of the strip: nothing is written past them
    CcittCoding coding = CcittCoding::kGroup4;
    uint32_t options = 0;          // T4Options (Group 3) or T6Options (Group 4)
    bool reversed_bits = false;    // FillOrder 2
    bool white_is_one = false;     // white runs as 1 bits
    uint8_t* first_row = nullptr;  // (width + 7) / 8 bytes a row
    int64_t row_step = 0;          // from one row's start to the next
};

// Decodes the strip into its rows; returns the rows decoded, the Group 3 rows
// made white for their damage among them (the rest are white).
uint32_t DecodeCcittStrip(CcittContext& context, const CcittStrip& strip, Status& status);

}  // namespace dibio
