// The CCITT fax codec against libtiff: the strips of files made by tiffcp,
// ImageMagick and Pillow, random pictures written by libtiff's own G3 and G4
// encoders, and streams that never end a row.
#include <gtest/gtest.h>

#include <tiffio.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>

#include "codecs/libtiff_chunks.h"
#include "tiff/ccitt_decode.h"

namespace {

using dibio_test::Bytes;

dibio::CcittCoding CodingOf(uint16_t compression) {
    return compression == 2 ? dibio::CcittCoding::kModifiedHuffman
           : compression == 3 ? dibio::CcittCoding::kGroup3
                              : dibio::CcittCoding::kGroup4;
}

// Decodes every chunk and compares it with libtiff's decode, and again with
// white as 1 bits against libtiff's pixels inverted, the padding still zero.
// Each row is followed by a guard byte that must stay as it was.
void ExpectChunksAsLibtiff(const dibio_test::TiffChunks& c) {
    ASSERT_FALSE(c.raw.empty());
    const uint64_t row_bytes = (uint64_t{c.chunk_width} + 7) / 8;
    const uint8_t padding = static_cast<uint8_t>(0xFF >> (c.chunk_width % 8 == 0 ? 8 : c.chunk_width % 8));
    dibio::CcittContext context;
    for (const bool white_is_one : {false, true}) {
        SCOPED_TRACE(white_is_one ? "white as 1 bits" : "white as 0 bits");
        for (size_t i = 0; i < c.raw.size(); ++i) {
            Bytes rows(c.rows[i] * (row_bytes + 1), 0xA5);
            dibio::CcittStrip strip;
            strip.data = c.raw[i].data();
            strip.data_bytes = c.raw[i].size();
            strip.width = c.chunk_width;
            strip.rows = c.rows[i];
            strip.coding = CodingOf(c.compression);
            strip.options = c.fax_options;
            strip.reversed_bits = c.fill_order == 2;
            strip.white_is_one = white_is_one;
            strip.first_row = rows.data();
            strip.row_step = static_cast<int64_t>(row_bytes + 1);
            dibio::Status status;
            ASSERT_EQ(dibio::DecodeCcittStrip(context, strip, status), c.rows[i])
                << "chunk " << i << ": " << status.text;
            EXPECT_EQ(status.reason, DIBIO_OK) << status.text;
            for (uint32_t y = 0; y < c.rows[i]; ++y) {
                const uint8_t* ours = rows.data() + y * (row_bytes + 1);
                Bytes theirs(c.decoded[i].begin() + y * row_bytes, c.decoded[i].begin() + (y + 1) * row_bytes);
                if (white_is_one) {
                    for (uint8_t& byte : theirs) byte = static_cast<uint8_t>(~byte);
                    theirs.back() &= static_cast<uint8_t>(~padding);
                }
                ASSERT_EQ(0, std::memcmp(ours, theirs.data(), row_bytes)) << "chunk " << i << " row " << y;
                ASSERT_EQ(ours[row_bytes], 0xA5) << "written past row " << y;
            }
        }
    }
}

TEST(Ccitt, StripsAndTilesAsLibtiffDecodesThem) {
    const char* fixtures[] = {
        "bilevel-pillow-rle.tif", "bilevel-g3.tif",         "bilevel-g3-2d.tif",      "bilevel-g3-2d-fill.tif",
        "bilevel-g4.tif",         "bilevel-g4-lsb2msb.tif", "bilevel-g4-tiles.tif",   "bilevel-magick-fax.tif",
        "bilevel-magick-g4.tif",  "bilevel-pillow-g4.tif",  "bilevel-pillow-g3.tif",
    };
    for (const char* name : fixtures) {
        SCOPED_TRACE(name);
        const dibio_test::TiffChunks chunks = dibio_test::LoadCodecFixture(name);
        ASSERT_FALSE(chunks.raw.empty());
        ExpectChunksAsLibtiff(chunks);
    }
}

TEST(Ccitt, WhiteIsOneInvertsThePixelsButNotThePadding) {
    const dibio_test::TiffChunks c = dibio_test::LoadCodecFixture("bilevel-magick-g4.tif");
    ASSERT_FALSE(c.raw.empty());
    ASSERT_EQ(c.width % 8, 3u);  // so that the last byte has padding
    const uint64_t row_bytes = (uint64_t{c.width} + 7) / 8;
    Bytes rows(row_bytes * c.rows[0]);
    dibio::CcittContext context;
    dibio::CcittStrip strip;
    strip.data = c.raw[0].data();
    strip.data_bytes = c.raw[0].size();
    strip.width = c.width;
    strip.rows = c.rows[0];
    strip.white_is_one = true;
    strip.first_row = rows.data();
    strip.row_step = static_cast<int64_t>(row_bytes);
    dibio::Status status;
    ASSERT_EQ(dibio::DecodeCcittStrip(context, strip, status), c.rows[0]) << status.text;
    const uint8_t padding = static_cast<uint8_t>(0xFF >> (c.width % 8));
    for (uint64_t i = 0; i < rows.size(); ++i) {
        const uint8_t mask = i % row_bytes == row_bytes - 1 ? static_cast<uint8_t>(~padding) : 0xFF;
        ASSERT_EQ(rows[i], static_cast<uint8_t>(~c.decoded[0][i] & mask)) << "byte " << i;
    }
}

// A Group 3 row that is damaged is white, and the rows after the next EOL
// decode as they would have: at once in 1-D coding, from the next 1-D row
// (libtiff writes one every other row) in 2-D coding. With fill bits each EOL
// ends a byte (0x00 0x01), so the damage can be put inside one row; damage
// that swallows an EOL loses that row's place, and every decoder then shows
// the rows after it one row up.
TEST(Ccitt, Group3TakesUpAgainAfterADamagedRow) {
    for (const char* name : {"bilevel-g3-2d-fill.tif", "bilevel-magick-fax.tif"}) {
        SCOPED_TRACE(name);
        const dibio_test::TiffChunks c = dibio_test::LoadCodecFixture(name);
        ASSERT_FALSE(c.raw.empty());
        ASSERT_NE(c.fax_options & 4, 0u);
        Bytes damaged = c.raw[0];
        std::vector<size_t> ends;  // where each EOL ends
        for (size_t i = 1; i < damaged.size(); ++i) {
            if (damaged[i] == 0x01 && damaged[i - 1] == 0x00) ends.push_back(i);
        }
        size_t k = ends.size() / 5;
        while (k + 1 < ends.size() && ends[k + 1] - ends[k] < 8) ++k;
        ASSERT_LT(k + 1, ends.size());
        damaged[(ends[k] + ends[k + 1]) / 2] ^= 0xFF;
        const uint64_t row_bytes = (uint64_t{c.width} + 7) / 8;
        Bytes rows(row_bytes * c.rows[0]);
        dibio::CcittContext context;
        dibio::CcittStrip strip;
        strip.data = damaged.data();
        strip.data_bytes = damaged.size();
        strip.width = c.width;
        strip.rows = c.rows[0];
        strip.coding = dibio::CcittCoding::kGroup3;
        strip.options = c.fax_options;
        strip.first_row = rows.data();
        strip.row_step = static_cast<int64_t>(row_bytes);
        dibio::Status status;
        EXPECT_EQ(dibio::DecodeCcittStrip(context, strip, status), c.rows[0]);
        EXPECT_EQ(status.reason, DIBIO_DAMAGED);
        EXPECT_NE(std::strstr(status.text, "CCITT Group 3 data are damaged at row"), nullptr) << status.text;
        const uint32_t tail = c.rows[0] / 2;  // the damage lies in the first fifth
        EXPECT_EQ(0, std::memcmp(rows.data() + (c.rows[0] - tail) * row_bytes,
                                 c.decoded[0].data() + (c.rows[0] - tail) * row_bytes, tail * row_bytes));
        EXPECT_NE(rows, c.decoded[0]);
    }
}

// A bilevel picture of runs whose lengths follow a chosen mean, each row
// mostly its predecessor shifted a little, so that 2-D coding meets every
// vertical offset, passes and horizontal runs.
Bytes RandomPicture(std::mt19937& random, uint32_t width, uint32_t height, double mean_run) {
    const uint64_t row_bytes = (uint64_t{width} + 7) / 8;
    Bytes picture(row_bytes * height, 0);
    std::vector<uint8_t> pixels(width), above(width, 0);
    std::geometric_distribution<int> run(1.0 / mean_run);
    std::uniform_int_distribution<int> choice(0, 9), shift(-3, 3);
    for (uint32_t y = 0; y < height; ++y) {
        if (y > 0 && choice(random) < 7) {
            const int s = shift(random);
            for (uint32_t x = 0; x < width; ++x) {
                const int64_t from = int64_t{x} - s;
                pixels[x] = from >= 0 && from < width ? above[from] : 0;
            }
            if (choice(random) < 5) pixels[random() % width] ^= 1;
        } else {
            uint8_t colour = static_cast<uint8_t>(choice(random) & 1);
            for (uint32_t x = 0; x < width;) {
                uint32_t n = static_cast<uint32_t>(run(random)) + 1;
                for (; n > 0 && x < width; --n) pixels[x++] = colour;
                colour ^= 1;
            }
        }
        for (uint32_t x = 0; x < width; ++x) {
            if (pixels[x]) picture[y * row_bytes + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
        }
        above = pixels;
    }
    return picture;
}

struct Encoding {
    const char* name;
    uint16_t compression;
    uint32_t options;  // T4Options for Group 3
    uint16_t fill_order;
    uint16_t photometric;
};

// Writes the picture with libtiff's encoder into a temporary file.
std::string WriteWithLibtiff(const Bytes& picture, uint32_t width, uint32_t height, uint32_t rows_per_strip,
                             const Encoding& e) {
    char path[] = "/tmp/dibio-ccitt-XXXXXX";
    const int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    close(fd);
    TIFF* tiff = TIFFOpen(path, "w");
    EXPECT_NE(tiff, nullptr);
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, e.photometric);
    TIFFSetField(tiff, TIFFTAG_FILLORDER, e.fill_order);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, rows_per_strip);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, e.compression);
    if (e.compression == COMPRESSION_CCITTFAX3) TIFFSetField(tiff, TIFFTAG_GROUP3OPTIONS, e.options);
    const uint64_t row_bytes = (uint64_t{width} + 7) / 8;
    Bytes row(row_bytes);
    for (uint32_t y = 0; y < height; ++y) {
        std::memcpy(row.data(), picture.data() + y * row_bytes, row_bytes);
        EXPECT_EQ(TIFFWriteScanline(tiff, row.data(), y, 0), 1);
    }
    TIFFClose(tiff);
    return path;
}

