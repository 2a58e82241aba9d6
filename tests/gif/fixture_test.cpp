// Every GIF fixture made by a real tool reads with giflib's indices, its
// colour table (entries beyond the file's table black) at the rounded depth,
// and Pillow's colours.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>

#include "common/test_support.h"
#include "gif/gif_test_support.h"

namespace {

using namespace dibio_test;
using gif_test::GiflibImage;

// A picture has 1, 4 or 8 bits a pixel, so a table size in between goes up to the next of these: 3
// bits give 4, and 5 bits give 8.
int RoundedDepth(int table_bits) { return table_bits == 1 ? 1 : table_bits <= 4 ? 4 : 8; }

class GifFixture : public ::testing::TestWithParam<std::string> {};

TEST_P(GifFixture, MatchesGiflibAndPillow) {
    const std::string path = GetParam();
    Picture picture;
    ASSERT_EQ(ReadWith(ReadGif, path, &picture), 1);

    GiflibImage peer;
    ASSERT_TRUE(gif_test::GiflibIndices(path, peer));
    ASSERT_EQ(picture.width(), peer.width);
    ASSERT_EQ(picture.height(), peer.height);
    ASSERT_GT(peer.table_bits, 0) << "every fixture has a colour table";
    EXPECT_EQ(picture.bits(), RoundedDepth(peer.table_bits));
    // The picture's table has the full length of its depth, whatever the file holds: a file table
    // of 8 colours (3 bits) gives a 4-bit picture with 16 entries, the last 8 black.
    ASSERT_EQ(picture.table.size(), size_t(1) << picture.bits());
    for (size_t j = 0; j < picture.table.size(); ++j) {
        const RGBQUAD& ours = picture.table[j];
        // The peer's table has three bytes a colour. With 8 colours it is 24 bytes long: entry 7
        // starts at 21 and is in the file, entry 8 would start at 24 and must be black.
        bool in_file = 3 * j < peer.table.size();
        uint8_t red = in_file ? peer.table[3 * j] : 0, green = in_file ? peer.table[3 * j + 1] : 0,
                blue = in_file ? peer.table[3 * j + 2] : 0;
        ASSERT_TRUE(ours.rgbRed == red && ours.rgbGreen == green && ours.rgbBlue == blue && ours.rgbReserved == 0)
            << "colour table entry " << j;
    }
    for (int y = 0; y < peer.height; ++y)
        for (int x = 0; x < peer.width; ++x)
            ASSERT_EQ(picture.Index(x, y), peer.indices[size_t(y) * size_t(peer.width) + size_t(x)])
                << "pixel (" << x << ", " << y << ")";

    // The padding at the end of each row stays zero.
    int row_bytes = (picture.width() * picture.bits() + 7) / 8;
    // Whole padding bytes first: 13 pixels at 4 bits are 52 bits, so 7 bytes are used and those
    // from index 7 up to the stride must be 0.
    for (int y = 0; y < picture.height(); ++y)
        for (size_t i = size_t(row_bytes); i < picture.stride(); ++i) ASSERT_EQ(picture.Row(y)[i], 0) << "row " << y;
    // Then the unused low bits of the last byte in use: 52 bits leave 4 used in it, and the mask
    // 0xFF >> 4 = 0x0F picks the other 4.
    if (picture.width() * picture.bits() % 8 != 0) {
        int used = picture.width() * picture.bits() % 8;
        for (int y = 0; y < picture.height(); ++y) ASSERT_EQ(picture.Row(y)[row_bytes - 1] & (0xFF >> used), 0);
    }

    PeerImage pillow;
    std::string error;
    ASSERT_TRUE(PillowDecode(path, pillow, &error)) << error;
    EXPECT_EQ(ComparePixels(picture, pillow), "");
}

INSTANTIATE_TEST_SUITE_P(Fixtures, GifFixture, ::testing::ValuesIn(FixtureFiles("gif", ".gif")),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             // gtest takes only letters, digits and underscores in a test name, so
                             // the directory is dropped and gs-3frames.gif becomes gs_3frames_gif.
                             // Names must still differ after this.
                             std::string name = info.param.substr(info.param.find_last_of('/') + 1);
                             for (char& c : name)
                                 if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

// The tool reads a GIF by its content and writes a BMP that Pillow reads with
// the same colours.
TEST(GifTool, ConvertsToBmp) {
    const std::string gif = FixturePath("gif/im-interlaced-13x5.gif");
    char bmp[] = "/tmp/dibio-gif-XXXXXX.bmp";
    // The 4 is the length of ".bmp", which mkstemps keeps behind the letters it fills in. It also
    // creates and opens the file; only the path is needed, as the tool writes to it by name.
    int fd = mkstemps(bmp, 4);
    ASSERT_GE(fd, 0);
    close(fd);
    std::string output;
    ASSERT_EQ(RunCommand(std::string(DIBIO_TOOL) + " convert " + gif + " " + bmp + " 2>&1", &output), 0) << output;
    ASSERT_EQ(RunCommand(std::string(DIBIO_TOOL) + " info " + gif + " 2>&1", &output), 0) << output;
    EXPECT_NE(output.find("GIF 13x5"), std::string::npos) << output;
    PeerImage from_gif, from_bmp;
    ASSERT_TRUE(PillowDecode(gif, from_gif));
    ASSERT_TRUE(PillowDecode(bmp, from_bmp));
    unlink(bmp);
    // Both files went through Pillow, so a difference here comes from the conversion.
    EXPECT_EQ(from_gif.rgb, from_bmp.rgb);
}

}  // namespace
