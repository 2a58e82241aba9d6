// Pages of a TIFF file, the directory chain's faults, files that end early
// or are cut inside their directory, old-style LZW, resolution, the describe
// record, and the system calls one read costs.
#include <gtest/gtest.h>

#include <cmath>
#include <fcntl.h>
#include <unistd.h>

#include <tiffio.h>

#include "common/test_support.h"
#include "exports/describe.h"
#include "platform/file.h"
#include "tiff/lzw_decode.h"
#include "tiff/tiff_test_support.h"

namespace {

using dibio_test::Bytes;
using dibio_test::FixturePath;
using dibio_test::Picture;
using tiff_test::BuildTiff;
using tiff_test::ReadTiffBytes;
using tiff_test::TiffPlan;

struct PageRead {
    int result = 0;
    int reason = -1;
    Picture picture;
};

PageRead ReadPage(const Bytes& bytes, int page) {
    PageRead r;
    dibio_test::MemFile file(bytes);
    HGLOBAL out = nullptr;
    r.result = ReadTIFFPage(0, file.fd(), page, &out);
    r.reason = DibioLastError();
    if (out) {
        r.picture = dibio_test::TakePicture(out);
        GlobalFree(out);
    }
    return r;
}

int CountPages(const Bytes& bytes) {
    dibio_test::MemFile file(bytes);
    return CountTIFFPages(file.fd());
}

int LibtiffPageCount(const std::string& path) {
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif) return -1;
    const int pages = TIFFNumberOfDirectories(tif);
    TIFFClose(tif);
    return pages;
}

// Every page of files made by tiffcp reads as libtiff reads that page; the
// count is libtiff's; the page after the last is refused with its reason.
TEST(TiffPages, EveryPageMatchesLibtiff) {
    for (const char* name : {"pages3.tif", "bigtiff/pages2.tif", "rgb-ii.tif"}) {
        const std::string path = FixturePath(std::string("tiff/") + name);
        const Bytes bytes = dibio_test::ReadFileBytes(path);
        const int pages = LibtiffPageCount(path);
        ASSERT_GE(pages, 1) << name;
        EXPECT_EQ(CountPages(bytes), pages) << name;
        EXPECT_EQ(DibioLastError(), DIBIO_OK) << name;
        for (int page = 0; page < pages; ++page) {
            const PageRead r = ReadPage(bytes, page);
            ASSERT_EQ(r.result, 1) << name << " page " << page;
            EXPECT_EQ(tiff_test::CompareRows(r.picture, tiff_test::LibtiffRows(path, page)), "") << name << " page " << page;
        }
        const PageRead beyond = ReadPage(bytes, pages);
        EXPECT_EQ(beyond.result, 0) << name;
        EXPECT_EQ(beyond.reason, DIBIO_NO_SUCH_PAGE) << name;
        EXPECT_EQ(ReadPage(bytes, -1).reason, DIBIO_BAD_ARGUMENT) << name;
    }
}

// The offset of the link after a classic TIFF's first directory.
size_t FirstLinkAt(const Bytes& file) {
    const size_t directory = file[4] | file[5] << 8 | file[6] << 16 | size_t{file[7]} << 24;
    const size_t entries = file[directory] | file[directory + 1] << 8;
    return directory + 2 + 12 * entries;
}

void SetLong(Bytes& file, size_t at, uint32_t value) {
    for (int k = 0; k < 4; ++k) file[at + size_t(k)] = uint8_t(value >> (8 * k));
}

