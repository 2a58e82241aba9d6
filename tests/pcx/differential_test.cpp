// The scan-line decoder against its plain form (DecodePcxLinePlainly, a byte
// at a time),
// on random image data long enough for the word-at-a-time loop: literal
// stretches, runs of every length (0 to 63) within and across planes and
// scan lines, escaped bytes of 192 and more, bytes per line above and below
// what the width needs, and data cut short. Every row must match, padding
// included.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "common/test_support.h"
#include "pcx/pcx_builder.h"
#include "pcx/raster.h"

namespace {

using dibio_test::Bytes;
using dibio_test::Picture;
using pcx_test::Layout;
using pcx_test::PcxFile;
using pcx_test::PcxLayout;
using pcx_test::ReadPcxBytes;
using pcx_test::Trailer;

// The picture rows, top first, as the plain reading of the rules gives them:
// each scan line's planes decoded by the plain form, then stored (one plane) or merged (three planes into blue,
// green, red) as far as the width and the row allow. A scan line the data end
// inside keeps what was decoded, zero beyond; the rows after it stay zero.
std::vector<Bytes> PlainRows(const PcxLayout& layout, const Bytes& data, uint32_t stride) {
    const uint32_t width = uint32_t(layout.x_max - layout.x_min) + 1;
    const uint32_t height = uint32_t(layout.y_max - layout.y_min) + 1;
    const uint32_t bpl = layout.bytes_per_line, planes = layout.planes, total = planes * bpl;
    std::vector<Bytes> rows(height, Bytes(stride, 0));
    dibio::PcxInput input{data.data(), data.data() + data.size()};
    for (uint32_t y = 0; y < height; ++y) {
        Bytes line(total, 0);
        const bool ended = dibio::DecodePcxLinePlainly(input, line.data(), total) < total;
        Bytes& row = rows[y];
        if (planes == 1) {
            for (uint32_t j = 0; j < std::min(bpl, width); ++j) row[j] = line[j];
        } else {
            for (uint32_t j = 0; j < std::min(bpl, width); ++j) {
                row[3 * j] = line[2 * bpl + j];
                row[3 * j + 1] = line[bpl + j];
                row[3 * j + 2] = line[j];
            }
        }
        if (ended) break;
    }
    return rows;
}

// Random tokens: literal stretches of bytes below 192, escaped bytes, runs
// of any length, sometimes a long plain stretch.
Bytes RandomData(std::mt19937& random, size_t length) {
    Bytes data;
    const int run_share = int(random() % 60), escape_share = int(random() % 40);
    while (data.size() < length) {
        const int pick = int(random() % 100);
        if (pick < run_share) {
            data.push_back(uint8_t(0xC0 | (random() % 64)));
            data.push_back(uint8_t(random()));
        } else if (pick < run_share + escape_share) {
            data.push_back(0xC1);
            data.push_back(uint8_t(0xC0 | random()));
        } else {
            data.push_back(uint8_t(random() % 0xC0));
        }
    }
    return data;
}

// Compares the picture of the file with the plain rows.
void ExpectPlainRows(const PcxLayout& layout, const Bytes& data, const std::string& what) {
    Picture picture;
    ASSERT_EQ(ReadPcxBytes(PcxFile(layout, data, layout.planes == 1 ? Trailer() : Bytes{}), &picture), 1) << what;
    const std::vector<Bytes> expected = PlainRows(layout, data, uint32_t(picture.stride()));
    for (int y = 0; y < picture.height(); ++y) {
        const Bytes row(picture.Row(y), picture.Row(y) + picture.stride());
        ASSERT_EQ(row, expected[size_t(y)]) << what << ", row " << y << " of " << layout.x_max + 1 << " x "
                                            << layout.y_max + 1 << ", " << int(layout.planes) << " planes, bytes per line "
                                            << layout.bytes_per_line << ", data " << data.size();
    }
}

// Data that end in the middle of a long line, after escaped bytes and runs:
// nothing past the last byte decoded.
TEST(PcxDifferential, DataEndingInsideALongLine) {
    for (int pairs : {20, 40, 41, 63}) {
        Bytes data;
        for (int i = 0; i < pairs; ++i) {
            data.push_back(uint8_t(i % 3 == 0 ? 0xC1 : 0xC2));
            data.push_back(uint8_t(0xC0 | i));
        }
        for (int tail = 0; tail < 3; ++tail) {
            ExpectPlainRows(Layout(8, 1, 300, 2), data, "pairs " + std::to_string(pairs));
            ExpectPlainRows(Layout(8, 3, 300, 2), data, "pairs " + std::to_string(pairs));
            data.push_back(uint8_t(tail + 1));
        }
    }
}

// Wide scan lines over much data: the 64-byte block loop meets the data's
// end, line ends and long stretches with and without run marks.
TEST(PcxDifferential, WideLinesAcrossChunks) {
    std::mt19937 random(8);
    for (int round = 0; round < 6; ++round) {
        const bool colour = round % 2 == 0;
        const uint16_t width = uint16_t(3000 + random() % 2000), height = uint16_t(8 + random() % 8);
        const PcxLayout layout = Layout(8, colour ? 3 : 1, width, height);
        const size_t line_bytes = size_t(layout.planes) * layout.bytes_per_line;
        Bytes data = RandomData(random, line_bytes * height * 2);
        if (round >= 4) data.resize(data.size() / 3 + random() % 1000);
        ExpectPlainRows(layout, data, "round " + std::to_string(round));
    }
}

TEST(PcxDifferential, RandomScanLines) {
    std::mt19937 random(6);
    for (int round = 0; round < 200; ++round) {
        const bool colour = random() % 2 == 0;
        const uint16_t width = uint16_t(1 + random() % 700), height = uint16_t(1 + random() % 12);
        PcxLayout layout = Layout(8, colour ? 3 : 1, width, height);
        const int bpl_kind = int(random() % 4);
        if (bpl_kind == 0) layout.bytes_per_line = uint16_t(std::max(1, int(width) - int(random() % 40)));
        if (bpl_kind == 1) layout.bytes_per_line = uint16_t(width + random() % 90);
        const size_t line_bytes = size_t(layout.planes) * layout.bytes_per_line;
        // Enough data for every line, or cut short somewhere.
        size_t length = line_bytes * height * 2 + 16;
        Bytes data = RandomData(random, length);
        if (random() % 4 == 0) data.resize(random() % data.size());

        ExpectPlainRows(layout, data, "round " + std::to_string(round));
    }
}

}  // namespace
