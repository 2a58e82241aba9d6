// The structure of a GIF stream around the image data: header, tables, the
// blocks before the first image, short files, and the refusals.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "common/test_support.h"
#include "gif/gif_test_support.h"
#include "platform/memory.h"

namespace {

using namespace dibio_test;
using namespace gif_test;

HGLOBAL const kUntouched = reinterpret_cast<HGLOBAL>(0x5A5A);

// Reads bytes; the picture is copied and freed. *out keeps kUntouched when
// nothing is stored.
int ReadBytes(const Bytes& file, Picture* picture = nullptr, bool* stored = nullptr) {
    MemFile memory(file);
    HGLOBAL block = kUntouched;
    int result = ReadGIFFile(0, memory.fd(), &block);
    if (stored) *stored = block != kUntouched;
    if (block != kUntouched) {
        if (picture) *picture = TakePicture(block);
        GlobalFree(block);
    }
    return result;
}

// A 16 x 8 image with a local 16-colour table over a global 256-colour one,
// its data in sub-blocks of 7 bytes, and every kind of block before it.
GifParts RichGif() {
    CodeStream stream(4);
    stream.Clear();
    for (int i = 0; i < 16 * 8; ++i) stream.Code((i * 5 + i / 16) % 16);
    GifParts parts;
    parts.screen = Screen(16, 8, 8);
    parts.global_table = ColourTable(8, 1);
    parts.blocks = {
        {0x21, 0xFE, 5, 'h', 'e', 'l', 'l', 'o', 3, 'a', 'b', 'c', 0},              // comment
        {0x00, 0x3B, 0x17},                                                        // stray bytes
        {0x21, 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1, 0, 0, 0},  // application
        {0x21, 0xF9, 4, 0x01, 0, 0, 3, 0},                                         // graphic control, transparent 3
        {0x21, 0x01, 12, 0, 0, 0, 0, 16, 0, 8, 0, 8, 8, 1, 0, 4, 't', 'e', 'x', 't', 0},  // plain text
        {0x21, 0x00, 2, 9, 9, 0},                                                  // a label nobody defines
    };
    parts.descriptor = Descriptor(16, 8, 4, false);
    parts.local_table = ColourTable(4, 2);
    parts.data = stream.End().Blocks(7);
    return parts;
}

TEST(GifStream, HeaderLetterCaseAndVersion) {
    struct Case {
        const char* header;
        int result;
    } cases[] = {{"GIF89a", 1}, {"GIF87a", 1}, {"gif89A", 1}, {"GiF87A", 1}, {"gif87a", 1},
                 {"GIF88a", 0}, {"GIF90a", 0}, {"GIF89b", 0}, {"JIF89a", 0}, {"GIF8 a", 0}};
    for (const Case& c : cases) {
        GifParts parts = RichGif();
        parts.header.assign(c.header, c.header + 6);
        bool stored = true;
        EXPECT_EQ(ReadBytes(parts.File(), nullptr, &stored), c.result) << c.header;
        EXPECT_EQ(stored, c.result == 1) << c.header;
    }
}

// The local table replaces the global one and sets the depth; every block
// before the image is read past; transparency changes nothing.
TEST(GifStream, BlocksBeforeTheImageAreSkipped) {
    GifParts parts = RichGif();
    Picture picture;
    ASSERT_EQ(ReadBytes(parts.File(), &picture), 1);
    EXPECT_EQ(picture.bits(), 4);
    ASSERT_EQ(picture.table.size(), 16u);
    for (int j = 0; j < 16; ++j) {
        EXPECT_EQ(picture.table[size_t(j)].rgbRed, parts.local_table[size_t(3 * j)]);
        EXPECT_EQ(picture.table[size_t(j)].rgbGreen, parts.local_table[size_t(3 * j + 1)]);
        EXPECT_EQ(picture.table[size_t(j)].rgbBlue, parts.local_table[size_t(3 * j + 2)]);
    }
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x) ASSERT_EQ(picture.Index(x, y), ((y * 16 + x) * 5 + y) % 16) << x << ", " << y;

    GifParts plain = parts;
    plain.blocks.clear();
    Picture without_blocks;
    ASSERT_EQ(ReadBytes(plain.File(), &without_blocks), 1);
    EXPECT_EQ(picture.pixels, without_blocks.pixels);

    GiflibImage peer;  // giflib stops at a stray trailer byte: it reads the plain file
    ASSERT_TRUE(GiflibIndices(plain.File(), peer));
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x) ASSERT_EQ(picture.Index(x, y), peer.indices[size_t(y * 16 + x)]);
}

