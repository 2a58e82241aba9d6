// The LZW decoder on hand-built code streams: each case is a file around one
// stream, with the indices it must give, or giflib's decode of the stream as
// the expected picture.
#include <gtest/gtest.h>

#include <functional>
#include <numeric>

#include "common/test_support.h"
#include "gif/gif_test_support.h"

namespace {

using namespace dibio_test;
using namespace gif_test;

Picture ReadGifBytes(const Bytes& file, int* result = nullptr) {
    MemFile memory(file);
    HGLOBAL block = nullptr;
    int got = ReadGIFFile(0, memory.fd(), &block);
    if (result) *result = got;
    Picture picture;
    if (block) {
        picture = TakePicture(block);
        GlobalFree(block);
    }
    return picture;
}

std::vector<int> Indices(const Picture& picture) {
    std::vector<int> indices;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) indices.push_back(picture.Index(x, y));
    return indices;
}

// The worked example: a 4 x 2 image, minimum code size 2, whose codes are
// clear, 0, 1, 1 at 3 bits and 6, 7, 1, end at 4 bits.
const Bytes kExampleCodes = {0x44, 0x62, 0x17, 0x05};
const std::vector<int> kExamplePixels = {0, 1, 1, 0, 1, 1, 1, 1};

// Roots from a clear code until the table is full, with, at each width
// boundary, the code of the entry just made and the code not yet made.
CodeStream GrowthStream(int minimum_code_size) {
    CodeStream stream(minimum_code_size);
    stream.Clear();
    int roots = 1 << minimum_code_size;
    for (int i = 0; stream.next_free() < 4096; ++i) {
        int width = stream.width();
        stream.Code(i % roots);
        if (stream.width() != width && stream.next_free() < 4095) stream.Code(stream.next_free() - 1).Code(stream.next_free());
    }
    return stream;
}

struct StreamCase {
    const char* name;
    int width, height, table_bits;
    bool interlaced;
    std::function<Bytes()> data;      // minimum code size byte, sub-blocks, terminator
    std::vector<int> expected;        // the indices, top row first; empty: giflib's decode
};

Bytes Example(int block_length) { return SubBlocks(2, kExampleCodes, block_length); }