// A chain that loops, or links beyond the file's end, is refused as damaged
// by the count and by every page past the fault, never followed forever;
// the pages before it still read.
TEST(TiffPages, DamagedChainsAreRefused) {
    const Bytes pages = dibio_test::ReadFileBytes(FixturePath("tiff/pages3.tif"));
    ASSERT_EQ(pages[0], 'I');
    const uint32_t first = pages[4] | pages[5] << 8 | pages[6] << 16 | uint32_t{pages[7]} << 24;
    struct Case {
        const char* name;
        uint32_t link;  // the first directory's new link
    };
    const Case cases[] = {
        {"back to itself", first},
        {"beyond the end", uint32_t(pages.size() + 100)},
        {"inside the last bytes", uint32_t(pages.size() - 1)},
    };
    for (const Case& c : cases) {
        Bytes bad = pages;
        SetLong(bad, FirstLinkAt(bad), c.link);
        EXPECT_EQ(CountPages(bad), -1) << c.name;
        EXPECT_EQ(DibioLastError(), DIBIO_DAMAGED) << c.name;
        EXPECT_EQ(ReadPage(bad, 0).result, 1) << c.name;
        const PageRead second = ReadPage(bad, 1);
        if (c.link == first) {
            EXPECT_EQ(second.result, 0) << c.name;
            EXPECT_EQ(second.reason, DIBIO_DAMAGED) << c.name;
            EXPECT_EQ(ReadPage(bad, 5000).reason, DIBIO_DAMAGED) << c.name;
        } else {
            EXPECT_EQ(second.reason, DIBIO_DAMAGED) << c.name;
        }
    }
    // A loop through a later directory: the third links back to the second.
    Bytes bad = pages;
    const size_t second_at = bad[FirstLinkAt(bad)] | bad[FirstLinkAt(bad) + 1] << 8 | bad[FirstLinkAt(bad) + 2] << 16;
    const size_t entries = bad[second_at] | bad[second_at + 1] << 8;
    const size_t second_link = second_at + 2 + 12 * entries;
    const size_t third_at = bad[second_link] | bad[second_link + 1] << 8 | bad[second_link + 2] << 16;
    const size_t third_entries = bad[third_at] | bad[third_at + 1] << 8;
    SetLong(bad, third_at + 2 + 12 * third_entries, uint32_t(second_at));
    EXPECT_EQ(CountPages(bad), -1);
    EXPECT_EQ(DibioLastError(), DIBIO_DAMAGED);
    EXPECT_EQ(ReadPage(bad, 2).result, 1);
    EXPECT_EQ(ReadPage(bad, 3).reason, DIBIO_DAMAGED);
}

// A file cut anywhere before its first directory's end holds no picture: 0
// with a reason. Cut inside the strip data, it gives the rows that were
// there and says where it ended.
TEST(TiffTruncation, DirectoryCutAtEveryPointAndDataCutEarly) {
    // A 10-row, one-row-per-strip file whose strips come before its directory.
    TiffPlan plan;
    plan.width = 8;
    plan.height = 10;
    plan.rows_per_strip = 1;
    for (uint8_t r = 0; r < 10; ++r) plan.strips.push_back(Bytes(8, uint8_t(10 + r)));
    const Bytes whole = BuildTiff(plan);
    for (size_t cut = 0; cut < whole.size(); ++cut) {
        const tiff_test::ReadResult r = ReadTiffBytes(Bytes(whole.begin(), whole.begin() + long(cut)));
        EXPECT_EQ(r.result, 0) << "cut at " << cut;
        EXPECT_FALSE(r.stored) << "cut at " << cut;
        EXPECT_EQ(r.reason, cut == 0 ? DIBIO_NOT_THIS_FORMAT : DIBIO_TRUNCATED) << "cut at " << cut << ": " << r.text;
    }
    EXPECT_EQ(ReadTiffBytes(whole).reason, DIBIO_OK);

    // Pillow's file has its directory first: cut inside row 6 of its data.
    const std::string path = FixturePath("tiff/grey16-pillow-mm.tif");
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    ASSERT_NE(tif, nullptr);
    uint64_t* offsets = nullptr;
    uint32_t height = 0;
    ASSERT_EQ(TIFFGetField(tif, TIFFTAG_STRIPOFFSETS, &offsets), 1);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    const uint64_t row_bytes = uint64_t(TIFFScanlineSize(tif));
    const uint64_t data_at = offsets[0];
    TIFFClose(tif);
    const tiff_test::PeerRows peer = tiff_test::LibtiffRows(path);
    const Bytes file = dibio_test::ReadFileBytes(path);
    ASSERT_LT(data_at + 7 * row_bytes, file.size());
    const tiff_test::ReadResult r = ReadTiffBytes(Bytes(file.begin(), file.begin() + long(data_at + 6 * row_bytes + 3)));
    ASSERT_EQ(r.result, 1);
    EXPECT_EQ(r.reason, DIBIO_ENDS_EARLY);
    EXPECT_EQ(r.text, "ends early at row 6 of " + std::to_string(height));
    for (uint32_t y = 0; y < height; ++y) {
        for (uint64_t i = 0; i < row_bytes; ++i) {
            const uint8_t expected = y < 6 || (y == 6 && i < 3) ? peer.rows[y][i ^ 1] : 0;  // words made little-endian
            ASSERT_EQ(r.picture.Row(int(y))[i ^ 1], expected) << "row " << y << " byte " << i;
        }
    }
}

