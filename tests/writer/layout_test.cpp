// Whole files compared byte for byte against files assembled from the layout's
// rules: header, colour map, directory, values, strips, strip arrays.
#include <cstring>

#include <gtest/gtest.h>

#include "writer/writer_support.h"

namespace {

using namespace writer_test;

constexpr uint16_t kShort = 3, kLong = 4, kRational = 5;

// The byte-order mark II (low byte first), the number 42 and a four-byte offset make 8 bytes, so
// whatever a test appends next stands at offset 8.
Bytes Header(uint32_t directory_offset) {
    Bytes b = {'I', 'I'};
    Put16(b, 42);
    Put32(b, directory_offset);
    return b;
}

// Two RATIONALs of 96/1, 16 bytes in all, for entries 282 and 283; entry 296 with value 2 makes
// the unit the inch.
Bytes Resolutions() {
    Bytes b;
    for (int i = 0; i < 2; ++i) {
        Put32(b, 96);
        Put32(b, 1);
    }
    return b;
}

// The twelve entries every file has, in tag order, with the values given.
std::vector<Entry> CommonEntries(uint32_t width, uint32_t height, uint32_t bits_count, uint32_t bits_value,
                                 uint32_t compression, uint32_t photometric, uint32_t strips, uint32_t offsets,
                                 uint32_t samples, uint32_t rows_per_strip, uint32_t counts, uint32_t resolution) {
    // bits_value, offsets and counts follow TIFF's rule for the four-byte value field: what fits
    // stands in the entry itself, anything longer is replaced by its file offset. One 8-bit sample
    // passes 8, three samples the offset of three SHORTs; one strip passes its own offset and
    // length, three strips the offsets of two arrays.
    return {{256, kLong, 1, width},       {257, kLong, 1, height},
            {258, kShort, bits_count, bits_value}, {259, kShort, 1, compression},
            {262, kShort, 1, photometric}, {273, kLong, strips, offsets},
            {277, kShort, 1, samples},    {278, kLong, 1, rows_per_strip},
            {279, kLong, strips, counts}, {282, kRational, 1, resolution},
            {283, kRational, 1, resolution + 8}, {296, kShort, 1, 2}};
}

// An 8-bit picture whose table entry i is blue i, green 255 − i, red i × 7.
HGLOBAL PalettePicture(int width, int height) {
    HGLOBAL picture = NewPicture(width, height, 8, 256);
    PictureAccess p(picture);
    for (int i = 0; i < 256; ++i) {
        // RGBQUAD lists blue, green, red. The cast wraps red modulo 256: entry 37 has 37 × 7 =
        // 259, stored as 3.
        p.table[i] = RGBQUAD{uint8_t(i), uint8_t(255 - i), uint8_t(i * 7), 0};
    }
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) p.Row(y)[x] = uint8_t(x * 3 + y * 11);
    return picture;
}

// The map is three runs of SHORTs, red, green, then blue, with the 8-bit component in the high
// byte. 256 entries take 3 × 256 × 2 = 1536 bytes, which puts the next part at 8 + 1536 = 1544.
Bytes PaletteColourMap(uint32_t entries) {
    Bytes b;
    for (uint32_t i = 0; i < entries; ++i) Put16(b, (i * 7 & 0xFF) << 8);
    for (uint32_t i = 0; i < entries; ++i) Put16(b, (255 - i) << 8);
    for (uint32_t i = 0; i < entries; ++i) Put16(b, i << 8);
    return b;
}

// The file of PalettePicture uncompressed, up to the end of its strips: the
// map at 8, the directory at 1544, the resolutions at 1706, strips from 1722.
Bytes UncompressedPaletteFile(uint32_t width, uint32_t height, uint32_t strips, uint32_t offsets,
                              uint32_t rows_per_strip, uint32_t counts) {
    // The fixed offsets hold for 13 entries: the directory takes 2 + 13 × 12 + 4 = 162 bytes and
    // ends at 1544 + 162 = 1706, and the 16 bytes of resolutions end at 1722. One more entry would
    // shift both numbers by 12.
    Bytes expected = Header(1544);
    PutBytes(expected, PaletteColourMap(256));
    auto entries = CommonEntries(width, height, 1, 8, 1, 3, strips, offsets, 1, rows_per_strip, counts, 1706);
    entries.push_back({320, kShort, 768, 8});
    PutBytes(expected, DirectoryBytes(entries));
    PutBytes(expected, Resolutions());
    // Rows stand in the file without the padding they have in memory: 10 pixels take 12 bytes in
    // the picture and 10 here.
    for (uint32_t y = 0; y < height; ++y)  // top row first
        for (uint32_t x = 0; x < width; ++x) expected.push_back(uint8_t(x * 3 + y * 11));
    return expected;
}

