/*
 * Feeds TIFF files to the directory parser and to the whole-file reader, and checks both what they
 * accept and why they refuse. Most files are composed byte by byte with TiffBytes, whose calls
 * must follow the file's order: entry count, entries, next directory's offset, then any values
 * stored outside the entries. Read runs such a file through both paths and returns the two
 * outcomes together, so a test can look at parsed fields, the finished picture or the reason for a
 * refusal. The last test uses files on disk instead and takes libtiff's answers as the reference.
 */
#include <gtest/gtest.h>

#include <array>
#include <fcntl.h>
#include <unistd.h>

#include <tiffio.h>

#include "common/test_support.h"
#include "image/input.h"
#include "tiff/directory.h"

namespace {

using dibio_test::Bytes;
using dibio_test::MemFile;
using dibio_test::Picture;

// Builds a TIFF header and one directory by hand, in either byte order.
struct TiffBytes {
    // Put16 and Put32 follow this order. The field bytes given to EntryRaw do not, so the caller
    // must lay them out for the order chosen.
    bool big_endian = false;
    Bytes bytes;

    // The header is 8 bytes long, so with the default offset the directory starts with the next
    // Put16, its entry count. Another offset or version makes a header that points elsewhere or is
    // to be refused.
    explicit TiffBytes(bool big, uint32_t directory_offset = 8, uint16_t version = 42) : big_endian(big) {
        bytes = big ? Bytes{'M', 'M'} : Bytes{'I', 'I'};
        Put16(version);
        Put32(directory_offset);
    }
    void Put16(uint32_t v) {
        if (big_endian) {
            bytes.push_back(uint8_t(v >> 8));
            bytes.push_back(uint8_t(v));
        } else {
            bytes.push_back(uint8_t(v));
            bytes.push_back(uint8_t(v >> 8));
        }
    }
    // Split into halves so that both levels follow the byte order: 0x00010203 becomes 00 01 02 03
    // in big-endian and 03 02 01 00 in little-endian order.
    void Put32(uint32_t v) {
        if (big_endian) {
            Put16(v >> 16);
            Put16(v & 0xFFFF);
        } else {
            Put16(v & 0xFFFF);
            Put16(v >> 16);
        }
    }
    // An entry whose value field holds the four given bytes as they stand.
    void EntryRaw(uint16_t tag, uint16_t type, uint32_t count, std::array<uint8_t, 4> field) {
        // Tag, type, count and field make 2 + 2 + 4 + 4 = 12 bytes, the fixed entry size on which
        // the offsets expected in the tests are built.
        Put16(tag);
        Put16(type);
        Put32(count);
        bytes.insert(bytes.end(), field.begin(), field.end());
    }
    // A SHORT stands in the first two bytes of the field in either byte order. The zero after it
    // fills the field, without which all later entries would shift.
    void EntryShort(uint16_t tag, uint16_t value) {
        Put16(tag);
        Put16(3);
        Put32(1);
        Put16(value);
        Put16(0);
    }
    // Writes the field as one 32-bit number, which is either the value or the offset of values
    // stored elsewhere. With type 3 and count 1 it gives the right SHORT only in little-endian
    // files, where the low bytes come first.
    void EntryLong(uint16_t tag, uint32_t value, uint16_t type = 4, uint32_t count = 1) {
        Put16(tag);
        Put16(type);
        Put32(count);
        Put32(value);
    }
};

// The directory comes from the parser alone; result, stored, picture and reason come from
// ReadTIFFile. The picture stays empty unless a block was handed out.
struct DirectoryResult {
    int result = 0;
    bool directory_read = false;
    dibio::TiffDirectory directory;
    bool stored = false;
    Picture picture;
    int reason = -1;
};

DirectoryResult Read(const Bytes& bytes) {
    DirectoryResult r;
    {
        dibio::Input input;
        input.OpenBytes(bytes.data(), bytes.size());
        dibio::Status status;
        dibio::TiffHeader header;
        // The directory is parsed only if the header was accepted, since its offset comes from
        // there. Otherwise r.directory keeps its initial values.
        r.directory_read = dibio::ReadTiffHeader(input, header, status) &&
                           dibio::ReadTiffDirectoryAt(input, header, header.first_directory, r.directory, status);
    }
    MemFile file(bytes);
    // A marker that is neither null nor a real handle. If it is still there after the call, the
    // reader left out alone, which a null start value could not tell from a null written by the
    // reader.
    HGLOBAL out = reinterpret_cast<HGLOBAL>(uintptr_t{0x1234});
    r.result = ReadTIFFile(0, file.fd(), &out);
    r.reason = DibioLastError();
    r.stored = out != reinterpret_cast<HGLOBAL>(uintptr_t{0x1234});
    if (r.stored && out) {
        r.picture = dibio_test::TakePicture(out);
        // The block belongs to the caller once it is handed out, so it is freed here after the
        // picture has been taken from it.
        GlobalFree(out);
    }
    return r;
}

// A directory of no entries holds no picture: refused, in either byte order.
TEST(TiffDirectory, EmptyDirectoryInEitherOrder) {
    for (bool big : {false, true}) {
        TiffBytes t(big);
        t.Put16(0);
        t.Put32(0);
        DirectoryResult r = Read(t.bytes);
        EXPECT_EQ(r.result, 0);
        EXPECT_FALSE(r.stored);
        EXPECT_EQ(r.reason, DIBIO_NO_PICTURE);
    }
}

TEST(TiffDirectory, BigEndianValues) {
    TiffBytes t(true);
    t.Put16(5);
    t.EntryRaw(256, 3, 1, {0x01, 0x00, 0xAA, 0xBB});  // SHORT 256; the field's other bytes are not read
    t.EntryRaw(257, 4, 1, {0x00, 0x00, 0x01, 0x00});  // LONG 256
    t.EntryRaw(258, 3, 1, {0x00, 0x08, 0x00, 0x00});  // SHORT 8
    t.EntryRaw(273, 4, 1, {0x00, 0x01, 0x02, 0x03});  // LONG 66051
    t.EntryRaw(277, 1, 1, {0x03, 0x00, 0x00, 0x00});  // BYTE 3
    t.Put32(0);
    DirectoryResult r = Read(t.bytes);
    // The strip offset 66051 lies far beyond this file of 74 bytes, yet a picture is returned:
    // missing pixel data alone is no ground for refusal here.
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.directory.width, 256u);
    EXPECT_EQ(r.directory.height, 256u);
    EXPECT_EQ(r.directory.bits_per_sample, 8u);
    EXPECT_EQ(r.directory.strip_count, 1u);
    // 8 header bytes, 2 for the count, three whole entries and the 8 bytes before the fourth
    // entry's field make 54. A single LONG fits its field, so the offset leads there and not to
    // 66051.
    EXPECT_EQ(r.directory.offsets.offset, 8u + 2 + 3 * 12 + 8);  // the value stands in its field
    EXPECT_EQ(r.directory.samples_per_pixel, 3u);
    EXPECT_EQ(r.picture.bits(), 24);
}

