// Every fixture our readers take, written at each compression and read back by
// libtiff and Pillow (the same pixels) and by our TIFF reader (the same colours
// and rows).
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

// Our reader's picture of a fixture (a fresh block each time: the writer
// converts 10-, 12- and 14-bit blocks in place). NULL when it is not taken.
HGLOBAL ReadFixture(const Fixture& fixture) {
    int fd = open(fixture.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    HGLOBAL block = nullptr;
    int read = fixture.reader(fd, &block);
    close(fd);
    if (read != 1 && read != -3) {
        GlobalFree(block);
        return nullptr;
    }
    return block;
}

// "" when our reader's picture of a written file has the colours and the
// rows of the picture that was written.
std::string CompareWithOurs(const Picture& sent, const Picture& back) {
    if (back.width() != sent.width() || back.height() != sent.height() || back.bits() != sent.bits())
        return "size or depth differ";
    for (size_t i = 0; i < sent.table.size() && sent.bits() <= 8; ++i) {
        const RGBQUAD &a = sent.table[i], &b = back.table[i];
        if (a.rgbRed != b.rgbRed || a.rgbGreen != b.rgbGreen || a.rgbBlue != b.rgbBlue)
            return "colour " + std::to_string(i) + " differs";
    }
    bool words = sent.bits() == 12;
    size_t length = words ? 2 * size_t(sent.width()) : (size_t(sent.bits()) * size_t(sent.width()) + 7) / 8;
    for (int y = 0; y < sent.height(); ++y) {
        for (size_t x = 0; x < length; ++x) {
            uint8_t a = sent.Row(y)[x], b = back.Row(y)[x];
            if (words && x % 2) a &= 0x0F;  // the word form's value is in the low 12 bits
            if (a != b) return "row " + std::to_string(y) + " byte " + std::to_string(x) + " differs";
        }
    }
    return "";
}

class FixtureRoundTrip : public testing::TestWithParam<Fixture> {};

TEST_P(FixtureRoundTrip, PeersAndOurReaderSeeOurPixels) {
    const Fixture& fixture = GetParam();
    for (int compression : {1, 5, 8, 32773}) {
        SCOPED_TRACE("compression " + std::to_string(compression));
        HGLOBAL block = ReadFixture(fixture);
        ASSERT_NE(block, nullptr) << "our reader refuses the fixture: " << DibioLastErrorText();
        Picture picture = dibio_test::TakePicture(block);
        int bits = picture.bits();
        int result = 0;
        Bytes file = WriteToBytes(block, compression, &result);
        GlobalFree(block);
        int file_bits = bits == 10 ? 12 : bits == 14 ? 16 : bits;
        if ((int64_t(file_bits) * picture.width() + 7) / 8 > 16384) {
            // Rows longer than a strip holds are refused, and nothing is written.
            EXPECT_EQ(result, 0);
            EXPECT_TRUE(file.empty());
            continue;
        }
        ASSERT_EQ(result, 1);
        std::string path = SaveTemp(file, BaseName(fixture.path) + "-" + std::to_string(compression) + ".tif");

        Picture back;
        ASSERT_EQ(dibio_test::ReadWith(dibio_test::ReadTiff, path, &back), 1);
        EXPECT_EQ(CompareWithOurs(picture, back), "");

        std::string error;
        Bytes rows;
        EXPECT_TRUE(LibtiffRows(path, rows, &error)) << error;
        if (bits != 1 && bits != 4 && bits != 8 && bits != 24) continue;  // compared in the peer tests
        PeerImage libtiff, pillow;
        ASSERT_TRUE(dibio_test::LibtiffDecode(path, libtiff));
        ASSERT_TRUE(dibio_test::PillowDecode(path, pillow, &error)) << error;
        EXPECT_EQ(dibio_test::ComparePixels(picture, libtiff), "");
        EXPECT_EQ(dibio_test::ComparePixels(picture, pillow), "");
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, FixtureRoundTrip, testing::ValuesIn(AllFixtures()),
                         [](const testing::TestParamInfo<Fixture>& info) {
                             std::string name = BaseName(info.param.path);
                             for (char& c : name)
                                 if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

}  // namespace
