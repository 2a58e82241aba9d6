// ReadPcx: the PCX header, the plane layouts taken, the picture and its
// colour table (header palette, 256-colour trailer, built-in tables or the
// display's palette). The image data are decoded by ReadPcxRaster.
#include "pcx/reader.h"

#include <cstring>

#include "image/packed_dib.h"
#include "pcx/raster.h"
#include "platform/display.h"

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
    if (h.planes == 1 && bits == 2) {
        layout = PcxPlaneLayout::kTwoBitPixels;  // indices 0 to 3 of a 16-colour picture
        picture_depth = 4;
        return true;
    }
    if (h.planes >= 2 && h.planes <= 4 && bits == 1) {
        layout = PcxPlaneLayout::kBitPlanes;  // two or three planes give indices 0 to 3 or 0 to 7 of 16 colours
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

// The header's checks, filling the raster state: 1 when the reader takes the
// file, else ReadPCXFile's result (0 or -1) with the reason.
int CheckHeader(const PcxBytes& file, PcxHeader& h, PcxRasterState& state, int64_t& stride, Status& status) {
    if (file.size <= file.header || file.bytes[file.header] != kPcxManufacturer) {
        return Fail(status, DIBIO_NOT_THIS_FORMAT, "not a PCX file (its first byte is not 10)");
    }
    if (!file.Has(file.header, kPcxHeaderBytes)) {
        return Fail(status, DIBIO_TRUNCATED, "PCX file ends inside its 128-byte header");
    }
    h = ParseHeader(file.bytes + file.header);
    if (h.planes == 3 && h.bits_per_pixel != 8 && h.bits_per_pixel != 1) {
        Fail(status, DIBIO_LAYOUT_NOT_READ, "PCX layout of 3 planes of %u bits is not read", h.bits_per_pixel);
        return -1;
    }
    if (!ChooseLayout(h, state.layout, state.picture_depth)) {
        return Fail(status, DIBIO_LAYOUT_NOT_READ, "PCX layout of %u planes of %u bits is not read", h.planes,
                    h.bits_per_pixel);
    }
    // The edges are inclusive; the picture's sizes and stride must fit the
    // 16-bit counts of the image data.
    if (h.x_max < h.x_min || h.y_max < h.y_min) {
        return Fail(status, DIBIO_BAD_VALUE, "PCX edges %u-%u, %u-%u are reversed", h.x_min, h.x_max, h.y_min,
                    h.y_max);
    }
    const uint32_t width = uint32_t{h.x_max} - h.x_min + 1;
    const uint32_t height = uint32_t{h.y_max} - h.y_min + 1;
    if (width > 65535 || height > 65535) {
        return Fail(status, DIBIO_TOO_LARGE, "PCX picture of %u x %u pixels is above 65535", width, height);
    }
    stride = RowStride(width, state.picture_depth);
    if (stride > kMaxPcxStride) {
        return Fail(status, DIBIO_TOO_LARGE, "PCX rows of %lld bytes are above 65532", static_cast<long long>(stride));
    }
    const uint32_t depth = uint32_t{h.planes} * h.bits_per_pixel;
    const uint64_t smallest = kPcxHeaderBytes + (depth == 8 ? kPcxTrailerBytes : 0);
    if (file.size < smallest) {
        return Fail(status, DIBIO_TRUNCATED, "PCX file of %llu bytes is shorter than its header%s",
                    static_cast<unsigned long long>(file.size), depth == 8 ? " and 256-colour trailer" : "");
    }
    state.width = static_cast<uint16_t>(width);  // at most 65535, checked above
    state.height = static_cast<uint16_t>(height);
    state.bytes_per_line = h.bytes_per_line;
    state.planes = h.planes;
    state.depth = static_cast<uint16_t>(depth);  // at most 255 x 255
    return 1;
}

// The trailer's marker byte, when the picture takes its table from there.
bool TrailerMarkerWrong(const PcxBytes& file, const PcxHeader& h, const PcxRasterState& state) {
    return state.picture_depth == 8 && h.version != kVersionWithoutPalette &&
           file.bytes[file.size - kPcxTrailerBytes] != kPcxTrailerMarker;
}

void FailTrailer(const PcxBytes& file, Status& status) {
    Fail(status, DIBIO_DAMAGED, "PCX 256-colour trailer has marker %u, not 12: the picture has no rows",
         file.bytes[file.size - kPcxTrailerBytes]);
}

}  // namespace

