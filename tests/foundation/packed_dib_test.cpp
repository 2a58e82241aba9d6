#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "common/test_support.h"
#include "image/packed_dib.h"
#include "platform/memory.h"

namespace {

using dibio_test::Picture;
using dibio_test::TakePicture;

struct DibCase {
    int width, height, depth;
    uint32_t stride, size_image, colours;
    size_t block_bytes;
};

class PackedDibCases : public ::testing::TestWithParam<DibCase> {};

TEST_P(PackedDibCases, HeaderTableAndBlockFollowTheLayout) {
    const DibCase& c = GetParam();
    HGLOBAL block = dibio::CreatePackedDib(c.width, c.height, c.depth);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(GlobalSize(block), c.block_bytes);
    Picture p = TakePicture(block);
    EXPECT_EQ(p.header.biSize, 40u);
    EXPECT_EQ(p.header.biWidth, c.width);
    EXPECT_EQ(p.header.biHeight, c.height);
    EXPECT_EQ(p.header.biPlanes, 1);
    EXPECT_EQ(p.header.biBitCount, c.depth);
    EXPECT_EQ(p.header.biCompression, 0u);
    EXPECT_EQ(p.header.biSizeImage, c.size_image);
    EXPECT_EQ(p.header.biClrUsed, c.colours);
    EXPECT_EQ(p.header.biClrImportant, c.colours);
    EXPECT_EQ(dibio::RowStride(c.width, c.depth), c.stride);
    for (uint8_t byte : p.pixels) ASSERT_EQ(byte, 0);
    // The table: black and white, the 16 standard colours, a grey ramp, or black.
    for (size_t i = 0; i < p.table.size(); ++i) {
        const RGBQUAD& q = p.table[i];
        uint8_t r = 0, g = 0, b = 0;
        if (c.colours == 2 && i == 1) r = g = b = 255;
        if (c.colours == 16) {
            r = dibio::kStandardColours16[i][0];
            g = dibio::kStandardColours16[i][1];
            b = dibio::kStandardColours16[i][2];
        }
        if (c.colours == 256) r = g = b = static_cast<uint8_t>(i);
        ASSERT_EQ(q.rgbRed, r) << i;
        ASSERT_EQ(q.rgbGreen, g) << i;
        ASSERT_EQ(q.rgbBlue, b) << i;
        ASSERT_EQ(q.rgbReserved, 0) << i;
    }
    GlobalFree(block);
}

INSTANTIATE_TEST_SUITE_P(Layouts, PackedDibCases,
                         ::testing::Values(DibCase{10, 2, 1, 4, 8, 2, 72},      // one byte per pixel counted
                                           DibCase{3, 1, 24, 12, 12, 0, 52},    // no table
                                           DibCase{7, 3, 4, 4, 12, 16, 128},    // standard colours
                                           DibCase{5, 1, 12, 8, 8, 4096, 16436},  // room for 16-bit words
                                           DibCase{0, 0, 8, 0, 0, 256, 1064},   // header and ramp only
                                           DibCase{4, 2, 2, 4, 8, 4, 64},       // 4 black entries
                                           DibCase{4, 2, 3, 4, 8, 8, 80},       // 8 black entries
                                           DibCase{2, 2, 16, 4, 8, 0, 48},
                                           DibCase{2, 2, 32, 8, 16, 0, 56}),
                         [](const ::testing::TestParamInfo<DibCase>& info) {
                             const DibCase& c = info.param;
                             char name[48];
                             std::snprintf(name, sizeof name, "w%d_h%d_d%d", c.width, c.height, c.depth);
                             return std::string(name);
                         });

TEST(PackedDib, StandardColoursMatchTheirBits) {
    // Bit 0 selects blue, bit 1 green, bit 2 red, bit 3 the bright half; 7 is
    // mid grey and 8 light grey.
    EXPECT_EQ(dibio::kStandardColours16[1][2], 128);
    EXPECT_EQ(dibio::kStandardColours16[2][1], 128);
    EXPECT_EQ(dibio::kStandardColours16[4][0], 128);
    EXPECT_EQ(dibio::kStandardColours16[7][0], 128);
    EXPECT_EQ(dibio::kStandardColours16[8][0], 192);
    EXPECT_EQ(dibio::kStandardColours16[12][0], 255);
}

TEST(PackedDib, RefusesBlocksBeyondThirtyTwoBits) {
    // 65535 x 65535 at 24 bits would need about 12.9 GB.
    EXPECT_EQ(dibio::CreatePackedDib(65535, 65535, 24), nullptr);
    EXPECT_EQ(dibio::CreatePackedDib(-1, 5, 8), nullptr);
    EXPECT_EQ(dibio::CreatePackedDib(5, -1, 8), nullptr);
    EXPECT_EQ(dibio::PackedDibBlockSize(65535, 65535, 24), 40 + 65535LL * ((65535LL * 3 + 3) / 4 * 4));
}

// A picture whose rows are left to its reader comes with every other byte
// zero: the header's, the table's, and the block's end past the rows, which
// for 1 and 4 bits is as long as the rows or longer (short ends are stored,
// long ones given back to the system), whatever the allocator's bytes were.
TEST(PackedDib, RowsLeftToTheReaderLeaveNoOtherByteUnset) {
    struct Case {
        int width, height, depth;
    };
    for (const Case& c : {Case{10, 3, 1}, Case{9000, 600, 1}, Case{3000, 900, 4}, Case{5, 2, 24}}) {
        dibio::SetUnfilledBlockValue(0xA5);
        HGLOBAL block = dibio::CreatePackedDib(c.width, c.height, c.depth, dibio::PictureRows::kLeftToReader);
        dibio::SetUnfilledBlockValue(-1);
        ASSERT_NE(block, nullptr);
        const auto* bytes = static_cast<const uint8_t*>(GlobalLock(block));
        const auto* header = reinterpret_cast<const BITMAPINFOHEADER*>(bytes);
        const size_t rows_start = header->biSize + 4 * size_t{header->biClrUsed};
        const size_t rows_end = rows_start + header->biSizeImage;
        for (size_t i = rows_start; i < rows_end; ++i) ASSERT_EQ(bytes[i], 0xA5) << c.width << " byte " << i;
        for (size_t i = rows_end; i < GlobalSize(block); ++i) ASSERT_EQ(bytes[i], 0) << c.width << " byte " << i;
        EXPECT_EQ(header->biWidth, c.width);
        GlobalUnlock(block);
        GlobalFree(block);
    }
}

TEST(PackedDib, AllocationFailureGivesNoBlock) {
    dibio::SetAllocationFailureAfter(0);
    HGLOBAL block = dibio::CreatePackedDib(4, 4, 8);
    dibio::SetAllocationFailureAfter(-1);
    EXPECT_EQ(block, nullptr);
}

}  // namespace