TEST(Layout, PalettePictureOfOneStrip) {
    HGLOBAL picture = PalettePicture(10, 3);
    int result = 0;
    Bytes file = WriteToBytes(picture, 1, &result);
    ASSERT_EQ(result, 1);

    // A strip takes as many whole rows as fit in 16384 bytes: 16384 / 10 = 1638, which is stored
    // although the picture has 3 rows. The single strip holds 3 × 10 = 30 bytes.
    Bytes expected = UncompressedPaletteFile(10, 3, 1, 1722, 1638, 30);
    ASSERT_EQ(expected.size(), 1752u);
    EXPECT_EQ(file, expected);
    GlobalFree(picture);
}

TEST(Layout, PalettePictureOfThreeStripsHasStripArrays) {
    HGLOBAL picture = PalettePicture(100, 400);
    int result = 0;
    Bytes file = WriteToBytes(picture, 1, &result);
    ASSERT_EQ(result, 1);

    // 16384 / 100 gives 163 rows per strip, so 400 rows split into 163, 163 and 74. The pixels end
    // at 1722 + 40000 = 41722, where the array of three offsets begins; the array of lengths
    // follows 12 bytes later.
    Bytes expected = UncompressedPaletteFile(100, 400, 3, 41722, 163, 41734);
    ASSERT_EQ(expected.size(), 41722u);
    for (uint32_t offset : {1722u, 18022u, 34322u}) Put32(expected, offset);
    for (uint32_t count : {16300u, 16300u, 7400u}) Put32(expected, count);
    ASSERT_EQ(expected.size(), 41746u);
    EXPECT_EQ(file, expected);
    GlobalFree(picture);
}

TEST(Layout, RowsOf16384BytesMakeOneRowPerStrip) {
    HGLOBAL picture = PalettePicture(16384, 3);
    int result = 0;
    Bytes file = WriteToBytes(picture, 1, &result);
    ASSERT_EQ(result, 1);
    ASSERT_EQ(file.size(), 1722u + 3 * 16384 + 24);
    // RowsPerStrip 1, three strips.
    const uint8_t* rows_per_strip = file.data() + 1544 + 2 + 12 * 7;
    // An entry is tag (2 bytes), type (2), count (4) and value (4). Behind the directory's 2-byte
    // entry count, the entry at index 7 is 278, and its value starts at byte 8.
    EXPECT_EQ(rows_per_strip[0] | rows_per_strip[1] << 8, 278);
    EXPECT_EQ(rows_per_strip[8], 1);
    const uint8_t* offsets = file.data() + 1544 + 2 + 12 * 5;
    EXPECT_EQ(offsets[4], 3);
    GlobalFree(picture);
}

HGLOBAL RgbPicture() {
    HGLOBAL picture = NewPicture(2, 2, 24, 0);
    PictureAccess p(picture);
    const uint8_t top[] = {1, 2, 3, 4, 5, 6}, bottom[] = {7, 8, 9, 10, 11, 12};
    std::memcpy(p.Row(0), top, 6);
    std::memcpy(p.Row(1), bottom, 6);
    return picture;
}

TEST(Layout, RgbPictureStoresRedGreenBlueUncompressed) {
    HGLOBAL picture = RgbPicture();
    int result = 0;
    Bytes file = WriteToBytes(picture, 1, &result);
    ASSERT_EQ(result, 1);
    Bytes expected = Header(8);
    // With 12 entries the directory ends at 8 + 150 = 158, where the three bit depths stand; the
    // resolutions follow at 164 and the strip at 180. Rows of 6 bytes give 16384 / 6 = 2730 rows
    // per strip.
    PutBytes(expected, DirectoryBytes(CommonEntries(2, 2, 3, 158, 1, 2, 1, 180, 3, 2730, 12, 164)));
    for (int i = 0; i < 3; ++i) Put16(expected, 8);
    PutBytes(expected, Resolutions());
    ASSERT_EQ(expected.size(), 180u);
    PutBytes(expected, {3, 2, 1, 6, 5, 4, 9, 8, 7, 12, 11, 10});
    EXPECT_EQ(file, expected);
    GlobalFree(picture);
}

