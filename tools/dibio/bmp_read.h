// Windows BMP input for the tool: uncompressed files of 1, 4, 8 and 24 bits into
// a picture block. A BMP's pixel rows already have the picture block's layout
// (rows padded to 32 bits, bottom row first, blue-green-red), so a bottom-up file
// is copied as it stands and a top-down one row by row in reverse.
//
// Taken: the 40-byte information header and its longer versions (52 to 124
// bytes, whose first 40 bytes are the same), and the 12-byte core header of the
// oldest files. Refused: any compression, other depths, and every header whose
// numbers do not fit the file.
#pragma once

#include <cstdint>

#include "dibio.h"

namespace dibio {

// What the headers of a BMP file say.
struct BmpHeader {
    uint32_t file_size = 0;       // bytes in the file, as measured
    uint32_t pixel_offset = 0;    // bfOffBits: where the rows begin
    uint32_t header_size = 0;     // 12, or 40 to 124
    int32_t width = 0;
    int32_t height = 0;           // always positive; see top_down
    bool top_down = false;        // a negative height in the file: top row first
    uint16_t planes = 0;
    uint16_t bits_per_pixel = 0;
    uint32_t compression = 0;     // 0 none, 1 RLE8, 2 RLE4, 3 bit fields, ...
    uint32_t colours = 0;         // colour-table entries the file holds
    // Pixels per metre; 0 where the file gives none (the 12-byte header) or a
    // value that is not a resolution (0 or negative).
    int32_t x_pixels_per_metre = 0;
    int32_t y_pixels_per_metre = 0;
};

enum class BmpReadResult {
    kOk,
    kNotBmp,            // no "BM" signature, or the file cannot be read
    kMalformed,         // a header whose numbers do not fit the file
    kCompressed,        // RLE, bit fields, JPEG or PNG inside
    kUnsupportedDepth,  // 16 or 32 bits, or a depth BMP does not define
    kNoMemory,          // the picture block could not be made
};

// Reads and checks the file and information headers of the file standing at
// its first byte. kOk, kNotBmp or kMalformed; the header is filled on kOk and,
// as far as it could be read, on kMalformed.
BmpReadResult ReadBmpHeader(HFILE file, BmpHeader& header);

// Reads the whole file into a new picture block stored through out; on any
// other result nothing is stored and nothing is left allocated.
BmpReadResult ReadBmpFile(HFILE file, HGLOBAL* out);

// The name of a BMP compression code, for messages ("none", "RLE8", ...).
const char* BmpCompressionName(uint32_t compression);

// A sentence for a read result, for messages.
const char* BmpReadResultText(BmpReadResult result);

}  // namespace dibio
