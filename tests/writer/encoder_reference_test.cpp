// The quick LZW and PackBits encoders against plain encoders written here
// straight from the rules (a map of strings for LZW, byte by byte; the two
// passes of PackBits), on random, run-heavy and mixed rows, alone and through
// whole files of many strips.
#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tiff/lzw_encode.h"
#include "tiff/packbits_encode.h"
#include "writer/writer_support.h"

namespace {

using namespace writer_test;

// Codes of 9 to 12 bits, most significant bit first, one after the other.
struct BitWriter {
    Bytes bytes;
    uint32_t bit = 0;
    void Put(uint32_t code, uint32_t width) {
        for (uint32_t i = width; i-- > 0; ++bit) {
            if (bit % 8 == 0) bytes.push_back(0);
            if ((code >> i) & 1) bytes.back() |= uint8_t(0x80 >> (bit % 8));
        }
    }
};

// One strip's bytes, in the order the strip holds them, as one LZW stream.
Bytes ReferenceLzw(const Bytes& strip) {
    BitWriter out;
    std::map<std::pair<uint32_t, uint32_t>, uint32_t> table;
    uint32_t width = 9, next = 258, limit = 511;
    out.Put(256, 9);
    uint32_t omega = strip[0];
    for (size_t i = 1; i < strip.size(); ++i) {
        const uint32_t k = strip[i];
        auto found = table.find({omega, k});
        if (found != table.end()) {
            omega = found->second;
            continue;
        }
        out.Put(omega, width);
        const uint32_t code = next++;
        table[{omega, k}] = code;
        if (code == limit) {
            if (width < 12) {
                ++width;
                limit = width == 12 ? 4094 : (1u << width) - 1;
            } else {
                out.Put(256, 12);
                width = 9, next = 258, limit = 511;
                table.clear();
            }
        }
        omega = k;
    }
    out.Put(omega, width);
    out.Put(257, width);
    return out.bytes;
}

// A row's packets by the two passes: the runs (at most 128), then literals
// gathered from runs of 1 and 2 up to 128 bytes.
Bytes ReferencePackBits(const Bytes& row) {
    std::vector<uint32_t> runs;
    for (size_t p = 0; p < row.size(); ++p) {
        uint32_t r = 1;
        while (r < 128 && p + 1 < row.size() && row[p + 1] == row[p]) ++r, ++p;
        runs.push_back(r);
    }
    Bytes out;
    size_t source = 0;
    uint32_t pending = 0;
    auto literal = [&] {
        out.push_back(uint8_t(pending - 1));
        out.insert(out.end(), row.begin() + long(source), row.begin() + long(source + pending));
        source += pending;
        pending = 0;
    };
    for (uint32_t r : runs) {
        if (r < 3 && pending + r <= 128) {
            pending += r;
            continue;
        }
        if (pending != 0) literal();
        out.push_back(uint8_t(1 - r));
        out.push_back(row[source]);
        source += r;
    }
    if (pending != 0) literal();
    return out;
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
        for (uint32_t length : {1u, 2u, 3u, 7u, 255u, 4096u, 16384u}) {
            for (bool swap : {false, true}) {
                const uint32_t row_length = swap ? (length < 3 ? 3 : length / 3 * 3) : length;
                const uint32_t rows = 16384 / row_length < 40 ? 16384 / row_length : 40;
                Bytes picture = KindOfBytes(kind, size_t{rows} * row_length, kind * 1000 + length);
                // The strip as it should read: rows top first, each group of
                // three bytes exchanged when swapping. The picture holds the
                // top row at the highest address.
                Bytes strip;
                for (uint32_t r = 0; r < rows; ++r) {
                    const uint8_t* row = &picture[size_t(rows - 1 - r) * row_length];
                    for (uint32_t j = 0; j < row_length; ++j) {
                        strip.push_back(swap ? row[j / 3 * 3 + 2 - j % 3] : row[j]);
                    }
                }
                Bytes buffer(dibio::kStripBufferBytes);
                std::vector<uint32_t> table(dibio::kLzwTableSlots);
                dibio::StripEncodeState state;
                state.buffer = state.cursor = buffer.data();
                state.row_length = row_length;
                state.rows_in_strip = rows;
                state.swap_group = swap ? 3 : 0;
                state.lzw_table = table.data();
                dibio::EncodeLzwStrip(state, &picture[size_t(rows - 1) * row_length], row_length);
                const Bytes ours(buffer.begin(), buffer.begin() + state.strip_length);
                EXPECT_EQ(ours, ReferenceLzw(strip)) << "kind " << kind << ", length " << row_length << ", swap " << swap;
            }
        }
    }
}

