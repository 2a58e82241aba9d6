// Every fixture our readers take, written at each compression and read back by
// libtiff and Pillow: the pixels our reader made, except that 24-bit PackBits
// strips reach the peers with red and blue exchanged.
#include <cctype>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "writer/writer_support.h"

namespace {

using namespace writer_test;
using dibio_test::PeerImage;
using dibio_test::Picture;

struct Fixture {
    std::string path;
    dibio_test::ReaderFunction reader;
};

std::vector<Fixture> AllFixtures() {
    std::vector<Fixture> fixtures;
    for (const std::string& path : dibio_test::FixtureFiles("gif", ".gif")) fixtures.push_back({path, dibio_test::ReadGif});
    for (const std::string& path : dibio_test::FixtureFiles("pcx", ".pcx")) fixtures.push_back({path, dibio_test::ReadPcx});
    for (const std::string& path : dibio_test::FixtureFiles("tiff", ".tif")) fixtures.push_back({path, dibio_test::ReadTiff});
    return fixtures;
}

std::string BaseName(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

PeerImage ExchangeRedAndBlue(PeerImage image) {
    for (size_t i = 0; i + 2 < image.rgb.size(); i += 3) std::swap(image.rgb[i], image.rgb[i + 2]);
    return image;
}

class FixtureRoundTrip : public testing::TestWithParam<Fixture> {};

TEST_P(FixtureRoundTrip, PeersSeeOurPixels) {
    const Fixture& fixture = GetParam();
    int fd = open(fixture.path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    HGLOBAL block = nullptr;
    int read = fixture.reader(fd, &block);
    close(fd);
    if (read != 1 && read != -3) {
        GlobalFree(block);
        GTEST_SKIP() << "not taken by our reader";
    }
    Picture picture = dibio_test::TakePicture(block);
    int bits = picture.bits();
    for (int compression : {1, 5, 32773}) {
        SCOPED_TRACE("compression " + std::to_string(compression));
        int result = 0;
        Bytes file = WriteToBytes(block, compression, &result);
        ASSERT_EQ(result, 1);
        if (bits != 1 && bits != 4 && bits != 8 && bits != 24) continue;  // compared in the peer tests
        std::string path = SaveTemp(file, BaseName(fixture.path) + "-" + std::to_string(compression) + ".tif");
        PeerImage libtiff, pillow;
        ASSERT_TRUE(dibio_test::LibtiffDecode(path, libtiff));
        std::string error;
        ASSERT_TRUE(dibio_test::PillowDecode(path, pillow, &error)) << error;
        bool exchanged = bits == 24 && compression == 32773;
        EXPECT_EQ(dibio_test::ComparePixels(picture, exchanged ? ExchangeRedAndBlue(libtiff) : libtiff), "");
        EXPECT_EQ(dibio_test::ComparePixels(picture, exchanged ? ExchangeRedAndBlue(pillow) : pillow), "");
        Bytes rows;
        EXPECT_TRUE(LibtiffRows(path, rows, &error)) << error;
    }
    GlobalFree(block);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, FixtureRoundTrip, testing::ValuesIn(AllFixtures()),
                         [](const testing::TestParamInfo<Fixture>& info) {
                             std::string name = BaseName(info.param.path);
                             for (char& c : name)
                                 if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

}  // namespace