TEST(Ccitt, RandomPicturesAsLibtiffWritesAndReadsThem) {
    const Encoding encodings[] = {
        {"RLE", COMPRESSION_CCITTRLE, 0, FILLORDER_MSB2LSB, PHOTOMETRIC_MINISWHITE},
        {"Group 3 1-D", COMPRESSION_CCITTFAX3, 0, FILLORDER_MSB2LSB, PHOTOMETRIC_MINISWHITE},
        {"Group 3 1-D, fill bits", COMPRESSION_CCITTFAX3, GROUP3OPT_FILLBITS, FILLORDER_MSB2LSB,
         PHOTOMETRIC_MINISWHITE},
        {"Group 3 2-D", COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING, FILLORDER_MSB2LSB, PHOTOMETRIC_MINISBLACK},
        {"Group 3 2-D, fill bits, LSB first", COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING | GROUP3OPT_FILLBITS,
         FILLORDER_LSB2MSB, PHOTOMETRIC_MINISWHITE},
        {"Group 4", COMPRESSION_CCITTFAX4, 0, FILLORDER_MSB2LSB, PHOTOMETRIC_MINISWHITE},
        {"Group 4, LSB first, min-is-black", COMPRESSION_CCITTFAX4, 0, FILLORDER_LSB2MSB, PHOTOMETRIC_MINISBLACK},
    };
    struct Size {
        uint32_t width, height, rows_per_strip;
        double mean_run;
    };
    const Size sizes[] = {
        {1, 9, 4, 2},      {7, 13, 13, 1.5}, {8, 8, 3, 3},       {9, 31, 31, 4},    {64, 40, 7, 1.2},
        {65, 40, 40, 30},  {1728, 50, 16, 8}, {2561, 20, 20, 900}, {6007, 12, 5, 3000}, {333, 120, 120, 6},
        // Widths at and beside multiples of 64 and a wide row, with runs of a
        // few pixels (every change a vertical code off b1) and of hundreds.
        {63, 30, 30, 1.5}, {127, 30, 10, 20}, {128, 24, 24, 2},   {129, 24, 8, 70},   {4000, 16, 16, 2},
        {4096, 8, 8, 500},
        // Horizontal codes whose two runs each take several make-up codes:
        // more bits than one refill of the reader holds.
        {12000, 6, 6, 5000},
    };
    std::mt19937 random(20261224);
    for (const Encoding& e : encodings) {
        for (const Size& s : sizes) {
            SCOPED_TRACE(std::string(e.name) + ", " + std::to_string(s.width) + " x " + std::to_string(s.height));
            const Bytes picture = RandomPicture(random, s.width, s.height, s.mean_run);
            const std::string path = WriteWithLibtiff(picture, s.width, s.height, s.rows_per_strip, e);
            dibio_test::TiffChunks chunks;
            std::string error;
            const bool read = dibio_test::ReadTiffChunks(path, chunks, error);
            unlink(path.c_str());
            ASSERT_TRUE(read) << error;
            ExpectChunksAsLibtiff(chunks);
        }
    }
}

