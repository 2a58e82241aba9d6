// Files made by ImageMagick, tiffcp and Pillow read as libtiff and Pillow read
// them; files whose image data the reader does not decode are refused.
#include <gtest/gtest.h>

#include <algorithm>

#include "common/test_support.h"
#include "tiff/tiff_test_support.h"

namespace {

using dibio_test::FixtureFiles;
using dibio_test::PeerImage;
using dibio_test::Picture;
using tiff_test::LibtiffRows;
using tiff_test::PeerRows;

constexpr uint16_t kPackBits = 32773;

void SwapRedBlue(PeerImage& image) {
    for (size_t i = 0; i + 2 < image.rgb.size(); i += 3) std::swap(image.rgb[i], image.rgb[i + 2]);
}

TEST(TiffFixtures, EveryFixtureMatchesThePeers) {
    const auto files = FixtureFiles("tiff", ".tif");
    ASSERT_GE(files.size(), 40u);
    for (const std::string& path : files) {
        SCOPED_TRACE(path);
        Picture picture;
        ASSERT_EQ(dibio_test::ReadWith(dibio_test::ReadTiff, path, &picture), 1);
        const PeerRows peer = LibtiffRows(path);
        EXPECT_EQ(tiff_test::CompareRows(picture, peer), "");

        // Colours through the colour table (depths 1, 4 and 8) or of the
        // pixels (24), as libtiff's RGBA decode shows them.
        const int bits = picture.bits();
        const bool one_sample = peer.samples == 1;
        if ((one_sample && (bits == 1 || bits == 4 || bits == 8)) || (bits == 24 && peer.samples == 3)) {
            PeerImage rgba;
            ASSERT_TRUE(dibio_test::LibtiffDecode(path, rgba));
            // Interleaved PackBits strips keep their bytes as stored: red,
            // green, blue read as blue, green, red (see
            // PackBitsRgbKeepsItsByteOrder). Planes are named by sample.
            if (bits == 24 && peer.compression == kPackBits && peer.planar == 1) SwapRedBlue(rgba);
            EXPECT_EQ(dibio_test::ComparePixels(picture, rgba), "");
        }
        // 16-bit grey words as Pillow reads them, whatever the byte order.
        if (bits == 16 && one_sample) {
            int width = 0, height = 0;
            std::vector<uint32_t> values;
            std::string error;
            ASSERT_TRUE(dibio_test::PillowValues(path, width, height, values, &error)) << error;
            ASSERT_EQ(width, picture.width());
            for (int y = 0; y < height; ++y) {
                for (int x = 0; x < width; ++x) {
                    const uint8_t* p = picture.Row(y) + 2 * x;
                    ASSERT_EQ(uint32_t(p[0] | p[1] << 8), values[size_t(y) * size_t(width) + size_t(x)])
                        << "pixel " << x << ", " << y;
                }
            }
        }
    }
}

// A 24-bit PackBits strip is taken as stored, without the red/blue exchange
// the other compressions get: the library's own writer stores such strips blue,
// green, red. A peer's red, green, blue file therefore reads with red and blue
// exchanged, by design.
TEST(TiffFixtures, PackBitsRgbKeepsItsByteOrder) {
    Picture packbits, plain;
    ASSERT_EQ(dibio_test::ReadWith(dibio_test::ReadTiff, dibio_test::FixturePath("tiff/rgb-packbits.tif"), &packbits), 1);
    ASSERT_EQ(dibio_test::ReadWith(dibio_test::ReadTiff, dibio_test::FixturePath("tiff/rgb-ii.tif"), &plain), 1);
    ASSERT_EQ(packbits.width(), plain.width());
    ASSERT_EQ(packbits.height(), plain.height());
    for (int y = 0; y < plain.height(); ++y) {
        for (int x = 0; x < plain.width(); ++x) {
            const uint8_t* p = packbits.Row(y) + 3 * x;
            const uint8_t* q = plain.Row(y) + 3 * x;
            ASSERT_TRUE(p[0] == q[2] && p[1] == q[1] && p[2] == q[0]) << "pixel " << x << ", " << y;
        }
    }
}

TEST(TiffFixtures, UndecodableCompressionsAreRefused) {
    const auto files = FixtureFiles("tiff/refused", ".tif");
    ASSERT_FALSE(files.empty());
    for (const std::string& path : files) {
        const tiff_test::ReadResult r = tiff_test::ReadTiffBytes(dibio_test::ReadFileBytes(path));
        EXPECT_EQ(r.result, 0) << path;
        EXPECT_FALSE(r.stored) << path;
    }
}

// Truncated and corrupted copies of every fixture: each read must end without
// a fault (the sanitizer build checks every access), with 0 or a picture.
TEST(TiffFixtures, DamagedCopiesReadSafely) {
    for (const std::string& path : FixtureFiles("tiff", ".tif")) {
        const std::vector<dibio_test::Bytes> copies = tiff_test::DamagedCopies(dibio_test::ReadFileBytes(path));
        for (const auto& copy : copies) {
            const tiff_test::ReadResult r = tiff_test::ReadTiffBytes(copy);
            EXPECT_TRUE(r.result == 0 || r.result == 1) << path;
            EXPECT_EQ(r.stored, r.result == 1) << path;
        }
    }
}

}  // namespace
