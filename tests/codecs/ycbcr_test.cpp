// YCbCr without JPEG against libtiff's RGBA interface, on files at every
// subsampling, with other coefficients and reference values.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "codecs/libtiff_chunks.h"
#include "tiff/ycbcr.h"

namespace {

using dibio_test::Bytes;

struct Decoded {
    Bytes rgb;  // the whole picture, top row first
    std::vector<uint32_t> rows;
};

Decoded DecodeAll(const dibio_test::TiffChunks& c, bool blue_first) {
    Decoded out;
    out.rgb.assign(uint64_t{c.width} * c.height * 3, 0xAA);
    dibio::YCbCrConversion conversion;
    dibio::Status status;
    EXPECT_TRUE(dibio::PrepareYCbCrConversion(c.luma, c.reference, conversion, status)) << status.text;
    for (size_t i = 0; i < c.raw.size(); ++i) {
        dibio::YCbCrStrip strip;
        strip.data = c.raw[i].data();
        strip.data_bytes = c.raw[i].size();
        strip.width = c.width;
        strip.rows = c.rows[i];
        strip.horizontal = static_cast<uint8_t>(c.subsampling[0]);
        strip.vertical = static_cast<uint8_t>(c.subsampling[1]);
        strip.first_row = out.rgb.data() + i * c.chunk_rows * uint64_t{c.width} * 3;
        strip.row_step = int64_t{c.width} * 3;
        strip.blue_first = blue_first;
        out.rows.push_back(dibio::DecodeYCbCrStrip(conversion, strip, status));
        EXPECT_EQ(status.reason, DIBIO_OK) << status.text;
    }
    return out;
}

// This codec rounds the exact TIFF 6.0 conversion; libtiff works in 1/65536ths
// and, with reference values other than the defaults, first truncates the
// scaled Y, Cb and Cr to whole numbers (the chroma's loss then grows by up to
// 1.8 on its way to red or blue). So a channel may differ by one with the
// default reference values and by two with others, never more.
TEST(YCbCr, EverySubsamplingWithinOneOrTwoOfLibtiffsRgba) {
    const struct {
        const char* name;
        int most;
    } fixtures[] = {
        {"ycbcr-1x1.tif", 1}, {"ycbcr-2x1.tif", 1},        {"ycbcr-2x2.tif", 1},
        {"ycbcr-4x1.tif", 1}, {"ycbcr-4x2.tif", 1},        {"ycbcr-4x4-rec709.tif", 1},
        {"ycbcr-2x2-studio-range.tif", 2},
    };
    for (const auto& [name, allowed] : fixtures) {
        SCOPED_TRACE(name);
        const std::string path = dibio_test::FixturePath(std::string("tiff-codecs/") + name);
        const dibio_test::TiffChunks chunks = dibio_test::LoadCodecFixture(name);
        ASSERT_FALSE(chunks.raw.empty());
        ASSERT_EQ(chunks.photometric, 6);
        dibio_test::PeerImage peer;
        ASSERT_TRUE(dibio_test::LibtiffDecode(path, peer));
        const Decoded ours = DecodeAll(chunks, false);
        for (size_t i = 0; i < chunks.raw.size(); ++i) EXPECT_EQ(ours.rows[i], chunks.rows[i]);
        ASSERT_EQ(peer.rgb.size(), ours.rgb.size());
        int most = 0;
        size_t equal = 0;
        for (size_t i = 0; i < ours.rgb.size(); ++i) {
            const int difference = std::abs(int{ours.rgb[i]} - int{peer.rgb[i]});
            if (difference > most) most = difference;
            equal += difference == 0;
        }
        EXPECT_LE(most, allowed);
        // With the default reference values nearly all are equal: a fault in
        // the layout of the data units would show far more.
        if (allowed == 1) {
            EXPECT_GT(equal, ours.rgb.size() * 9 / 10);
        }
        const Decoded blue_first = DecodeAll(chunks, true);
        for (size_t p = 0; p < ours.rgb.size(); p += 3) {
            ASSERT_EQ(blue_first.rgb[p], ours.rgb[p + 2]);
            ASSERT_EQ(blue_first.rgb[p + 2], ours.rgb[p]);
        }
    }
}

TEST(YCbCr, RefusesUnusableValuesAndZeroesRowsTheDataDoNotReach) {
    dibio::YCbCrConversion conversion;
    struct Values {
        const char* name;
        double luma[3];
        double reference[6];
        const char* text;
    };
    const Values refused[] = {
        {"LumaGreen 0", {0.3, 0, 0.1}, {0, 255, 128, 255, 128, 255}, "LumaGreen 0"},
        {"not a number", {0.3, 0.6, 0.1}, {0, 255, 128, 255, 128, __builtin_nan("")}, "not numbers"},
        {"empty range", {0.3, 0.6, 0.1}, {0, 255, 128, 128, 128, 255}, "zero width"},
    };
    for (const Values& v : refused) {
        SCOPED_TRACE(v.name);
        dibio::Status status;
        EXPECT_FALSE(dibio::PrepareYCbCrConversion(v.luma, v.reference, conversion, status));
        EXPECT_EQ(status.reason, DIBIO_BAD_VALUE);
        EXPECT_NE(std::strstr(status.text, v.text), nullptr) << status.text;
    }
    dibio::Status status;
    ASSERT_TRUE(dibio::PrepareYCbCrConversion(dibio::kDefaultLuma, dibio::kDefaultReferenceBlackWhite, conversion,
                                              status));
    // 5 x 6 pixels at 2 x 2: 3 units across, 3 down, 6 bytes each.
    Bytes data(3 * 6 * 2 + 4, 128);
    Bytes rows(5 * 3 * 6, 0xAA);
    dibio::YCbCrStrip strip{data.data(), data.size(), 5, 6, 2, 2, rows.data(), 15, true};
    EXPECT_EQ(dibio::DecodeYCbCrStrip(conversion, strip, status), 4u);
    EXPECT_EQ(status.reason, DIBIO_ENDS_EARLY);
    EXPECT_STREQ(status.text, "ends early at row 4 of 6");
    for (size_t i = 4 * 15; i < rows.size(); ++i) ASSERT_EQ(rows[i], 0) << i;
    for (size_t i = 0; i < 4 * 15; ++i) ASSERT_EQ(rows[i], 128) << i;
    dibio::Status layout;
    strip.horizontal = 3;
    EXPECT_EQ(dibio::DecodeYCbCrStrip(conversion, strip, layout), 0u);
    EXPECT_EQ(layout.reason, DIBIO_LAYOUT_NOT_READ);
}

}  // namespace