// Bits written most significant first, for streams no encoder makes.
struct BitWriter {
    Bytes bytes;
    int used = 8;
    void Put(const char* bits) {
        for (; *bits; ++bits) {
            if (used == 8) bytes.push_back(0), used = 0;
            if (*bits == '1') bytes.back() |= static_cast<uint8_t>(0x80 >> used);
            ++used;
        }
    }
};

Bytes Repeated(const char* head, const char* code, size_t times) {
    BitWriter w;
    w.Put(head);
    for (size_t i = 0; i < times; ++i) w.Put(code);
    return w.bytes;
}

TEST(Ccitt, StreamsThatNeverEndARowOrAreDamaged) {
    struct Case {
        const char* name;
        dibio::CcittCoding coding;
        uint32_t options;
        Bytes data;
        uint32_t rows;  // decoded
        DIBIO_REASON reason;
        const char* text;
    };
    const size_t kMany = 400000;  // about half a megabyte of codes
    const Case cases[] = {
        // White make-up codes of 2560 without end: the run passes the row at once.
        {"endless make-up runs, Group 4", dibio::CcittCoding::kGroup4, 0, Repeated("001", "000000011111", kMany), 0,
         DIBIO_DAMAGED, "CCITT Group 4 data are damaged at row 0 of 4"},
        {"endless make-up runs, RLE", dibio::CcittCoding::kModifiedHuffman, 0, Repeated("", "000000011111", kMany),
         0, DIBIO_DAMAGED, "damaged at row 0"},
        // Horizontal runs of zero: a0 never moves, the row's changes overflow.
        {"endless empty horizontal runs", dibio::CcittCoding::kGroup4, 0,
         Repeated("", "001" "00110101" "0000110111", kMany), 0, DIBIO_DAMAGED, "damaged at row 0"},
        // Vertical codes that do not advance, in a row above with no changes.
        {"endless vertical codes at the row's start", dibio::CcittCoding::kGroup4, 0,
         Repeated("", "0000010", kMany), 0, DIBIO_DAMAGED, "damaged at row 0"},
        {"endless EOL codes", dibio::CcittCoding::kGroup3, 0, Repeated("", "000000000001", kMany), 0,
         DIBIO_ENDS_EARLY, "ends early at row 0 of 4"},
        {"zero bytes", dibio::CcittCoding::kGroup3, 0, Bytes(kMany, 0), 0, DIBIO_ENDS_EARLY, "ends early at row 0"},
        {"uncompressed mode", dibio::CcittCoding::kGroup4, 2, Repeated("1", "0000001111", 2), 1,
         DIBIO_COMPRESSION_NOT_READ, "uncompressed mode is not read"},
        // Two white rows (V0 each), then an end-of-block code.
        {"end of block before the last row", dibio::CcittCoding::kGroup4, 0,
         Repeated("11", "000000000001", 2), 2, DIBIO_ENDS_EARLY, "ends early at row 2 of 4"},
        {"data end inside a row", dibio::CcittCoding::kGroup4, 0, Repeated("1", "001", 1), 1, DIBIO_ENDS_EARLY,
         "ends early at row 1 of 4"},
    };
    constexpr uint32_t kWidth = 5000;
    constexpr uint64_t kRowBytes = (kWidth + 7) / 8;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dibio::CcittContext context;
        Bytes rows(4 * (kRowBytes + 1), 0xA5);
        dibio::CcittStrip strip;
        strip.data = c.data.data();
        strip.data_bytes = c.data.size();
        strip.width = kWidth;
        strip.rows = 4;
        strip.coding = c.coding;
        strip.options = c.options;
        strip.first_row = rows.data();
        strip.row_step = kRowBytes + 1;
        dibio::Status status;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(dibio::DecodeCcittStrip(context, strip, status), c.rows);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
        EXPECT_EQ(status.reason, c.reason) << status.text;
        EXPECT_NE(std::strstr(status.text, c.text), nullptr) << status.text;
        for (uint32_t y = 0; y < 4; ++y) {
            const uint8_t* row = rows.data() + y * (kRowBytes + 1);
            for (uint64_t b = 0; b < kRowBytes; ++b) ASSERT_EQ(row[b], 0) << "row " << y << " is not white";
            ASSERT_EQ(row[kRowBytes], 0xA5) << "written past row " << y;
        }
    }
}

}  // namespace
