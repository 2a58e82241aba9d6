// The LZW decoder against its plain form (DecodeGifIndicesPlainly: a
// prefix/suffix table and a stack, one byte at a time), on many random streams: random codes (codes
// not yet made, codes beyond them, clear codes anywhere, no end code) and the
// codes of an LZW encoder run on random pictures with runs, so that strings of
// every length, strings across rows, full tables and interlaced rows all come
// up. The whole picture must match, row padding included.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include "common/test_support.h"
#include "gif/gif_test_support.h"
#include "gif/lzw_decode.h"
#include "platform/memory.h"

namespace {

using namespace dibio_test;
using namespace gif_test;

// The image rows in the order the data fill them.
std::vector<int> RowOrder(int height, bool interlaced) {
    std::vector<int> rows;
    if (!interlaced) {
        for (int y = 0; y < height; ++y) rows.push_back(y);
        return rows;
    }
    const int starts[] = {0, 4, 2, 1}, steps[] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass)
        for (int y = starts[pass]; y < height; y += steps[pass]) rows.push_back(y);
    return rows;
}

struct RandomCase {
    int width, height, table_bits, minimum_code_size;
    bool interlaced;
    int block_length;
    Bytes data;     // minimum code size byte, sub-blocks, terminator
};

int DepthOf(int table_bits) { return table_bits == 1 ? 1 : table_bits <= 4 ? 4 : 8; }

// Compares the decoded picture with the plain decoder's pixels placed row by
// row; a row the data end inside keeps, at depths 1 and 4, the whole packed
// bytes of its pixels.
void ExpectSamePicture(const RandomCase& c, const std::string& what) {
    GifParts parts = SimpleGif(c.width, c.height, c.table_bits, c.data, c.interlaced);
    MemFile memory(parts.File());
    HGLOBAL block = nullptr;
    // The decoder's tables and band are not zero-filled: filled with another
    // value, a byte it read before writing shows in the pixels.
    dibio::SetUnfilledBlockValue(0xA5);
    const int read = ReadGIFFile(0, memory.fd(), &block);
    dibio::SetUnfilledBlockValue(-1);
    ASSERT_EQ(read, 1) << what;
    Picture picture = TakePicture(block);
    GlobalFree(block);

    // The plain form reads the file from the same byte on, to its end (on
    // into the trailer when no end code comes).
    const Bytes file = parts.File();
    const size_t start = parts.ImageDataStart();
    const size_t pixels = size_t(c.width) * size_t(c.height);
    Bytes plain(pixels);
    plain.resize(dibio::DecodeGifIndicesPlainly(file.data() + start, file.size() - start, plain.data(), pixels));
    std::vector<int> decoded(plain.begin(), plain.end());
    const int depth = DepthOf(c.table_bits), per_byte = 8 / depth;
    std::vector<int> expected(pixels, 0);
    std::vector<int> rows = RowOrder(c.height, c.interlaced);
    size_t kept = decoded.size();
    if (kept < pixels && depth < 8) kept -= (kept % size_t(c.width)) % size_t(per_byte);
    for (size_t i = 0; i < kept; ++i) {
        expected[size_t(rows[i / size_t(c.width)]) * size_t(c.width) + i % size_t(c.width)] =
            decoded[i] & ((1 << depth) - 1);
    }
    const size_t used = (size_t(c.width) * size_t(depth) + 7) / 8;
    for (int y = 0; y < c.height; ++y) {
        for (int x = 0; x < c.width; ++x) {
            ASSERT_EQ(picture.Index(x, y), expected[size_t(y) * size_t(c.width) + size_t(x)])
                << what << ": pixel " << x << ", " << y << " of " << c.width << " x " << c.height
                << (c.interlaced ? " interlaced" : "") << ", minimum code size " << c.minimum_code_size;
        }
        for (size_t b = used; b < picture.stride(); ++b) ASSERT_EQ(picture.Row(y)[b], 0) << what << ": padding of row " << y;
    }
}

RandomCase Finish(RandomCase c, CodeStream& stream) {
    c.data = SubBlocks(c.minimum_code_size, stream.Packed(), c.block_length);
    return c;
}

RandomCase Geometry(std::mt19937& random) {
    RandomCase c{};
    const int widths[] = {1, 3, 15, 16, 17, 31, 33, 64, 100, 257};
    c.width = widths[random() % 10];
    c.height = 1 + int(random() % 40);
    c.table_bits = 1 + int(random() % 8);
    c.interlaced = random() % 2 == 0;
    c.block_length = random() % 4 == 0 ? 1 + int(random() % 254) : 255;
    return c;
}

// Codes picked at random: mostly codes already made (the latest ones often,
// as real data has them), some not yet made or beyond, a clear now and then,
// and an end code or none.
TEST(GifDifferential, RandomCodes) {
    std::mt19937 random(5);
    for (int round = 0; round < 300; ++round) {
        RandomCase c = Geometry(random);
        const int sizes[] = {1, 2, 3, 4, 5, 6, 7, 8, 8, 8, 9, 11};
        c.minimum_code_size = sizes[random() % 12];
        CodeStream stream(c.minimum_code_size);
        if (random() % 4 != 0) stream.Clear();
        const int roots = std::min(1 << c.minimum_code_size, 1 << c.table_bits);
        const size_t wanted = size_t(c.width) * size_t(c.height) * (random() % 2 == 0 ? 1 : 2);
        for (int n = 0; stream.pixels() < wanted && n < 20000; ++n) {
            const int pick = int(random() % 100);
            const int made = stream.next_free() - (stream.clear_code() + 2);
            if (pick < 2) {
                stream.Clear();
            } else if (pick < 5) {
                stream.Code(std::min(stream.next_free() + int(random() % 3), 4095));
            } else if (pick < 35 || made <= 0) {
                stream.Code(int(random() % unsigned(roots)));
            } else if (pick < 70) {
                stream.Code(stream.next_free() - 1 - int(random() % unsigned(std::min(made, 8))));
            } else {
                stream.Code(stream.clear_code() + 2 + int(random() % unsigned(made)));
            }
        }
        if (random() % 3 != 0) stream.End();
        ExpectSamePicture(Finish(c, stream), "random codes, round " + std::to_string(round));
    }
}

