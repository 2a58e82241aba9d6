// Depths BMP has no form for are converted on the way out: 2 bits to 4, red,
// green, blue, alpha bytes and 16-bit red, green, blue words to 24 bits. The
// BMP must show what Pillow shows of the TIFF.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "common/test_support.h"

namespace {

TEST(BmpConversion, OtherDepthsLookAsPillowShowsTheTiff) {
    for (const char* name : {"grey2", "rgba", "rgb16", "rgb16-lzw-predictor-mm", "rgba-planes-lzw"}) {
        std::string tiff = dibio_test::FixturePath(std::string("tiff/") + name + ".tif");
        std::string bmp = "/tmp/dibio-bmp-conversion-" + std::to_string(getpid()) + "-" + name + ".bmp";
        ASSERT_EQ(dibio_test::RunCommand(std::string(DIBIO_TOOL) + " convert " + tiff + " " + bmp), 0) << name;
        dibio_test::PeerImage ours, theirs;
        std::string error;
        ASSERT_TRUE(dibio_test::PillowDecode(bmp, ours, &error)) << name << ": " << error;
        ASSERT_TRUE(dibio_test::PillowDecode(tiff, theirs, &error)) << name << ": " << error;
        EXPECT_EQ(ours.width, theirs.width) << name;
        EXPECT_EQ(ours.height, theirs.height) << name;
        EXPECT_TRUE(ours.rgb == theirs.rgb) << name;
        std::remove(bmp.c_str());
    }
}

}  // namespace
