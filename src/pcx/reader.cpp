// ReadPCXFile: the PCX header, the plane layouts taken, the picture and its
// colour table (header palette, 256-colour trailer, built-in tables or the
// display's palette). The image data are decoded by ReadPcxRaster.
#include <cstring>

#include "image/packed_dib.h"
#include "pcx/raster.h"
#include "platform/display.h"
#include "platform/file.h"

namespace dibio {

namespace {

constexpr uint8_t kPcxManufacturer = 10;
constexpr uint8_t kPcxTrailerMarker = 12;
// Version 3 files carry no palette: the built-in tables or the display's stand in.
constexpr uint8_t kVersionWithoutPalette = 3;
constexpr uint16_t kGreyPaletteInformation = 2;
constexpr int64_t kMaxPcxStride = 65532;

uint16_t Little16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

struct PcxHeader {
    uint8_t version;
    uint8_t bits_per_pixel;
    uint16_t x_min, y_min, x_max, y_max;
    const uint8_t* palette;  // 16 triples of red, green, blue
    uint8_t planes;
    uint16_t bytes_per_line;
    bool grey;
};

PcxHeader ParseHeader(const uint8_t* bytes) {
    PcxHeader h{};
    h.version = bytes[1];
    h.bits_per_pixel = bytes[3];
    h.x_min = Little16(bytes + 4);
    h.y_min = Little16(bytes + 6);
    h.x_max = Little16(bytes + 8);
    h.y_max = Little16(bytes + 10);
    h.palette = bytes + 16;
    h.planes = bytes[65];
    h.bytes_per_line = Little16(bytes + 66);
    h.grey = Little16(bytes + 68) == kGreyPaletteInformation;
    return h;
}

// The plane layouts this reader decodes and the picture depth each becomes;
// false for any other.
bool ChooseLayout(const PcxHeader& h, PcxPlaneLayout& layout, uint16_t& picture_depth) {
    const uint32_t bits = h.bits_per_pixel;
    if (h.planes == 1 && (bits == 1 || bits == 4 || bits == 8)) {
        layout = PcxPlaneLayout::kSinglePlane;
        picture_depth = static_cast<uint16_t>(bits);
        return true;
    }
    if ((h.planes == 2 || h.planes == 4) && bits == 1) {
        layout = PcxPlaneLayout::kBitPlanes;  // two planes give indices 0 to 3 of a 16-colour picture
        picture_depth = 4;
        return true;
    }
    if (h.planes == 3 && bits == 8) {
        layout = PcxPlaneLayout::kColourPlanes;
        picture_depth = 24;
        return true;
    }
    return false;
}

void SetEntry(RGBQUAD& entry, uint8_t red, uint8_t green, uint8_t blue) { entry = RGBQUAD{blue, green, red, 0}; }

void FillFromTriples(RGBQUAD* table, uint32_t count, const uint8_t* triples) {
    for (uint32_t i = 0; i < count; ++i) SetEntry(table[i], triples[3 * i], triples[3 * i + 1], triples[3 * i + 2]);
}

// Evenly spaced greys from black to white over the `levels` values that the
// file's bits can hold, in the first `levels` entries.
void FillGreys(RGBQUAD* table, uint32_t levels) {
    for (uint32_t i = 0; i < levels; ++i) {
        auto level = static_cast<uint8_t>(i * 255 / (levels - 1));
        SetEntry(table[i], level, level, level);
    }
}

void FillFromDisplay(HWND window, RGBQUAD* table) {
    PALETTEENTRY entries[kSystemPaletteEntries] = {};
    DeviceContext context = GetDC(window);
    GetSystemPaletteEntries(context, 0, kSystemPaletteEntries, entries);  // entries not read stay black
    ReleaseDC(window, context);
    for (uint32_t i = 0; i < kSystemPaletteEntries; ++i) {
        SetEntry(table[i], entries[i].peRed, entries[i].peGreen, entries[i].peBlue);
    }
}

// The colour table of a file without a palette of its own: black and white,
// greys over the file's levels, the built-in 16 colours or the display's.
void FillVersion3Table(HWND window, const PcxHeader& h, uint32_t depth, uint32_t count, RGBQUAD* table) {
    if (count == 2) {
        SetEntry(table[0], 0, 0, 0);
        SetEntry(table[1], 255, 255, 255);
    } else if (h.grey) {
        FillGreys(table, uint32_t{1} << depth);
    } else if (count == 16) {
        FillFromTriples(table, 16, &kStandardColours16[0][0]);
    } else {
        FillFromDisplay(window, table);
    }
}

// The header palette of a 1-bit file gives its two colours. Many writers leave
// the header palette zero (or fill it with one colour): two equal entries would
// make a picture of one colour, so such a file reads as black and white.
void FillTwoColourTable(const PcxHeader& h, RGBQUAD* table) {
    if (std::memcmp(h.palette, h.palette + 3, 3) == 0) {
        SetEntry(table[0], 0, 0, 0);
        SetEntry(table[1], 255, 255, 255);
    } else {
        FillFromTriples(table, 2, h.palette);
    }
}

}  // namespace

}  // namespace dibio

