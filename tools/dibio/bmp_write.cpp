/*
 * Writes a picture block as a BMP file in one forward pass: file header, information header,
 * colour table, rows. WriteBmpFile locks the block, checks its header against the block's size and
 * asks ConversionFor about the depth. A depth with a conversion goes to WriteConverted, which
 * builds a new header and table and converts one row at a time; depths 1, 4, 8 and 24 are written
 * straight from the block. Nothing seeks back, so offsets and sizes are worked out before the
 * first byte goes out.
 */
#include "bmp_write.h"

#include <vector>

#include "image/packed_dib.h"
#include "platform/file.h"

namespace dibio {

namespace {

void PutLittle16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

// The casts in PutLittle16 drop the higher bits, so v needs no mask: 0x12345678 is stored as 78 56
// 34 12.
void PutLittle32(uint8_t* p, uint32_t v) {
    PutLittle16(p, v);
    PutLittle16(p + 2, v >> 16);
}

// The length of a piece is a 32-bit number, so large counts are split: 0x50000000 bytes go out as
// 0x40000000 and then 0x10000000. A short write counts as a failure and is not resumed; a count of
// 0 succeeds without a call.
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
    // The initialiser zeroes the rest, which leaves the reserved bytes 6 to 9 at 0.
    uint8_t header[14] = {'B', 'M'};
    PutLittle32(header + 2, static_cast<uint32_t>(file_size));
    PutLittle32(header + 10, static_cast<uint32_t>(bits_offset));
    return WriteAll(file, header, sizeof header);
}

// How a depth BMP has no form for is written: the depth it becomes, its row
// stride in the picture, and how one row is turned into BMP pixels.
struct Conversion {
    uint16_t bmp_depth;
    int64_t picture_bits_per_pixel;  // for the picture's stride (16 for the 12-bit word form)
    void (*row)(const uint8_t* in, uint8_t* out, int64_t width);
};

uint32_t Word(const uint8_t* p) { return p[0] | uint32_t{p[1]} << 8; }

// 12-bit words (value in the low 12 bits) as 8-bit grey from their high bits.
void Grey12Row(const uint8_t* in, uint8_t* out, int64_t width) {
    // 0xFFF becomes 0xFF and 0x800 becomes 0x80.
    for (int64_t x = 0; x < width; ++x) out[x] = static_cast<uint8_t>(Word(in + 2 * x) >> 4);
}
// 16-bit words as 8-bit grey from their high byte.
void Grey16Row(const uint8_t* in, uint8_t* out, int64_t width) {
    for (int64_t x = 0; x < width; ++x) out[x] = in[2 * x + 1];
}
// 2-bit pixels as 4-bit ones, the colour table kept.
void TwoBitRow(const uint8_t* in, uint8_t* out, int64_t width) {
    for (int64_t x = 0; x < width; x += 2) {
        // The leftmost pixel is in the top bits, so the shifts run 6, 4, 2, 0: the byte 0x1B holds
        // pixels 0, 1, 2, 3 and becomes 0x01 0x23.
        uint8_t left = (in[x / 4] >> (6 - 2 * (x % 4))) & 3;
        // With an odd width the last byte has no right pixel; its low half is 0 and nothing is
        // read past the row.
        uint8_t right = x + 1 < width ? (in[(x + 1) / 4] >> (6 - 2 * ((x + 1) % 4))) & 3 : 0;
        out[x / 2] = static_cast<uint8_t>(left << 4 | right);
    }
}
// The 32-bit form's blue, green, red, alpha bytes as blue, green, red.
void BgraRow(const uint8_t* in, uint8_t* out, int64_t width) {
    for (int64_t x = 0; x < width; ++x) {
        out[3 * x] = in[4 * x];
        out[3 * x + 1] = in[4 * x + 1];
        out[3 * x + 2] = in[4 * x + 2];
    }
}
// Red, green, blue 16-bit words as blue, green, red bytes from their high bytes.
void Rgb48Row(const uint8_t* in, uint8_t* out, int64_t width) {
    for (int64_t x = 0; x < width; ++x) {
        // Each word has its low byte first, so the high bytes of red, green and blue are at 1, 3
        // and 5.
        out[3 * x] = in[6 * x + 5];
        out[3 * x + 1] = in[6 * x + 3];
        out[3 * x + 2] = in[6 * x + 1];
    }
}

const Conversion* ConversionFor(uint16_t depth) {
    static const Conversion kGrey12{8, 16, Grey12Row}, kGrey16{8, 16, Grey16Row}, kTwoBit{4, 2, TwoBitRow},
        kBgra{24, 32, BgraRow}, kRgb48{24, 48, Rgb48Row};
    switch (depth) {
        case 2:
            return &kTwoBit;
        case 12:
            return &kGrey12;
        case 16:
            return &kGrey16;
        case 32:
            return &kBgra;
        case 48:
            return &kRgb48;
        default:
            return nullptr;
    }
}

// Relies on the caller having checked the header against the block, since rows are read here
// without further tests.
bool WriteConverted(HFILE file, const BITMAPINFOHEADER* header, const Conversion& conversion) {
    const int64_t width = header->biWidth;
    const int64_t height = header->biHeight;
    const int64_t picture_stride = RowStride(width, conversion.picture_bits_per_pixel);
    const int64_t bmp_stride = RowStride(width, conversion.bmp_depth);

    BITMAPINFOHEADER out = *header;
    out.biBitCount = conversion.bmp_depth;
    out.biClrUsed = out.biClrImportant = conversion.bmp_depth <= 8 ? ColourCount(conversion.bmp_depth) : 0;
    out.biSizeImage = static_cast<uint32_t>(bmp_stride * height);
    // Entries the picture does not supply stay black, as when a 2-bit picture's four colours go
    // into the larger 4-bit table. At 24 bits the table is empty.
    std::vector<RGBQUAD> table(out.biClrUsed, RGBQUAD{0, 0, 0, 0});
    if (header->biBitCount == 12 || header->biBitCount == 16) {
        // The converted pixels are grey levels, so entry i must be grey i.
        for (uint32_t i = 0; i < 256; ++i) table[i] = RGBQUAD{uint8_t(i), uint8_t(i), uint8_t(i), 0};
    } else {
        const RGBQUAD* own = ColourTable(const_cast<BITMAPINFOHEADER*>(header));
        for (uint32_t i = 0; i < header->biClrUsed && i < out.biClrUsed; ++i) table[i] = own[i];
    }
    uint64_t bits_offset = 14 + sizeof out + 4 * uint64_t{out.biClrUsed};
    if (!WriteFileHeader(file, bits_offset, bits_offset + out.biSizeImage)) return false;
    if (!WriteAll(file, &out, sizeof out) || !WriteAll(file, table.data(), 4 * uint64_t{out.biClrUsed})) return false;

    const uint8_t* pixels = PixelArea(const_cast<BITMAPINFOHEADER*>(header));
    // Starts as zeros and the row functions write only pixel bytes, so the padding stays 0: 5
    // pixels at 24 bits fill 15 bytes of a 16-byte row.
    std::vector<uint8_t> row(static_cast<size_t>(bmp_stride), 0);
    for (int64_t y = 0; y < height; ++y) {
        conversion.row(pixels + y * picture_stride, row.data(), width);
        if (!WriteAll(file, row.data(), row.size())) return false;
    }
    return true;
}

}  // namespace

