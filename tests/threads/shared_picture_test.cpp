// One TIFF picture decoded on several threads (DibioSetThreads) must be the
// picture one thread gives, byte for byte, with the same last-error record:
// the fixtures, and files with many strips that libtiff encodes, cut short,
// damaged, or with LZW strips that run on into the next strip's rows.
#include <gtest/gtest.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/test_support.h"
#include "image/threads.h"

namespace {

using dibio_test::Bytes;
using dibio_test::MemFile;

struct Outcome {
    int result = 0;
    int reason = 0;
    std::string text;
    Bytes block;
    bool operator==(const Outcome&) const = default;
};

Outcome ReadOn(const Bytes& file_bytes, int threads) {
    EXPECT_EQ(DibioSetThreads(threads), 1);
    MemFile file(file_bytes);
    HGLOBAL picture = nullptr;
    Outcome outcome;
    outcome.result = ReadTIFFile(0, file.fd(), &picture);
    outcome.reason = DibioLastError();
    outcome.text = DibioLastErrorText();
    if (picture) {
        auto* p = static_cast<uint8_t*>(GlobalLock(picture));
        outcome.block.assign(p, p + GlobalSize(picture));
        GlobalUnlock(picture);
        GlobalFree(picture);
    }
    DibioSetThreads(1);
    return outcome;
}

// Every picture of two strips or more takes the threaded path.
class SharedPicture : public ::testing::Test {
protected:
    void SetUp() override { dibio::SetSharedPictureBytesForTests(1); }
    void TearDown() override { dibio::SetSharedPictureBytesForTests(0); }
};

void ExpectSameOnThreads(const Bytes& bytes, const std::string& name) {
    const Outcome one = ReadOn(bytes, 1);
    for (int threads : {2, 4, 7}) {
        const Outcome many = ReadOn(bytes, threads);
        EXPECT_EQ(many.result, one.result) << name << " on " << threads;
        EXPECT_EQ(many.reason, one.reason) << name << " on " << threads;
        EXPECT_EQ(many.text, one.text) << name << " on " << threads;
        EXPECT_TRUE(many.block == one.block) << name << " on " << threads << ": the pictures differ";
    }
}

TEST_F(SharedPicture, EveryTiffFixtureIsTheSingleThreadPicture) {
    std::vector<std::string> files;
    for (const char* folder : {"tiff", "tiff/bigtiff", "tiff/converted", "tiff/refused", "tiff-codecs"}) {
        for (const std::string& path : dibio_test::FixtureFiles(folder, ".tif")) files.push_back(path);
    }
    ASSERT_GT(files.size(), 60u);
    for (const std::string& path : files) ExpectSameOnThreads(dibio_test::ReadFileBytes(path), path);
}

struct Layout {
    const char* name;
    uint32_t width, height;
    uint16_t samples, bits, compression, predictor;
    uint32_t rows_per_strip;
};

// Photo-like samples: smooth ramps and a little noise, so that every codec
// makes strings and runs of several lengths.
Bytes Samples(const Layout& layout) {
    const uint64_t row_bytes = (uint64_t{layout.width} * layout.samples * layout.bits + 7) / 8;
    Bytes samples(row_bytes * layout.height);
    uint32_t noise = 12345;
    for (uint64_t i = 0; i < samples.size(); ++i) {
        noise = noise * 1103515245u + 12345u;
        const uint64_t y = i / row_bytes, x = i % row_bytes;
        samples[i] = static_cast<uint8_t>((x / 3 + y / 2) + ((noise >> 16) & 7));
    }
    return samples;
}

// libtiff's strips of the layout's picture, as stored (compressed).
std::vector<Bytes> LibtiffStrips(const Layout& layout, uint32_t rows_per_strip) {
    char path[] = "/tmp/dibio-shared-XXXXXX";
    const int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    close(fd);
    TIFF* out = TIFFOpen(path, "w");
    EXPECT_NE(out, nullptr);
    TIFFSetField(out, TIFFTAG_IMAGEWIDTH, layout.width);
    TIFFSetField(out, TIFFTAG_IMAGELENGTH, layout.height);
    TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, layout.samples);
    TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, layout.bits);
    TIFFSetField(out, TIFFTAG_PHOTOMETRIC, layout.samples == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(out, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(out, TIFFTAG_COMPRESSION, layout.compression);
    if (layout.predictor != 1) TIFFSetField(out, TIFFTAG_PREDICTOR, layout.predictor);
    TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, rows_per_strip);
    const Bytes samples = Samples(layout);
    const tmsize_t row_bytes = static_cast<tmsize_t>(samples.size() / layout.height);
    for (uint32_t s = 0; s * rows_per_strip < layout.height; ++s) {
        const uint32_t rows = std::min(rows_per_strip, layout.height - s * rows_per_strip);
        Bytes strip(samples.begin() + s * rows_per_strip * row_bytes,
                    samples.begin() + (s * rows_per_strip + rows) * row_bytes);
        EXPECT_GE(TIFFWriteEncodedStrip(out, s, strip.data(), static_cast<tmsize_t>(strip.size())), 0);
    }
    TIFFClose(out);
    std::vector<Bytes> strips;
    TIFF* in = TIFFOpen(path, "r");
    EXPECT_NE(in, nullptr);
    for (uint32_t s = 0; s < TIFFNumberOfStrips(in); ++s) {
        Bytes raw(static_cast<size_t>(TIFFRawStripSize(in, s)));
        EXPECT_EQ(TIFFReadRawStrip(in, s, raw.data(), static_cast<tmsize_t>(raw.size())),
                  static_cast<tmsize_t>(raw.size()));
        strips.push_back(raw);
    }
    TIFFClose(in);
    unlink(path);
    return strips;
}

