// The written bytes of pictures of every depth and compression, as checksums
// of whole files recorded from the files this library wrote until now: a
// change of the writer's code must not change one byte of them. (24-bit
// PackBits files changed on purpose, to red, green, blue strips and a
// PlanarConfiguration entry; their sums are those of the new layout.)
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "image/packed_dib.h"
#include "writer/writer_support.h"

namespace {

using namespace writer_test;

uint64_t Fnv1a(const Bytes& bytes) {
    uint64_t hash = 14695981039346656037ull;
    for (uint8_t b : bytes) hash = (hash ^ b) * 1099511628211ull;
    return hash;
}

struct Shape {
    int width, height, depth;
    uint32_t colours;  // table entries (a grey ramp at depth 1 to 8 when `ramp`)
    bool ramp;
};

// Rows of runs and noise; at depth 32 the samples red, green, blue, extra as
// the file holds them, laid out blue, green, red, extra in the picture.
HGLOBAL Build(const Shape& s, uint32_t seed) {
    const bool words = s.depth == 10 || s.depth == 12 || s.depth == 14;
    HGLOBAL picture = NewPicture(s.width, s.height, s.depth, s.colours,
                                 words ? int(dibio::RowStride(s.width, 16)) : 0);
    PictureAccess p(picture, words ? 16 : 0);
    for (uint32_t i = 0; i < s.colours; ++i) {
        const uint32_t levels = s.colours - 1 ? s.colours - 1 : 1;
        const uint8_t grey = uint8_t(i * 255 / levels);
        p.table[i] = s.ramp ? RGBQUAD{grey, grey, grey, 0} : RGBQUAD{uint8_t(i * 7), uint8_t(255 - i), uint8_t(i * 3 + 1), 0};
    }
    const size_t length = words ? 2 * size_t(s.width) : (size_t(s.depth) * size_t(s.width) + 7) / 8;
    const Bytes noise = NoiseBytes(length * size_t(s.height), seed);
    for (int y = 0; y < s.height; ++y) {
        uint8_t* row = p.Row(y);
        for (size_t x = 0; x < length; ++x) {
            row[x] = y % 3 == 0 ? uint8_t((x / 5 + size_t(y)) * 29) : noise[size_t(y) * length + x];
        }
        if (words) {
            const uint32_t mask = (1u << s.depth) - 1;
            for (size_t x = 0; x + 1 < length; x += 2) row[x + 1] &= uint8_t(mask >> 8);
        }
        if (s.depth == 32) {
            for (size_t x = 0; x + 3 < length; x += 4) std::swap(row[x], row[x + 2]);
        }
    }
    return picture;
}

struct Case {
    Shape shape;
    int compression;
    uint64_t sum;
};

TEST(WrittenBytes, StayAsTheyWere) {
    const Shape shapes[] = {
        {37, 23, 1, 2, true},    {37, 23, 1, 2, false},  {21, 9, 2, 4, false},  {37, 23, 4, 16, false},
        {37, 23, 4, 0, false},   {301, 97, 8, 256, false}, {129, 77, 8, 3, false}, {33, 7, 10, 0, false},
        {33, 7, 12, 4096, false}, {33, 7, 14, 0, false},  {333, 70, 16, 0, false}, {300, 111, 24, 0, false},
        {5, 3, 24, 0, false},    {13, 5, 32, 0, false},   {700, 40, 32, 0, false}, {7, 3, 48, 0, false},
        {16384, 3, 8, 0, false},
    };
    const int compressions[] = {1, 5, 32773};
    const uint64_t sums[][3] = {
#include "writer/checksums.inc"
    };
    std::string table;
    bool all_equal = true;
    for (size_t i = 0; i < std::size(shapes); ++i) {
        uint64_t row[3];
        for (size_t c = 0; c < 3; ++c) {
            HGLOBAL picture = Build(shapes[i], uint32_t(i * 3 + 1));
            int result = 0;
            const Bytes file = WriteToBytes(picture, compressions[c], &result);
            GlobalFree(picture);
            EXPECT_EQ(result, 1) << i;
            row[c] = Fnv1a(file);
            const bool equal = i < std::size(sums) && sums[i][c] == row[c];
            EXPECT_TRUE(equal) << shapes[i].width << "x" << shapes[i].height << "x" << shapes[i].depth
                               << " at compression " << compressions[c];
            all_equal = all_equal && equal;
        }
        char line[100];
        std::snprintf(line, sizeof line, "{0x%016" PRIx64 "ull, 0x%016" PRIx64 "ull, 0x%016" PRIx64 "ull},\n", row[0],
                      row[1], row[2]);
        table += line;
    }
    if (!all_equal) std::printf("The sums as written now:\n%s", table.c_str());
}

}  // namespace
