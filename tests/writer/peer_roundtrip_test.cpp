// Pictures written at each compression and read back by libtiff and Pillow:
// the same pixels.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "image/packed_dib.h"
#include "writer/writer_support.h"

namespace {

using namespace writer_test;
using dibio_test::PeerImage;
using dibio_test::Picture;

// TIFF's compression codes: 1 is none, 5 LZW, 8 Deflate and 32773 PackBits.
const int kCompressions[] = {1, 5, 8, 32773};

// The struct does not free its block: whoever calls Samples must free each picture, the ones it
// skips too.
struct Sample {
    std::string name;
    HGLOBAL picture;
};

// Pictures of every kind the readers make, with rows that exercise runs,
// noise and several strips.
std::vector<Sample> Samples() {
    std::vector<Sample> samples;
    auto fill = [](HGLOBAL picture, uint32_t seed) {
        PictureAccess p(picture);
        // The bytes that hold a row's pixels, rounded up, without the padding of the stride: 37
        // pixels take 5 bytes at 1 bit and, with 148 bits, 19 bytes at 4.
        size_t length = (size_t(p.header->biBitCount) * size_t(p.header->biWidth) + 7) / 8;
        Bytes noise = NoiseBytes(length * size_t(p.header->biHeight), seed);
        for (int y = 0; y < p.header->biHeight; ++y) {
            uint8_t* row = p.Row(y);
            // In the upper half seven neighbouring bytes are equal and the pattern changes every
            // three rows: in row 0, bytes 0 to 6 are 0 and bytes 7 to 13 are 37.
            for (size_t x = 0; x < length; ++x) {
                // Runs in the upper half, noise in the lower.
                row[x] = y < p.header->biHeight / 2 ? uint8_t((x / 7 + y / 3) * 37) : noise[size_t(y) * length + x];
            }
            if (p.header->biBitCount == 1 || p.header->biBitCount == 4) {
                size_t bits = size_t(p.header->biBitCount) * size_t(p.header->biWidth);
                // 37 one-bit pixels leave 5 bits in the last byte, and 0xFF << 3 keeps the top
                // five. FileRows copies that byte whole, so the spare bits count in its comparison
                // as well.
                if (bits % 8) row[length - 1] &= uint8_t(0xFF << (8 - bits % 8));  // no pixel beyond the width
            }
        }
    };
    HGLOBAL bilevel = dibio::CreatePackedDib(37, 23, 1);
    fill(bilevel, 1);
    samples.push_back({"bilevel", bilevel});

    HGLOBAL two_colours = dibio::CreatePackedDib(37, 23, 1);
    fill(two_colours, 2);
    {
        PictureAccess p(two_colours);
        // Neither colour is black or white, so the pixels read back right only if the file carries
        // the table.
        p.table[0] = RGBQUAD{200, 0, 10, 0};
        p.table[1] = RGBQUAD{0, 180, 250, 0};
    }
    samples.push_back({"two-colours", two_colours});

    HGLOBAL sixteen = dibio::CreatePackedDib(37, 23, 4);  // the standard 16 colours
    fill(sixteen, 3);
    samples.push_back({"sixteen", sixteen});

    // 16384 / 301 gives 54 rows per strip, so the 97 rows make strips of 54 and 43.
    HGLOBAL grey = dibio::CreatePackedDib(301, 97, 8);  // grey ramp, several strips
    fill(grey, 4);
    samples.push_back({"grey", grey});

    HGLOBAL palette = dibio::CreatePackedDib(129, 77, 8);
    fill(palette, 5);
    {
        PictureAccess p(palette);
        // Red and blue wrap modulo 256, but green differs for every index, so a pixel read with a
        // wrong index cannot show the right colour.
        for (int i = 0; i < 256; ++i) p.table[i] = RGBQUAD{uint8_t(i * 5), uint8_t(255 - i), uint8_t(i * 3 + 1), 0};
    }
    samples.push_back({"palette", palette});

    HGLOBAL rgb = dibio::CreatePackedDib(300, 111, 24);  // 900-byte rows: 18 rows per strip
    fill(rgb, 6);
    samples.push_back({"rgb", rgb});

    HGLOBAL rgb_odd = dibio::CreatePackedDib(5, 3, 24);
    fill(rgb_odd, 7);
    samples.push_back({"rgb-small", rgb_odd});
    return samples;
}

// The check is an EXPECT because ASSERT needs a function that returns void. After a failed write
// the path is still returned and the caller goes on with it.
std::string WriteSample(HGLOBAL picture, const std::string& name, int compression) {
    int result = 0;
    Bytes file = WriteToBytes(picture, compression, &result);
    EXPECT_EQ(result, 1);
    return SaveTemp(file, name + "-" + std::to_string(compression) + ".tif");
}

// One test per picture, so that the peers' runs spread over the test runner.
class PeersSeeThePixels : public testing::TestWithParam<int> {};

TEST_P(PeersSeeThePixels, AtEveryCompression) {
    std::vector<Sample> samples = Samples();
    for (size_t i = 0; i < samples.size(); ++i) {
        // The parameter is an index into the list from Samples. Each test builds the whole list,
        // frees the pictures it does not want and checks one.
        if (int(i) != GetParam()) {
            GlobalFree(samples[i].picture);
            continue;
        }
        Sample& sample = samples[i];
        Picture picture = dibio_test::TakePicture(sample.picture);
        for (int compression : kCompressions) {
            SCOPED_TRACE(sample.name + " at compression " + std::to_string(compression));
            std::string path = WriteSample(sample.picture, sample.name, compression);

            PeerImage libtiff;
            ASSERT_TRUE(dibio_test::LibtiffDecode(path, libtiff));
            PeerImage pillow;
            std::string error;
            ASSERT_TRUE(dibio_test::PillowDecode(path, pillow, &error)) << error;
            // ComparePixels gives an empty text when the pixels agree.
            for (const PeerImage* peer : {&libtiff, &pillow}) EXPECT_EQ(dibio_test::ComparePixels(picture, *peer), "");
            Bytes rows;
            EXPECT_TRUE(LibtiffRows(path, rows, &error)) << error;  // decodes without a warning
        }
        GlobalFree(sample.picture);
    }
}

// The range must match the number of pictures Samples makes. One added without raising the 7 would
// not be tested here, and an index past the list would pass without checking anything.
INSTANTIATE_TEST_SUITE_P(PeerRoundTrip, PeersSeeThePixels, testing::Range(0, 7));

// Rows as they must stand in the file: each row's first L bytes, top row
// first, blue and red exchanged at depth 24.
Bytes FileRows(const Picture& picture) {
    size_t length = (size_t(picture.bits()) * size_t(picture.width()) + 7) / 8;
    Bytes rows;
    for (int y = 0; y < picture.height(); ++y) {
        const uint8_t* row = picture.Row(y);
        size_t start = rows.size();
        rows.insert(rows.end(), row, row + length);
        // The steps of three begin at this row's first byte, so rows already exchanged are not
        // turned back.
        if (picture.bits() == 24)
            for (size_t x = start; x < rows.size(); x += 3) std::swap(rows[x], rows[x + 2]);
    }
    return rows;
}

TEST(PeerRoundTrip, LibtiffDecodesTheStripsToTheRows) {
    // LZW strips with table resets: noise rows of 16384 bytes, one per strip.
    HGLOBAL noise = dibio::CreatePackedDib(16384, 5, 8);
    {
        PictureAccess p(noise);
        // The width is a multiple of 4, so the stride has no padding and the noise covers just
        // pixels. LZW codes end at 12 bits, and noise adds a table entry for nearly every byte, so
        // one strip fills the table several times.
        Bytes bytes = NoiseBytes(p.stride * 5, 11);
        std::memcpy(p.pixels, bytes.data(), bytes.size());
    }
    std::vector<Sample> samples = Samples();
    samples.push_back({"noise", noise});
    for (Sample& sample : samples) {
        Picture picture = dibio_test::TakePicture(sample.picture);
        for (int compression : kCompressions) {
            SCOPED_TRACE(sample.name + " at compression " + std::to_string(compression));
            std::string path = WriteSample(sample.picture, sample.name, compression);
            Bytes rows;
            std::string error;
            ASSERT_TRUE(LibtiffRows(path, rows, &error)) << error;
            EXPECT_TRUE(rows == FileRows(picture));
        }
        GlobalFree(sample.picture);
    }
}

// Depths without a colour table: 12 bits (two pixels in three bytes), 16 bits
// (10- and 14-bit pictures become 12 and 16), 32 bits (four samples), 48 bits
// (three 16-bit samples).
TEST(PeerRoundTrip, DeepPicturesReadBackThroughLibtiffAndPillow) {
    // The odd width makes 12-bit rows end in half a byte: 33 × 12 = 396 bits, stored in 50 bytes.
    const int width = 33, height = 7;
    for (int depth : {10, 12, 14, 16}) {
        for (int compression : kCompressions) {
            SCOPED_TRACE("depth " + std::to_string(depth) + " at compression " + std::to_string(compression));
            // Made anew for each compression, because writing depths 10, 12 and 14 converts the
            // caller's block, and a second write would not start from the same words. The rows
            // have the stride of 16-bit words at every depth here.
            HGLOBAL picture = NewPicture(width, height, depth, depth == 12 ? 4096 : 0,
                                         int(dibio::RowStride(width, 16)));
            std::vector<uint32_t> values;  // as the file must hold them
            {
                PictureAccess p(picture, 16);
                for (int y = 0; y < height; ++y) {
                    for (int x = 0; x < width; ++x) {
                        // The product wraps modulo 2^32, which scatters neighbouring pixels over
                        // the range, and the mask keeps as many bits as the depth has.
                        uint32_t v = (uint32_t(x * 977 + y * 3331) * 2654435761u >> 8) & ((1u << depth) - 1);
                        if (y == 0) v = (1u << depth) - 1 - uint32_t(x % 2);  // extremes
                        p.Row(y)[2 * x] = uint8_t(v);
                        p.Row(y)[2 * x + 1] = uint8_t(v >> 8);
                        // Samples of 10 and 14 bits are stored shifted left by two: 1023 becomes
                        // 4092 in a 12-bit file, and 16383 becomes 65532 in a 16-bit one.
                        values.push_back(depth == 10 || depth == 14 ? v << 2 : v);
                    }
                }
            }
            std::string path = WriteSample(picture, "deep" + std::to_string(depth), compression);
            Bytes rows;
            std::string error;
            ASSERT_TRUE(LibtiffRows(path, rows, &error)) << error;
            int file_depth = depth == 10 ? 12 : depth == 14 ? 16 : depth;
            size_t length = (size_t(file_depth) * width + 7) / 8;
            ASSERT_EQ(rows.size(), length * height);
            for (int y = 0; y < height; ++y) {
                for (int x = 0; x < width; ++x) {
                    const uint8_t* row = rows.data() + size_t(y) * length;
                    uint32_t v;
                    if (file_depth == 16) {
                        v = row[2 * x] | row[2 * x + 1] << 8;
                    } else {
                        // Two pixels share three bytes. From 12 34 56 the even pixel is 0x12 << 4
                        // | 0x34 >> 4 = 0x123, the odd one (0x34 & 15) << 8 | 0x56 = 0x456. The
                        // last pixel, 32, is even and reads bytes 48 and 49 of the row's 50, so
                        // p[2] is not touched past the end.
                        const uint8_t* p = row + 3 * (x / 2);
                        v = x % 2 ? (p[1] & 15u) << 8 | p[2] : uint32_t(p[0]) << 4 | p[1] >> 4;
                    }
                    ASSERT_EQ(v, values[size_t(y) * width + size_t(x)]) << x << ", " << y;
                }
            }
            // Pillow's values are compared at 16 bits; the 12-bit files are checked through
            // libtiff's rows above.
            if (file_depth == 16) {
                int w = 0, h = 0;
                std::vector<uint32_t> pillow;
                ASSERT_TRUE(dibio_test::PillowValues(path, w, h, pillow, &error)) << error;
                EXPECT_EQ(pillow, values);
            }
            GlobalFree(picture);
        }
    }

    HGLOBAL rgbx = dibio::CreatePackedDib(13, 5, 32);
    {
        PictureAccess p(rgbx);
        // The noise fills the alpha bytes too, so the colour comparisons below would fail if a
        // decoder took the fourth sample for opacity and blended with it.
        Bytes bytes = NoiseBytes(p.stride * 5, 12);
        std::memcpy(p.pixels, bytes.data(), bytes.size());
    }
    Picture picture = dibio_test::TakePicture(rgbx);
    for (int compression : kCompressions) {
        SCOPED_TRACE("depth 32 at compression " + std::to_string(compression));
        std::string path = WriteSample(rgbx, "rgbx", compression);
        PeerImage libtiff, pillow;
        ASSERT_TRUE(dibio_test::LibtiffDecode(path, libtiff));
        std::string error;
        ASSERT_TRUE(dibio_test::PillowDecode(path, pillow, &error)) << error;
        for (int y = 0; y < 5; ++y) {
            for (int x = 0; x < 13; ++x) {
                const uint8_t* p = picture.Row(y) + 4 * x;  // blue, green, red, alpha
                uint32_t rgb = uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
                ASSERT_EQ(libtiff.Rgb(x, y), rgb) << x << ", " << y;
                ASSERT_EQ(pillow.Rgb(x, y), rgb) << x << ", " << y;
            }
        }
        // The samples as stored: red, green, blue, then the picture's alpha byte.
        Bytes rows, expected;
        ASSERT_TRUE(LibtiffRows(path, rows, &error)) << error;
        for (int y = 0; y < 5; ++y) {
            for (int x = 0; x < 13; ++x) {
                const uint8_t* p = picture.Row(y) + 4 * x;
                expected.insert(expected.end(), {p[2], p[1], p[0], p[3]});
            }
        }
        EXPECT_TRUE(rows == expected);
    }
    GlobalFree(rgbx);

    // Depth 48: three 16-bit samples, red, green, blue, stored as they stand.
    HGLOBAL rgb48 = dibio::CreatePackedDib(7, 3, 48);
    {
        PictureAccess p(rgb48);
        Bytes bytes = NoiseBytes(p.stride * 3, 13);
        std::memcpy(p.pixels, bytes.data(), bytes.size());
    }
    picture = dibio_test::TakePicture(rgb48);
    for (int compression : kCompressions) {
        SCOPED_TRACE("depth 48 at compression " + std::to_string(compression));
        std::string path = WriteSample(rgb48, "rgb48", compression);
        Bytes rows, expected;
        std::string error;
        ASSERT_TRUE(LibtiffRows(path, rows, &error)) << error;
        // 7 pixels of 6 bytes are 42; the 2 bytes that pad the row to 44 are left out. Red and
        // blue are not exchanged as FileRows does at depth 24, because these samples already stand
        // in the file's order.
        for (int y = 0; y < 3; ++y) expected.insert(expected.end(), picture.Row(y), picture.Row(y) + 42);
        EXPECT_TRUE(rows == expected);
    }
    GlobalFree(rgb48);
}

}  // namespace
