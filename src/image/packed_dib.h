// The packed device-independent bitmap: header, colour table and bottom-up rows
// in one movable block. Every reader makes one with CreatePackedDib; the writer
// takes one from the host.
#pragma once

#include <cstdint>

#include "dibio.h"

namespace dibio {

// The largest picture block: its size must fit a 32-bit signed count.
inline constexpr int64_t kMaxPictureBytes = INT32_MAX;

// Bytes between the starts of two rows at a depth: rows padded to 32 bits.
inline constexpr int64_t RowStride(int64_t width, int64_t bits_per_pixel) {
    return ((bits_per_pixel * width + 31) / 32) * 4;
}

// Colour-table entries a picture of this depth has: 2^depth below 16, else 0.
inline constexpr uint32_t ColourCount(int32_t bits_per_pixel) {
    return bits_per_pixel >= 0 && bits_per_pixel < 16 ? (uint32_t{1} << bits_per_pixel) : 0;
}

// The block size CreatePackedDib allocates, in 64 bits: header, table, and rows
// counted at whole bytes per pixel (which leaves room for the 12-bit word
// form). -1 for a negative size or depth.
int64_t PackedDibBlockSize(int64_t width, int64_t height, int64_t bits_per_pixel);

// What a new picture's rows hold: zero, or whatever the allocator hands over,
// for a reader that writes (or zeroes) every row itself before the picture
// leaves it. The header, the table and any bytes of the block after the rows
// are set either way.
enum class PictureRows { kZeroed, kLeftToReader };

// Pictures larger than this are always made zeroed: their blocks come fresh
// from the system, whose pages are zero until written, so zeroing costs
// nothing up front, while a reader zeroing the rows of a huge picture that a
// tiny file claims would make it take all that memory.
inline constexpr int64_t kLargestPictureLeftToReader = int64_t{32} << 20;

// How a picture of this block size is made when `asked` is wanted, for a file
// of `file_bytes`. A larger picture is left to its reader too when the file
// holds at least half as many bytes as the picture: its data, not a claim,
// then reach the rows, and a block the allocator reuses is not zeroed for
// nothing first.
inline constexpr PictureRows PictureRowsFor(int64_t block_bytes, PictureRows asked, int64_t file_bytes = 0) {
    if (block_bytes > kLargestPictureLeftToReader && file_bytes < block_bytes / 2) return PictureRows::kZeroed;
    return asked;
}

// Makes a picture of the given size and depth, its rows as PictureRowsFor
// says, and the default colour table (black and white for 2 colours, the 16
// standard colours for 16, a grey ramp for 256, black for any other count).
// Returns the block unlocked, or NULL when the size is negative, the block
// would not fit kMaxPictureBytes, or it cannot be allocated.
HGLOBAL CreatePackedDib(int32_t width, int32_t height, int32_t bits_per_pixel,
                        PictureRows rows = PictureRows::kZeroed, int64_t file_bytes = 0);

// The colour table of a locked picture.
inline RGBQUAD* ColourTable(BITMAPINFOHEADER* header) {
    return reinterpret_cast<RGBQUAD*>(reinterpret_cast<uint8_t*>(header) + header->biSize);
}

// Start of the pixel area (the bottom row) of a locked picture.
inline uint8_t* PixelArea(BITMAPINFOHEADER* header) {
    return reinterpret_cast<uint8_t*>(header) + header->biSize + 4 * uint64_t{header->biClrUsed};
}

// The picture's top row, the last row of the pixel area: readers fill rows from
// here downward in memory, stepping back by the stride.
inline uint8_t* TopRow(BITMAPINFOHEADER* header, int64_t stride) {
    return PixelArea(header) + header->biSizeImage - stride;
}

// The default 16-colour table, red, green, blue per entry.
extern const uint8_t kStandardColours16[16][3];

}  // namespace dibio