// A damaged Deflate strip (made by tiffcp, then spoilt in its middle) is
// not a whole picture: the rows of the strips before it are libtiff's, the
// damaged strip's rows are zero, and the call says the data are damaged.
TEST(TiffDamage, ADamagedCodecStreamIsNamedNotPassedOff) {
    const std::string path = FixturePath("tiff-codecs/rgb-zip.tif");
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    ASSERT_NE(tif, nullptr);
    uint64_t* offsets = nullptr;
    uint64_t* counts = nullptr;
    uint32_t rows_per_strip = 0;
    ASSERT_EQ(TIFFGetField(tif, TIFFTAG_STRIPOFFSETS, &offsets), 1);
    ASSERT_EQ(TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &counts), 1);
    ASSERT_EQ(TIFFGetField(tif, TIFFTAG_ROWSPERSTRIP, &rows_per_strip), 1);
    ASSERT_GE(TIFFNumberOfStrips(tif), 3u);
    const uint64_t spoilt_at = offsets[2] + 2, spoilt_bytes = counts[2] - 6;
    const uint64_t row_bytes = uint64_t(TIFFScanlineSize(tif));
    TIFFClose(tif);
    const tiff_test::PeerRows peer = tiff_test::LibtiffRows(path);
    Bytes file = dibio_test::ReadFileBytes(path);
    for (uint64_t i = 0; i < spoilt_bytes; ++i) file[spoilt_at + i] = uint8_t(0xFF - i);
    const tiff_test::ReadResult r = ReadTiffBytes(file);
    ASSERT_EQ(r.result, 1);
    EXPECT_EQ(r.reason, DIBIO_DAMAGED) << r.text;
    EXPECT_NE(r.text.find("damaged"), std::string::npos) << r.text;
    for (uint32_t y = 0; y < 3 * rows_per_strip; ++y) {
        for (uint64_t i = 0; i < row_bytes; ++i) {
            const uint8_t expected = y < 2 * rows_per_strip ? peer.rows[y][i] : 0;
            ASSERT_EQ(r.picture.Row(int(y))[i], expected) << "row " << y << " byte " << i;
        }
    }
}

// A palette file cut inside its ColorMap (the strips before it whole) is
// handed over with grey colours, but not as the whole of the file's.
TEST(TiffDamage, AFileCutInsideItsColourMapSaysSo) {
    const Bytes file = dibio_test::ReadFileBytes(FixturePath("tiff/palette8-packbits.tif"));
    ASSERT_TRUE(file.size() > 8 && file[0] == 'I');
    auto u16 = [&](size_t at) { return uint32_t(file[at]) | uint32_t(file[at + 1]) << 8; };
    auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
    const size_t directory = u32(4);
    size_t map_at = 0;
    for (uint32_t i = 0; i < u16(directory); ++i) {
        const size_t entry = directory + 2 + 12 * i;
        if (u16(entry) == 320) map_at = u32(entry + 8);
    }
    ASSERT_GT(map_at, directory) << "the fixture keeps its ColorMap after its directory";
    ASSERT_LT(map_at + 100, file.size());
    const tiff_test::ReadResult r = ReadTiffBytes(Bytes(file.begin(), file.begin() + long(map_at + 100)));
    ASSERT_EQ(r.result, 1);
    EXPECT_EQ(r.reason, DIBIO_ENDS_EARLY);
    EXPECT_EQ(r.text, "ends before its colour map");
    EXPECT_EQ(ReadTiffBytes(file).reason, DIBIO_OK);
}

