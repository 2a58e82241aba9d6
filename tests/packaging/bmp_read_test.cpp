// BMP input: files made by ImageMagick (tests/fixtures/bmp/make_fixtures.sh)
// against Pillow's decode of the same files, top-down variants of them, and the
// refusals of compressed and malformed files.
#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <unistd.h>

#include "bmp_read.h"
#include "common/test_support.h"
#include "image/packed_dib.h"

namespace {

using dibio::BmpReadResult;
using dibio_test::Bytes;
using dibio_test::FixturePath;
using dibio_test::MemFile;
using dibio_test::Picture;

// Folds the reader's result into the 1 or 0 that ReadWith callers compare, so each refusal looks
// the same here. Tests that care about the reason call ReadBmpFile directly.
int ReadBmp(HFILE file, HGLOBAL* out) { return dibio::ReadBmpFile(file, out) == BmpReadResult::kOk ? 1 : 0; }

// BMP fields are little-endian: the bytes 36 00 00 00 (hex) give 54. The top byte is widened
// before its shift because a value of 128 or more shifted by 24 would not fit a signed int. There
// is no bounds check, so at + 3 must lie inside b.
uint32_t Get32(const Bytes& b, size_t at) { return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24; }
// Low byte first, whatever the host's byte order: 65536 is stored as 00 00 01 00.
void Put32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
// Writes two bytes only, so changing the planes at offset 26 leaves the depth at offset 28 as it
// was.
void Put16(Bytes& b, size_t at, uint32_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}

// Writes bytes to a temporary file, so that Pillow can read them too.
struct TempFile {
    explicit TempFile(const Bytes& bytes) {
        // A writable array, because mkstemp replaces the X's in place. The path is therefore
        // copied only after the call.
        char pattern[] = "/tmp/dibio-bmp-XXXXXX";
        int fd = mkstemp(pattern);
        path = pattern;
        if (fd >= 0) {
            // EXPECT rather than ASSERT: a fatal assertion returns from its function, which a
            // constructor does not allow. A short write counts as a failure too.
            EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
            close(fd);
        }
    }
    ~TempFile() { unlink(path.c_str()); }
    std::string path;
};

// The same picture stored top row first: the rows in reverse and the height negative.
Bytes TopDown(const Bytes& bottom_up) {
    // Headers and colour table are carried over by this copy; only the rows and the height change
    // below.
    Bytes b = bottom_up;
    // Offsets 18, 22 and 28 are those of the 40-byte information header and its longer successors.
    // The 12-byte core header lays its fields out differently, so a core file must not be passed
    // in.
    const int32_t width = static_cast<int32_t>(Get32(b, 18));
    const int32_t height = static_cast<int32_t>(Get32(b, 22));
    const int bits = b[28] | b[29] << 8;
    // Rows are padded to whole 32-bit words. A width of 37 at 24 bits is 888 bits, and (888 + 31)
    // / 32 * 4 gives 112 bytes; at 1 bit it gives 8.
    const size_t stride = static_cast<size_t>((bits * width + 31) / 32 * 4);
    const size_t pixels = Get32(b, 10);
    for (int32_t y = 0; y < height; ++y) {
        // Reads from the untouched original and writes to the copy, so no row is overwritten
        // before it has been moved. With 23 rows, row 0 lands at row 22 and row 11 stays in place.
        std::copy_n(bottom_up.begin() + pixels + y * stride, stride, b.begin() + pixels + (height - 1 - y) * stride);
    }
    // The sign is what marks the order of the rows: 23 becomes -23, stored as 0xFFFFFFE9.
    Put32(b, 22, static_cast<uint32_t>(-height));
    return b;
}

// Reads the file both ways and compares the pixels. A fatal assertion here ends only this
// function, so a caller's loop goes on to its next file.
void ExpectMatchesPillow(const std::string& path, int bits) {
    Picture picture;
    ASSERT_EQ(dibio_test::ReadWith(ReadBmp, path, &picture), 1) << path;
    EXPECT_EQ(picture.bits(), bits) << path;
    // The picture's header must state the full number of colours for its depth, not merely what
    // the file declares.
    EXPECT_EQ(picture.header.biClrUsed, dibio::ColourCount(bits)) << path;
    dibio_test::PeerImage peer;
    std::string error;
    ASSERT_TRUE(dibio_test::PillowDecode(path, peer, &error)) << error;
    // An empty string means that the two pictures agree; otherwise the text itself shows up in the
    // failure message.
    EXPECT_EQ(dibio_test::ComparePixels(picture, peer), "") << path;
}

TEST(BmpRead, RealToolFilesMatchPillow) {
    const struct {
        const char* name;
        int bits;
    } cases[] = {
        {"rgb24.bmp", 24},    {"rgb24-v5.bmp", 24}, {"rgb24-core.bmp", 24},  {"palette8.bmp", 8},
        {"palette4.bmp", 4},  {"bilevel.bmp", 1},   {"palette4-core.bmp", 4},
    };
    for (const auto& c : cases) ExpectMatchesPillow(FixturePath("bmp/") + c.name, c.bits);
}

TEST(BmpRead, ResolutionIsKeptByEveryOutput) {
    // ImageMagick's 300 x 150 per inch, in the picture and in the BMP and PNG
    // the tool writes, as Pillow reads them.
    const std::string bmp = FixturePath("bmp/rgb24-300x150dpi.bmp");
    Picture picture;
    ASSERT_EQ(dibio_test::ReadWith(ReadBmp, bmp, &picture), 1);
    // BMP stores pixels per metre: 300 / 0.0254 is 11811.02 and 150 / 0.0254 is 5905.5, both held
    // as whole numbers.
    EXPECT_EQ(picture.header.biXPelsPerMeter, 11811);
    EXPECT_EQ(picture.header.biYPelsPerMeter, 5905);
    // The process id keeps test runs at the same time from writing over each other's output.
    const std::string out = "/tmp/dibio-bmp-resolution-" + std::to_string(getpid());
    for (const char* extension : {".bmp", ".png"}) {
        ASSERT_EQ(dibio_test::RunCommand(std::string(DIBIO_TOOL) + " convert " + bmp + " " + out + extension), 0);
        std::string dpi;
        dibio_test::RunCommand(std::string(DIBIO_PYTHON) + " -c \"import sys; from PIL import Image; "
                               "print([round(d) for d in Image.open(sys.argv[1]).info['dpi']])\" " + out + extension,
                               &dpi);
        // The stored whole numbers do not convert back exactly (5905 * 0.0254 is 149.987), hence
        // the rounding in the script. The line break comes from print.
        EXPECT_EQ(dpi, "[300, 150]\n") << extension;
        std::remove((out + extension).c_str());
    }
}

TEST(BmpRead, TopDownFilesAreFlipped) {
    for (const char* name : {"rgb24.bmp", "palette8.bmp", "palette4.bmp", "bilevel.bmp"}) {
        Bytes bottom_up = dibio_test::ReadFileBytes(FixturePath("bmp/") + name);
        // Lives to the end of the loop body, so the file is still there for both readers below and
        // is removed before the next name.
        TempFile top_down(TopDown(bottom_up));
        dibio::BmpHeader header;
        MemFile file(dibio_test::ReadFileBytes(top_down.path));
        ASSERT_EQ(dibio::ReadBmpHeader(file.fd(), header), BmpReadResult::kOk) << name;
        EXPECT_TRUE(header.top_down);
        // The header reports the height without its sign; the direction is kept apart in top_down.
        EXPECT_EQ(header.height, 23);
        ExpectMatchesPillow(top_down.path, header.bits_per_pixel);
    }
}

TEST(BmpRead, ShortColourTableLeavesTheRestBlack) {
    Bytes b = dibio_test::ReadFileBytes(FixturePath("bmp/palette4.bmp"));
    Put32(b, 46, 5);  // biClrUsed: the five first entries count
    MemFile file(b);
    HGLOBAL block = nullptr;
    ASSERT_EQ(dibio::ReadBmpFile(file.fd(), &block), BmpReadResult::kOk);
    Picture picture = dibio_test::TakePicture(block);
    // The block can go before the checks because they use only the picture taken from it.
    GlobalFree(block);
    // A 4-bit picture has a table of 16 entries even though the file now declares five.
    ASSERT_EQ(picture.table.size(), 16u);
    for (size_t i = 0; i < 16; ++i) {
        const RGBQUAD& entry = picture.table[i];
        // The table follows the 14-byte file header and the 40-byte information header, four bytes
        // an entry in the order blue, green, red, reserved. Entry 4, the last one counted, starts
        // at byte 70.
        const uint8_t* file_entry = b.data() + 54 + 4 * i;
        if (i < 5) {
            EXPECT_TRUE(entry.rgbBlue == file_entry[0] && entry.rgbGreen == file_entry[1] && entry.rgbRed == file_entry[2])
                << i;
        } else {
            EXPECT_TRUE(entry.rgbBlue == 0 && entry.rgbGreen == 0 && entry.rgbRed == 0) << i;
        }
    }
}

TEST(BmpRead, RefusalsStoreNothing) {
    const Bytes rgb = dibio_test::ReadFileBytes(FixturePath("bmp/rgb24.bmp"));
    const Bytes palette = dibio_test::ReadFileBytes(FixturePath("bmp/palette8.bmp"));
    // Takes the bytes by value, so each case damages its own copy and the two source files stay
    // whole for the cases after it.
    auto edit = [](Bytes b, auto change) {
        change(b);
        return b;
    };
    // Most cases change one field, so the expected result belongs to that field. In the huge case
    // both sides pass the 65535 limit, yet at 24 bits the rows would need 196608 * 65535 bytes,
    // about 12.9 GB, which does not fit in 32 bits.
    const struct {
        const char* what;
        Bytes bytes;
        BmpReadResult expected;
    } cases[] = {
        {"empty file", {}, BmpReadResult::kNotBmp},
        {"no signature", edit(rgb, [](Bytes& b) { b[1] = 'A'; }), BmpReadResult::kNotBmp},
        {"file header only", Bytes(rgb.begin(), rgb.begin() + 14), BmpReadResult::kNotBmp},
        {"information header cut", Bytes(rgb.begin(), rgb.begin() + 40), BmpReadResult::kMalformed},
        {"last row cut short", Bytes(rgb.begin(), rgb.end() - 1), BmpReadResult::kMalformed},
        {"colour table cut", Bytes(palette.begin(), palette.begin() + 300), BmpReadResult::kMalformed},
        {"unknown header size", edit(rgb, [](Bytes& b) { Put32(b, 14, 41); }), BmpReadResult::kMalformed},
        {"two planes", edit(rgb, [](Bytes& b) { Put16(b, 26, 2); }), BmpReadResult::kMalformed},
        {"rows past the end", edit(rgb, [](Bytes& b) { Put32(b, 10, 0xFFFFFFF0u); }), BmpReadResult::kMalformed},
        {"rows inside the table", edit(palette, [](Bytes& b) { Put32(b, 10, 100); }), BmpReadResult::kMalformed},
        {"negative width", edit(rgb, [](Bytes& b) { Put32(b, 18, 0xFFFFFFFFu); }), BmpReadResult::kMalformed},
        {"width above 65535", edit(rgb, [](Bytes& b) { Put32(b, 18, 65536); }), BmpReadResult::kMalformed},
        {"height above 65535", edit(rgb, [](Bytes& b) { Put32(b, 22, 65536); }), BmpReadResult::kMalformed},
        {"top-down height below -65535", edit(rgb, [](Bytes& b) { Put32(b, 22, uint32_t(-65536)); }),
         BmpReadResult::kMalformed},
        {"the most negative height", edit(rgb, [](Bytes& b) { Put32(b, 22, 0x80000000u); }), BmpReadResult::kMalformed},
        {"huge width and height", edit(rgb, [](Bytes& b) { Put32(b, 18, 65535); Put32(b, 22, 65535); }),
         BmpReadResult::kMalformed},
        {"16 bits", edit(rgb, [](Bytes& b) { Put16(b, 28, 16); }), BmpReadResult::kUnsupportedDepth},
        {"depth 0", edit(rgb, [](Bytes& b) { Put16(b, 28, 0); }), BmpReadResult::kUnsupportedDepth},
        {"run-length rows (ImageMagick)", dibio_test::ReadFileBytes(FixturePath("bmp/rle8.bmp")),
         BmpReadResult::kCompressed},
        {"32 bits in bit fields (ImageMagick)", dibio_test::ReadFileBytes(FixturePath("bmp/rgba32.bmp")),
         BmpReadResult::kCompressed},
        {"RLE4 code", edit(rgb, [](Bytes& b) { Put32(b, 30, 2); }), BmpReadResult::kCompressed},
    };
    for (const auto& c : cases) {
        MemFile file(c.bytes);
        // Null before the call, so that a block stored by a refused read would show in the check
        // below.
        HGLOBAL block = nullptr;
        EXPECT_EQ(dibio::ReadBmpFile(file.fd(), &block), c.expected) << c.what;
        EXPECT_EQ(block, nullptr) << c.what;
    }
}

// ReadBmpHeader succeeds on the very file that ReadBmpFile refuses as compressed, so a caller can
// still report its size and name its compression.
TEST(BmpRead, HeaderOfACompressedFileStillReads) {
    MemFile file(dibio_test::ReadFileBytes(FixturePath("bmp/rle8.bmp")));
    dibio::BmpHeader header;
    ASSERT_EQ(dibio::ReadBmpHeader(file.fd(), header), BmpReadResult::kOk);
    EXPECT_EQ(header.compression, 1u);
    EXPECT_STREQ(dibio::BmpCompressionName(header.compression), "RLE8");
    EXPECT_EQ(header.width, 37);
    EXPECT_EQ(header.height, 23);
}

}  // namespace
