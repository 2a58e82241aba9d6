// The fast LZW and PackBits encoders against their plain forms in src/tiff
// (the definition of what they compute), on random, run-heavy and mixed rows,
// alone and through whole files of many strips; and the LZW table search's
// inline assembly against its plain form.
#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tiff/lzw_encode.h"
#include "tiff/packbits_encode.h"
#include "tiff/writer.h"
#include "writer/writer_support.h"

namespace {

using namespace writer_test;

// The plain forms of src/tiff, on whole strips and rows held in vectors.
Bytes ReferenceLzw(const Bytes& strip) {
    Bytes out(2 * strip.size() + 4);
    out.resize(dibio::EncodeLzwStripPlain(strip.data(), strip.size(), out.data()));
    return out;
}

Bytes ReferencePackBits(const Bytes& row) {
    Bytes out(2 * row.size());
    out.resize(dibio::EncodePackBitsRowPlain(row.data(), uint32_t(row.size()), out.data()));
    return out;
}

// The strip bytes in file order of picture rows in memory order: each group
// of `group` bytes turned from blue, green, red (, extra) into red, green,
// blue (, extra).
void AppendInFileOrder(Bytes& strip, const uint8_t* row, uint32_t length, uint32_t group) {
    for (uint32_t j = 0; j < length; ++j) {
        const uint32_t at = group == 0 ? j : j % group < 3 ? j / group * group + 2 - j % group : j;
        strip.push_back(row[at]);
    }
}

// Rows of several kinds: noise, runs of every length, few values, and noise
// with runs between.
Bytes KindOfBytes(int kind, size_t count, uint32_t seed) {
    Bytes noise = NoiseBytes(count, seed);
    Bytes b(count);
    for (size_t i = 0; i < count;) {
        const size_t run = kind == 1 ? 1 + noise[i] % 140 : kind == 3 ? (noise[i] < 64 ? 1 + noise[i] % 9 : 1) : 1;
        const uint8_t value = kind == 2 ? uint8_t(noise[i] % 4) : noise[(i * 7 + 3) % count];
        for (size_t j = 0; j < run && i < count; ++j, ++i) b[i] = value;
    }
    return b;
}

TEST(EncodersAgainstReference, LzwStripsOfEveryKind) {
    for (int kind = 0; kind < 4; ++kind) {
        for (uint32_t length : {1u, 2u, 3u, 4u, 7u, 255u, 4096u, 16384u}) {
            for (uint32_t group : {0u, 3u, 4u}) {
                const uint32_t row_length = group == 0 ? length : length < group ? group : length / group * group;
                const uint32_t rows = 16384 / row_length < 40 ? 16384 / row_length : 40;
                Bytes picture = KindOfBytes(kind, size_t{rows} * row_length, kind * 1000 + length);
                // The strip as it should read: rows top first, in file
                // order. The picture holds the top row at the highest address.
                Bytes strip;
                for (uint32_t r = 0; r < rows; ++r) {
                    AppendInFileOrder(strip, &picture[size_t(rows - 1 - r) * row_length], row_length, group);
                }
                Bytes buffer(dibio::kStripBufferBytes);
                std::vector<uint32_t> table(dibio::kLzwWorkSlots);
                uint32_t ours_length = 0;
                dibio::EncodeLzwStrips(&picture[size_t(rows - 1) * row_length], 1, rows, row_length, row_length, group,
                                       buffer.data(), buffer.size(), table.data(), &ours_length);
                const Bytes ours(buffer.begin(), buffer.begin() + ours_length);
                EXPECT_EQ(ours, ReferenceLzw(strip)) << "kind " << kind << ", length " << row_length << ", group " << group;
            }
        }
    }
}

TEST(EncodersAgainstReference, LzwStripGroupsOfMixedKinds) {
    // Strips encoded side by side, each of another kind, so that their tables
    // fill and start afresh at different moments; rows with padding behind
    // them that must not be read into the strings.
    struct Case {
        uint32_t count, rows, length, padding, group;
    };
    const Case cases[] = {{3, 1, 16383, 0, 0}, {3, 1, 16383, 0, 3}, {2, 40, 255, 1, 0}, {3, 5, 7, 3, 0},
                          {3, 4, 12, 2, 3},    {3, 4, 12, 2, 4},    {1, 1, 1, 0, 0},    {3, 1, 1, 3, 0},
                          {3, 1, 3, 1, 3},     {3, 1, 4, 0, 4},     {2, 3, 2, 2, 0},    {3, 2, 8190, 2, 0},
                          {2, 2, 8190, 2, 3},  {3, 2, 8192, 0, 4}};
    for (const Case& c : cases) {
        for (int first_kind = 0; first_kind < 4; ++first_kind) {
            const uint32_t stride = c.length + c.padding;
            const uint32_t total_rows = c.count * c.rows;
            Bytes picture(size_t{total_rows} * stride, 0xA5);
            std::vector<Bytes> expected(c.count);
            for (uint32_t g = 0; g < c.count; ++g) {
                const int kind = (first_kind + int(g)) % 4;
                const Bytes bytes = KindOfBytes(kind, size_t{c.rows} * c.length, g * 7919 + c.length);
                Bytes strip;
                for (uint32_t r = 0; r < c.rows; ++r) {
                    // Strip g's row r, counted from the picture's top row at the highest address.
                    uint8_t* row = &picture[size_t(total_rows - 1 - (g * c.rows + r)) * stride];
                    std::memcpy(row, &bytes[size_t{r} * c.length], c.length);
                    AppendInFileOrder(strip, row, c.length, c.group);
                }
                expected[g] = ReferenceLzw(strip);
            }
            Bytes out(size_t{c.count} * dibio::kStripBufferBytes);
            std::vector<uint32_t> tables(dibio::kLzwWorkSlots, 0xFFFFFFFF);  // not yet cleared
            uint32_t lengths[dibio::kLzwGroupStrips] = {};
            dibio::EncodeLzwStrips(&picture[size_t(total_rows - 1) * stride], c.count, c.rows, c.length, stride,
                                   c.group, out.data(), dibio::kStripBufferBytes, tables.data(), lengths);
            for (uint32_t g = 0; g < c.count; ++g) {
                const uint8_t* strip = &out[size_t{g} * dibio::kStripBufferBytes];
                EXPECT_EQ(Bytes(strip, strip + lengths[g]), expected[g])
                    << c.count << " strips of " << c.rows << "x" << c.length << ", group " << c.group << ", strip "
                    << g << " of kind " << (first_kind + int(g)) % 4;
            }
        }
    }
}

// Strips of mostly long runs of one byte or one pixel, which are matched a
// run at a time: runs going past the strings of one value in the table and
// ending inside them (at every point of the rows, which cut them), strings of
// one value longer than the run records hold, tables filled up and started
// afresh between runs, pixels of many colours whose records share places,
// runs carried on across rows and stopped by padding that must not be read,
// and noise between runs. Each strip against the plain form of its bytes in
// file order.
TEST(EncodersAgainstReference, LzwStripsOfLongRuns) {
    struct Case {
        const char* what;
        uint32_t group;  // 0: bytes as they stand; 3, 4: pixels
        uint32_t rows, units, padding;
        // The byte or pixel (blue lowest) at row r, unit i.
        uint32_t (*value)(uint32_t r, uint32_t i);
    };
    const Case cases[] = {
        {"one value, strings past the run records", 0, 200, 513, 3, [](uint32_t, uint32_t) { return 9u; }},
        {"one value a row, runs carried on or not", 0, 300, 170, 1, [](uint32_t r, uint32_t) { return r / 3 % 5; }},
        {"runs of 8 to 40 bytes, tables started afresh", 0, 60, 1024, 0,
         [](uint32_t r, uint32_t i) { return (r * 1024 + i) / (8 + (r * 1024 + i) / 977 % 33) * 37 % 251; }},
        {"runs of 7, 8 and 9 bytes between singles", 0, 40, 400, 2,
         [](uint32_t r, uint32_t i) { return i % 25 < 7 + r % 3 ? 200u : (i * 13 + r) & 0xFF; }},
        {"long runs with noise between", 0, 64, 900, 0,
         [](uint32_t r, uint32_t i) { return i % 300 < 260 ? (i / 300 + r / 8) * 50 % 256 : (i * 7919 + r * 31) >> 3 & 0xFF; }},
        {"rows too short to be looked at for runs", 0, 500, 7, 1, [](uint32_t r, uint32_t) { return r / 50; }},
        {"noise and runs of 5000 bytes, tables started afresh inside runs", 0, 600, 1000, 0,
         [](uint32_t r, uint32_t i) { return r % 5 == 0 && i < 200 ? (i * 7919 + r * 31) * 2654435761u >> 24 : r / 5 * 37 % 256; }},
        {"noise and runs of 1800 pixels, tables started afresh inside runs", 3, 600, 400, 0,
         [](uint32_t r, uint32_t i) { return r % 5 == 0 && i < 70 ? (i * 7919 + r * 31) * 2654435761u >> 8 : r / 5 * 0x4D2C1Au & 0xFFFFFF; }},
        {"one pixel, strings past the run records", 3, 200, 171, 1, [](uint32_t, uint32_t) { return 0x102030u; }},
        {"one grey pixel", 3, 100, 171, 0, [](uint32_t, uint32_t) { return 0x808080u; }},
        {"boxes of pixels, runs carried on or not", 3, 300, 60, 2,
         [](uint32_t r, uint32_t i) { return (r / 7 % 3 + i / 20) * 0x3F1D07u & 0xFFFFFF; }},
        {"runs of 2 to 12 pixels of many colours, tables started afresh", 3, 80, 1000, 0,
         [](uint32_t r, uint32_t i) { return ((r * 1000 + i) / (2 + (r * 1000 + i) / 613 % 11)) * 0x9E3779u & 0xFFFFFF; }},
        {"long runs of pixels with noise between", 3, 64, 400, 1,
         [](uint32_t r, uint32_t i) { return i % 100 < 80 ? (i / 100 + r / 8) * 0x204080u & 0xFFFFFF : (i * 7919 + r * 31) * 2654435761u >> 8; }},
        {"runs of pixels with an extra sample", 4, 120, 256, 0,
         [](uint32_t r, uint32_t i) { return i % 64 < 50 ? (i / 64 + r / 5) * 0x01402010u : (i * 7919 + r) * 2654435761u; }},
    };
    for (const Case& c : cases) {
        const uint32_t unit = c.group == 0 ? 1 : c.group;
        const uint32_t length = c.units * unit;
        const uint32_t stride = length + c.padding;
        Bytes picture(size_t{c.rows} * stride, 0xA5);
        Bytes strip;
        for (uint32_t r = 0; r < c.rows; ++r) {
            uint8_t* row = &picture[size_t(c.rows - 1 - r) * stride];
            for (uint32_t i = 0; i < c.units; ++i) {
                const uint32_t value = c.value(r, i);
                for (uint32_t j = 0; j < unit; ++j) row[i * unit + j] = uint8_t(value >> 8 * j);
            }
            AppendInFileOrder(strip, row, length, c.group);
        }
        Bytes out(2 * strip.size() + 16);
        std::vector<uint32_t> tables(dibio::kLzwWorkSlots, 0xFFFFFFFF);
        uint32_t out_length = 0;
        dibio::EncodeLzwStrips(&picture[size_t(c.rows - 1) * stride], 1, c.rows, length, stride, c.group, out.data(),
                               out.size(), tables.data(), &out_length);
        EXPECT_EQ(Bytes(out.begin(), out.begin() + out_length), ReferenceLzw(strip)) << c.what;
    }
}

// The table search as the writer runs it (inline assembly on x86-64) and its
// plain form, from the same tables and keys: the same slot, value, code and
// count. Tables are filled to several loads with strings of few prefixes, so
// that searches run past their home slot, wrap at the table's end, and end at
// a string or at an empty slot.
TEST(EncodersAgainstReference, LzwTableSearchEqualsItsPlainForm) {
    std::vector<uint32_t> table(dibio::kLzwTableSlots);
    uint32_t x = 12345;
    auto random = [&x] {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    };
    size_t searches = 0, past_home = 0, found = 0;
    for (uint32_t load : {100u, 2000u, 3837u, 20000u}) {
        std::fill(table.begin(), table.end(), 0u);
        for (uint32_t i = 0; i < load; ++i) {
            const uint32_t omega = 258 + random() % 40, k = random() % 256;
            size_t h = dibio::LzwHomeSlot(omega, k);
            while (table[h] != 0) h = (h + 1) % dibio::kLzwTableSlots;
            table[h] = (omega << 8 | k) << 12 | (258 + i % 3837);
        }
        // Searches near the table's end, to wrap.
        table[dibio::kLzwTableSlots - 1] = (4000u << 8 | 1) << 12 | 300;
        for (uint32_t i = 0; i < 20000; ++i) {
            const uint32_t omega = i % 7 == 0 ? 4000 : 258 + random() % 48, k = random() % 256;
            const uint32_t key_bits = (omega << 8 | k) << 12;
            size_t h_fast = i % 11 == 0 ? dibio::kLzwTableSlots - 1 : dibio::LzwHomeSlot(omega, k);
            size_t h_plain = h_fast, next_fast = 1000 + i % 3000, next_plain = next_fast;
            uint32_t omega_fast = 0, omega_plain = 0;
            const size_t home = h_fast;
            const uint32_t value_fast = dibio::LzwFindString(table.data(), h_fast, key_bits, k, omega_fast, next_fast);
            const uint32_t value_plain =
                dibio::LzwFindStringPlain(table.data(), h_plain, key_bits, k, omega_plain, next_plain);
            ASSERT_EQ(value_fast, value_plain) << i;
            ASSERT_EQ(h_fast, h_plain) << i;
            ASSERT_EQ(omega_fast, omega_plain) << i;
            ASSERT_EQ(next_fast, next_plain) << i;
            ++searches;
            past_home += h_plain != home;
            found += table[h_plain] != 0;
        }
    }
    // The searches reached every outcome.
    EXPECT_GT(past_home, searches / 10);
    EXPECT_GT(found, searches / 10);
    EXPECT_LT(found, searches - searches / 10);
}

TEST(EncodersAgainstReference, PackBitsRowsOfEveryKind) {
    for (int kind = 0; kind < 4; ++kind) {
        for (uint32_t length : {1u, 2u, 3u, 8u, 9u, 17u, 127u, 128u, 129u, 300u, 4096u, 16384u}) {
            for (uint32_t seed = 0; seed < 4; ++seed) {
                const Bytes row = KindOfBytes(kind, length, seed * 31 + length);
                Bytes buffer(2 * size_t{length} + 64, 0xEE);
                Bytes runs(length + 1);
                const uint32_t count = dibio::MeasureRuns(row.data(), runs.data(), length);
                uint8_t* end = dibio::PackRuns(row.data(), runs.data(), count, buffer.data());
                const Bytes ours(buffer.data(), end);
                EXPECT_EQ(ours, ReferencePackBits(row)) << "kind " << kind << ", length " << length;
                for (const uint8_t* p = end; p < buffer.data() + buffer.size(); ++p) ASSERT_EQ(*p, 0xEE) << "written past";
            }
        }
    }
}

// Rows made of runs whose lengths are drawn from a kind's list, each run's
// byte different from the one before: singles and pairs as in a dithered
// picture, pairs alone, singles, pairs and triples, lengths around 128 and 256,
// and a mix of all.
Bytes RowOfRuns(int kind, size_t count, uint32_t seed) {
    static const std::vector<uint32_t> lengths[] = {
        {1, 1, 1, 1, 1, 1, 1, 2, 2, 3},
        {2},
        {1, 2, 3},
        {1, 2, 3, 126, 127, 128, 129, 130, 131, 255, 256, 257, 258, 259},
        {1, 1, 1, 2, 2, 3, 4, 5, 9, 40, 127, 128, 129, 130},
    };
    const std::vector<uint32_t>& choice = lengths[kind];
    Bytes noise = NoiseBytes(2 * count + 2, seed);
    Bytes b;
    uint8_t value = noise[0];
    for (size_t i = 0; b.size() < count; ++i) {
        value = uint8_t(value + 1 + noise[2 * i + 1] % 255);  // never the byte before
        const uint32_t run = choice[noise[2 * i] % choice.size()];
        for (uint32_t j = 0; j < run && b.size() < count; ++j) b.push_back(value);
    }
    return b;
}

// The one-pass encoder writes exactly the packets of the two passes, from
// anywhere in the strip buffer, down to its last bytes (where it hands the
// rest of the row to the two passes), and never reads past the row or writes
// past the buffer.
bool AllGuard(const uint8_t* from, const uint8_t* to) {
    return std::all_of(from, to, [](uint8_t b) { return b == 0xEE; });
}

void ExpectOnePassMatches(const Bytes& row, const std::string& what, bool every_spare = true) {
    const Bytes expected = ReferencePackBits(row);
    ASSERT_LE(expected.size(), size_t{dibio::kStripBufferBytes}) << what;
    const size_t room = dibio::kStripBufferBytes - expected.size();
    static Bytes buffer(dibio::kStripBufferBytes + 64);
    std::vector<size_t> spares = {room, 0};
    if (every_spare) spares.insert(spares.end(), {1, 2, 7, 64, 130, 136, 137, 138, 300});
    for (size_t spare : spares) {
        if (spare > room) continue;
        const size_t start = room - spare;  // the packets end `spare` bytes before the buffer's end
        std::fill(buffer.begin(), buffer.end(), 0xEE);
        Bytes exact_row = row;  // its own block, so reading past it is caught
        Bytes runs(row.size() + 1);
        const uint8_t* end = dibio::EncodePackBitsRow(exact_row.data(), uint32_t(row.size()), buffer.data() + start,
                                                      buffer.data() + dibio::kStripBufferBytes, runs.data());
        ASSERT_EQ(size_t(end - buffer.data()), start + expected.size()) << what << ", " << spare << " bytes spare";
        ASSERT_TRUE(std::equal(expected.begin(), expected.end(), buffer.begin() + long(start)))
            << what << ", " << spare << " bytes spare";
        ASSERT_TRUE(AllGuard(buffer.data(), buffer.data() + start)) << what << ": written before the cursor";
        ASSERT_TRUE(AllGuard(buffer.data() + dibio::kStripBufferBytes, buffer.data() + buffer.size()))
            << what << ": written past the buffer";
        ASSERT_EQ(exact_row, row) << what << ": the row changed";
    }
}

TEST(EncodersAgainstReference, PackBitsOnePassGivesTheTwoPassPackets) {
    std::vector<uint32_t> lengths;
    for (uint32_t n = 1; n <= 40; ++n) lengths.push_back(n);
    for (uint32_t n : {63u, 64u, 65u, 126u, 127u, 128u, 129u, 130u, 131u, 132u, 137u, 138u, 139u, 255u, 256u, 257u,
                       258u, 259u, 260u, 1000u, 4000u, 12000u, 16384u}) {
        lengths.push_back(n);
    }
    for (uint32_t length : lengths) {
        for (uint32_t seed = 0; seed < 3; ++seed) {
            for (int kind = 0; kind < 4; ++kind) {
                ExpectOnePassMatches(KindOfBytes(kind, length, seed * 31 + length),
                                     "bytes of kind " + std::to_string(kind) + ", length " + std::to_string(length));
            }
            for (int kind = 0; kind < 5; ++kind) {
                ExpectOnePassMatches(RowOfRuns(kind, length, seed * 57 + length),
                                     "runs of kind " + std::to_string(kind) + ", length " + std::to_string(length));
            }
        }
    }
    // A stretch of singles of every length up to past two literals, then a
    // run of 1 to 4 bytes or about 128, then singles and pairs: the run meets
    // each place of the 128-byte cuts, and every run cut after 128 leaves
    // each rest behind it.
    for (uint32_t singles = 0; singles <= 260; ++singles) {
        for (uint32_t run : {1u, 2u, 3u, 4u, 127u, 128u, 129u, 130u, 131u, 256u, 257u, 258u}) {
            Bytes row;
            for (uint32_t i = 0; i < singles; ++i) row.push_back(uint8_t(i % 2 == 0 ? 10 : 20 + i % 7));
            row.insert(row.end(), run, uint8_t(7));
            const Bytes tail = RowOfRuns(0, 150, singles * 13 + run);
            row.insert(row.end(), tail.begin(), tail.end());
            ExpectOnePassMatches(row, std::to_string(singles) + " singles, a run of " + std::to_string(run), false);
        }
    }
}

uint32_t Get32(const Bytes& b, size_t at) { return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24; }
uint32_t Get16(const Bytes& b, size_t at) { return b[at] | uint32_t(b[at + 1]) << 8; }

// The strips of a file we wrote: (offset, byte count) each.
std::vector<std::pair<uint32_t, uint32_t>> Strips(const Bytes& file) {
    const uint32_t directory = Get32(file, 4);
    uint32_t count = 0, offsets = 0, byte_counts = 0;
    for (uint32_t i = 0; i < Get16(file, directory); ++i) {
        const size_t e = directory + 2 + 12 * size_t{i};
        if (Get16(file, e) == 273) count = Get32(file, e + 4), offsets = Get32(file, e + 8);
        if (Get16(file, e) == 279) byte_counts = Get32(file, e + 8);
    }
    std::vector<std::pair<uint32_t, uint32_t>> strips;
    for (uint32_t s = 0; s < count; ++s) {
        strips.emplace_back(count == 1 ? offsets : Get32(file, offsets + 4 * s),
                            count == 1 ? byte_counts : Get32(file, byte_counts + 4 * s));
    }
    return strips;
}

TEST(EncodersAgainstReference, WholeFilesOfManyStrips) {
    // Widths that give full strips and a short last one, 8, 24 and 32 bits.
    struct Case {
        int width, height, depth, kind;
    };
    const Case cases[] = {{1000, 97, 8, 0},   {1000, 97, 8, 3},   {700, 61, 24, 0}, {700, 61, 24, 1},
                          {5461, 13, 24, 3},  {3, 20000, 8, 2},   {600, 50, 32, 1}, {4096, 9, 32, 3}};
    for (const Case& c : cases) {
        HGLOBAL picture = NewPicture(c.width, c.height, c.depth, c.depth == 8 ? 256 : 0);
        const uint32_t row_length = uint32_t(c.width) * uint32_t(c.depth / 8);
        const uint32_t group = c.depth == 8 ? 0 : uint32_t(c.depth / 8);
        std::vector<Bytes> rows;  // top row first, in file order
        {
            PictureAccess access(picture);
            for (int y = 0; y < c.height; ++y) {
                const Bytes bytes = KindOfBytes(c.kind, row_length, uint32_t(y * 7 + c.kind));
                std::memcpy(access.Row(y), bytes.data(), row_length);
                rows.emplace_back();
                AppendInFileOrder(rows.back(), bytes.data(), row_length, group);
            }
        }
        const uint32_t rows_per_strip = 16384 / row_length;
        for (int compression : {5, 32773}) {
            int result = 0;
            const Bytes file = WriteToBytes(picture, compression, &result);
            ASSERT_EQ(result, 1);
            const auto strips = Strips(file);
            ASSERT_EQ(strips.size(), (size_t(c.height) + rows_per_strip - 1) / rows_per_strip);
            for (size_t s = 0; s < strips.size(); ++s) {
                Bytes expected;
                Bytes strip;
                for (size_t y = s * rows_per_strip; y < rows.size() && y < (s + 1) * rows_per_strip; ++y) {
                    PutBytes(compression == 32773 ? expected : strip,
                             compression == 32773 ? ReferencePackBits(rows[y]) : rows[y]);
                }
                if (compression == 5) expected = ReferenceLzw(strip);
                const Bytes ours(file.begin() + strips[s].first, file.begin() + strips[s].first + strips[s].second);
                ASSERT_EQ(ours, expected) << c.width << "x" << c.height << "x" << c.depth << " compression "
                                          << compression << " strip " << s;
            }
        }
        GlobalFree(picture);
    }
}

}  // namespace
