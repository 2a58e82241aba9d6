// Files made by ImageMagick, tiffcp and Pillow read as libtiff and Pillow read
// them; files whose image data the reader does not decode are refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "common/test_support.h"
#include "tiff/tiff_test_support.h"

namespace {

using dibio_test::Bytes;
using dibio_test::FixtureFiles;
using dibio_test::PeerImage;
using dibio_test::Picture;
using tiff_test::LibtiffRows;
using tiff_test::PeerRows;

constexpr uint16_t kSeparated = 5;

TEST(TiffFixtures, EveryFixtureMatchesThePeers) {
    const auto files = tiff_test::ReadableFixtures();
    ASSERT_GE(files.size(), 40u);
    for (const std::string& path : files) {
        SCOPED_TRACE(path);
        Picture picture;
        ASSERT_EQ(dibio_test::ReadWith(dibio_test::ReadTiff, path, &picture), 1);
        const PeerRows peer = LibtiffRows(path);
        const bool cmyk = peer.photometric == kSeparated;
        if (!cmyk) {
            EXPECT_EQ(tiff_test::CompareRows(picture, peer), "");
        }

        // Colours through the colour table (depths 1, 4 and 8) or of the
        // pixels (24), as libtiff's RGBA decode shows them.
        const int bits = picture.bits();
        const bool one_sample = peer.samples == 1;
        if ((one_sample && (bits == 1 || bits == 4 || bits == 8)) || (bits == 24 && peer.samples == 3) || cmyk) {
            PeerImage rgba;
            ASSERT_TRUE(dibio_test::LibtiffDecode(path, rgba));
            EXPECT_EQ(dibio_test::ComparePixels(picture, rgba), "");
        }
        // 16-bit grey words as Pillow reads them, whatever the byte order.
        if (bits == 16 && one_sample) {
            int width = 0, height = 0;
            std::vector<uint32_t> values;
            std::string error;
            ASSERT_TRUE(dibio_test::PillowValues(path, width, height, values, &error)) << error;
            ASSERT_EQ(width, picture.width());
            for (int y = 0; y < height; ++y) {
                for (int x = 0; x < width; ++x) {
                    const uint8_t* p = picture.Row(y) + 2 * x;
                    ASSERT_EQ(uint32_t(p[0] | p[1] << 8), values[size_t(y) * size_t(width) + size_t(x)])
                        << "pixel " << x << ", " << y;
                }
            }
        }
    }
}

// A 24-bit PackBits file in the layout this library stored until now: its
// directory at offset 8 with exactly the 12 entries that writer wrote, in its
// order and types, 96/1 pixels per inch, no PlanarConfiguration, and strips
// of blue, green, red. `planar_entry` adds PlanarConfiguration 1 after
// StripByteCounts (what the writer adds now); `resolution` changes both
// resolutions.
Bytes OldPackBitsLayout(const Bytes& strip, uint32_t width, uint32_t height, bool planar_entry, uint32_t resolution) {
    const uint32_t entries = planar_entry ? 13 : 12;
    const uint32_t directory_end = 8 + 2 + 12 * entries + 4;
    const uint32_t bits_at = directory_end, resolution_at = bits_at + 6, strip_at = resolution_at + 16;
    Bytes out = {'I', 'I', 42, 0, 8, 0, 0, 0};
    auto put16 = [&](uint32_t v) { out.push_back(uint8_t(v)), out.push_back(uint8_t(v >> 8)); };
    auto put32 = [&](uint32_t v) { put16(v & 0xFFFF), put16(v >> 16); };
    auto entry = [&](uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
        put16(tag), put16(type), put32(count);
        if (type == 3 && count == 1) {
            put16(value), put16(0);
        } else {
            put32(value);
        }
    };
    put16(entries);
    entry(256, 4, 1, width);
    entry(257, 4, 1, height);
    entry(258, 3, 3, bits_at);
    entry(259, 3, 1, 32773);
    entry(262, 3, 1, 2);
    entry(273, 4, 1, strip_at);
    entry(277, 3, 1, 3);
    entry(278, 4, 1, height);
    entry(279, 4, 1, uint32_t(strip.size()));
    if (planar_entry) entry(284, 3, 1, 1);
    entry(282, 5, 1, resolution_at);
    entry(283, 5, 1, resolution_at + 8);
    entry(296, 3, 1, 2);
    put32(0);
    put16(8), put16(8), put16(8);
    put32(resolution), put32(1), put32(resolution), put32(1);
    out.insert(out.end(), strip.begin(), strip.end());
    return out;
}

// 24-bit PackBits strips hold red, green, blue like every other compression,
// except in files laid out exactly as this library stored them until now,
// which keep reading as stored (blue, green, red).
TEST(TiffFixtures, PackBitsColourOrder) {
    // Made by tiffcp: the same colours as the uncompressed file.
    Picture packbits, plain;
    ASSERT_EQ(dibio_test::ReadWith(dibio_test::ReadTiff, dibio_test::FixturePath("tiff/rgb-packbits.tif"), &packbits), 1);
    ASSERT_EQ(dibio_test::ReadWith(dibio_test::ReadTiff, dibio_test::FixturePath("tiff/rgb-ii.tif"), &plain), 1);
    EXPECT_EQ(packbits.pixels, plain.pixels);

    // One row of two pixels, stored as the bytes 1 2 3 4 5 6 (a literal run).
    const Bytes strip = {0x05, 1, 2, 3, 4, 5, 6};
    struct Case {
        const char* name;
        Bytes file;
        Bytes row;  // the picture's bytes
    };
    const Case cases[] = {
        {"the old layout: kept as stored", OldPackBitsLayout(strip, 2, 1, false, 96), {1, 2, 3, 4, 5, 6}},
        {"with a PlanarConfiguration entry", OldPackBitsLayout(strip, 2, 1, true, 96), {3, 2, 1, 6, 5, 4}},
        {"another resolution", OldPackBitsLayout(strip, 2, 1, false, 72), {3, 2, 1, 6, 5, 4}},
    };
    for (const Case& c : cases) {
        const tiff_test::ReadResult r = tiff_test::ReadTiffBytes(c.file);
        ASSERT_EQ(r.result, 1) << c.name;
        ASSERT_EQ(r.picture.bits(), 24) << c.name;
        EXPECT_EQ(Bytes(r.picture.Row(0), r.picture.Row(0) + 6), c.row) << c.name;
    }
}

// Files whose compression or layout the reader does not read are refused,
// each with the reason that names it; the folder holds no other file.
TEST(TiffFixtures, UnreadFilesAreRefusedWithTheirReasons) {
    struct Case {
        const char* file;
        int reason;
        const char* text;
    };
    const Case cases[] = {
        {"cmyk16.tif", DIBIO_LAYOUT_NOT_READ, "TIFF CMYK image (4 samples of 16 bits) is not read"},
        {"grey-float.tif", DIBIO_LAYOUT_NOT_READ, "TIFF floating-point samples are not read"},
        {"grey16-signed.tif", DIBIO_LAYOUT_NOT_READ, "TIFF signed integer samples are not read"},
        {"lab.tif", DIBIO_LAYOUT_NOT_READ, "TIFF photometric 8 (CIE L*a*b*) is not read"},
        {"rgb-lzma.tif", DIBIO_COMPRESSION_NOT_READ, "TIFF compression 34925 (LZMA) is not read"},
        {"rgb-zstd.tif", DIBIO_COMPRESSION_NOT_READ, "TIFF compression 50000 (Zstandard) is not read"},
        {"rgba16.tif", DIBIO_LAYOUT_NOT_READ, "TIFF RGB image (4 samples of 16 bits) is not read"},
    };
    const auto files = FixtureFiles("tiff/refused", ".tif");
    ASSERT_EQ(files.size(), std::size(cases));
    for (const Case& c : cases) {
        const std::string path = dibio_test::FixturePath(std::string("tiff/refused/") + c.file);
        const tiff_test::ReadResult r = tiff_test::ReadTiffBytes(dibio_test::ReadFileBytes(path));
        EXPECT_EQ(r.result, 0) << c.file;
        EXPECT_FALSE(r.stored) << c.file;
        EXPECT_EQ(r.reason, c.reason) << c.file;
        EXPECT_EQ(r.text, c.text) << c.file;
    }
}

// Truncated and corrupted copies of every fixture: each read must end without
// a fault (the sanitizer build checks every access), with 0 or a picture.
TEST(TiffFixtures, DamagedCopiesReadSafely) {
    for (const std::string& path : tiff_test::ReadableFixtures()) {
        const std::vector<dibio_test::Bytes> copies = tiff_test::DamagedCopies(dibio_test::ReadFileBytes(path));
        for (const auto& copy : copies) {
            const tiff_test::ReadResult r = tiff_test::ReadTiffBytes(copy);
            EXPECT_TRUE(r.result == 0 || r.result == 1) << path;
            EXPECT_EQ(r.stored, r.result == 1) << path;
        }
    }
}

// "" when every colour of the picture is within `most` of the peer's.
std::string ComparePixelsWithin(const Picture& picture, const PeerImage& peer, int most) {
    if (picture.width() != peer.width || picture.height() != peer.height) return "sizes differ";
    for (int y = 0; y < peer.height; ++y) {
        for (int x = 0; x < peer.width; ++x) {
            const uint32_t ours = picture.Rgb(x, y), theirs = peer.Rgb(x, y);
            for (int shift : {0, 8, 16}) {
                if (std::abs(int((ours >> shift) & 255) - int((theirs >> shift) & 255)) > most) {
                    return "pixel " + std::to_string(x) + ", " + std::to_string(y) + ": ours " + std::to_string(ours) +
                           ", the peer's " + std::to_string(theirs);
                }
            }
        }
    }
    return "";
}

// Deflate, JPEG, CCITT and YCbCr files made by tiffcp, ImageMagick and
// Pillow (the codecs' fixtures) read as libtiff reads them: Deflate and CCITT
// rows as libtiff's, JPEG colours as libtiff's RGBA decode through the same
// JPEG library, YCbCr colours within 1 of it, 2 with reference values other
// than the defaults (libtiff truncates the scaled samples where the
// conversion rounds; see the codec's own test).
TEST(TiffFixtures, CodecFilesMatchLibtiff) {
    const auto files = FixtureFiles("tiff-codecs", ".tif");
    ASSERT_GE(files.size(), 20u);
    for (const std::string& path : files) {
        SCOPED_TRACE(path);
        const tiff_test::ReadResult r = tiff_test::ReadTiffBytes(dibio_test::ReadFileBytes(path));
        ASSERT_EQ(r.result, 1) << r.text;
        EXPECT_EQ(r.reason, DIBIO_OK) << r.text;
        const PeerRows peer = LibtiffRows(path);
        if (peer.photometric == 6 && peer.compression != 7) {
            PeerImage rgba;
            ASSERT_TRUE(dibio_test::LibtiffDecode(path, rgba));
            const bool studio = path.find("studio-range") != std::string::npos;
            EXPECT_EQ(ComparePixelsWithin(r.picture, rgba, studio ? 2 : 1), "");
        } else if (peer.compression == 7) {
            PeerImage rgba;
            ASSERT_TRUE(dibio_test::LibtiffDecode(path, rgba));
            EXPECT_EQ(dibio_test::ComparePixels(r.picture, rgba), "");
        } else {
            EXPECT_EQ(tiff_test::CompareRows(r.picture, peer), "");
        }
    }
}

}  // namespace
