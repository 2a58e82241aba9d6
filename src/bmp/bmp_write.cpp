/*
 * Checks a packed bitmap held in a global block and writes it to an open file as a BMP.
 * WriteBmpFile locks the block, proves that the header, colour table and rows fit inside it, then
 * picks a path by depth. Depths 12 and 16 go through WriteAsGrey, which builds its own header and
 * grey ramp; 1, 4, 8 and 24 are written from the block itself. Both paths send their bytes in file
 * order through WriteAll, with no seeking back, so sizes and offsets are worked out first.
 */
#include "bmp/bmp_write.h"

#include <vector>

#include "image/packed_dib.h"
#include "platform/file.h"

namespace dibio {

namespace {

void PutLittle16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

// Low half first, whatever the host's byte order: 0x12345678 is stored as 78 56 34 12.
void PutLittle32(uint8_t* p, uint32_t v) {
    PutLittle16(p, v);
    PutLittle16(p + 2, v >> 16);
}

// Pieces are at most 1 GiB because the piece size is held in 32 bits; 2.5 GiB goes out as 1, 1 and
// 0.5. A short write counts as failure and is not resumed. A count of 0 succeeds without a write,
// as for a picture with no colour table.
bool WriteAll(HFILE file, const void* bytes, uint64_t count) {
    const auto* p = static_cast<const uint8_t*>(bytes);
    while (count > 0) {
        uint32_t piece = count > 0x40000000 ? 0x40000000 : static_cast<uint32_t>(count);
        if (WriteFile(file, p, piece) != piece) return false;
        p += piece;
        count -= piece;
    }
    return true;
}

bool WriteFileHeader(HFILE file, uint64_t bits_offset, uint64_t file_size) {
    // The bytes not named here start as zero, which leaves the reserved bytes 6 to 9 zero.
    uint8_t header[14] = {'B', 'M'};
    PutLittle32(header + 2, static_cast<uint32_t>(file_size));
    PutLittle32(header + 10, static_cast<uint32_t>(bits_offset));
    return WriteAll(file, header, sizeof header);
}

// Depth 12 (16-bit words, value in the low 12 bits) and depth 16 as 8-bit grey.
bool WriteAsGrey(HFILE file, const BITMAPINFOHEADER* header, const uint8_t* pixels) {
    const int64_t width = header->biWidth;
    const int64_t height = header->biHeight;
    const int64_t word_stride = RowStride(width, 16);
    const int64_t grey_stride = RowStride(width, 8);
    // Keeps the top eight bits of the value: 0xABC >> 4 and 0xABCD >> 8 both give 0xAB.
    const int shift = header->biBitCount == 12 ? 4 : 8;

    BITMAPINFOHEADER grey = *header;
    grey.biBitCount = 8;
    grey.biClrUsed = grey.biClrImportant = 256;
    grey.biSizeImage = static_cast<uint32_t>(grey_stride * height);
    // 14 + 40 + 1024 = 1078, where the first row starts.
    uint64_t bits_offset = 14 + sizeof grey + 256 * 4;
    if (!WriteFileHeader(file, bits_offset, bits_offset + grey.biSizeImage)) return false;
    if (!WriteAll(file, &grey, sizeof grey)) return false;
    RGBQUAD ramp[256];
    for (int i = 0; i < 256; ++i) ramp[i] = RGBQUAD{uint8_t(i), uint8_t(i), uint8_t(i), 0};
    if (!WriteAll(file, ramp, sizeof ramp)) return false;

    // Only the first width bytes are overwritten for each row, so the padding stays zero.
    std::vector<uint8_t> row(static_cast<size_t>(grey_stride), 0);
    for (int64_t y = 0; y < height; ++y) {
        const uint8_t* words = pixels + y * word_stride;
        for (int64_t x = 0; x < width; ++x) {
            uint32_t value = words[2 * x] | uint32_t{words[2 * x + 1]} << 8;
            row[static_cast<size_t>(x)] = static_cast<uint8_t>(value >> shift);
        }
        if (!WriteAll(file, row.data(), row.size())) return false;
    }
    return true;
}

}  // namespace

BmpResult WriteBmpFile(HFILE file, HGLOBAL picture) {
    size_t block_size = GlobalSize(picture);
    if (block_size < sizeof(BITMAPINFOHEADER)) return BmpResult::kBadPicture;
    auto* header = static_cast<BITMAPINFOHEADER*>(GlobalLock(picture));
    if (!header) return BmpResult::kBadPicture;

    BmpResult result = BmpResult::kOk;
    const uint16_t depth = header->biBitCount;
    const int64_t width = header->biWidth;
    const int64_t height = header->biHeight;
    const bool word_form = depth == 12 || depth == 16;
    const int64_t stride = RowStride(width, word_form ? 16 : depth);
    const uint64_t table_bytes = 4 * uint64_t{header->biClrUsed};
    // Sums in 64 bits what the later reads will touch, with 12-bit pictures measured as 16-bit
    // words. A 100 x 10 picture of 24 bits without a table needs 40 + 300 * 10 = 3040 bytes.
    if (header->biSize != sizeof(BITMAPINFOHEADER) || width < 0 || height < 0 ||
        header->biSize + table_bytes + uint64_t(stride * height) > block_size) {
        result = BmpResult::kBadPicture;
    } else if (word_form) {
        if (!WriteAsGrey(file, header, PixelArea(header))) result = BmpResult::kWriteFailed;
    } else if (depth != 1 && depth != 4 && depth != 8 && depth != 24) {
        result = BmpResult::kUnsupportedDepth;
    } else {
        // A copy, so that setting the image size leaves the caller's picture unchanged.
        BITMAPINFOHEADER out = *header;
        out.biSizeImage = static_cast<uint32_t>(stride * height);
        uint64_t bits_offset = 14 + sizeof out + table_bytes;
        if (!WriteFileHeader(file, bits_offset, bits_offset + out.biSizeImage) || !WriteAll(file, &out, sizeof out) ||
            !WriteAll(file, ColourTable(header), table_bytes) || !WriteAll(file, PixelArea(header), out.biSizeImage)) {
            result = BmpResult::kWriteFailed;
        }
    }
    GlobalUnlock(picture);
    return result;
}

const char* BmpResultText(BmpResult result) {
    switch (result) {
        case BmpResult::kOk:
            return "written";
        case BmpResult::kBadPicture:
            return "the picture block is damaged";
        case BmpResult::kUnsupportedDepth:
            return "BMP cannot hold a picture of this depth";
        case BmpResult::kWriteFailed:
            return "write failed";
    }
    return "unknown result";
}

}  // namespace dibio