// An LZW encoder on pictures of runs and noise: strings up to hundreds of
// bytes, made again and again from the same places, across rows; the table
// fills and is either cleared or kept full.
void ExpectEncodedPictureDecoded(RandomCase c, std::mt19937& random, const std::string& what) {
    {
        c.minimum_code_size = std::max(2, c.table_bits);
        const int colours = 1 << c.table_bits;
        const bool clear_when_full = random() % 3 != 0;
        const int run_chance = int(random() % 100);
        std::vector<int> indices;
        int value = 0;
        for (int i = 0; i < c.width * c.height; ++i) {
            if (int(random() % 100) >= run_chance) value = int(random() % unsigned(colours));
            indices.push_back(value);
        }
        CodeStream stream(c.minimum_code_size);
        stream.Clear();
        std::map<std::pair<int, int>, int> table;
        int next_free = stream.clear_code() + 2;
        int current = indices[0];
        for (size_t i = 1; i < indices.size(); ++i) {
            auto found = table.find({current, indices[i]});
            if (found != table.end()) {
                current = found->second;
                continue;
            }
            stream.Code(current);
            if (next_free < 4096) {
                table[{current, indices[i]}] = next_free++;
            } else if (clear_when_full) {
                stream.Clear();
                table.clear();
                next_free = stream.clear_code() + 2;
            }
            current = indices[i];
        }
        stream.Code(current).End();
        ExpectSamePicture(Finish(c, stream), what);
    }
}

TEST(GifDifferential, EncodedPictures) {
    std::mt19937 random(8);
    for (int round = 0; round < 150; ++round) {
        ExpectEncodedPictureDecoded(Geometry(random), random, "encoded picture, round " + std::to_string(round));
    }
}

// At depths 1 and 4 rows are decoded into a band of rows that starts again
// when full: pictures of several bands, with long strings made before a
// restart and used after it, whose old places have been written over, and
// (in narrow rows) strings that end just where the band starts again or run
// on across its rows.
TEST(GifDifferential, EncodedPicturesOfSeveralBands) {
    std::mt19937 random(21);
    const int widths[] = {15, 28, 331, 1152, 4000, 40000};
    for (int round = 0; round < 24; ++round) {
        RandomCase c{};
        c.width = widths[round % 6];
        c.height = int(300000 / c.width) + 1 + int(random() % 8);
        c.table_bits = 1 + int(random() % 4);
        c.interlaced = random() % 2 == 0;
        c.block_length = 255;
        ExpectEncodedPictureDecoded(c, random, "picture of several bands, round " + std::to_string(round));
    }
}

// Mostly codes of strings just longer than a table head holds, one after
// another up to the ends of the rows and across them: the block copies of such
// strings must stop short of a row's end however the strings fall before it,
// and a long string's blocks must join its head's bytes. Heads hold 7 bytes
// at depth 8 and 14 indices at depths 1 and 4.
TEST(GifDifferential, StringsJustLongerThanAHead) {
    struct LengthCase {
        int table_bits, minimum_code_size;
        size_t shortest, longest;
    };
    const LengthCase cases[] = {
        {8, 8, 8, 16},   // depth 8: one block, then two
        {4, 4, 13, 26},  // depth 4: the last short strings, then the head and one or two blocks
        {3, 8, 13, 26},  // depth 4 with roots above 15, which the picture keeps the low bits of
        {1, 2, 13, 26},  // depth 1
    };
    std::mt19937 random(11);
    for (const LengthCase& lengths : cases) {
        for (int round = 0; round < 100; ++round) {
            RandomCase c = Geometry(random);
            c.table_bits = lengths.table_bits;
            c.minimum_code_size = lengths.minimum_code_size;
            CodeStream stream(c.minimum_code_size);
            stream.Clear();
            std::vector<size_t> length(4096, 1);
            std::vector<int> middle;  // codes of strings of the lengths wanted made since the last clear
            int previous = -1;
            auto put = [&](int code) {
                const int next_free = stream.next_free();
                if (previous >= 0 && next_free < 4096) {
                    length[size_t(next_free)] = length[size_t(previous)] + 1;
                    if (length[size_t(next_free)] >= lengths.shortest && length[size_t(next_free)] <= lengths.longest)
                        middle.push_back(next_free);
                }
                stream.Code(code);
                previous = code;
            };
            const size_t wanted = size_t(c.width) * size_t(c.height) + 32;
            while (stream.pixels() < wanted) {
                const int pick = int(random() % 100);
                if (stream.next_free() >= 4096) {
                    stream.Clear();
                    middle.clear();
                    previous = -1;
                } else if (previous < 0 || pick < 10) {
                    put(int(random() % (1u << c.minimum_code_size)));
                } else if (pick < 25 || middle.empty()) {
                    put(stream.next_free());  // the previous string and its own first byte: one byte longer
                } else {
                    put(middle[random() % middle.size()]);
                }
            }
            stream.End();
            ExpectSamePicture(Finish(c, stream), "strings of " + std::to_string(lengths.shortest) + " to " +
                                                     std::to_string(lengths.longest) + " bytes at " +
                                                     std::to_string(c.table_bits) + " table bits, round " +
                                                     std::to_string(round));
        }
    }
}

}  // namespace