// A file cut at any byte: before the image descriptor (and inside any block
// before it) nothing is made; from there on the picture holds the pixels the
// data before the cut give, the rest 0.
TEST(GifStream, CutAtEveryByte) {
    GifParts parts = RichGif();
    Bytes whole = parts.File();
    Picture full;
    ASSERT_EQ(ReadBytes(whole, &full), 1);
    EXPECT_EQ(DibioLastError(), DIBIO_OK) << DibioLastErrorText();
    size_t descriptor_end = parts.ImageDataStart() - parts.local_table.size();
    for (size_t length = 0; length < whole.size(); ++length) {
        Bytes cut(whole.begin(), whole.begin() + long(length));
        Picture picture;
        bool stored = false;
        int result = ReadBytes(cut, &picture, &stored);
        if (length < descriptor_end) {
            ASSERT_EQ(result, 0) << length;
            ASSERT_FALSE(stored) << length;
            ASSERT_EQ(DibioLastError(), length < 6 ? DIBIO_NOT_THIS_FORMAT : DIBIO_TRUNCATED) << length;
            continue;
        }
        ASSERT_EQ(result, 1) << length;
        // A picture short of pixels says so, and how many rows were set.
        if (picture.pixels != full.pixels) {
            ASSERT_EQ(DibioLastError(), DIBIO_ENDS_EARLY) << length;
            ASSERT_NE(std::strstr(DibioLastErrorText(), "ends early at row "), nullptr) << DibioLastErrorText();
        }
        ASSERT_EQ(picture.width(), 16);
        ASSERT_EQ(picture.height(), 8);
        ASSERT_EQ(picture.bits(), 4);
        bool reached_end = false;
        for (int i = 0; i < 16 * 8; ++i) {
            int ours = picture.Index(i % 16, i / 16), theirs = full.Index(i % 16, i / 16);
            if (ours != theirs) {
                ASSERT_EQ(ours, 0) << "cut at " << length << ", pixel " << i;
                reached_end = true;
            } else if (reached_end && theirs != 0) {
                FAIL() << "a pixel after the cut at " << length << ", pixel " << i;
            }
        }
    }
    // The boundaries the cuts crossed include every block's.
    EXPECT_EQ(parts.Boundaries().back(), whole.size());
}

// Without any colour table the picture keeps the default table of its depth,
// which the logical screen's size field gives.
TEST(GifStream, NoColourTable) {
    struct Case {
        int size_field_bits;
        int depth;
    } cases[] = {{1, 1}, {3, 4}, {4, 4}, {5, 8}, {8, 8}};
    for (const Case& c : cases) {
        GifParts parts = SimpleGif(3, 1, 0, CodeStream(2).Clear().Codes({0, 1, 1}).End().Blocks());
        parts.screen[4] = uint8_t(0x70 | (c.size_field_bits - 1));  // size field set, table bit clear
        Picture picture;
        ASSERT_EQ(ReadBytes(parts.File(), &picture), 1);
        ASSERT_EQ(picture.bits(), c.depth);
        // CreatePackedDib's tables: black and white, the 16 standard colours, the grey ramp.
        EXPECT_EQ(picture.Rgb(1, 0), c.depth == 1 ? 0xFFFFFFu : c.depth == 4 ? 0x000080u : 0x010101u);
        EXPECT_EQ(picture.Index(0, 0), 0);
        EXPECT_EQ(picture.Index(2, 0), 1);
    }
}

// A first image 0 pixels wide or high holds no picture; one too large for a
// block is refused before anything is allocated.
TEST(GifStream, EmptyAndTooLargePictures) {
    for (auto [width, height] : {std::pair{0, 5}, {7, 0}, {0, 0}}) {
        bool stored = true;
        EXPECT_EQ(ReadBytes(SimpleGif(width, height, 2, CodeStream(2).Clear().Codes({1, 2, 3}).End().Blocks()).File(),
                            nullptr, &stored),
                  0);
        EXPECT_FALSE(stored);
        EXPECT_EQ(DibioLastError(), DIBIO_NO_PICTURE) << width << " x " << height;
    }
    bool stored = true;
    EXPECT_EQ(ReadBytes(SimpleGif(65535, 65535, 8, CodeStream(8).Clear().End().Blocks()).File(), nullptr, &stored), 0);
    EXPECT_FALSE(stored);
    EXPECT_EQ(DibioLastError(), DIBIO_TOO_LARGE);
}

