// The picture's resolution written back as XResolution and YResolution (per
// inch): whole dots per inch where the pixels per metre are what a whole dpi
// gives, otherwise the exact 127 × ppm / 5000; 96 dpi for a picture that says
// none. Checked in the file's bytes and as libtiff and Pillow read them.
#include <cmath>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>
#include <tiffio.h>

#include "image/packed_dib.h"
#include "writer/writer_support.h"

namespace {

using namespace writer_test;

uint32_t Get32(const Bytes& b, size_t at) { return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24; }
uint32_t Get16(const Bytes& b, size_t at) { return b[at] | uint32_t(b[at + 1]) << 8; }

// The RATIONAL an entry of the file's directory points to.
std::pair<uint32_t, uint32_t> RationalOf(const Bytes& file, uint32_t tag) {
    const uint32_t directory = Get32(file, 4);
    for (uint32_t i = 0; i < Get16(file, directory); ++i) {
        const size_t e = directory + 2 + 12 * size_t{i};
        if (Get16(file, e) == tag) {
            const uint32_t at = Get32(file, e + 8);
            return {Get32(file, at), Get32(file, at + 4)};
        }
    }
    return {0, 0};
}

TEST(Resolution, PixelsPerMetreAreWrittenBackPerInch) {
    struct Case {
        int32_t x_ppm, y_ppm;
        uint32_t x_numerator, x_denominator, y_numerator, y_denominator;
    };
    const Case cases[] = {
        {0, 0, 96, 1, 96, 1},                 // none: the 96 dpi written always
        {3780, 3780, 96, 1, 96, 1},           // 96 dpi as readers store it
        {11811, 11811, 300, 1, 300, 1},       // 300 dpi
        {2835, 5906, 72, 1, 150, 1},          // unequal axes
        {1000, 0, 127, 5, 127, 5},            // one axis given: both take it; 25.4 dpi exactly
        {0, 4000, 508, 5, 508, 5},            // 101.6 dpi
        {1, 1, 127, 5000, 127, 5000},         // below one dpi, exactly
        {-3780, 3780, 96, 1, 96, 1},          // a negative axis is unknown
        {-1, -1, 96, 1, 96, 1},
        {2147483647, 2147483647, 54546085, 1, 54546085, 1},  // past 32 bits exactly: whole dpi
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x_ppm << " x " << c.y_ppm << " pixels per metre");
        HGLOBAL picture = dibio::CreatePackedDib(5, 3, 24);
        {
            PictureAccess p(picture);
            p.header->biXPelsPerMeter = c.x_ppm;
            p.header->biYPelsPerMeter = c.y_ppm;
        }
        int result = 0;
        const Bytes file = WriteToBytes(picture, 5, &result);
        GlobalFree(picture);
        ASSERT_EQ(result, 1);
        EXPECT_EQ(RationalOf(file, 282), std::make_pair(c.x_numerator, c.x_denominator));
        EXPECT_EQ(RationalOf(file, 283), std::make_pair(c.y_numerator, c.y_denominator));

        const std::string path = SaveTemp(file, "resolution.tif");
        const double x = double(c.x_numerator) / c.x_denominator, y = double(c.y_numerator) / c.y_denominator;
        TIFF* tif = TIFFOpen(path.c_str(), "r");
        ASSERT_NE(tif, nullptr);
        float x_read = 0, y_read = 0;
        uint16_t unit = 0;
        EXPECT_EQ(TIFFGetField(tif, TIFFTAG_XRESOLUTION, &x_read), 1);
        EXPECT_EQ(TIFFGetField(tif, TIFFTAG_YRESOLUTION, &y_read), 1);
        EXPECT_EQ(TIFFGetField(tif, TIFFTAG_RESOLUTIONUNIT, &unit), 1);
        TIFFClose(tif);
        EXPECT_NEAR(x_read, x, x * 1e-6);
        EXPECT_NEAR(y_read, y, y * 1e-6);
        EXPECT_EQ(unit, RESUNIT_INCH);

        std::string pillow;
        ASSERT_EQ(dibio_test::RunCommand("/usr/bin/python3 -c \"from PIL import Image; "
                                         "d = Image.open('" + path + "').info['dpi']; print('%.6f %.6f' % d)\"",
                                         &pillow),
                  0);
        double x_pillow = 0, y_pillow = 0;
        ASSERT_EQ(std::sscanf(pillow.c_str(), "%lf %lf", &x_pillow, &y_pillow), 2) << pillow;
        EXPECT_NEAR(x_pillow, x, x * 1e-6);
        EXPECT_NEAR(y_pillow, y, y * 1e-6);
        // The pixels per metre that a reader gets back (dpi / 0.0254,
        // rounded) are those the picture had.
        if (c.x_ppm > 0 && c.x_ppm < 1000000) {
            EXPECT_EQ(std::lround(x / 0.0254), c.x_ppm);
        }
    }
}

}  // namespace