std::vector<StreamCase> StreamCases() {
    std::vector<StreamCase> cases = {
        {"example", 4, 2, 1, false, [] { return Example(255); }, kExamplePixels},
        {"example_in_one_byte_sub_blocks", 4, 2, 1, false, [] { return Example(1); }, kExamplePixels},
        {"example_without_end_code", 4, 2, 1, false,
         [] { return CodeStream(2).Clear().Codes({0, 1, 1, 6, 7, 1}).Blocks(); }, kExamplePixels},
        {"example_without_first_clear_code", 4, 2, 1, false,
         [] { return CodeStream(2).Codes({0, 1, 1, 6, 7, 1}).End().Blocks(); }, kExamplePixels},
        {"clear_then_end_reads_nothing_after", 4, 2, 2, false,
         [] { return CodeStream(2).Clear().End().Codes({1, 2, 3, 1, 2, 3}).Blocks(); }, std::vector<int>(8, 0)},
        {"code_of_the_string_not_yet_made", 3, 2, 2, false,
         [] { return CodeStream(2).Clear().Codes({1, 6, 7}).End().Blocks(); }, {}},
        {"clear_codes_mid_stream", 4, 3, 2, false,
         [] { return CodeStream(2).Clear().Codes({1, 2, 6}).Clear().Codes({3, 0, 6}).Clear().Codes({2, 2, 2, 2}).End().Blocks(); },
         {}},
        {"two_clear_codes_in_a_row", 2, 1, 2, false,
         [] { return CodeStream(2).Clear().Clear().Codes({1, 2}).End().Blocks(); }, {1, 2}},
        {"minimum_code_size_1", 11, 1, 1, false,
         [] { return CodeStream(1).Clear().Codes({1, 0, 4, 5, 1, 1, 0, 0, 1}).End().Blocks(); }, {}},
        // A zero length byte before the end code is a sub-block of 256 bytes.
        {"zero_length_sub_block_before_end_code", 4, 2, 1, false,
         [] {
             Bytes data(2 + 1 + 2 + 1 + 256 + 1, 0xFF);
             const uint8_t head[] = {2, 2, 0x44, 0x62, 0, 0x17, 0x05};
             std::copy(std::begin(head), std::end(head), data.begin());
             data.back() = 0;
             return data;
         },
         kExamplePixels},
        // Damaged streams.
        {"code_above_the_next_free_code", 3, 3, 2, false,
         [] { return CodeStream(2).Clear().Codes({2, 7, 6, 3, 8}).End().Blocks(); }, {2, 2, 2, 2, 2, 3, 2, 2, 3}},
        {"code_far_above_the_next_free_code", 3, 1, 8, false,
         [] { return CodeStream(8).Clear().Codes({65, 500}).End().Blocks(); }, {65, 65, 65}},
        {"first_code_after_clear_not_a_root", 4, 1, 2, false,
         [] { return CodeStream(2).Clear().Codes({7, 1, 6}).End().Blocks(); }, {0, 1, 0, 1}},
        {"index_too_large_for_one_bit", 4, 1, 1, false,
         [] { return CodeStream(2).Clear().Codes({3, 0, 3, 0}).End().Blocks(); }, {1, 0, 1, 0}},
        {"index_too_large_for_four_bits", 3, 1, 3, false,
         [] { return CodeStream(8).Clear().Codes({0xFF, 0x01, 0x3C}).End().Blocks(); }, {0xF, 0x1, 0xC}},
        {"more_pixels_than_the_image", 2, 2, 2, false,
         [] { return CodeStream(2).Clear().Codes({1, 2, 3, 1, 2, 3, 1, 2, 3, 0}).End().Blocks(); }, {1, 2, 3, 1}},
        {"more_pixels_than_the_interlaced_image", 1, 3, 2, true,
         [] { return CodeStream(2).Clear().Codes({1, 2, 3, 1, 2, 3}).End().Blocks(); }, {1, 3, 2}},
        {"data_end_before_the_end_code", 4, 2, 2, false,
         [] { return CodeStream(2).Clear().Codes({1, 2, 3}).Blocks(); }, {1, 2, 3, 0, 0, 0, 0, 0}},
        {"minimum_code_size_0", 2, 1, 1, false, [] { return Bytes{0, 2, 0xFF, 0xFF, 0}; }, {0, 0}},
        {"minimum_code_size_12", 2, 1, 8, false,
         [] {
             Bytes data = CodeStream(11).Clear().Codes({5, 6}).End().Blocks();
             data[0] = 12;
             return data;
         },
         {0, 0}},
        {"minimum_code_size_11", 2, 1, 8, false, [] { return CodeStream(11).Clear().Codes({5, 0x106}).End().Blocks(); },
         {5, 6}},
        // Rows in the four interlace passes: stream row r holds the value r.
        {"interlaced_height_1", 1, 1, 4, true, [] { return CodeStream(4).Clear().Codes({0}).End().Blocks(); }, {0}},
        {"interlaced_height_3", 1, 3, 4, true, [] { return CodeStream(4).Clear().Codes({0, 1, 2}).End().Blocks(); },
         {0, 2, 1}},
        {"interlaced_height_5", 1, 5, 4, true,
         [] { return CodeStream(4).Clear().Codes({0, 1, 2, 3, 4}).End().Blocks(); }, {0, 3, 2, 4, 1}},
        {"interlaced_height_8", 1, 8, 4, true,
         [] { return CodeStream(4).Clear().Codes({0, 1, 2, 3, 4, 5, 6, 7}).End().Blocks(); }, {0, 4, 2, 5, 1, 6, 3, 7}},
    };
    // The width grows at every boundary, for every minimum code size a
    // picture's depths use; giflib's decode of the same stream is expected.
    for (int m = 2; m <= 8; ++m) {
        static const char* names[] = {"", "", "growth_m2", "growth_m3", "growth_m4", "growth_m5", "growth_m6",
                                      "growth_m7", "growth_m8"};
        CodeStream stream = GrowthStream(m);
        size_t pixels = stream.pixels();
        int width = 64, height = int((pixels + 63) / 64);
        cases.push_back({names[m], width, height, m, false,
                         [m, width, height] {
                             CodeStream filled = GrowthStream(m);
                             for (size_t n = filled.pixels(); n < size_t(width * height); ++n) filled.Code(0);
                             return filled.End().Blocks();
                         },
                         {}});
    }
    return cases;
}

class GifCodeStream : public ::testing::TestWithParam<StreamCase> {};

