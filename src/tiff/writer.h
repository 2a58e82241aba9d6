// The TIFF writer: a picture block as a little-endian TIFF file of one image.
#pragma once

#include <cstdint>

#include "dibio.h"
#include "image/status.h"

namespace dibio {

// The compressions the writer takes (TIFF's Compression values).
enum class WrittenCompression : int {
    kNone = 1,
    kLzw = 5,
    kDeflate = 8,  // Adobe Deflate: one zlib stream per strip
    kPackBits = 32773,
};

// Bytes of picture rows in one strip at most, and the strip buffer's size: at
// the worst growth of any encoder a strip's output still fits the buffer.
inline constexpr uint32_t kStripRowBytes = 16384;
inline constexpr uint32_t kStripBufferBytes = 32768;
// The strip arrays are written with a 16-bit length (4 bytes per strip).
inline constexpr uint32_t kMaxStrips = 16383;

// Writes the picture to `file` (see WriteTIFFile in dibio.h for what is
// written and refused). True when the whole file was written; otherwise the
// status says why.
bool WriteTiff(HFILE file, HGLOBAL picture, int compression, Status& status);

}  // namespace dibio