// 24-bit PackBits strips hold red, green, blue like every other compression,
// and the file says so with a PlanarConfiguration entry, which the files this
// library wrote until now (blue, green, red strips) lack: 13 entries, so the
// values and the strip stand 12 bytes further on.
TEST(Layout, RgbPicturePackBitsHoldsRedGreenBlueAndSaysSo) {
    HGLOBAL picture = RgbPicture();
    int result = 0;
    Bytes file = WriteToBytes(picture, 32773, &result);
    ASSERT_EQ(result, 1);
    Bytes expected = Header(8);
    auto entries = CommonEntries(2, 2, 3, 170, 32773, 2, 1, 192, 3, 2730, 14, 176);
    // Index 11 lies between 283 and 296, which keeps the tags ascending.
    entries.insert(entries.begin() + 11, Entry{284, kShort, 1, 1});
    PutBytes(expected, DirectoryBytes(entries));
    for (int i = 0; i < 3; ++i) Put16(expected, 8);
    PutBytes(expected, Resolutions());
    ASSERT_EQ(expected.size(), 192u);
    // PackBits codes a literal run as its length minus one, then the bytes. Each row is packed by
    // itself, so its 6 bytes follow a 5, and the strip is 2 × 7 = 14 bytes long.
    PutBytes(expected, {5, 3, 2, 1, 6, 5, 4, 5, 9, 8, 7, 12, 11, 10});
    EXPECT_EQ(file, expected);
    GlobalFree(picture);
}

TEST(Layout, BlackAndWhitePictureIsBlackIsZero) {
    HGLOBAL picture = NewPicture(10, 1, 1, 2);
    {
        PictureAccess p(picture);
        // Entry 0 is black, as the expected map below shows. A black and white table gives
        // photometric 1 and no entry 320.
        p.table[1] = RGBQUAD{255, 255, 255, 0};
        p.Row(0)[0] = 0xA5;
        p.Row(0)[1] = 0xC0;
    }
    int result = 0;
    Bytes file = WriteToBytes(picture, 1, &result);
    ASSERT_EQ(result, 1);
    // The map is written even though no entry points to it: 3 components × 2 values × 2 bytes = 12
    // bytes, so the directory stands at 20.
    Bytes expected = Header(20);
    for (int i = 0; i < 3; ++i) {
        Put16(expected, 0);
        Put16(expected, 65280);
    }
    PutBytes(expected, DirectoryBytes(CommonEntries(10, 1, 1, 1, 1, 1, 1, 186, 1, 8192, 2, 170)));
    PutBytes(expected, Resolutions());
    PutBytes(expected, {0xA5, 0xC0});
    EXPECT_EQ(file, expected);
    GlobalFree(picture);
}

// A 16-colour picture keeps its colours: a palette of 3 × 16 values.
TEST(Layout, SixteenColourPictureRefersToItsColourMap) {
    HGLOBAL picture = NewPicture(3, 1, 4, 16);
    {
        PictureAccess p(picture);
        for (int i = 0; i < 16; ++i) p.table[i] = RGBQUAD{uint8_t(i * 16), uint8_t(i), uint8_t(255 - i), 0};
        p.Row(0)[0] = 0x1F;
        p.Row(0)[1] = 0x20;
    }
    int result = 0;
    Bytes file = WriteToBytes(picture, 1, &result);
    ASSERT_EQ(result, 1);
    Bytes expected = Header(104);
    for (int i = 0; i < 16; ++i) Put16(expected, (255 - i) << 8);
    for (int i = 0; i < 16; ++i) Put16(expected, i << 8);
    for (int i = 0; i < 16; ++i) Put16(expected, (i * 16) << 8);
    // The map's 96 bytes put the directory at 104; its 13 entries end at 104 + 162 = 266 and the
    // resolutions at 282.
    auto entries = CommonEntries(3, 1, 1, 4, 1, 3, 1, 282, 1, 8192, 2, 266);
    entries.push_back({320, kShort, 48, 8});
    PutBytes(expected, DirectoryBytes(entries));
    PutBytes(expected, Resolutions());
    PutBytes(expected, {0x1F, 0x20});
    EXPECT_EQ(file, expected);
    GlobalFree(picture);
}

