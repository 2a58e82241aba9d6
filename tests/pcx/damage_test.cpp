// Truncated and corrupted real-tool files: any result the reader may give, no
// read or write outside a block (the sanitizer build watches), no leak.
#include <gtest/gtest.h>

#include <unistd.h>

#include <random>
#include <string>

#include "common/test_support.h"
#include "pcx/pcx_builder.h"

namespace {

using dibio_test::Bytes;

void ExpectSafeRead(const Bytes& file, const std::string& what) {
    dibio_test::Picture picture;
    int result = pcx_test::ReadPcxBytes(file, &picture);
    EXPECT_TRUE(result == 1 || result == 0 || result == -1 || result == -3) << what << ": " << result;
}

TEST(PcxDamage, EveryTruncation) {
    for (const std::string& path : dibio_test::FixtureFiles("pcx", ".pcx")) {
        Bytes whole = dibio_test::ReadFileBytes(path);
        for (size_t length = 0; length < whole.size(); length += length < 160 ? 1 : 5) {
            ExpectSafeRead(Bytes(whole.begin(), whole.begin() + static_cast<long>(length)),
                           path + " cut at " + std::to_string(length));
        }
    }
}

// Random bytes overwritten, the header's among them (a fixed seed, so a
// failure is repeatable).
TEST(PcxDamage, CorruptedBytes) {
    std::mt19937 random(6);
    for (const std::string& path : dibio_test::FixtureFiles("pcx", ".pcx")) {
        const Bytes whole = dibio_test::ReadFileBytes(path);
        for (int trial = 0; trial < 150; ++trial) {
            Bytes file = whole;
            int changes = 1 + static_cast<int>(random() % 4);
            for (int k = 0; k < changes; ++k) {
                size_t at = trial % 3 == 0 ? random() % 128 : random() % file.size();
                file[at] = static_cast<uint8_t>(random());
            }
            file[0] = 10;  // keep it a PCX file, so that the damage reaches the decoder
            ExpectSafeRead(file, path + " trial " + std::to_string(trial));
        }
    }
}

// Header fields at their extremes over tiny data: the bytes per line and the
// width at odds, every plane layout, both versions.
TEST(PcxDamage, ExtremeHeaders) {
    const uint8_t bits_values[] = {0, 1, 2, 4, 8, 255};
    const uint8_t plane_values[] = {0, 1, 2, 3, 4, 255};
    const uint16_t widths[] = {1, 7, 9, 4000};
    const uint16_t lines[] = {0, 1, 3, 65535};
    for (uint8_t bits : bits_values) {
        for (uint8_t planes : plane_values) {
            for (uint16_t width : widths) {
                for (uint16_t bytes_per_line : lines) {
                    pcx_test::PcxLayout layout = pcx_test::Layout(bits ? bits : 1, planes, width, 3);
                    layout.bits = bits;
                    layout.bytes_per_line = bytes_per_line;
                    layout.version = width == 9 ? 3 : 5;
                    ExpectSafeRead(pcx_test::PcxFile(layout, Bytes(900, 0xC7)), "layout");
                }
            }
        }
    }
}

}  // namespace

namespace {

// A file cut inside its image data still gives its picture, and the last
// error says at which row it ended; a whole file sets DIBIO_OK.
TEST(PcxDamage, CutDataSayWhereTheyEnd) {
    const Bytes whole = dibio_test::ReadFileBytes(dibio_test::FixturePath("pcx/nb-4planes.pcx"));
    dibio_test::Picture picture;
    ASSERT_EQ(pcx_test::ReadPcxBytes(whole, &picture), 1);
    EXPECT_EQ(DibioLastError(), DIBIO_OK);
    ASSERT_EQ(pcx_test::ReadPcxBytes(Bytes(whole.begin(), whole.begin() + 128 + 40), &picture), 1);
    EXPECT_EQ(DibioLastError(), DIBIO_ENDS_EARLY);
    EXPECT_NE(std::string(DibioLastErrorText()).find("ends early at row "), std::string::npos) << DibioLastErrorText();
    EXPECT_NE(std::string(DibioLastErrorText()).find(" of 23"), std::string::npos) << DibioLastErrorText();
}

// A pipe's bytes are the whole file: its header at their start, the image
// data at their offset 128.
TEST(PcxDamage, ReadsFromAPipe) {
    for (const char* name : {"pcx/im-8bit.pcx", "pcx/nb-3planes.pcx"}) {
        const Bytes file = dibio_test::ReadFileBytes(dibio_test::FixturePath(name));
        dibio_test::Picture reference;
        ASSERT_EQ(pcx_test::ReadPcxBytes(file, &reference), 1);
        int ends[2];
        ASSERT_EQ(pipe(ends), 0);
        ASSERT_EQ(write(ends[1], file.data(), file.size()), ssize_t(file.size()));
        close(ends[1]);
        HGLOBAL block = nullptr;
        ASSERT_EQ(ReadPCXFile(nullptr, ends[0], &block), 1) << name << ": " << DibioLastErrorText();
        close(ends[0]);
        dibio_test::Picture picture = dibio_test::TakePicture(block);
        GlobalFree(block);
        EXPECT_EQ(picture.pixels, reference.pixels) << name;
        EXPECT_EQ(picture.table.size(), reference.table.size()) << name;
    }
}

}  // namespace
