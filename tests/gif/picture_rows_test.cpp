// The first image's picture is made with its rows left to the reader: the
// decoder and the clearing after it must write every byte of the rows (pixels,
// padding, and zero for what the data do not reach). The block is filled with
// 0x00 in one read and 0xA5 in another (as leftover bytes of an earlier block
// would be), and the two must be identical, for every fixture (plain and
// interlaced, at depths 1, 4 and 8) and for damaged copies: cut short
// anywhere, bytes flipped.
#include <gtest/gtest.h>

#include <string>

#include "common/test_support.h"
#include "gif/gif_test_support.h"

namespace {

using dibio_test::Bytes;

// "" when the block is the same whatever the allocator left in it.
std::string Leftovers(const Bytes& file_bytes) {
    return dibio_test::UnwrittenBlockBytes(dibio_test::ReadGif, file_bytes);
}

// Cut at a spread of places through the image data (every one for small
// files), and with bytes flipped past the header.
std::vector<Bytes> DamagedCopies(const Bytes& whole) {
    std::vector<Bytes> copies;
    const size_t step = whole.size() < 200 ? 1 : whole.size() / 97;
    for (size_t cut = 13; cut < whole.size(); cut += step) copies.emplace_back(whole.begin(), whole.begin() + long(cut));
    uint32_t seed = 12345;
    for (int k = 0; k < 8 && whole.size() > 13; ++k) {
        Bytes copy = whole;
        for (int n = 0; n < 6; ++n) {
            seed = seed * 1103515245 + 12345;
            copy[13 + (seed >> 8) % (copy.size() - 13)] ^= uint8_t(1 + (seed >> 24) % 255);
        }
        copies.push_back(copy);
    }
    return copies;
}

TEST(GifPictureRows, EveryByteIsWrittenForFixturesAndDamagedCopies) {
    const std::vector<std::string> fixtures = dibio_test::FixtureFiles("gif", ".gif");
    ASSERT_FALSE(fixtures.empty());
    for (const std::string& path : fixtures) {
        const Bytes whole = dibio_test::ReadFileBytes(path);
        EXPECT_EQ(Leftovers(whole), "") << path;
        int copy_index = 0;
        for (const Bytes& copy : DamagedCopies(whole)) {
            EXPECT_EQ(Leftovers(copy), "") << path << " damaged copy " << copy_index << " of " << copy.size() << " bytes";
            ++copy_index;
        }
    }
}

// The fixtures are small: at depths 1 and 4 their pictures are made zeroed.
// A 16-colour picture of an odd width whose block leaves them to the reader,
// plain and interlaced, whole and cut short.
TEST(GifPictureRows, EveryByteIsWrittenForLargePicturesOf16Colours) {
    const int width = 2001, height = 1100;
    gif_test::CodeStream stream(4);
    uint32_t seed = 7;
    for (int i = 0; i < width * height; ++i) {
        if (i % 3000 == 0) stream.Clear();
        seed = seed * 1103515245 + 12345;
        stream.Code(int(seed >> 28));
    }
    stream.End();
    for (const bool interlaced : {false, true}) {
        const Bytes whole = gif_test::SimpleGif(width, height, 4, stream.Blocks(), interlaced).File();
        for (const size_t cut : {whole.size(), whole.size() / 3, whole.size() / 2 + 77}) {
            EXPECT_EQ(Leftovers(Bytes(whole.begin(), whole.begin() + long(cut))), "")
                << (interlaced ? "interlaced" : "plain") << ", cut at " << cut << " of " << whole.size();
        }
    }
}

}  // namespace