void Put16(Bytes& b, uint16_t v) { b.push_back(static_cast<uint8_t>(v)), b.push_back(static_cast<uint8_t>(v >> 8)); }
void Put32(Bytes& b, uint32_t v) { Put16(b, static_cast<uint16_t>(v)), Put16(b, static_cast<uint16_t>(v >> 16)); }

// A little-endian file whose directory and strip arrays come first and whose
// strips follow in order, so that a file cut short keeps its directory.
Bytes DirectoryFirst(const Layout& layout, const std::vector<Bytes>& strips) {
    const auto count = static_cast<uint32_t>(strips.size());
    const uint16_t entries = layout.predictor != 1 ? 11 : 10;
    const uint32_t directory_bytes = 2 + 12u * entries + 4;
    const uint32_t bits_at = 8 + directory_bytes;
    const uint32_t offsets_at = bits_at + 8;
    const uint32_t counts_at = offsets_at + 4 * count;
    uint32_t data_at = counts_at + 4 * count;
    Bytes file = {'I', 'I', 42, 0};
    Put32(file, 8);
    Put16(file, entries);
    auto entry = [&file](uint16_t tag, uint16_t type, uint32_t n, uint32_t value) {
        Put16(file, tag), Put16(file, type), Put32(file, n), Put32(file, value);
    };
    entry(256, 4, 1, layout.width);
    entry(257, 4, 1, layout.height);
    if (layout.samples == 1) {
        entry(258, 3, 1, layout.bits);
    } else {
        entry(258, 3, layout.samples, bits_at);
    }
    entry(259, 3, 1, layout.compression);
    entry(262, 3, 1, layout.samples == 3 ? 2 : 1);
    entry(273, 4, count, offsets_at);
    entry(277, 3, 1, layout.samples);
    entry(278, 4, 1, layout.rows_per_strip);
    entry(279, 4, count, counts_at);
    entry(284, 3, 1, 1);
    if (layout.predictor != 1) entry(317, 3, 1, layout.predictor);
    Put32(file, 0);
    for (int i = 0; i < 4; ++i) Put16(file, layout.bits);
    for (const Bytes& strip : strips) {
        Put32(file, data_at);
        data_at += static_cast<uint32_t>(strip.size());
    }
    for (const Bytes& strip : strips) Put32(file, static_cast<uint32_t>(strip.size()));
    for (const Bytes& strip : strips) file.insert(file.end(), strip.begin(), strip.end());
    return file;
}

const Layout kLayouts[] = {
    {"rgb-lzw-rows1", 300, 200, 3, 8, COMPRESSION_LZW, 1, 1},
    {"rgb-lzw-predictor", 301, 190, 3, 8, COMPRESSION_LZW, 2, 3},
    {"grey16-lzw-predictor", 250, 160, 1, 16, COMPRESSION_LZW, 2, 5},
    {"grey8-packbits", 400, 150, 1, 8, COMPRESSION_PACKBITS, 1, 2},
    {"rgb-none", 123, 170, 3, 8, COMPRESSION_NONE, 1, 4},
    {"rgb-deflate-predictor", 260, 180, 3, 8, COMPRESSION_ADOBE_DEFLATE, 2, 6},
    {"bilevel-lzw", 333, 300, 1, 1, COMPRESSION_LZW, 1, 7},
};

