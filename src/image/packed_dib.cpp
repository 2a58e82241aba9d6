/*
 * Sizes a picture block, allocates it and fills in everything but the pixels. CreatePackedDib
 * refuses bad sizes before it allocates, then clears what the allocator did not, writes the header
 * and lastly the colour table, which is found through the header. The caller gets an unlocked
 * block and owns it; on failure nothing stays allocated.
 */
#include "image/packed_dib.h"

#include <cstring>

#include "platform/memory.h"

namespace dibio {

const uint8_t kStandardColours16[16][3] = {
    {0, 0, 0},       {0, 0, 128},   {0, 128, 0},   {0, 128, 128},
    {128, 0, 0},     {128, 0, 128}, {128, 128, 0}, {128, 128, 128},
    {192, 192, 192}, {0, 0, 255},   {0, 255, 0},   {0, 255, 255},
    {255, 0, 0},     {255, 0, 255}, {255, 255, 0}, {255, 255, 255},
};

int64_t PackedDibBlockSize(int64_t width, int64_t height, int64_t bits_per_pixel) {
    if (width < 0 || height < 0 || bits_per_pixel < 0) return -1;
    int64_t bytes_per_pixel = (bits_per_pixel + 7) / 8;
    // At 12 bits and width 5 this gives 12 bytes a row where RowStride gives 8, so the block is
    // never smaller than its rows need.
    int64_t row_bytes = ((width * bytes_per_pixel + 3) / 4) * 4;
    int64_t colours = ColourCount(static_cast<int32_t>(bits_per_pixel));
    return int64_t{sizeof(BITMAPINFOHEADER)} + 4 * colours + height * row_bytes;
}

HGLOBAL CreatePackedDib(int32_t width, int32_t height, int32_t bits_per_pixel, PictureRows rows, int64_t file_bytes) {
    // Widths and heights reach 65535 and depths 65025 at most, so the 64-bit
    // products below cannot overflow; the result is checked against the limit.
    if (width > 0xFFFF || height > 0xFFFF || bits_per_pixel > 0xFFFF) return nullptr;
    int64_t block_bytes = PackedDibBlockSize(width, height, bits_per_pixel);
    int64_t image_bytes = RowStride(width, bits_per_pixel) * height;
    // Negative arguments pass the check above and are caught here, as a block size of -1.
    if (block_bytes < 0 || block_bytes > kMaxPictureBytes || image_bytes > kMaxPictureBytes) return nullptr;

    // The caller's wish can be overruled: a 40 MiB block asked for as kLeftToReader is zeroed for
    // a 1 MiB file, but left alone for a 20 MiB one.
    const bool zeroed = PictureRowsFor(block_bytes, rows, file_bytes) == PictureRows::kZeroed;
    HGLOBAL block = zeroed ? AllocateZeroedBlock(static_cast<size_t>(block_bytes))
                           : AllocateUnfilledBlock(static_cast<size_t>(block_bytes));
    auto* header = static_cast<BITMAPINFOHEADER*>(LockBlock(block));
    if (!header) {
        FreeBlock(block);
        return nullptr;
    }
    uint32_t colours = ColourCount(bits_per_pixel);
    if (!zeroed) {
        // Everything but the rows: the header and table, and the block's
        // bytes after the rows (it is sized for whole bytes per pixel).
        auto* bytes = reinterpret_cast<uint8_t*>(header);
        const int64_t rows_start = int64_t{sizeof(BITMAPINFOHEADER)} + 4 * int64_t{colours};
        // Must come before the header fields are set, or it would wipe them; the table code below
        // also relies on zeroed entries.
        std::memset(bytes, 0, static_cast<size_t>(rows_start));
        ZeroBlockSpan(bytes + rows_start + image_bytes, static_cast<size_t>(block_bytes - rows_start - image_bytes));
        PopulateFreshSpan(bytes + rows_start, static_cast<size_t>(image_bytes));
    }
    header->biSize = sizeof(BITMAPINFOHEADER);
    header->biWidth = width;
    header->biHeight = height;
    header->biPlanes = 1;
    header->biBitCount = static_cast<uint16_t>(bits_per_pixel);
    header->biCompression = BI_RGB;
    // Counts rows at RowStride, not the block's roomier rows: TopRow finds the top row from this
    // value.
    header->biSizeImage = static_cast<uint32_t>(image_bytes);
    header->biClrUsed = colours;
    header->biClrImportant = colours;

    RGBQUAD* table = ColourTable(header);
    if (colours == 2) {
        // Entry 0 is already zero, hence black.
        table[1] = RGBQUAD{255, 255, 255, 0};
    } else if (colours == 16) {
        for (int i = 0; i < 16; ++i) {
            // RGBQUAD stores blue first, so {128, 0, 0} becomes {0, 0, 128, 0}.
            table[i] = RGBQUAD{kStandardColours16[i][2], kStandardColours16[i][1], kStandardColours16[i][0], 0};
        }
    } else if (colours == 256) {
        for (int i = 0; i < 256; ++i) {
            auto level = static_cast<uint8_t>(i);
            table[i] = RGBQUAD{level, level, level, 0};
        }
    }
    UnlockBlock(block);
    return block;
}

}  // namespace dibio
