// The image data: runs within and across planes and scan lines, plane merges,
// bytes per line that disagree with the width, data that end early, and long
// data of every coding.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/test_support.h"
#include "pcx/pcx_builder.h"
#include "platform/file.h"

namespace {

using dibio_test::Bytes;
using dibio_test::Picture;
using pcx_test::Layout;
using pcx_test::PcxFile;
using pcx_test::PcxLayout;
using pcx_test::ReadPcxBytes;
using pcx_test::Trailer;

PcxLayout WithBytesPerLine(PcxLayout layout, uint16_t bytes_per_line) {
    layout.bytes_per_line = bytes_per_line;
    return layout;
}

struct RasterCase {
    const char* name;
    PcxLayout layout;
    Bytes data;
    std::vector<Bytes> rows;  // each picture row as stored, top row first
};

// 8-bit files carry a trailer; the data are followed by it.
const std::vector<RasterCase> kRasters = {
    {"RunOfZeroStoresNothing", Layout(8, 1, 2, 1), {0xC0, 0xFF, 0x01, 0x02}, {{0x01, 0x02, 0, 0}}},
    {"RunOfOneGivesHighByte", Layout(8, 1, 2, 1), {0xC1, 0xC5, 0xC1, 0xFF}, {{0xC5, 0xFF, 0, 0}}},
    {"RunPastLineEndIsDropped", Layout(8, 1, 2, 2), {0xC3, 0x05, 0x07, 0x08}, {{5, 5, 0, 0}, {7, 8, 0, 0}}},
    {"RunAcrossPlanes", Layout(8, 3, 2, 1), {0xC3, 0xAA, 0x11, 0x22, 0x33},
     {{0x22, 0xAA, 0xAA, 0x33, 0x11, 0xAA, 0, 0}}},
    {"RunAcrossPlanesAndLines", Layout(8, 3, 2, 2), {0xC5, 0x44, 0x55, 0xFF, 0x66},
     {{0x44, 0x44, 0x44, 0x55, 0x44, 0x44, 0, 0}, {0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0, 0}}},
    // 24 bits, width 5, 6 bytes per plane: 18 merged bytes for a 16-byte row.
    {"ColourPlanesWiderThanRow", WithBytesPerLine(Layout(8, 3, 5, 2), 6),
     {1, 2, 3, 4, 5, 6, 11, 12, 13, 14, 15, 16, 21, 22, 23, 24, 25, 26,
      31, 32, 33, 34, 35, 36, 41, 42, 43, 44, 45, 46, 51, 52, 53, 54, 55, 56},
     {{21, 11, 1, 22, 12, 2, 23, 13, 3, 24, 14, 4, 25, 15, 5, 0},
      {51, 41, 31, 52, 42, 32, 53, 43, 33, 54, 44, 34, 55, 45, 35, 0}}},
    // Four planes, width 8, 2 bytes per plane: only the first column byte fits.
    {"FourBitPlanes", WithBytesPerLine(Layout(1, 4, 8, 1), 2),
     {0xC1, 0xFF, 0xAA, 0x0F, 0x55, 0x00, 0x11, 0xC1, 0xF0, 0x22}, {{0x99, 0x99, 0x33, 0x33}}},
    {"TwoBitPlanes", WithBytesPerLine(Layout(1, 2, 8, 1), 1), {0xC1, 0xF0, 0xC1, 0xCC}, {{0x33, 0x11, 0x22, 0x00}}},
    {"OnePlaneOf4BitsAsItStands", Layout(4, 1, 3, 1), {0x12, 0x34}, {{0x12, 0x34, 0, 0}}},
    {"OneBit", Layout(1, 1, 10, 1), {0xC1, 0xFF, 0xC1, 0xC0}, {{0xFF, 0xC0, 0, 0}}},
    {"BytesPerLineShortOfWidth", WithBytesPerLine(Layout(8, 1, 8, 2), 4), {1, 2, 3, 4, 5, 6, 7, 8},
     {{1, 2, 3, 4, 0, 0, 0, 0}, {5, 6, 7, 8, 0, 0, 0, 0}}},
    {"BytesPerLineBeyondRow", WithBytesPerLine(Layout(8, 1, 2, 2), 6), {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
     {{1, 2, 0, 0}, {7, 8, 0, 0}}},
    {"BytesPerLineZero", WithBytesPerLine(Layout(8, 3, 2, 2), 0), {0xC5, 0x07, 1, 2, 3},
     {{0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0}}},
    {"DataEndEarly", Layout(8, 1, 4, 3), {1, 2, 3, 4, 5}, {{1, 2, 3, 4}, {5, 0, 0, 0}, {0, 0, 0, 0}}},
    {"DataEndInsideRun", Layout(8, 1, 4, 2), {1, 2, 0xC3}, {{1, 2, 0, 0}, {0, 0, 0, 0}}},
    {"DataEndMidPlane", Layout(8, 3, 2, 2), {0xAA, 0xBB, 0x33},
     {{0, 0x33, 0xAA, 0, 0, 0xBB, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0}}},
};

class PcxRasters : public ::testing::TestWithParam<RasterCase> {};

TEST_P(PcxRasters, Rows) {
    const RasterCase& c = GetParam();
    const bool eight_bits = c.layout.bits * c.layout.planes == 8;
    Picture picture;
    ASSERT_EQ(ReadPcxBytes(PcxFile(c.layout, c.data, eight_bits ? Trailer() : Bytes{}), &picture), 1);
    ASSERT_EQ(size_t(picture.height()), c.rows.size());
    for (size_t y = 0; y < c.rows.size(); ++y) {
        ASSERT_EQ(picture.stride(), c.rows[y].size());
        Bytes row(picture.Row(int(y)), picture.Row(int(y)) + picture.stride());
        EXPECT_EQ(row, c.rows[y]) << "row " << y;
    }
}

INSTANTIATE_TEST_SUITE_P(Runs, PcxRasters, ::testing::ValuesIn(kRasters),
                         [](const auto& info) { return std::string(info.param.name); });

// At 8 bits the last 769 bytes are the palette's, even for a version-3 file
// that reads no palette: they are not decoded as image data.
TEST(PcxRasterData, TrailerBytesAreNotImageData) {
    PcxLayout layout = Layout(8, 1, 4, 2, 3);
    layout.palette_information = 2;
    Picture picture;
    ASSERT_EQ(ReadPcxBytes(PcxFile(layout, {1, 2}, Bytes(769, 0xC5)), &picture), 1);
    EXPECT_EQ(Bytes(picture.Row(0), picture.Row(0) + 4), (Bytes{1, 2, 0, 0}));
    EXPECT_EQ(Bytes(picture.Row(1), picture.Row(1) + 4), (Bytes{0, 0, 0, 0}));
}

// ---- Long data --------------------------------------------------------------

// An 8-bit picture of 1000 x 100 pixels, pixel i of value i * 7 mod 191 (so
// never a run mark), each scan line coded on its own in one of four ways, so
// that literal stretches, run marks and runs' value bytes fall at even and odd
// offsets across the whole of more than 65000 bytes (the chunk this reader
// once read at a time).
constexpr int kWideWidth = 1000, kWideHeight = 100;
uint8_t WidePixel(size_t i) { return static_cast<uint8_t>(i * 7 % 191); }

Bytes WideData(const std::string& coding) {
    Bytes data;
    for (size_t y = 0; y < kWideHeight; ++y) {
        const size_t first = y * kWideWidth, last = first + kWideWidth;
        size_t i = first;
        // "runs of one" puts run marks at even offsets (one at 65000), "shifted"
        // at odd ones (one at 64999, its value at 65000).
        if (coding == "runs of three" || (coding == "runs of one, shifted" && y == 0)) data.push_back(WidePixel(i++));
        while (i < last) {
            if (coding == "literals") {
                data.push_back(WidePixel(i++));
            } else if (coding == "runs of three") {
                data.push_back(0xC3);
                data.push_back(WidePixel(i));
                i += 3;
            } else {
                data.push_back(0xC1);
                data.push_back(WidePixel(i++));
            }
        }
    }
    return data;
}

// Runs of three repeat the first pixel of each three after the line's first.
uint8_t ExpectedWide(const std::string& coding, size_t x, size_t y) {
    size_t i = y * kWideWidth + x;
    if (coding == "runs of three" && x > 0) i -= (x - 1) % 3;
    return WidePixel(i);
}

class PcxChunkBoundary : public ::testing::TestWithParam<const char*> {};

TEST_P(PcxChunkBoundary, PixelsAcrossChunks) {
    const std::string coding = GetParam();
    Bytes data = WideData(coding);
    ASSERT_GT(data.size(), 65001u);
    Picture picture;
    ASSERT_EQ(ReadPcxBytes(PcxFile(Layout(8, 1, kWideWidth, kWideHeight), data, Trailer()), &picture), 1);
    for (int y = 0; y < kWideHeight; ++y) {
        const uint8_t* row = picture.Row(y);
        for (int x = 0; x < kWideWidth; ++x) {
            ASSERT_EQ(row[x], ExpectedWide(coding, size_t(x), size_t(y))) << x << "," << y;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Codings, PcxChunkBoundary, ::testing::Values("literals", "runs of one", "runs of one, shifted", "runs of three"),
                         [](const auto& info) {
                             std::string name = info.param;
                             for (char& ch : name) ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             return name;
                         });

}  // namespace