// The colour map the directory points to always has 3 × 2^depth values:
// entries a short table lacks are black, and a picture without a table gets the
// grey ramp (8 bits) or BlackIsZero without a map (below 8 bits).
TEST(Layout, ShortColourTablesAreCompleted) {
    struct Case {
        int depth;
        uint32_t colours;
        uint32_t map_entries;
        bool colour_map_entry;
    };
    const Case cases[] = {{8, 3, 256, true}, {8, 0, 256, true}, {4, 5, 16, true},
                          {1, 1, 2, true},   {4, 0, 0, false},  {1, 0, 0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "depth " << c.depth << ", " << c.colours << " colours");
        HGLOBAL picture = NewPicture(4, 2, c.depth, c.colours);
        {
            PictureAccess p(picture);
            for (uint32_t i = 0; i < c.colours; ++i) p.table[i] = RGBQUAD{uint8_t(10 + i), uint8_t(20 + i), uint8_t(30 + i), 0};
        }
        int result = 0;
        Bytes file = WriteToBytes(picture, 5, &result);
        ASSERT_EQ(result, 1);
        uint32_t directory = file[4] | file[5] << 8;
        ASSERT_EQ(directory, 8 + 6 * c.map_entries);
        for (uint32_t i = 0; i < c.map_entries; ++i) {
            uint32_t red = file[8 + 2 * i] | file[9 + 2 * i] << 8;
            uint32_t green = file[8 + 2 * (c.map_entries + i)] | file[9 + 2 * (c.map_entries + i)] << 8;
            uint32_t blue = file[8 + 2 * (2 * c.map_entries + i)] | file[9 + 2 * (2 * c.map_entries + i)] << 8;
            // An entry comes from the table, from the grey ramp when there is no table, or is
            // black past the end of a short one. With 5 colours at depth 4, entry 4 has red 34 and
            // entry 5 has 0; without a table at depth 8, entry 5 has 5 in each component.
            uint32_t want_red = i < c.colours ? 30 + i : c.colours == 0 ? i : 0;
            uint32_t want_green = i < c.colours ? 20 + i : c.colours == 0 ? i : 0;
            uint32_t want_blue = i < c.colours ? 10 + i : c.colours == 0 ? i : 0;
            ASSERT_EQ(red, want_red << 8) << i;
            ASSERT_EQ(green, want_green << 8) << i;
            ASSERT_EQ(blue, want_blue << 8) << i;
        }
        uint32_t entry_count = file[directory] | file[directory + 1] << 8;
        EXPECT_EQ(entry_count, c.colour_map_entry ? 13u : 12u);
        const uint8_t* photometric = file.data() + directory + 2 + 12 * 4 + 8;
        EXPECT_EQ(photometric[0], c.colour_map_entry ? 3 : 1);
        if (c.colour_map_entry) {
            // The map's entry is the thirteenth, last in tag order. Its count is 768 at 8 bits, 48
            // at 4 and 6 at 1.
            const uint8_t* map = file.data() + directory + 2 + 12 * 12;
            EXPECT_EQ(map[0] | map[1] << 8, 320);
            EXPECT_EQ(uint32_t(map[4] | map[5] << 8), 3u << c.depth);
            EXPECT_EQ(map[8], 8);
        }
        GlobalFree(picture);
    }
}

TEST(Layout, ColourMapHoldsEachComponentTimes256) {
    HGLOBAL picture = NewPicture(1, 1, 8, 256);
    {
        PictureAccess p(picture);
        p.table[0] = RGBQUAD{0x10, 0x20, 0x30, 0};
        p.table[255] = RGBQUAD{255, 255, 255, 0};
    }
    int result = 0;
    Bytes file = WriteToBytes(picture, 1, &result);
    ASSERT_EQ(result, 1);
    auto value = [&](size_t index) { return file[8 + 2 * index] | file[9 + 2 * index] << 8; };
    EXPECT_EQ(value(0), 0x3000);        // red
    EXPECT_EQ(value(256), 0x2000);      // green
    EXPECT_EQ(value(512), 0x1000);      // blue
    EXPECT_EQ(value(255), 65280);       // 255 gives 0xFF00, not 0xFFFF
    GlobalFree(picture);
}

