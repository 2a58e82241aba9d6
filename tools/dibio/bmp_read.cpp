/*
 * Reads a BMP file into a packed picture block in two stages. ReadBmpHeader parses the headers and
 * checks them against the file's real length; ReadBmpFile then refuses compressed rows and depths
 * it does not take, allocates the block and copies the colour table and rows into it. The copying
 * helpers rely on the bounds checked in the first stage and do not repeat them, so they must run
 * only on a header that came back as kOk. Two further functions turn compression codes and results
 * into short texts.
 */
#include "bmp_read.h"

#include <cstring>

#include "image/packed_dib.h"
#include "platform/file.h"

namespace dibio {

namespace {

constexpr uint32_t kFileHeaderSize = 14;
constexpr uint32_t kCoreHeaderSize = 12;   // the oldest form: 16-bit sizes, 3-byte colours
// Also sizes the buffer in ReadBmpHeader, so a longer header added to the known sizes needs this
// raised.
constexpr uint32_t kLargestHeaderSize = 124;
constexpr int64_t kLargestDimension = 0xFFFF;  // what a picture block holds

// Built from single bytes, so the fields need no alignment: 36 00 reads as 54.
uint32_t Little16(const uint8_t* p) { return p[0] | uint32_t{p[1]} << 8; }
uint32_t Little32(const uint8_t* p) { return Little16(p) | Little16(p + 2) << 16; }

// The information header sizes in use: 40, with the three masks 52, with the
// alpha mask 56, the OS/2 form 64, and versions 4 and 5.
bool IsKnownHeaderSize(uint32_t size) {
    return size == kCoreHeaderSize || size == 40 || size == 52 || size == 56 || size == 64 || size == 108 ||
           size == kLargestHeaderSize;
}

// A short read counts as failure, so a caller never works on a partly filled buffer.
bool ReadAt(HFILE file, int64_t position, void* buffer, uint32_t count) {
    return SeekFile(file, position, kFromStart) == position && ReadFile(file, buffer, count) == count;
}

// Checked only when the rows are to be read; ReadBmpHeader accepts other depths, so such a file's
// header can still be examined.
bool IsTakenDepth(uint16_t bits) { return bits == 1 || bits == 4 || bits == 8 || bits == 24; }

// Copies the file's colour table into the picture's; entries the file does not
// hold stay black.
bool ReadColourTable(HFILE file, const BmpHeader& header, BITMAPINFOHEADER* picture) {
    const uint32_t entry_size = header.header_size == kCoreHeaderSize ? 3 : 4;
    // Large enough because colours is nonzero only for depths up to 8, where it is capped at 256
    // entries of at most 4 bytes.
    uint8_t bytes[256 * 4];
    if (!ReadAt(file, kFileHeaderSize + header.header_size, bytes, header.colours * entry_size)) return false;
    RGBQUAD* table = ColourTable(picture);
    // Clears the picture's whole table first, since the file may count fewer colours: an 8-bit
    // file counting 16 fills entries 0 to 15 only.
    std::memset(table, 0, 4 * uint64_t{picture->biClrUsed});
    for (uint32_t i = 0; i < header.colours; ++i) {
        const uint8_t* entry = bytes + i * entry_size;
        // The file and RGBQUAD both order the bytes blue, green, red. The fourth byte is set to
        // zero whatever the file holds.
        table[i] = RGBQUAD{entry[0], entry[1], entry[2], 0};
    }
    return true;
}

// The rows of a bottom-up file are the pixel area as it stands; a top-down
// file's are stored in reverse.
bool ReadRows(HFILE file, const BmpHeader& header, BITMAPINFOHEADER* picture) {
    const int64_t stride = RowStride(header.width, header.bits_per_pixel);
    const int64_t rows_bytes = stride * header.height;
    if (SeekFile(file, header.pixel_offset, kFromStart) != header.pixel_offset) return false;
    if (!header.top_down) {
        // The cast loses nothing: ReadBmpHeader has checked that uncompressed rows end within a
        // file whose size fits 32 bits.
        return ReadFile(file, PixelArea(picture), static_cast<uint32_t>(rows_bytes)) == rows_bytes;
    }
    // The file's first row is the picture's top, which the block stores last, so the pointer
    // starts there and steps back one stride per row.
    uint8_t* row = TopRow(picture, stride);
    for (int32_t y = 0; y < header.height; ++y, row -= stride) {
        if (ReadFile(file, row, static_cast<uint32_t>(stride)) != stride) return false;
    }
    return true;
}

}  // namespace

// Judges structure only; compression and depth are left to ReadBmpFile. The header is reset first
// and filled as parsing goes on, so after a failure it may be partly filled.
BmpReadResult ReadBmpHeader(HFILE file, BmpHeader& header) {
    header = BmpHeader{};
    uint8_t bytes[kFileHeaderSize + kLargestHeaderSize] = {};
    // Reads 18 bytes: the file header and the first four of the information header, which give
    // that header's size and so how much more to read.
    if (!ReadAt(file, 0, bytes, kFileHeaderSize + 4) || bytes[0] != 'B' || bytes[1] != 'M') {
        return BmpReadResult::kNotBmp;
    }
    const int64_t file_size = FileSize(file);
    header.pixel_offset = Little32(bytes + 10);
    header.header_size = Little32(bytes + 14);
    if (file_size < 0 || file_size > UINT32_MAX) return BmpReadResult::kMalformed;
    header.file_size = static_cast<uint32_t>(file_size);

    // The information header must be one of the known sizes and lie inside the file.
    if (!IsKnownHeaderSize(header.header_size) ||
        !ReadAt(file, kFileHeaderSize, bytes + kFileHeaderSize, header.header_size)) {
        return BmpReadResult::kMalformed;
    }
    const uint8_t* info = bytes + kFileHeaderSize;
    // Held in 64 bits so that the most negative 32-bit height can be negated below: -2147483648
    // becomes 2147483648.
    int64_t height;
    uint32_t colours_in_file = 0;
    // The core header's sizes are unsigned 16-bit values, so such a file is never top-down. It has
    // no compression or resolution fields, and those keep their reset values.
    if (header.header_size == kCoreHeaderSize) {
        header.width = static_cast<int32_t>(Little16(info + 4));
        height = Little16(info + 6);
        header.planes = static_cast<uint16_t>(Little16(info + 8));
        header.bits_per_pixel = static_cast<uint16_t>(Little16(info + 10));
    } else {
        header.width = static_cast<int32_t>(Little32(info + 4));
        height = static_cast<int32_t>(Little32(info + 8));
        header.planes = static_cast<uint16_t>(Little16(info + 12));
        header.bits_per_pixel = static_cast<uint16_t>(Little16(info + 14));
        header.compression = Little32(info + 16);
        const auto x_resolution = static_cast<int32_t>(Little32(info + 24));
        const auto y_resolution = static_cast<int32_t>(Little32(info + 28));
        // Resolution is taken only when both axes are positive; otherwise both keep their reset
        // values.
        if (x_resolution > 0 && y_resolution > 0) {
            header.x_pixels_per_metre = x_resolution;
            header.y_pixels_per_metre = y_resolution;
        }
        colours_in_file = Little32(info + 32);
    }
    header.top_down = height < 0;
    if (height < 0) height = -height;
    // A height beyond the limit is stored as 65536, since 2147483648 would not fit the field. The
    // check below uses the unclamped local value.
    header.height = static_cast<int32_t>(height > kLargestDimension ? kLargestDimension + 1 : height);  // refused below

    // A table of 2^bits entries unless the header counts fewer; never more than the depth can index.
    if (header.bits_per_pixel >= 1 && header.bits_per_pixel <= 8) {
        uint32_t full_table = uint32_t{1} << header.bits_per_pixel;
        // For 8 bits, a count of 0 or 300 gives 256 and a count of 16 stays 16.
        header.colours = colours_in_file == 0 || colours_in_file > full_table ? full_table : colours_in_file;
    }
    // With a 40-byte header and 256 colours the table ends at 14 + 40 + 1024 = 1078; with the core
    // header it ends at 14 + 12 + 768 = 794.
    const uint64_t table_end =
        kFileHeaderSize + header.header_size + uint64_t{header.colours} * (header.header_size == kCoreHeaderSize ? 3 : 4);
    // A zero offset is taken to mean that the rows follow the table directly. This must come
    // before the checks below, which use the offset.
    if (header.pixel_offset == 0) header.pixel_offset = static_cast<uint32_t>(table_end);

    // The sizes must fit a picture block, and the table and rows must lie in the file, in that order.
    const bool sizes_fit = header.width >= 0 && header.width <= kLargestDimension && height <= kLargestDimension;
    const bool has_one_plane = header.planes == 1;
    if (!sizes_fit || !has_one_plane) return BmpReadResult::kMalformed;
    // Computed only after width and height are known to be at most 65535, and multiplied in 64
    // bits.
    const uint64_t rows_bytes = uint64_t(RowStride(header.width, header.bits_per_pixel)) * uint64_t(height);
    const bool table_before_rows = table_end <= header.pixel_offset;
    // Compressed rows have a length of their own; only uncompressed rows are measured.
    const bool rows_in_file = header.compression != 0 || header.pixel_offset + rows_bytes <= header.file_size;
    if (!table_before_rows || !rows_in_file) return BmpReadResult::kMalformed;
    return BmpReadResult::kOk;
}

// Sets *out only on kOk, and the caller then owns the block and frees it with GlobalFree. On any
// other result *out is untouched.
BmpReadResult ReadBmpFile(HFILE file, HGLOBAL* out) {
    BmpHeader header;
    BmpReadResult result = ReadBmpHeader(file, header);
    if (result != BmpReadResult::kOk) return result;
    if (header.compression != 0) return BmpReadResult::kCompressed;
    if (!IsTakenDepth(header.bits_per_pixel)) return BmpReadResult::kUnsupportedDepth;

    HGLOBAL block = CreatePackedDib(header.width, header.height, header.bits_per_pixel);
    if (!block) return BmpReadResult::kNoMemory;
    auto* picture = static_cast<BITMAPINFOHEADER*>(GlobalLock(block));
    if (picture) {
        picture->biXPelsPerMeter = header.x_pixels_per_metre;
        picture->biYPelsPerMeter = header.y_pixels_per_metre;
    }
    // A failed lock leaves picture null, and the short-circuit then skips both readers. Pictures
    // without a colour table go straight to the rows.
    bool complete = picture && (header.colours == 0 || ReadColourTable(file, header, picture)) &&
                    ReadRows(file, header, picture);
    GlobalUnlock(block);
    // A read that fails here frees the half-filled block and is reported as kMalformed, although
    // the header itself passed.
    if (!complete) {
        GlobalFree(block);
        return BmpReadResult::kMalformed;
    }
    *out = block;
    return BmpReadResult::kOk;
}

// Also names forms that ReadBmpFile refuses, so a message can say which one a file uses.
const char* BmpCompressionName(uint32_t compression) {
    switch (compression) {
        case 0:
            return "none";
        case 1:
            return "RLE8";
        case 2:
            return "RLE4";
        case 3:
            return "bit fields";
        case 4:
            return "JPEG";
        case 5:
            return "PNG";
        case 6:
            return "alpha bit fields";
        default:
            return "other";
    }
}

// The switch has no default, so a compiler can warn when a new result lacks a text; the final
// return covers values outside the enumeration.
const char* BmpReadResultText(BmpReadResult result) {
    switch (result) {
        case BmpReadResult::kOk:
            return "read";
        case BmpReadResult::kNotBmp:
            return "not a BMP file";
        case BmpReadResult::kMalformed:
            return "BMP header does not fit the file (damaged or truncated)";
        case BmpReadResult::kCompressed:
            return "compressed BMP not supported (only uncompressed rows are read)";
        case BmpReadResult::kUnsupportedDepth:
            return "BMP depth not supported (1, 4, 8 and 24 bits are read)";
        case BmpReadResult::kNoMemory:
            return "picture too large for memory";
    }
    return "unknown result";
}

}  // namespace dibio
