// Every PCX file made by a real tool reads with the pixels and colours that a
// peer decoder gives for it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/test_support.h"
#include "pcx/pcx_peers.h"

namespace {

using dibio_test::FixturePath;
using dibio_test::PeerImage;
using dibio_test::Picture;

enum class Peer { kPillow, kImageMagick, kNetpbm };

struct FixtureCase {
    const char* file;
    int result;
    int bits;           // of the picture
    Peer peer;          // whose pixels ours must equal
    bool same_indices;  // Pillow's palette indices equal ours as well
};

// Pillow reads one-bit files as black and white whatever their palette, and no
// one-plane 4-bit files; ImageMagick reads one-bit files inverted against their
// palette. Each file is compared with a peer that reads its layout faithfully.
const std::vector<FixtureCase> kFixtures = {
    {"im-1bit.pcx", 1, 1, Peer::kPillow, false},
    {"im-8bit.pcx", 1, 8, Peer::kPillow, true},
    {"im-24bit.pcx", 1, 24, Peer::kPillow, false},
    {"nb-1bit-colours.pcx", 1, 1, Peer::kNetpbm, false},
    {"nb-2planes.pcx", 1, 4, Peer::kPillow, true},
    {"nb-4planes.pcx", 1, 4, Peer::kPillow, true},
    {"nb-palette.pcx", 1, 4, Peer::kPillow, true},
    {"nb-stdpalette.pcx", 1, 4, Peer::kPillow, true},
    {"nb-packed4.pcx", 1, 4, Peer::kImageMagick, false},
    {"nb-packed2.pcx", 1, 4, Peer::kNetpbm, false},   // one plane of 2 bits (Pillow does not read it)
    {"nb-8bit.pcx", 1, 8, Peer::kPillow, true},
    {"nb-24bit.pcx", 1, 24, Peer::kPillow, false},
    {"nb-3planes.pcx", 1, 4, Peer::kNetpbm, false},   // three planes of 1 bit (Pillow does not read it)
    {"pil-1bit.pcx", 1, 1, Peer::kPillow, false},      // equal header entries: black and white
    {"pil-grey8.pcx", 1, 8, Peer::kPillow, false},
    {"pil-8bit.pcx", 1, 8, Peer::kPillow, true},
    {"pil-24bit.pcx", 1, 24, Peer::kPillow, false},
};

bool DecodeWithPeer(Peer peer, const std::string& path, PeerImage& image, std::string& error) {
    switch (peer) {
        case Peer::kPillow:
            return dibio_test::PillowDecode(path, image, &error);
        case Peer::kImageMagick:
            return pcx_test::ImageMagickDecode(path, image, &error);
        case Peer::kNetpbm:
            return pcx_test::NetpbmDecode(path, image, &error);
    }
    return false;
}

class PcxFixtures : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(PcxFixtures, ReadLikeThePeer) {
    const FixtureCase& c = GetParam();
    const std::string path = FixturePath(std::string("pcx/") + c.file);
    Picture picture;
    ASSERT_EQ(dibio_test::ReadWith(dibio_test::ReadPcx, path, &picture), c.result);
    EXPECT_EQ(DibioLastError(), DIBIO_OK) << DibioLastErrorText();
    if (c.result != 1) return;
    EXPECT_EQ(picture.bits(), c.bits);

    PeerImage peer;
    std::string error;
    ASSERT_TRUE(DecodeWithPeer(c.peer, path, peer, error)) << error;
    EXPECT_EQ(dibio_test::ComparePixels(picture, peer), "");

    if (c.same_indices) {
        int width = 0, height = 0;
        std::vector<uint32_t> values;
        ASSERT_TRUE(dibio_test::PillowValues(path, width, height, values, &error)) << error;
        ASSERT_EQ(values.size(), size_t(picture.width()) * size_t(picture.height()));
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                ASSERT_EQ(uint32_t(picture.Index(x, y)), values[size_t(y) * width + x]) << x << "," << y;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(RealTools, PcxFixtures, ::testing::ValuesIn(kFixtures),
                         [](const ::testing::TestParamInfo<FixtureCase>& info) {
                             std::string name = info.param.file;
                             for (char& ch : name) {
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             }
                             return name;
                         });

// Every committed fixture is in the table, so that a new one is not left unread.
TEST(PcxFixtures, TableCoversTheFolder) {
    std::vector<std::string> files = dibio_test::FixtureFiles("pcx", ".pcx");
    EXPECT_FALSE(files.empty());
    for (const std::string& file : files) {
        bool listed = false;
        for (const FixtureCase& c : kFixtures) listed = listed || file.ends_with(std::string("/") + c.file);
        EXPECT_TRUE(listed) << file;
    }
}

}  // namespace