// The strip of a one-strip file begins right behind the values; its bytes.
Bytes OnlyStrip(const Bytes& file) {
    // Two bytes of the directory offset are enough for the files read here, the largest being
    // 24584 behind a map of 4096 colours. A directory at 65536 or beyond would be misread.
    uint32_t directory = file[4] | file[5] << 8;
    uint32_t count = file[directory] | file[directory + 1] << 8;
    uint32_t offset = 0, bytes = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* e = file.data() + directory + 2 + 12 * i;
        uint32_t tag = e[0] | e[1] << 8;
        uint32_t value = e[8] | e[9] << 8 | e[10] << 16 | uint32_t(e[11]) << 24;
        // With one strip these values are the strip's own offset and length. With several they
        // would be the offsets of arrays, so such files must not be passed in.
        if (tag == 273) offset = value;
        if (tag == 279) bytes = value;
    }
    return Bytes(file.begin() + offset, file.begin() + offset + bytes);
}

uint32_t EntryValue(const Bytes& file, uint32_t tag) {
    uint32_t directory = file[4] | file[5] << 8;
    uint32_t count = file[directory] | file[directory + 1] << 8;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* e = file.data() + directory + 2 + 12 * i;
        if ((e[0] | e[1] << 8) == int(tag)) return e[8] | e[9] << 8 | e[10] << 16 | uint32_t(e[11]) << 24;
    }
    // Stands for a tag the directory lacks; a test compares with it to show that an entry is
    // absent.
    return 0xFFFFFFFF;
}

TEST(Layout, TwelveBitRowsArePackedInTheCallersBlock) {
    // The last argument is the length of a row in bytes: each 12-bit pixel comes in a 16-bit word,
    // so 4 pixels take 8.
    HGLOBAL picture = NewPicture(4, 1, 12, 4096, 8);
    {
        PictureAccess p(picture, 16);
        // Low byte first, the words are 0x0123, 0x0456, 0x0789 and 0x0ABC. Packing drops the empty
        // top four bits, and two pixels fill three bytes: 0x123 and 0x456 become 12 34 56.
        const uint8_t words[] = {0x23, 0x01, 0x56, 0x04, 0x89, 0x07, 0xBC, 0x0A};
        std::memcpy(p.Row(0), words, 8);
    }
    int result = 0;
    Bytes file = WriteToBytes(picture, 1, &result);
    ASSERT_EQ(result, 1);
    EXPECT_EQ(file[4] | file[5] << 8 | file[6] << 16, 24584);  // behind a colour map of 24576 bytes
    EXPECT_EQ(EntryValue(file, 258), 12u);
    EXPECT_EQ(EntryValue(file, 320), 0xFFFFFFFFu);  // no entry refers to the map
    EXPECT_EQ(OnlyStrip(file), (Bytes{0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC}));
    // The block itself now holds the packed row, hence the access at depth 12. Its 48 bits are 6
    // bytes, padded to 8, which is the new biSizeImage.
    PictureAccess p(picture, 12);
    EXPECT_EQ(p.header->biBitCount, 12);
    EXPECT_EQ(p.header->biSizeImage, 8u);
    EXPECT_EQ(Bytes(p.pixels, p.pixels + 6), (Bytes{0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC}));
    GlobalFree(picture);
}

TEST(Layout, TwelveBitOddWidthsEndOnAHalfByte) {
    HGLOBAL picture = NewPicture(3, 2, 12, 0, 8);
    {
        PictureAccess p(picture, 16);
        const uint8_t top[] = {0x23, 0x01, 0x56, 0x04, 0x89, 0x07, 0xFF, 0xFF};  // padding word not zero
        const uint8_t bottom[] = {0xBC, 0x0A, 0xEF, 0x0D, 0x21, 0x03, 0, 0};
        std::memcpy(p.Row(0), top, 8);
        std::memcpy(p.Row(1), bottom, 8);
    }
    int result = 0;
    Bytes file = WriteToBytes(picture, 1, &result);
    ASSERT_EQ(result, 1);
    // Three pixels are 36 bits, so a row takes 5 bytes and the low half of the fifth is zero:
    // 0x789 ends as 78 90, without an F from the padding word. The second row starts on a new
    // byte.
    EXPECT_EQ(OnlyStrip(file), (Bytes{0x12, 0x34, 0x56, 0x78, 0x90, 0xAB, 0xCD, 0xEF, 0x32, 0x10}));
    GlobalFree(picture);
}

