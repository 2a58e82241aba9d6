// Hand-built files: layouts refused from the directory, colour tables, planes,
// 12-bit words and strips that point outside the file.
#include <gtest/gtest.h>

#include "tiff/tiff_test_support.h"

namespace {

using tiff_test::BuildTiff;
using tiff_test::Bytes;
using tiff_test::ReadTiffBytes;
using tiff_test::TiffPlan;

TiffPlan Grey(uint32_t width, uint32_t height, Bytes strip) {
    TiffPlan plan;
    plan.width = width;
    plan.height = height;
    plan.strips = {std::move(strip)};
    return plan;
}

TEST(TiffLayout, UndecodableImagesAreRefusedBeforeAnyPicture) {
    struct Case {
        const char* name;
        TiffPlan plan;
        int reason;
    };
    auto with = [](auto change) {
        TiffPlan plan = Grey(4, 1, Bytes(4, 9));
        change(plan);
        return plan;
    };
    const Case cases[] = {
        {"CCITT of 8-bit samples", with([](TiffPlan& s) { s.compression = 2; }), DIBIO_LAYOUT_NOT_READ},
        {"old-style JPEG", with([](TiffPlan& s) { s.compression = 6; }), DIBIO_COMPRESSION_NOT_READ},
        {"Zstandard", with([](TiffPlan& s) { s.compression = 50000; }), DIBIO_COMPRESSION_NOT_READ},
        {"JPEG of 4 samples", with([](TiffPlan& s) { s.compression = 7, s.samples = 4, s.photometric = 2; }),
         DIBIO_LAYOUT_NOT_READ},
        {"Deflate predictor 2 at 4 bits", with([](TiffPlan& s) { s.compression = 8, s.predictor = 2, s.bits = 4; }),
         DIBIO_LAYOUT_NOT_READ},
        {"planar configuration 3", with([](TiffPlan& s) { s.planar = 3; }), DIBIO_BAD_VALUE},
        {"LZW predictor 2 at 4 bits", with([](TiffPlan& s) { s.compression = 5, s.predictor = 2, s.bits = 4; }),
         DIBIO_LAYOUT_NOT_READ},
        {"LZW predictor 3", with([](TiffPlan& s) { s.compression = 5, s.predictor = 3; }), DIBIO_LAYOUT_NOT_READ},
        {"predictor 4", with([](TiffPlan& s) { s.compression = 5, s.predictor = 4; }), DIBIO_BAD_VALUE},
        {"32-bit samples", with([](TiffPlan& s) { s.bits = 32; }), DIBIO_LAYOUT_NOT_READ},
        {"0-bit samples", with([](TiffPlan& s) { s.bits = 0; }), DIBIO_BAD_VALUE},
        {"YCbCr subsampled by 3", with([](TiffPlan& s) { s.photometric = 6, s.samples = 3, s.more = {{530, 3}}; }),
         DIBIO_LAYOUT_NOT_READ},
        {"YCbCr of separate planes", with([](TiffPlan& s) { s.photometric = 6, s.samples = 3, s.planar = 2; }),
         DIBIO_LAYOUT_NOT_READ},
        {"12 bits from three samples", with([](TiffPlan& s) { s.bits = 4, s.samples = 3, s.photometric = 2; }),
         DIBIO_LAYOUT_NOT_READ},
        {"separate 4-bit planes", with([](TiffPlan& s) { s.bits = 4, s.samples = 3, s.planar = 2, s.photometric = 2; }),
         DIBIO_LAYOUT_NOT_READ},
        {"3-bit grey: no picture has depth 3", with([](TiffPlan& s) { s.bits = 3; }), DIBIO_LAYOUT_NOT_READ},
        {"3 x 2-bit RGB", with([](TiffPlan& s) { s.bits = 2, s.samples = 3, s.photometric = 2; }), DIBIO_LAYOUT_NOT_READ},
        {"4 x 4-bit RGBA", with([](TiffPlan& s) { s.bits = 4, s.samples = 4, s.photometric = 2; }), DIBIO_LAYOUT_NOT_READ},
        {"5 samples", with([](TiffPlan& s) { s.samples = 5, s.photometric = 2; }), DIBIO_LAYOUT_NOT_READ},
        {"16-bit palette", with([](TiffPlan& s) { s.bits = 16, s.photometric = 3; }), DIBIO_LAYOUT_NOT_READ},
        {"signed samples", with([](TiffPlan& s) { s.bits = 16, s.more = {{339, 2}}; }), DIBIO_LAYOUT_NOT_READ},
        {"floating-point samples", with([](TiffPlan& s) { s.bits = 16, s.more = {{339, 3}}; }), DIBIO_LAYOUT_NOT_READ},
        {"SampleFormat 7", with([](TiffPlan& s) { s.more = {{339, 7}}; }), DIBIO_BAD_VALUE},
        {"CMYK InkSet 2", with([](TiffPlan& s) { s.samples = 4, s.photometric = 5, s.more = {{332, 2}}; }),
         DIBIO_LAYOUT_NOT_READ},
        {"CMYK of 5 samples", with([](TiffPlan& s) { s.samples = 5, s.photometric = 5; }), DIBIO_LAYOUT_NOT_READ},
        {"CIE L*a*b*", with([](TiffPlan& s) { s.samples = 3, s.photometric = 8; }), DIBIO_LAYOUT_NOT_READ},
        {"transparency mask", with([](TiffPlan& s) { s.bits = 1, s.photometric = 4; }), DIBIO_LAYOUT_NOT_READ},
        {"Orientation 9", with([](TiffPlan& s) { s.more = {{274, 9}}; }), DIBIO_BAD_VALUE},
        {"tiles without a length", with([](TiffPlan& s) { s.more = {{322, 16}}; }), DIBIO_BAD_VALUE},
    };
    for (const Case& c : cases) {
        const auto r = ReadTiffBytes(BuildTiff(c.plan));
        EXPECT_EQ(r.result, 0) << c.name;
        EXPECT_FALSE(r.stored) << c.name;
        EXPECT_EQ(r.reason, c.reason) << c.name << ": " << r.text;
    }
    // The predictor means nothing to PackBits and uncompressed strips.
    EXPECT_EQ(ReadTiffBytes(BuildTiff(with([](TiffPlan& s) { s.predictor = 2, s.bits = 4; }))).result, 1);
}

TEST(TiffLayout, ColourTables) {
    // Ramps without a ColorMap: full range, descending for WhiteIsZero.
    for (uint16_t bits : {1, 2, 4, 8}) {
        for (uint16_t photometric : {0, 1}) {
            TiffPlan plan = Grey(1, 1, Bytes(1, 0));
            plan.bits = bits;
            plan.photometric = photometric;
            const auto r = ReadTiffBytes(BuildTiff(plan));
            ASSERT_EQ(r.result, 1);
            const size_t n = size_t{1} << bits;
            ASSERT_EQ(r.picture.table.size(), n);
            for (size_t i = 0; i < n; ++i) {
                const size_t step = photometric == 0 ? n - 1 - i : i;
                EXPECT_EQ(r.picture.table[i].rgbRed, step * 255 / (n - 1)) << bits << " bits, entry " << i;
                EXPECT_EQ(r.picture.table[i].rgbBlue, r.picture.table[i].rgbRed);
            }
        }
    }
    // A 4-bit ColorMap, its high bytes, in either byte order; a short one or
    // one beyond the file leaves the ramp.
    for (bool big : {false, true}) {
        TiffPlan plan = Grey(1, 1, Bytes(1, 0));
        plan.big_endian = big;
        plan.bits = 4;
        plan.photometric = 3;
        plan.colour_map.assign(48, 0x00FF);
        plan.colour_map[0] = 0xFF00;
        const auto r = ReadTiffBytes(BuildTiff(plan));
        EXPECT_EQ(r.picture.table[0].rgbRed, 255);
        EXPECT_EQ(r.picture.table[0].rgbGreen, 0);
        EXPECT_EQ(r.picture.table[0].rgbBlue, 0);
        plan.colour_map_count = 47;
        EXPECT_EQ(ReadTiffBytes(BuildTiff(plan)).picture.table[0].rgbRed, 0) << "short ColorMap";
        plan.colour_map_count = 0;
        // The ColorMap (the directory's last entry) moved to 10 bytes
        // before the file's end.
        Bytes file = BuildTiff(plan);
        const size_t directory = big ? size_t(file[6]) << 8 | file[7] : size_t(file[4]) | size_t(file[5]) << 8;
        const size_t entries = big ? size_t(file[directory]) << 8 | file[directory + 1] : file[directory];
        const size_t field = directory + 2 + 12 * (entries - 1) + 8;
        const uint32_t near_end = uint32_t(file.size() - 10);
        for (int k = 0; k < 4; ++k) file[field + size_t(k)] = uint8_t(near_end >> (big ? 24 - 8 * k : 8 * k));
        EXPECT_EQ(ReadTiffBytes(file).picture.table[15].rgbRed, 255) << "ColorMap beyond the file";
    }
}

TEST(TiffLayout, SeparatePlanesAndTwelveBitWords) {
    // Three 8-bit planes: red, green, blue become the bytes blue, green, red.
    TiffPlan rgb;
    rgb.width = 1, rgb.height = 3, rgb.samples = 3, rgb.planar = 2, rgb.rows_per_strip = 3, rgb.photometric = 2;
    rgb.strips = {{10, 11, 12}, {20, 21, 22}, {30, 31, 32}};
    auto r = ReadTiffBytes(BuildTiff(rgb));
    ASSERT_EQ(r.result, 1);
    EXPECT_EQ(r.picture.Rgb(0, 0), 0x0A141Eu);
    EXPECT_EQ(r.picture.Rgb(0, 2), 0x0C1620u);
    // Four 1-bit planes make a 4-bit picture, plane p giving bit p; rows of a
    // width that is not a multiple of 8 start on their own bytes.
    TiffPlan bits;
    bits.width = 5, bits.height = 2, bits.bits = 1, bits.samples = 4, bits.planar = 2, bits.rows_per_strip = 2;
    bits.strips = {{0xF0, 0x08}, {0x00, 0x00}, {0x00, 0x00}, {0xF8, 0x80}};
    r = ReadTiffBytes(BuildTiff(bits));
    ASSERT_EQ(r.result, 1);
    EXPECT_EQ(r.picture.Index(0, 0), 9);
    EXPECT_EQ(r.picture.Index(4, 0), 8);
    EXPECT_EQ(r.picture.Index(0, 1), 8);
    EXPECT_EQ(r.picture.Index(4, 1), 1);
    // 12-bit samples become one little-endian word each, odd widths too.
    for (auto [width, row] : {std::pair<uint32_t, Bytes>{2, {0xAB, 0xCD, 0xEF}}, {1, {0xAB, 0xC0}}}) {
        TiffPlan twelve = Grey(width, 2, Bytes{});
        twelve.bits = 12;
        twelve.strips[0] = row;
        twelve.strips[0].insert(twelve.strips[0].end(), row.begin(), row.end());
        r = ReadTiffBytes(BuildTiff(twelve));
        ASSERT_EQ(r.result, 1);
        for (int y = 0; y < 2; ++y) {
            EXPECT_EQ(r.picture.Row(y)[0] | r.picture.Row(y)[1] << 8, 0x0ABC);
            if (width == 2) {
                EXPECT_EQ(r.picture.Row(y)[2] | r.picture.Row(y)[3] << 8, 0x0DEF);
            }
        }
    }
}

TEST(TiffLayout, StripsOutsideTheFile) {
    // Offsets and byte counts beyond the file's end: no read outside it; a
    // strip that starts there has no rows, one that runs past it keeps what
    // is there.
    for (uint16_t compression : {1, 5, 32773}) {
        TiffPlan plan = Grey(4, 2, compression == 5 ? Bytes{0x80, 0x02, 0x01, 0x00} : Bytes{0x03, 1, 2, 3, 4});
        plan.compression = compression;
        Bytes file = BuildTiff(plan);
        // Patch the StripOffsets value (entry 5, after the 8-byte header,
        // the strip and the 2-byte count) to lie far beyond the file.
        const size_t directory = file[4] | file[5] << 8;
        for (uint32_t value : {0xFFFFFFF0u, uint32_t(file.size())}) {
            Bytes bad = file;
            const size_t field = directory + 2 + 12 * 5 + 8;
            for (int k = 0; k < 4; ++k) bad[field + size_t(k)] = uint8_t(value >> (8 * k));
            const auto r = ReadTiffBytes(bad);
            EXPECT_EQ(r.result, 1) << compression;
            for (uint8_t v : r.picture.pixels) EXPECT_EQ(v, 0) << compression;
        }
        Bytes huge_count = file;
        const size_t count_field = directory + 2 + 12 * 7 + 8;
        for (int k = 0; k < 4; ++k) huge_count[count_field + size_t(k)] = 0xFF;
        EXPECT_EQ(ReadTiffBytes(huge_count).result, 1) << compression;
    }
}

}  // namespace