TEST_F(SharedPicture, ManyStripsWholeCutAndDamagedAreTheSingleThreadPicture) {
    for (const Layout& layout : kLayouts) {
        const std::vector<Bytes> strips = LibtiffStrips(layout, layout.rows_per_strip);
        ASSERT_GT(strips.size(), 20u) << layout.name;
        const Bytes whole = DirectoryFirst(layout, strips);
        const uint64_t runs_before = dibio::SharedRunsForTests();
        ExpectSameOnThreads(whole, layout.name);
        EXPECT_GT(dibio::SharedRunsForTests(), runs_before) << layout.name << ": not read on several threads";
        const Outcome one = ReadOn(whole, 1);
        EXPECT_EQ(one.result, 1) << layout.name << ": " << one.text;

        // Cut inside the strips: the rows before are kept, the call says where
        // the picture ends.
        const size_t data_at = whole.size() - [&] {
            size_t n = 0;
            for (const Bytes& s : strips) n += s.size();
            return n;
        }();
        for (double part : {0.05, 0.5, 0.93}) {
            const Bytes cut(whole.begin(), whole.begin() + data_at + static_cast<size_t>(part * (whole.size() - data_at)));
            ExpectSameOnThreads(cut, std::string(layout.name) + " cut at " + std::to_string(part));
        }
        // Damaged strips: a few bytes of several strips changed, of strip 4
        // its first (a Deflate stream's header) and of later ones some in the
        // middle, so that the damage named first in strip order differs from
        // the rest.
        std::vector<Bytes> damaged = strips;
        damaged[4][0] ^= 0xA5;
        for (size_t s : {strips.size() - 3, strips.size() / 2, size_t{9}}) {
            Bytes& strip = damaged[s];
            for (size_t k = strip.size() / 3; k < strip.size() && k < strip.size() / 3 + 6; ++k) strip[k] ^= 0xA5;
        }
        ExpectSameOnThreads(DirectoryFirst(layout, damaged), std::string(layout.name) + " damaged");
        // Strips missing (no bytes) here and there.
        std::vector<Bytes> missing = strips;
        for (size_t s = 1; s < missing.size(); s += 5) missing[s].clear();
        ExpectSameOnThreads(DirectoryFirst(layout, missing), std::string(layout.name) + " strips missing");
    }
}

// LZW strips that hold more rows than RowsPerStrip: on one thread their rows
// run on into the next strip's, which the next strip then overwrites as far
// as its own data reach. Strip 2j holds the 4 rows from 4j (twice its share);
// strip 2j + 1 holds them again, or none, or half of its data.
TEST_F(SharedPicture, LzwStripsThatRunOnAreTheSingleThreadPicture) {
    for (const Layout& base : {kLayouts[0], kLayouts[1]}) {
        Layout layout = base;
        layout.rows_per_strip = 2;
        layout.height = 4 * 40;
        const std::vector<Bytes> fours = LibtiffStrips(layout, 4);
        std::vector<Bytes> strips;
        for (size_t j = 0; j < fours.size(); ++j) {
            strips.push_back(fours[j]);
            if (j % 3 == 0) {
                strips.push_back(fours[j]);
            } else if (j % 3 == 1) {
                strips.push_back({});
            } else {
                strips.push_back(Bytes(fours[j].begin(), fours[j].begin() + fours[j].size() / 2));
            }
        }
        const Bytes file = DirectoryFirst(layout, strips);
        ExpectSameOnThreads(file, std::string(layout.name) + " running on");
        // Only the last strip's run-on, into no strip: the threads keep it.
        std::vector<Bytes> twos = LibtiffStrips(layout, 2);
        twos.back() = fours.back();
        ExpectSameOnThreads(DirectoryFirst(layout, twos), std::string(layout.name) + " last strip running on");
    }
}

TEST(SetThreads, CountsFromZeroUpAreTakenAndEachThreadKeepsItsOwn) {
    const struct {
        int count;
        int result;
        int reason;
        uint32_t threads;  // the setting after the call
    } cases[] = {
        {4, 1, DIBIO_OK, 4},
        {-1, 0, DIBIO_BAD_ARGUMENT, 4},  // refused: the setting stays
        {1, 1, DIBIO_OK, 1},
        {0, 1, DIBIO_OK, std::max(1u, std::thread::hardware_concurrency())},
        {1000, 1, DIBIO_OK, dibio::kMostCallThreads},
        {-2147483647 - 1, 0, DIBIO_BAD_ARGUMENT, dibio::kMostCallThreads},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DibioSetThreads(c.count), c.result) << c.count;
        EXPECT_EQ(DibioLastError(), c.reason) << c.count;
        EXPECT_EQ(dibio::CallThreads(), c.threads) << c.count;
        if (c.result == 0) {
            EXPECT_NE(std::string(DibioLastErrorText()).find("thread count"), std::string::npos);
        }
    }
    uint32_t other = 0;
    std::thread([&other] { other = dibio::CallThreads(); }).join();
    EXPECT_EQ(other, 1u);  // a thread that never asked reads alone
    DibioSetThreads(1);
}

}  // namespace