TEST(Layout, TenAndFourteenBitSamplesAreWidened) {
    HGLOBAL ten = NewPicture(2, 1, 10, 0, 4);
    {
        PictureAccess p(ten, 16);
        // The words are 0x03FF and 0x0001. Shifted left by two to 12 bits they are 0xFFC and
        // 0x004, packed as FF C0 04.
        const uint8_t words[] = {0xFF, 0x03, 0x01, 0x00};
        std::memcpy(p.Row(0), words, 4);
    }
    int result = 0;
    Bytes file = WriteToBytes(ten, 1, &result);
    ASSERT_EQ(result, 1);
    EXPECT_EQ(OnlyStrip(file), (Bytes{0xFF, 0xC0, 0x04}));
    EXPECT_EQ(EntryValue(file, 258), 12u);
    EXPECT_EQ(PictureAccess(ten).header->biBitCount, 12);
    GlobalFree(ten);

    HGLOBAL fourteen = NewPicture(1, 1, 14, 0, 4);
    {
        PictureAccess p(fourteen, 16);
        // 0x3FFF shifted left by two is 0xFFFC, stored low byte first as FC FF.
        p.Row(0)[0] = 0xFF;
        p.Row(0)[1] = 0x3F;
    }
    file = WriteToBytes(fourteen, 1, &result);
    ASSERT_EQ(result, 1);
    EXPECT_EQ(OnlyStrip(file), (Bytes{0xFC, 0xFF}));
    EXPECT_EQ(EntryValue(file, 258), 16u);
    PictureAccess p(fourteen);
    EXPECT_EQ(p.header->biBitCount, 16);
    EXPECT_EQ(p.header->biSizeImage, 4u);
    GlobalFree(fourteen);
}

// Depth 32 is written as four 8-bit samples, red, green, blue and an extra
// sample, from the picture's blue, green, red, alpha, in every compression.
TEST(Layout, ThirtyTwoBitPictureHasFourSamples) {
    HGLOBAL picture = NewPicture(1, 1, 32, 0);
    {
        PictureAccess p(picture);
        const uint8_t pixel[] = {3, 2, 1, 4};
        std::memcpy(p.Row(0), pixel, 4);
    }
    // Both rounds write the same block, so the second also shows that the first left the pixels in
    // their order.
    for (int compression : {1, 32773}) {
        int result = 0;
        Bytes file = WriteToBytes(picture, compression, &result);
        ASSERT_EQ(result, 1);
        Bytes expected = Header(8);
        // The 13 entries end at 8 + 162 = 170, the four bit depths at 178 and the resolutions at
        // 194. PackBits puts one length byte, 3, before the four literal bytes, so its strip has
        // 5.
        auto entries = CommonEntries(1, 1, 4, 170, compression, 2, 1, 194, 4, 4096, compression == 1 ? 4 : 5, 178);
        entries.push_back({338, kShort, 1, 0});
        PutBytes(expected, DirectoryBytes(entries));
        for (int i = 0; i < 4; ++i) Put16(expected, 8);
        PutBytes(expected, Resolutions());
        if (compression == 1) {
            PutBytes(expected, {1, 2, 3, 4});
        } else {
            PutBytes(expected, {3, 1, 2, 3, 4});
        }
        EXPECT_EQ(file, expected) << compression;
    }
    GlobalFree(picture);
}

TEST(Layout, WriterRewritesBiSizeImage) {
    HGLOBAL picture = PalettePicture(5, 3);
    {
        PictureAccess p(picture);
        // Cleared first, so that the 24 checked below has to come from the write: rows of 5 bytes
        // padded to 8, times 3.
        p.header->biSizeImage = 0;
    }
    int result = 0;
    WriteToBytes(picture, 5, &result);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(PictureAccess(picture).header->biSizeImage, 24u);
    GlobalFree(picture);
}

}  // namespace