BmpResult WriteBmpFile(HFILE file, HGLOBAL picture) {
    size_t block_size = GlobalSize(picture);
    // The header may be read only once the block is known to hold one.
    if (block_size < sizeof(BITMAPINFOHEADER)) return BmpResult::kBadPicture;
    auto* header = static_cast<BITMAPINFOHEADER*>(GlobalLock(picture));
    if (!header) return BmpResult::kBadPicture;

    BmpResult result = BmpResult::kOk;
    const uint16_t depth = header->biBitCount;
    const int64_t width = header->biWidth;
    const int64_t height = header->biHeight;
    const Conversion* conversion = ConversionFor(depth);
    // The stride must follow the picture's storage, not its nominal depth: a 12-bit pixel takes 16
    // bits.
    const int64_t stride = RowStride(width, conversion ? conversion->picture_bits_per_pixel : depth);
    const uint64_t table_bytes = 4 * uint64_t{header->biClrUsed};
    // Comes before the depth is judged, so a block too small for its header is kBadPicture
    // whatever its depth.
    if (header->biSize != sizeof(BITMAPINFOHEADER) || width < 0 || height < 0 ||
        header->biSize + table_bytes + uint64_t(stride * height) > block_size) {
        result = BmpResult::kBadPicture;
    } else if (conversion) {
        if (!WriteConverted(file, header, *conversion)) result = BmpResult::kWriteFailed;
    } else if (depth != 1 && depth != 4 && depth != 8 && depth != 24) {
        result = BmpResult::kUnsupportedDepth;
    } else {
        // A copy, so that setting biSizeImage leaves the caller's picture unchanged.
        BITMAPINFOHEADER out = *header;
        out.biSizeImage = static_cast<uint32_t>(stride * height);
        uint64_t bits_offset = 14 + sizeof out + table_bytes;
        if (!WriteFileHeader(file, bits_offset, bits_offset + out.biSizeImage) || !WriteAll(file, &out, sizeof out) ||
            !WriteAll(file, ColourTable(header), table_bytes) || !WriteAll(file, PixelArea(header), out.biSizeImage)) {
            result = BmpResult::kWriteFailed;
        }
    }
    // Every path after the successful lock comes through here.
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