// Old-style LZW strips (codes least significant bit first, the width growing
// one code later than TIFF 6.0 has it), which no tool here writes, read as
// libtiff reads them.
TEST(TiffLzw, OldStyleStripsReadAsLibtiffReadsThem) {
    // 40 x 30 grey: single-byte codes and strings repeated, past 512 codes.
    TiffPlan plan;
    plan.width = 40;
    plan.height = 30;
    plan.compression = 5;
    std::vector<uint32_t> codes = {256};
    for (uint32_t i = 0; i < 1000; ++i) codes.push_back((i * 7) % 256);
    codes.push_back(258);  // the first two bytes again
    for (uint32_t i = 0; i < 198; ++i) codes.push_back(i % 256);
    codes.push_back(257);
    plan.strips = {tiff_test::PackLzwCodes(codes, true)};
    ASSERT_TRUE(dibio::IsOldStyleLzw(plan.strips[0].data(), plan.strips[0].size()));
    const Bytes file = BuildTiff(plan);
    const tiff_test::TempFile temp(file);
    const tiff_test::PeerRows peer = tiff_test::LibtiffRows(temp.path());
    ASSERT_EQ(peer.error, "");
    const tiff_test::ReadResult r = ReadTiffBytes(file);
    ASSERT_EQ(r.result, 1);
    EXPECT_EQ(tiff_test::CompareRows(r.picture, peer), "");
}

// XResolution and YResolution become pixels per metre, as libtiff reports them.
TEST(TiffResolution, ReadIntoTheHeader) {
    for (const char* name : {"rgb-ii.tif", "grey8.tif", "bilevel-pillow.tif", "palette8-pillow-lzw.tif"}) {
        const std::string path = FixturePath(std::string("tiff/") + name);
        TIFF* tif = TIFFOpen(path.c_str(), "r");
        ASSERT_NE(tif, nullptr);
        float x = 0, y = 0;
        uint16_t unit = RESUNIT_INCH;
        const bool given = TIFFGetField(tif, TIFFTAG_XRESOLUTION, &x) == 1 && TIFFGetField(tif, TIFFTAG_YRESOLUTION, &y) == 1;
        TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
        TIFFClose(tif);
        const double per_metre = unit == RESUNIT_INCH ? 10000.0 / 254.0 : unit == RESUNIT_CENTIMETER ? 100.0 : 0.0;
        Picture picture;
        ASSERT_EQ(dibio_test::ReadWith(dibio_test::ReadTiff, path, &picture), 1);
        EXPECT_EQ(picture.header.biXPelsPerMeter, given ? std::lround(x * per_metre) : 0) << name;
        EXPECT_EQ(picture.header.biYPelsPerMeter, given ? std::lround(y * per_metre) : 0) << name;
    }
}