using namespace dibio;

extern "C" int ReadPCXFile(HWND window, HFILE file, HGLOBAL* out) {
    if (out == nullptr) return 0;
    uint8_t bytes[kPcxHeaderBytes];
    if (ReadFile(file, bytes, kPcxHeaderBytes) != kPcxHeaderBytes) return 0;
    if (bytes[0] != kPcxManufacturer) return 0;
    const PcxHeader h = ParseHeader(bytes);
    if (h.planes == 3 && h.bits_per_pixel != 8) return -1;

    PcxRasterState state;
    if (!ChooseLayout(h, state.layout, state.picture_depth)) return 0;

    // The edges are inclusive; the picture's sizes and stride must fit the
    // 16-bit counts of the image data.
    if (h.x_max < h.x_min || h.y_max < h.y_min) return 0;
    const int64_t width = int64_t{h.x_max} - h.x_min + 1;
    const int64_t height = int64_t{h.y_max} - h.y_min + 1;
    if (width > 65535 || height > 65535) return 0;
    const int64_t stride = RowStride(width, state.picture_depth);
    if (stride > kMaxPcxStride) return 0;

    const uint32_t depth = uint32_t{h.planes} * h.bits_per_pixel;
    const int64_t size = FileSize(file);
    const int64_t smallest = kPcxHeaderBytes + (depth == 8 ? kPcxTrailerBytes : 0);
    if (size < smallest) return 0;

    state.width = static_cast<uint16_t>(width);
    state.height = static_cast<uint16_t>(height);
    state.bytes_per_line = h.bytes_per_line;
    state.planes = h.planes;
    state.depth = static_cast<uint16_t>(depth);

    HGLOBAL picture = CreatePackedDib(static_cast<int32_t>(width), static_cast<int32_t>(height),
                                      state.picture_depth);
    if (picture == nullptr) return 0;
    auto* header = static_cast<BITMAPINFOHEADER*>(GlobalLock(picture));
    state.picture = header;
    RGBQUAD* table = ColourTable(header);
    const uint32_t count = header->biClrUsed & 0xFFFF;

    if (state.picture_depth <= 8) {
        if (h.version == kVersionWithoutPalette) {
            FillVersion3Table(window, h, depth, count, table);
        } else if (count == 2) {
            FillTwoColourTable(h, table);
        } else if (count == 16) {
            FillFromTriples(table, 16, h.palette);
        } else {
            uint8_t trailer[kPcxTrailerBytes];
            bool read = SeekFile(file, size - kPcxTrailerBytes, kFromStart) >= 0 &&
                        ReadFile(file, trailer, kPcxTrailerBytes) == kPcxTrailerBytes;
            if (!read || trailer[0] != kPcxTrailerMarker) {
                GlobalUnlock(picture);
                *out = picture;  // the caller's: default grey ramp, zero rows
                return -3;
            }
            FillFromTriples(table, 256, trailer + 1);
        }
    }

    // The image data begin after the header, wherever the header was read.
    bool decoded = SeekFile(file, kPcxHeaderBytes, kFromStart) == kPcxHeaderBytes &&
                   ReadPcxRaster(file, state, static_cast<uint16_t>(stride));
    GlobalUnlock(picture);
    if (!decoded) {
        GlobalFree(picture);
        return 0;
    }
    *out = picture;
    return 1;
}