TEST_P(GifCodeStream, GivesItsPixels) {
    const StreamCase& c = GetParam();
    Bytes file = SimpleGif(c.width, c.height, c.table_bits, c.data(), c.interlaced).File();
    int result = 0;
    Picture picture = ReadGifBytes(file, &result);
    ASSERT_EQ(result, 1);
    std::vector<int> expected = c.expected;
    if (expected.empty()) {
        GiflibImage peer;
        ASSERT_TRUE(GiflibIndices(file, peer)) << "giflib refuses the stream";
        expected = peer.indices;
    }
    EXPECT_EQ(Indices(picture), expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, GifCodeStream, ::testing::ValuesIn(StreamCases()),
                         [](const ::testing::TestParamInfo<StreamCase>& info) { return info.param.name; });

// The packed bytes of the example: row 0 is 0, 1, 1, 0 and row 1 all ones.
TEST(GifLzw, ExamplePacksMostSignificantBitsFirst) {
    Picture picture = ReadGifBytes(SimpleGif(4, 2, 1, Example(255)).File());
    ASSERT_EQ(picture.pixels.size(), 8u);
    EXPECT_EQ(picture.Row(0)[0], 0x60);
    EXPECT_EQ(picture.Row(1)[0], 0xF0);
    // A 10-pixel row at depth 1 fills the top two bits of its second byte.
    Picture wide = ReadGifBytes(SimpleGif(10, 1, 1, CodeStream(2).Clear().Codes({1, 1, 1, 1, 1, 1, 1, 1, 1, 1}).End().Blocks()).File());
    EXPECT_EQ(wide.Row(0)[0], 0xFF);
    EXPECT_EQ(wide.Row(0)[1], 0xC0);
}

// A full table without a clear code takes no more entries; 12-bit codes go on
// with the table as it stands.
TEST(GifLzw, FullTableWithoutClearCode) {
    CodeStream stream(8);
    stream.Clear();
    std::vector<int> expected;
    for (int i = 0; stream.next_free() < 4096; ++i) {
        stream.Code(i % 256);
        expected.push_back(i % 256);
    }
    int roots = int(expected.size());
    ASSERT_EQ(stream.width(), 12);
    // Entry 258 + k is roots k and k + 1; entry 4095 the last two roots.
    stream.Codes({4095, 258, 7, 4095}).End();
    for (int v : {expected[size_t(roots - 2)], expected[size_t(roots - 1)], expected[0], expected[1], 7,
                  expected[size_t(roots - 2)], expected[size_t(roots - 1)]})
        expected.push_back(v);
    Picture picture = ReadGifBytes(SimpleGif(int(expected.size()), 1, 8, stream.Blocks()).File());
    EXPECT_EQ(Indices(picture), expected);
}

// A row of 65535 pixels at depth 8 is 65536 bytes apart from the next one;
// the data run over many of the 4096-byte runs the decoder gathers, the last one short.
TEST(GifLzw, WidestRowsOverSeveralChunks) {
    const int width = 65535, height = 2;
    CodeStream stream(8);
    for (int i = 0; i < width * height; ++i) {
        if (i % 4000 == 0) stream.Clear();
        stream.Code((i * 7 + i / width) % 256);
    }
    Bytes data = stream.End().Blocks();
    ASSERT_GT(data.size(), 3u * 32768);
    Picture picture = ReadGifBytes(SimpleGif(width, height, 8, data).File());
    ASSERT_EQ(picture.stride(), 65536u);
    for (int y = 0; y < height; ++y)
        for (int x : {0, 1, 4095, 4096, 32767, 65534})
            EXPECT_EQ(picture.Index(x, y), ((x + y * width) * 7 + y) % 256) << x << ", " << y;
}

// A file cut inside its image data, far into it: the rows after the cut stay
// 0; nothing of an earlier data run is taken again as data.
TEST(GifLzw, ShortLastChunkTakesNoLeftovers) {
    const int width = 256, height = 200;
    CodeStream stream(8);
    for (int i = 0; i < width * height; ++i) {
        if (i % 3000 == 0) stream.Clear();
        stream.Code(1 + i % 255);
    }
    Bytes file = SimpleGif(width, height, 8, stream.End().Blocks()).File();
    ASSERT_GT(file.size(), 2u * 32768 + 1000);
    file.resize(2 * 32768 + 1000);
    Picture picture = ReadGifBytes(file);
    int decoded = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            int i = y * width + x;
            if (picture.Index(x, y) == 0) continue;
            ASSERT_EQ(picture.Index(x, y), 1 + i % 255) << x << ", " << y;
            ASSERT_EQ(decoded, i) << "a pixel after a gap at " << x << ", " << y;
            ++decoded;
        }
    EXPECT_GT(decoded, 40000);
    EXPECT_LT(decoded, width * height);
}

}  // namespace