// Values outside their field's range are refused where they enter, never
// cut to fewer bits; each refusal names its reason.
TEST(TiffDirectory, Refusals) {
    struct Case {
        const char* name;
        Bytes bytes;
        int reason;
    };
    // Width and height are valid, so the entry under test is the only cause for a refusal. The
    // file is little-endian, which lets EntryLong write SHORT values too.
    auto one_entry = [](uint16_t tag, uint32_t value, uint16_t type) {
        TiffBytes t(false);
        t.Put16(3);
        t.EntryLong(256, 4);
        t.EntryLong(257, 4);
        t.EntryLong(tag, value, type);
        t.Put32(0);
        return t.bytes;
    };
    TiffBytes version44(false, 8, 44);
    version44.Put16(0);
    // Claims 65535 entries of 12 bytes, but the file ends right after the count.
    TiffBytes too_many(false);
    too_many.Put16(0xFFFF);
    TiffBytes wide(false);
    wide.Put16(2);
    // One above the limit; cut to 16 bits it would be 0. The height of 70000 below would become
    // 4464 and pass for a valid one.
    wide.EntryLong(256, 65536);
    wide.EntryLong(257, 10);
    wide.Put32(0);
    TiffBytes tall(true);
    tall.Put16(2);
    tall.EntryLong(256, 10);
    tall.EntryLong(257, 70000);
    tall.Put32(0);
    TiffBytes zero_width(false);
    zero_width.Put16(2);
    zero_width.EntryLong(256, 0);
    zero_width.EntryLong(257, 10);
    zero_width.Put32(0);
    TiffBytes unequal(false);
    unequal.Put16(4);
    unequal.EntryLong(256, 4);
    unequal.EntryLong(257, 4);
    // Three BYTEs fit the field. The last differs from the others, so a reader that looked only at
    // the first would take this for 8 bits throughout.
    unequal.EntryRaw(258, 1, 3, {8, 8, 4, 0});
    unequal.EntryShort(277, 3);
    unequal.Put32(0);
    TiffBytes wide_samples(false);  // 3 samples of 64 bits
    wide_samples.Put16(4);
    wide_samples.EntryLong(256, 4);
    wide_samples.EntryLong(257, 4);
    wide_samples.EntryRaw(258, 1, 3, {64, 64, 64, 0});
    wide_samples.EntryShort(277, 3);
    wide_samples.Put32(0);
    // Several values would turn into accepted ones if cut: 65541 is 65536 + 5 and would become
    // compression 5, 65539 would become 3 samples, and 259 would become 3 in 8 bits. The last fits
    // 16 bits, so it is refused as a layout and not as a bad value. A file that ends after a valid
    // byte order mark is truncated, while an empty one is not recognised as TIFF at all.
    const Case cases[] = {
        {"mixed byte order mark", Bytes{0x49, 0x4D, 42, 0, 8, 0, 0, 0, 0, 0}, DIBIO_NOT_THIS_FORMAT},
        {"version 44", version44.bytes, DIBIO_NOT_THIS_FORMAT},
        {"0xFFFF entries", too_many.bytes, DIBIO_TRUNCATED},
        {"truncated header", Bytes{'I', 'I', 42}, DIBIO_TRUNCATED},
        {"empty file", Bytes{}, DIBIO_NOT_THIS_FORMAT},
        {"width above 65535", wide.bytes, DIBIO_TOO_LARGE},
        {"height above 65535", tall.bytes, DIBIO_TOO_LARGE},
        {"width 0", zero_width.bytes, DIBIO_NO_PICTURE},
        {"LONG Compression 65541", one_entry(259, 65541, 4), DIBIO_BAD_VALUE},
        {"SamplesPerPixel 259", one_entry(277, 259, 4), DIBIO_LAYOUT_NOT_READ},
        {"SamplesPerPixel 65539", one_entry(277, 65539, 4), DIBIO_BAD_VALUE},
        {"PlanarConfiguration 3", one_entry(284, 3, 3), DIBIO_BAD_VALUE},
        {"FillOrder 3", one_entry(266, 3, 3), DIBIO_BAD_VALUE},
        {"Compression 6", one_entry(259, 6, 3), DIBIO_COMPRESSION_NOT_READ},
        {"BitsPerSample 8, 8, 4", unequal.bytes, DIBIO_LAYOUT_NOT_READ},
        {"3 samples of 64 bits", wide_samples.bytes, DIBIO_LAYOUT_NOT_READ},
        {"signed samples", one_entry(339, 2, 3), DIBIO_LAYOUT_NOT_READ},
        {"YCbCr", one_entry(262, 6, 3), DIBIO_LAYOUT_NOT_READ},
    };
    for (const Case& c : cases) {
        DirectoryResult r = Read(c.bytes);
        EXPECT_EQ(r.result, 0) << c.name;
        EXPECT_FALSE(r.stored) << c.name << ": out was written";
        EXPECT_EQ(r.reason, c.reason) << c.name << ": " << DibioLastErrorText();
    }
    // The text names what was refused.
    Read(one_entry(259, 6, 3));
    EXPECT_STREQ(DibioLastErrorText(), "TIFF compression 6 (old-style JPEG) is not read");
}