namespace {

// Palette with an extra sample, which no tool here writes: each pixel the
// index's colour with the extra sample last, as libtiff's samples and map say.
TEST(TiffLayout, PaletteWithAlphaAsLibtiffReadsIt) {
    TiffPlan plan;
    plan.width = 5;
    plan.height = 3;
    plan.samples = 2;
    plan.photometric = 3;
    plan.more = {{338, 2}};  // unassociated alpha
    Bytes strip;
    for (uint32_t i = 0; i < 15; ++i) strip.push_back(uint8_t(i * 17)), strip.push_back(uint8_t(255 - i));
    plan.strips = {strip};
    for (uint32_t c = 0; c < 3; ++c) {
        for (uint32_t i = 0; i < 256; ++i) plan.colour_map.push_back(uint16_t(((i * (c + 3) * 41) % 256) * 257));
    }
    const Bytes file = BuildTiff(plan);
    const tiff_test::TempFile temp(file);
    const tiff_test::PeerRows peer = tiff_test::LibtiffRows(temp.path());
    ASSERT_EQ(peer.error, "");
    const auto r = ReadTiffBytes(file);
    ASSERT_EQ(r.result, 1);
    EXPECT_EQ(r.picture.bits(), 32);
    EXPECT_EQ(tiff_test::CompareRows(r.picture, peer), "");
}

}  // namespace