// What `info` reports: the description agrees with libtiff and with what the
// reader does.
TEST(TiffDescribe, AgreesWithLibtiffAndTheReader) {
    struct Case {
        const char* file;
        bool readable;
        int bits;
    };
    const Case cases[] = {
        {"rgb-ii.tif", true, 24},          {"tiles/rgb-planes-lzw.tif", true, 24}, {"converted/cmyk.tif", true, 24},
        {"pages3.tif", true, 24},          {"bigtiff/rgb.tif", true, 24},          {"converted/grey-alpha.tif", true, 32},
        {"refused/lab.tif", false, 0},     {"refused/rgb-zstd.tif", false, 0},
    };
    for (const Case& c : cases) {
        const std::string path = FixturePath(std::string("tiff/") + c.file);
        TIFF* tif = TIFFOpen(path.c_str(), "r");
        ASSERT_NE(tif, nullptr) << c.file;
        uint32_t width = 0, height = 0;
        uint16_t compression = 1, photometric = 0;
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
        TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
        TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
        const bool tiled = TIFFIsTiled(tif);
        const bool big = TIFFIsBigTIFF(tif);
        const uint32_t blocks = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
        TIFFClose(tif);

        const int fd = open(path.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        dibio::PictureDescription d;
        dibio::Status status;
        ASSERT_TRUE(dibio::DescribeTiffFile(fd, d, status)) << c.file;
        close(fd);
        EXPECT_STREQ(d.format, "TIFF");
        EXPECT_EQ(d.width, width) << c.file;
        EXPECT_EQ(d.height, height) << c.file;
        EXPECT_EQ(d.compression_code, compression) << c.file;
        EXPECT_EQ(d.photometric_code, photometric) << c.file;
        EXPECT_EQ(d.tiled, tiled) << c.file;
        EXPECT_EQ(d.big_tiff, big) << c.file;
        EXPECT_EQ(d.strips, blocks) << c.file;
        EXPECT_EQ(int(d.pages), LibtiffPageCount(path)) << c.file;
        EXPECT_EQ(d.readable, c.readable) << c.file;
        EXPECT_EQ(d.bits, c.bits) << c.file;

        const tiff_test::ReadResult r = ReadTiffBytes(dibio_test::ReadFileBytes(path));
        EXPECT_EQ(r.result, c.readable ? 1 : 0) << c.file;
        EXPECT_EQ(int(d.refusal.reason), r.reason) << c.file;
        EXPECT_EQ(std::string(d.refusal.text), r.text) << c.file;
    }
    // Not a TIFF file: false with the reason.
    dibio_test::MemFile gif(dibio_test::ReadFileBytes(dibio_test::FixtureFiles("gif", ".gif").front()));
    dibio::PictureDescription d;
    dibio::Status status;
    EXPECT_FALSE(dibio::DescribeTiffFile(gif.fd(), d, status));
    EXPECT_EQ(status.reason, DIBIO_NOT_THIS_FORMAT);
}

// A regular file costs a small fixed number of system calls, whatever its
// strips, rows or entries: the file is mapped once, and its pages dropped
// a megabyte at a time as the strips are done; uncompressed rows that lie
// one after another are read straight into the picture, 1024 rows a call.
TEST(TiffInput, SystemCallsDoNotGrowWithStripsOrRows) {
    struct Case {
        const char* name;
        TiffPlan plan;
        uint64_t most;
    };
    auto grey = [](uint32_t width, uint32_t height, uint32_t rows_per_strip, uint16_t compression) {
        TiffPlan p;
        p.width = width;
        p.height = height;
        p.rows_per_strip = rows_per_strip;
        p.compression = compression;
        for (uint32_t first = 0; first < height; first += rows_per_strip) {
            const uint32_t rows = std::min(rows_per_strip, height - first);
            Bytes strip;
            for (uint32_t r = 0; r < rows; ++r) {
                if (compression == 32773) {
                    strip.push_back(uint8_t(257 - width));  // one run per row: width <= 128
                    strip.push_back(uint8_t(first + r));
                } else {
                    strip.insert(strip.end(), width, uint8_t(first + r));
                }
            }
            p.strips.push_back(strip);
        }
        return p;
    };
    const Case cases[] = {
        {"one strip of 4000 rows", grey(100, 4000, 4000, 1), 10},
        {"4000 strips of one row", grey(100, 4000, 1, 1), 10},
        {"5000 PackBits strips", grey(128, 5000, 1, 32773), 10},
    };
    for (const Case& c : cases) {
        const tiff_test::TempFile temp(BuildTiff(c.plan));
        const int fd = open(temp.path().c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        const uint64_t before = dibio::PlatformCallCount();
        HGLOBAL out = nullptr;
        ASSERT_EQ(ReadTIFFile(0, fd, &out), 1) << c.name;
        const uint64_t calls = dibio::PlatformCallCount() - before;
        GlobalFree(out);
        close(fd);
        EXPECT_LE(calls, c.most) << c.name;
        std::printf("%s: %llu system calls\n", c.name, static_cast<unsigned long long>(calls));
    }
}

}  // namespace