TEST(TiffDirectory, MultiValueFields) {
    // BitsPerSample 8, 8, 8 at an offset, or as three BYTEs in the value
    // field, with SamplesPerPixel 3 give depth 24.
    for (int inline_values : {0, 1}) {
        TiffBytes t(false);
        t.Put16(4);
        t.EntryLong(256, 1);
        t.EntryLong(257, 1);
        if (inline_values) {
            t.EntryRaw(258, 1, 3, {8, 8, 8, 0});
        } else {
            // Three SHORTs take 6 bytes and do not fit the field, so it holds their offset: 8 for
            // the header, 2 for the count, 48 for four entries and 4 for the next directory's
            // offset make 62, where the three Put16(8) calls below land.
            t.EntryLong(258, 8 + 2 + 48 + 4, 3, 3);
        }
        t.EntryShort(277, 3);
        t.Put32(0);
        t.Put16(8);
        t.Put16(8);
        t.Put16(8);
        DirectoryResult r = Read(t.bytes);
        EXPECT_EQ(r.result, 1);
        EXPECT_EQ(r.picture.bits(), 24);
    }
    // Two strips whose SHORT offsets and counts fit the value fields: the
    // directory points at the fields themselves.
    TiffBytes t(false);
    t.Put16(2);
    // Two little-endian SHORTs, 100 and 200, fill the 4 bytes exactly. No width or height is
    // given, so only the parsed directory is checked below.
    t.EntryRaw(273, 3, 2, {100, 0, 200, 0});
    t.EntryRaw(279, 3, 2, {10, 0, 20, 0});
    t.Put32(0);
    DirectoryResult r = Read(t.bytes);
    EXPECT_EQ(r.directory.strip_count, 2u);
    EXPECT_EQ(r.directory.offsets.offset, 8u + 2 + 8);
    EXPECT_EQ(r.directory.byte_counts.offset, 8u + 2 + 12 + 8);
    // The size is that of one value, 2 bytes for a SHORT, not of the whole array.
    EXPECT_EQ(r.directory.offsets.size, 2);
}