TEST(EncodersAgainstReference, LzwStripGroupsOfMixedKinds) {
    // Strips encoded side by side, each of another kind, so that their tables
    // fill and start afresh at different moments; rows with padding behind
    // them that must not be read into the strings.
    struct Case {
        uint32_t count, rows, length, padding;
        bool swap;
    };
    const Case cases[] = {{3, 1, 16383, 0, false}, {3, 1, 16383, 0, true}, {2, 40, 255, 1, false},
                          {3, 5, 7, 3, false},     {3, 4, 12, 2, true},     {1, 1, 1, 0, false},
                          {3, 1, 1, 3, false},     {3, 1, 3, 1, true},      {2, 3, 2, 2, false},
                          {3, 2, 8190, 2, false},  {2, 2, 8190, 2, true}};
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
                    for (uint32_t j = 0; j < c.length; ++j) {
                        strip.push_back(c.swap ? row[j / 3 * 3 + 2 - j % 3] : row[j]);
                    }
                }
                expected[g] = ReferenceLzw(strip);
            }
            Bytes out(size_t{c.count} * dibio::kStripBufferBytes);
            std::vector<uint32_t> tables(size_t{c.count} * dibio::kLzwTableSlots, 0xFFFFFFFF);  // not yet cleared
            uint32_t lengths[dibio::kLzwGroupStrips] = {};
            dibio::EncodeLzwStrips(&picture[size_t(total_rows - 1) * stride], c.count, c.rows, c.length, stride,
                                   c.swap, out.data(), tables.data(), lengths);
            for (uint32_t g = 0; g < c.count; ++g) {
                const uint8_t* strip = &out[size_t{g} * dibio::kStripBufferBytes];
                EXPECT_EQ(Bytes(strip, strip + lengths[g]), expected[g])
                    << c.count << " strips of " << c.rows << "x" << c.length << ", swap " << c.swap << ", strip " << g
                    << " of kind " << (first_kind + int(g)) % 4;
            }
        }
    }
}

TEST(EncodersAgainstReference, PackBitsRowsOfEveryKind) {
    for (int kind = 0; kind < 4; ++kind) {
        for (uint32_t length : {1u, 2u, 3u, 8u, 9u, 17u, 127u, 128u, 129u, 300u, 4096u, 16384u}) {
            for (uint32_t seed = 0; seed < 4; ++seed) {
                const Bytes row = KindOfBytes(kind, length, seed * 31 + length);
                Bytes buffer(2 * size_t{length} + 64, 0xEE);
                Bytes runs(length + 1);
                dibio::StripEncodeState state;
                state.buffer = state.cursor = buffer.data();
                const uint32_t count = dibio::MeasureRuns(row.data(), runs.data(), length);
                dibio::EncodePackBitsRow(state, row.data(), runs.data(), count);
                const Bytes ours(buffer.begin(), buffer.begin() + state.strip_length);
                EXPECT_EQ(ours, ReferencePackBits(row)) << "kind " << kind << ", length " << length;
                for (size_t i = state.strip_length; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0xEE) << "written past";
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
        dibio::StripEncodeState state;
        state.buffer = buffer.data();
        state.cursor = buffer.data() + start;
        state.strip_length = uint32_t(start);
        dibio::EncodePackBitsRowOnePass(state, exact_row.data(), runs.data(), uint32_t(row.size()));
        ASSERT_EQ(state.strip_length, start + expected.size()) << what << ", " << spare << " bytes spare";
        ASSERT_EQ(state.cursor, buffer.data() + state.strip_length) << what;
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
    // Widths that give full strips and a short last one, 8 and 24 bits.
    struct Case {
        int width, height, depth, kind;
    };
    const Case cases[] = {{1000, 97, 8, 0}, {1000, 97, 8, 3}, {700, 61, 24, 0}, {700, 61, 24, 1}, {5461, 13, 24, 3},
                          {3, 20000, 8, 2}};
    for (const Case& c : cases) {
        HGLOBAL picture = NewPicture(c.width, c.height, c.depth, c.depth == 8 ? 256 : 0);
        const uint32_t row_length = uint32_t(c.width) * uint32_t(c.depth / 8);
        std::vector<Bytes> rows;  // top row first, as the picture holds them
        {
            PictureAccess access(picture);
            for (int y = 0; y < c.height; ++y) {
                rows.push_back(KindOfBytes(c.kind, row_length, uint32_t(y * 7 + c.kind)));
                std::memcpy(access.Row(y), rows.back().data(), row_length);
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
                    if (compression == 32773) {
                        PutBytes(expected, ReferencePackBits(rows[y]));  // blue, green, red kept
                        continue;
                    }
                    for (uint32_t j = 0; j < row_length; ++j) {
                        strip.push_back(c.depth == 24 ? rows[y][j / 3 * 3 + 2 - j % 3] : rows[y][j]);
                    }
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