int ReadPcx(const PcxBytes& file, HWND window, HGLOBAL* out, Status& status) {
    PcxHeader h{};
    PcxRasterState state;
    int64_t stride = 0;
    const int checked = CheckHeader(file, h, state, stride, status);
    if (checked != 1) return checked;

    HGLOBAL picture = CreatePackedDib(state.width, state.height, state.picture_depth);
    if (picture == nullptr) {
        return Fail(status, DIBIO_NO_MEMORY, "no memory for a PCX picture of %u x %u pixels", state.width,
                    state.height);
    }
    auto* header = static_cast<BITMAPINFOHEADER*>(GlobalLock(picture));
    state.picture = header;
    RGBQUAD* table = ColourTable(header);
    const uint32_t count = header->biClrUsed;

    if (state.picture_depth <= 8) {
        if (h.version == kVersionWithoutPalette) {
            FillVersion3Table(window, h, state.depth, count, table);
        } else if (count == 2) {
            FillTwoColourTable(h, table);
        } else if (count == 16) {
            FillFromTriples(table, 16, h.palette);
        } else if (TrailerMarkerWrong(file, h, state)) {
            GlobalUnlock(picture);
            *out = picture;  // the caller's: default grey ramp, zero rows
            FailTrailer(file, status);
            return -3;
        } else {
            FillFromTriples(table, 256, file.bytes + file.size - kPcxTrailerBytes + 1);
        }
    }

    // The image data begin at offset 128, wherever the header was read, and
    // run to the end of the file, less the trailer that 8-bit files keep
    // there (set aside even when it is not read).
    const uint64_t data_end = file.size - (state.depth == 8 ? kPcxTrailerBytes : 0);
    const uint64_t data_length = data_end > kPcxHeaderBytes ? data_end - kPcxHeaderBytes : 0;
    const int64_t rows = ReadPcxRaster(file.bytes + kPcxHeaderBytes, data_length, state, static_cast<uint16_t>(stride));
    GlobalUnlock(picture);
    if (rows < 0) {
        GlobalFree(picture);
        return Fail(status, DIBIO_NO_MEMORY, "no memory for a PCX scan line");
    }
    if (rows < state.height) {
        Note(status, DIBIO_ENDS_EARLY, "PCX image ends early at row %lld of %u", static_cast<long long>(rows),
             state.height);
    }
    *out = picture;
    return 1;
}

bool SummarisePcx(const PcxBytes& file, PcxSummary& summary, bool& readable, Status& refusal, Status& status) {
    PcxHeader h{};
    PcxRasterState state;
    int64_t stride = 0;
    const int checked = CheckHeader(file, h, state, stride, refusal);
    if (refusal.reason == DIBIO_NOT_THIS_FORMAT) return Fail(status, refusal.reason, "%s", refusal.text);
    readable = checked == 1;
    if (file.Has(file.header, kPcxHeaderBytes)) {
        summary.version = h.version;
        summary.planes = h.planes;
        summary.bits_per_plane = h.bits_per_pixel;
        if (h.x_max >= h.x_min && h.y_max >= h.y_min) {
            summary.width = uint32_t{h.x_max} - h.x_min + 1;
            summary.height = uint32_t{h.y_max} - h.y_min + 1;
        }
    }
    if (!readable) return true;
    summary.depth = state.picture_depth;
    summary.colours = ColourCount(state.picture_depth);
    if (TrailerMarkerWrong(file, h, state)) {
        readable = false;
        FailTrailer(file, refusal);
    }
    return true;
}

}  // namespace dibio