TEST(TiffDirectory, OrderRepeatsTypesAndDefaults) {
    TiffBytes t(false);
    t.Put16(7);
    t.EntryShort(257, 5);          // out of ascending order
    t.EntryShort(256, 3);
    t.EntryShort(256, 9);          // a repeated tag: the later entry holds
    t.EntryLong(278, 0xFFFFFFFF);  // rows per strip above the height: the height
    t.EntryRaw(259, 8, 1, {5, 0, 0, 0});   // SSHORT is read like SHORT
    t.EntryRaw(262, 99, 1, {1, 0, 0, 0});  // an unknown type is ignored
    t.EntryRaw(284, 0, 1, {2, 0, 0, 0});   // type 0 as well
    t.Put32(0);
    DirectoryResult r = Read(t.bytes);
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.directory.width, 9u);
    EXPECT_EQ(r.directory.height, 5u);
    EXPECT_EQ(r.directory.rows_per_strip, 5u);
    EXPECT_EQ(r.directory.compression, 5u);
    EXPECT_EQ(r.directory.photometric_interpretation, 0u);
    // Tells a default of 0 from a 0 stated in the file. The entry of unknown type must not count
    // as stated, just as the type 0 entry must leave PlanarConfiguration at 1 and not 2.
    EXPECT_FALSE(r.directory.photometric_given);
    EXPECT_EQ(r.directory.planar_configuration, 1u);
    EXPECT_EQ(r.directory.predictor, 1u);
    EXPECT_EQ(r.directory.bits_per_sample, 1u);  // TIFF 6.0's default
    EXPECT_EQ(r.directory.samples_per_pixel, 1u);
    EXPECT_EQ(r.picture.bits(), 1);
}

// A first directory that does not lie whole in the file is refused: a file
// cut before its directory's end holds no picture.
TEST(TiffDirectory, DirectoryBeyondTheFileIsRefused) {
    // Offset 8 is exactly the file's end and 5000 is well past it. The last lies 16 bytes below
    // 2^32, where adding a directory's size in 32 bits could wrap round to a small number that
    // looks valid.
    for (uint32_t offset : {8u, 5000u, 0xFFFFFFF0u}) {
        TiffBytes t(false, offset);  // the file ends after its header
        DirectoryResult r = Read(t.bytes);
        EXPECT_EQ(r.result, 0) << offset;
        EXPECT_FALSE(r.stored);
        EXPECT_EQ(r.reason, DIBIO_TRUNCATED) << offset;
    }
}

