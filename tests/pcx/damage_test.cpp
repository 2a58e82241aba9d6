// Truncated and corrupted real-tool files: any result the reader may give, no
// read or write outside a block (the sanitizer build watches), no leak.
#include <gtest/gtest.h>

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