// An image descriptor (with its local table) that ends the file leaves the
// rows 0; so does a local table cut short, which keeps the entries read.
TEST(GifStream, NoImageData) {
    GifParts parts = RichGif();
    Bytes file = parts.File();
    file.resize(parts.ImageDataStart() - 5);
    Picture picture;
    ASSERT_EQ(ReadBytes(file, &picture), 1);
    EXPECT_EQ(DibioLastError(), DIBIO_ENDS_EARLY);
    EXPECT_NE(std::strstr(DibioLastErrorText(), "ends early at row 0 of 8"), nullptr) << DibioLastErrorText();
    EXPECT_EQ(picture.table[0].rgbRed, parts.local_table[0]);
    EXPECT_EQ(picture.table[15].rgbRed, 0);
    for (uint8_t byte : picture.pixels) ASSERT_EQ(byte, 0);
}

TEST(GifStream, RefusesWithoutStoring) {
    Bytes file = RichGif().File();
    MemFile memory(file);
    EXPECT_EQ(ReadGIFFile(0, memory.fd(), nullptr), 0);
    EXPECT_EQ(DibioLastError(), DIBIO_BAD_ARGUMENT);
    EXPECT_EQ(ReadBytes(Bytes{}), 0);
    EXPECT_EQ(DibioLastError(), DIBIO_NOT_THIS_FORMAT);
    HGLOBAL block = kUntouched;
    EXPECT_EQ(ReadGIFFile(0, -1, &block), 0);  // a bad descriptor reads nothing
    EXPECT_EQ(block, kUntouched);
    EXPECT_EQ(DibioLastError(), DIBIO_READ_ERROR);
}

// When a block cannot be had, the call returns 0 and hands nothing over.
TEST(GifStream, AllocationFailure) {
    Bytes file = RichGif().File();
    Picture reference;
    ASSERT_EQ(ReadBytes(file, &reference), 1);
    bool succeeded = false;
    for (int allowed = 0; allowed < 10 && !succeeded; ++allowed) {
        dibio::SetAllocationFailureAfter(allowed);
        bool stored = true;
        Picture picture;
        int result = ReadBytes(file, &picture, &stored);
        dibio::SetAllocationFailureAfter(-1);
        if (result == 1) {
            EXPECT_EQ(picture.pixels, reference.pixels);
            succeeded = true;
        } else {
            EXPECT_EQ(result, 0);
            EXPECT_FALSE(stored) << allowed;
            EXPECT_EQ(DibioLastError(), DIBIO_NO_MEMORY) << allowed;
        }
    }
    EXPECT_TRUE(succeeded);
}

// A pipe cannot seek: the image data are read until the pipe ends.
TEST(GifStream, ReadsFromAPipe) {
    Bytes file = RichGif().File();
    Picture reference;
    ASSERT_EQ(ReadBytes(file, &reference), 1);
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    ASSERT_EQ(write(ends[1], file.data(), file.size()), ssize_t(file.size()));
    close(ends[1]);
    HGLOBAL block = nullptr;
    ASSERT_EQ(ReadGIFFile(0, ends[0], &block), 1);
    close(ends[0]);
    Picture picture = TakePicture(block);
    GlobalFree(block);
    EXPECT_EQ(picture.pixels, reference.pixels);
    EXPECT_EQ(picture.table.size(), reference.table.size());
}

// Calls on several threads at once keep their colour tables apart.
TEST(GifStream, ThreadsKeepTheirOwnTables) {
    std::vector<std::string> paths = {FixturePath("gif/im-256colours.gif"), FixturePath("gif/gb-local16-over-global256.gif"),
                                      FixturePath("gif/im-2colours.gif"), FixturePath("gif/gs-8colours.gif")};
    std::vector<Picture> references(paths.size());
    for (size_t i = 0; i < paths.size(); ++i) ASSERT_EQ(ReadWith(ReadGif, paths[i], &references[i]), 1);
    std::vector<int> mismatches(paths.size(), 0);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < paths.size(); ++i)
        threads.emplace_back([&, i] {
            for (int round = 0; round < 40; ++round) {
                Picture picture;
                if (ReadWith(ReadGif, paths[i], &picture) != 1 || picture.pixels != references[i].pixels ||
                    std::memcmp(picture.table.data(), references[i].table.data(), picture.table.size() * 4) != 0)
                    ++mismatches[i];
            }
        });
    for (std::thread& thread : threads) thread.join();
    for (size_t i = 0; i < paths.size(); ++i) EXPECT_EQ(mismatches[i], 0) << paths[i];
}

}  // namespace