TEST(TiffDirectory, RefusesPicturesTooLargeForABlock) {
    TiffBytes t(false);
    t.Put16(4);
    // Neither side goes above 65535, so the refusal has to come from the size of the whole picture
    // and not from the check on a single side.
    t.EntryLong(256, 65535);
    t.EntryLong(257, 65535);
    t.EntryShort(277, 3);
    t.EntryShort(258, 16);  // 48 bits per pixel: about 25 GB
    t.Put32(0);
    DirectoryResult r = Read(t.bytes);
    EXPECT_EQ(r.result, 0);
    EXPECT_FALSE(r.stored);
    EXPECT_EQ(r.reason, DIBIO_TOO_LARGE);
}

// Files made by ImageMagick and tiffcp give the sizes and depths libtiff reports.
TEST(TiffDirectory, RealToolFilesMatchLibtiff) {
    auto files = dibio_test::FixtureFiles("tiff", ".tif");
    for (const char* folder : {"tiff/bigtiff", "tiff/converted", "tiff/tiles"}) {
        for (const std::string& path : dibio_test::FixtureFiles(folder, ".tif")) files.push_back(path);
    }
    // Without this an empty list would pass with nothing compared.
    ASSERT_FALSE(files.empty());
    TIFFSetWarningHandler(nullptr);
    for (const std::string& path : files) {
        TIFF* tif = TIFFOpen(path.c_str(), "r");
        ASSERT_NE(tif, nullptr) << path;
        // TIFFGetField leaves its variable alone when the tag is absent, so these starting values
        // count. TIFFGetFieldDefaulted fills in the standard's defaults instead.
        uint32_t width = 0, height = 0, rows = 0;
        uint16_t bits = 1, samples = 1, compression = 1, planar = 1;
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
        TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
        TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
        TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
        TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rows);
        uint16_t photometric = 0;
        TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
        // For a tiled file strip_count is expected to hold the number of tiles.
        uint32_t strips = TIFFIsTiled(tif) ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
        bool big = TIFFIsBigEndian(tif);
        TIFFClose(tif);

        Picture picture;
        const Bytes bytes = dibio_test::ReadFileBytes(path);
        dibio::Input input;
        input.OpenBytes(bytes.data(), bytes.size());
        dibio::Status status;
        dibio::TiffHeader header;
        dibio::TiffDirectory directory;
        ASSERT_TRUE(dibio::ReadTiffHeader(input, header, status)) << path;
        ASSERT_TRUE(dibio::ReadTiffDirectoryAt(input, header, header.first_directory, directory, status)) << path;
        EXPECT_EQ(directory.width, width) << path;
        EXPECT_EQ(directory.height, height) << path;
        EXPECT_EQ(directory.bits_per_sample, bits) << path;
        EXPECT_EQ(directory.samples_per_pixel, samples) << path;
        EXPECT_EQ(directory.compression, compression) << path;
        EXPECT_EQ(directory.planar_configuration, planar) << path;
        // Without the tag libtiff reports 0xFFFFFFFF rows, while the directory holds the height,
        // hence the minimum.
        EXPECT_EQ(directory.rows_per_strip, std::min(rows, height)) << path;
        EXPECT_EQ(directory.strip_count, strips) << path;
        EXPECT_EQ(directory.byte_order, big ? dibio::kTiffBigEndian : dibio::kTiffLittleEndian) << path;

        // The same file now goes through the whole reader, as the checks above cover only the
        // directory.
        ASSERT_EQ(dibio_test::ReadWith(dibio_test::ReadTiff, path, &picture), 1) << path;
        EXPECT_EQ(picture.width(), int(width)) << path;
        EXPECT_EQ(picture.height(), int(height)) << path;
        // Grey or palette with an extra sample becomes a 32-bit picture, CMYK a 24-bit one.
        const int depth = samples == 2 ? 32 : photometric == PHOTOMETRIC_SEPARATED ? 24 : bits * samples;
        // Three samples of 8 bits give 24. Grey with an extra sample gives 32 and not 2 * 8 = 16,
        // and CMYK gives 24 and not 4 * 8 = 32.
        EXPECT_EQ(picture.bits(), depth) << path;
    }
}

}  // namespace
