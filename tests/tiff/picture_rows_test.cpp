// Uncompressed and PackBits pictures are made with their rows left to the
// reader, which zeroes each strip's rows just before decoding into them. Every
// byte of the block must then be one the reader wrote: the block is filled
// with 0x00 in one read and 0xA5 in another (as leftover bytes of an earlier
// block would be), and the two must be identical, for whole files, damaged
// copies and files whose strips leave rows unreached.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "tiff/tiff_test_support.h"

namespace {

using dibio_test::Bytes;
using dibio_test::Picture;
using tiff_test::TiffPlan;

// "" when the block is the same whatever the allocator left in it.
std::string Leftovers(const Bytes& file_bytes) {
    return dibio_test::UnwrittenBlockBytes(dibio_test::ReadTiff, file_bytes);
}

TEST(TiffPictureRows, EveryByteIsWrittenForFixturesAndDamagedCopies) {
    for (const std::string& path : tiff_test::ReadableFixtures()) {
        const Bytes whole = dibio_test::ReadFileBytes(path);
        EXPECT_EQ(Leftovers(whole), "") << path;
        int copy_index = 0;
        for (const Bytes& copy : tiff_test::DamagedCopies(whole)) {
            EXPECT_EQ(Leftovers(copy), "") << path << " damaged copy " << copy_index;
            ++copy_index;
        }
    }
}

// LZW codes of one byte each, after a clear code and before the end code, at
// 9 bits (short enough that the width never grows).
Bytes LzwOfBytes(const Bytes& bytes) {
    std::vector<uint32_t> codes = {256};
    codes.insert(codes.end(), bytes.begin(), bytes.end());
    codes.push_back(257);
    Bytes out;
    uint64_t acc = 0;
    unsigned bits = 0;
    for (uint32_t code : codes) {
        acc = acc << 9 | code;
        bits += 9;
        for (; bits >= 8; bits -= 8) out.push_back(uint8_t(acc >> (bits - 8)));
    }
    if (bits) out.push_back(uint8_t(acc << (8 - bits)));
    return out;
}

Bytes Counting(uint8_t first, size_t count) {
    Bytes b(count);
    for (size_t i = 0; i < count; ++i) b[i] = uint8_t(first + i);
    return b;
}

// LZW strips may run on past their own rows into later strips' rows, where a
// later strip overwrites them as far as its own data reach.
TEST(TiffPictureRows, LzwStripsRunningOnKeepTheirBytes) {
    struct Case {
        const char* name;
        std::vector<Bytes> strips;
        std::vector<Bytes> rows;  // the 9 rows of 7 bytes, top first
    };
    const Bytes zero(7, 0);
    const Case cases[] = {
        {"a strip running on over an empty one, then one ending inside its first row",
         {LzwOfBytes(Counting(1, 30)), {}, LzwOfBytes(Counting(101, 3))},
         {Counting(1, 7), Counting(8, 7), Counting(15, 7), Counting(22, 7), {101, 102, 103, 0, 0, 0, 0}, zero, zero,
          zero, zero}},
        {"a strip ending inside the rows the one before ran on into",
         {LzwOfBytes(Counting(1, 30)), LzwOfBytes(Counting(101, 10))},
         {Counting(1, 7), Counting(8, 7), Counting(101, 7), {108, 109, 110, 0, 0, 0, 0}, {29, 30, 0, 0, 0, 0, 0}, zero,
          zero, zero, zero}},
        {"one strip ending inside a row", {LzwOfBytes(Counting(1, 12))},
         {Counting(1, 7), {8, 9, 10, 11, 12, 0, 0}, zero, zero, zero, zero, zero, zero, zero}},
    };
    for (const Case& c : cases) {
        TiffPlan plan;
        plan.width = 7;
        plan.height = 9;
        plan.rows_per_strip = 2;
        plan.compression = 5;
        plan.strips = c.strips;
        const Bytes file = tiff_test::BuildTiff(plan);
        EXPECT_EQ(Leftovers(file), "") << c.name;
        const tiff_test::ReadResult r = tiff_test::ReadTiffBytes(file);
        ASSERT_EQ(r.result, 1) << c.name;
        for (int y = 0; y < 9; ++y) {
            EXPECT_EQ(Bytes(r.picture.Row(y), r.picture.Row(y) + 7), c.rows[y]) << c.name << ", row " << y;
        }
    }
}

TEST(TiffPictureRows, RowsNoStripReachesAreZero) {
    auto plan = [](uint16_t compression, uint16_t bits, uint16_t samples, uint32_t width,
                   std::vector<Bytes> strips) {
        TiffPlan p;
        p.width = width;
        p.height = 9;
        p.rows_per_strip = 2;
        p.compression = compression;
        p.bits = bits;
        p.samples = samples;
        p.photometric = samples == 3 ? 2 : 1;
        p.strips = std::move(strips);
        return p;
    };
    const Bytes two_packbits_rows = {0x06, 1, 2, 3, 4, 5, 6, 7, 0xFA, 9};  // 7 + 7 bytes
    struct Case {
        const char* name;
        TiffPlan plan;
    };
    const Case cases[] = {
        {"PackBits, two strips of five", plan(32773, 8, 1, 7, {two_packbits_rows, two_packbits_rows})},
        {"PackBits, an empty strip between", plan(32773, 8, 1, 7, {two_packbits_rows, {}, two_packbits_rows})},
        {"PackBits, a strip ending inside a row", plan(32773, 8, 1, 7, {{0x02, 1, 2, 3}})},
        {"PackBits, 24 bits at an odd width", plan(32773, 8, 3, 3, {{0xF8, 7}, {0x08, 1, 2, 3, 4, 5, 6, 7, 8, 9}})},
        {"uncompressed 1-bit, the file ending inside a strip", plan(1, 1, 1, 13, {Bytes(4, 0xFF), Bytes(3, 0x0F)})},
        {"uncompressed, one strip of five", plan(1, 8, 1, 5, {Bytes(10, 200)})},
        {"LZW, 24 bits at an odd width", plan(5, 8, 3, 3, {LzwOfBytes(Counting(1, 40)), {}, LzwOfBytes(Counting(9, 4))})},
        {"LZW with the predictor, 24 bits", [&] {
             TiffPlan p = plan(5, 8, 3, 3, {LzwOfBytes(Counting(1, 20)), LzwOfBytes(Counting(50, 25))});
             p.predictor = 2;
             return p;
         }()},
    };
    for (const Case& c : cases) {
        const Bytes file = tiff_test::BuildTiff(c.plan);
        EXPECT_EQ(tiff_test::ReadTiffBytes(file).result, 1) << c.name;
        EXPECT_EQ(Leftovers(file), "") << c.name;
    }
}

// Deflate strips of 64 KiB or more are inflated into their own rows'
// place in the picture and turned over there. Files of one such strip made by
// tiffcp, at widths with and without row padding, an odd and an even count of
// rows, with and without the predictor, grey and RGB: the rows are libtiff's,
// and every byte of the block is written, for the file and its damaged copies
// (cut inside the strip, bytes flipped).
TEST(TiffPictureRows, LargeDeflateStripsTurnedOverInPlace) {
    struct Case {
        const char* name;
        uint32_t width, height;
        uint16_t samples;
        const char* compression;  // as tiffcp's -c takes it
    };
    const Case cases[] = {
        {"grey, padded rows", 1001, 1100, 1, "zip"},
        {"grey, the predictor, unpadded", 1024, 1101, 1, "zip:2"},
        {"RGB, padded rows", 1001, 400, 3, "zip"},
        {"RGB, the predictor, unpadded, odd rows", 1000, 401, 3, "zip:2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TiffPlan plan;
        plan.width = c.width;
        plan.height = c.height;
        plan.samples = c.samples;
        plan.photometric = c.samples == 3 ? 2 : 1;
        plan.rows_per_strip = c.height;
        Bytes pixels(size_t{c.width} * c.height * c.samples);
        uint32_t seed = c.width * 7 + c.height;
        for (size_t i = 0; i < pixels.size(); ++i) {
            seed = seed * 1103515245 + 12345;
            pixels[i] = uint8_t((i / 97 % 5 == 0) ? seed >> 24 : i / 4001);  // runs and noise
        }
        plan.strips = {pixels};
        const tiff_test::TempFile plain(tiff_test::BuildTiff(plan));
        const std::string deflated = plain.path() + ".zip.tif";
        ASSERT_EQ(dibio_test::RunCommand("tiffcp -c " + std::string(c.compression) + " -r " +
                                         std::to_string(c.height) + " '" + plain.path() + "' '" + deflated + "'"),
                  0);
        const Bytes file = dibio_test::ReadFileBytes(deflated);
        ASSERT_GT(file.size(), 1000u);
        Picture picture;
        ASSERT_EQ(dibio_test::ReadWith(dibio_test::ReadTiff, deflated, &picture), 1);
        EXPECT_EQ(tiff_test::CompareRows(picture, tiff_test::LibtiffRows(deflated)), "");
        std::remove(deflated.c_str());
        EXPECT_EQ(Leftovers(file), "");
        int copy_index = 0;
        for (const Bytes& copy : tiff_test::DamagedCopies(file)) {
            EXPECT_EQ(Leftovers(copy), "") << "damaged copy " << copy_index;
            ++copy_index;
        }
    }
}

// Resident memory of this process, in bytes.
int64_t ResidentBytes() {
    long pages = 0, resident = 0;
    FILE* statm = std::fopen("/proc/self/statm", "r");
    if (!statm) return -1;
    const bool read = std::fscanf(statm, "%ld %ld", &pages, &resident) == 2;
    std::fclose(statm);
    return read ? int64_t{resident} * 4096 : -1;
}

// A file of a few hundred bytes may claim a picture of gigabytes. Such a
// picture comes zeroed from the system, page by page as it is first written,
// and the reader must not zero its rows itself: that would make the process
// take all that memory for nothing.
TEST(TiffPictureRows, AHugeClaimedPictureIsNotTouchedWhereNoDataReach) {
    TiffPlan plan;
    plan.width = 50000;
    plan.height = 40000;  // 2 GB at 8 bits
    plan.rows_per_strip = 1;
    plan.compression = 32773;
    plan.strips = {{0x00, 7}};  // the top row's first byte
    const Bytes file_bytes = tiff_test::BuildTiff(plan);
    dibio_test::MemFile file(file_bytes);
    const int64_t before = ResidentBytes();
    HGLOBAL out = nullptr;
    ASSERT_EQ(ReadTIFFile(0, file.fd(), &out), 1);
    const int64_t grown = ResidentBytes() - before;
    auto* header = static_cast<BITMAPINFOHEADER*>(GlobalLock(out));
    const uint8_t* pixels = reinterpret_cast<const uint8_t*>(header) + header->biSize + 4 * header->biClrUsed;
    const uint8_t* top = pixels + int64_t{header->biSizeImage} - 50000;
    EXPECT_EQ(top[0], 7);
    EXPECT_EQ(top[1], 0);
    EXPECT_EQ(pixels[0], 0);
    GlobalUnlock(out);
    GlobalFree(out);
    EXPECT_LT(grown, int64_t{256} << 20) << "resident memory grew by " << grown << " bytes";
}

}  // namespace
