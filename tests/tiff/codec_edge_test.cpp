// Hand-built LZW code streams and PackBits strips at the edges of the two
// decoders, each decoded alone from a byte buffer, and the quick decoders
// against their plain forms.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "common/test_support.h"
#include "tiff/tiff_test_support.h"
#include "tiff/lzw_decode.h"
#include "tiff/packbits_decode.h"
#include "tiff/strip_decode_state.h"

namespace {

using dibio_test::Bytes;

using tiff_test::kHighest;

Bytes PackCodes(const std::vector<uint32_t>& codes) { return tiff_test::PackLzwCodes(codes, false); }

// How the strip's rows lie in the picture: one after another, or as a packed
// bitmap has them, padded and the next row lower in memory, so that strings
// copied across rows must find each row where it is.
struct RowLayout {
    uint32_t padding = 0;  // bytes after each row, which must stay 0xEE
    bool upwards = false;  // each next row `row_length + padding` bytes before the last
};

// Decodes a strip into `rows` rows of row_length bytes, with 16 guard bytes
// after them that must stay 0xEE; returns the rows in strip order.
Bytes DecodeLzw(const Bytes& strip, uint32_t row_length, uint32_t rows, dibio::RowFinish finish = {},
                RowLayout layout = {}) {
    // The table as an unfilled work block hands it over: the decoder must
    // read nothing that InitLzwTable and its own codes did not set.
    auto table = std::make_unique_for_overwrite<dibio::LzwTable>();
    std::memset(static_cast<void*>(table.get()), 0xA5, sizeof(dibio::LzwTable));
    dibio::InitLzwTable(*table);
    const size_t step = size_t{row_length} + layout.padding;
    Bytes picture(step * rows + 16, 0);
    for (size_t r = 0; r < rows; ++r) std::fill_n(picture.begin() + r * step + row_length, layout.padding, 0xEE);
    std::fill(picture.end() - 16, picture.end(), 0xEE);
    auto row_at = [&](size_t r) { return picture.data() + (layout.upwards ? rows - 1 - r : r) * step; };
    dibio::StripDecodeState state;
    state.row = rows != 0 ? row_at(0) : picture.data();
    state.row_step = layout.upwards ? -int64_t(step) : int64_t(step);
    state.rows = rows;
    state.row_length = row_length;
    state.finish = finish;
    state.window = dibio::StripBytes{strip.data(), strip.data() + strip.size()};
    dibio::DecodeLzwStrip(state, *table);
    for (size_t r = 0; r < rows; ++r) {
        for (size_t i = 0; i < layout.padding; ++i) {
            EXPECT_EQ(picture[r * step + row_length + i], 0xEE) << "padding overwritten";
        }
    }
    for (size_t i = picture.size() - 16; i < picture.size(); ++i) EXPECT_EQ(picture[i], 0xEE) << "guard overwritten";
    Bytes in_order;
    for (size_t r = 0; r < rows; ++r) in_order.insert(in_order.end(), row_at(r), row_at(r) + row_length);
    return in_order;
}

TEST(TiffLzw, HandBuiltStreams) {
    std::vector<uint32_t> roots;  // 5000 one-byte codes: the table fills without a clear code
    Bytes root_bytes;
    for (uint32_t i = 0; i < 5000; ++i) {
        roots.push_back((i * 37 + i / 256) % 256);
        root_bytes.push_back(uint8_t(roots.back()));
    }
    std::vector<uint32_t> full = {256};
    full.insert(full.end(), roots.begin(), roots.end());
    full.push_back(257);
    std::vector<uint32_t> clear_mid = {256, 1, 2, 258, 256, 3, 258, 257};
    struct Case {
        const char* name;
        Bytes strip;
        Bytes expected;
    };
    const Case cases[] = {
        {"six sevens", {0x80, 0x01, 0xE0, 0x50, 0x38, 0x08}, Bytes(6, 7)},
        {"packed six sevens", PackCodes({256, 7, 258, 259, 257}), Bytes(6, 7)},
        {"clear then end", PackCodes({256, 257, 65, 66}), {}},
        {"widths grow at 511, 1023, 2047; the table fills", PackCodes(full), root_bytes},
        {"clear mid-strip", PackCodes(clear_mid), {1, 2, 1, 2, 3, 3, 3}},
        {"no end code", PackCodes({256, 10, 11, 258}), {10, 11, 10, 11}},
        {"first code not a clear code", PackCodes({65, 66, 258}), {65, 66, 65, 66}},
        {"code above the next free one", PackCodes({256, 65, 300, 4000}), {65, 65, 65, 65, 65, 65}},
        {"undefined code after a clear", PackCodes({256, 65, 256, 300, 66}), {65}},
    };
    for (const Case& c : cases) {
        Bytes got = DecodeLzw(c.strip, 1, 6000);
        got.resize(c.expected.size());
        EXPECT_EQ(got, c.expected) << c.name;
        Bytes plain(6000, 0);
        plain.resize(dibio::DecodeLzwPlain(c.strip.data(), c.strip.size(), dibio::LzwBitOrder::kTiff, plain.data(),
                                           plain.size()));
        EXPECT_EQ(plain, c.expected) << c.name << ", the plain form";
        Bytes rest = DecodeLzw(c.strip, 1, 6000);
        for (size_t i = c.expected.size(); i < rest.size(); ++i) ASSERT_EQ(rest[i], 0) << c.name << " wrote past its data";
    }
}

TEST(TiffLzw, RunawayStringsStayInTheirRows) {
    // Every code beyond the next free one makes the longest string yet: the
    // lengths reach thousands of bytes, cut off at the last row.
    std::vector<uint32_t> codes = {256, 65};
    for (int i = 0; i < 3900; ++i) codes.push_back(kHighest);
    Bytes got = DecodeLzw(PackCodes(codes), 7, 3000);
    for (uint8_t v : got) ASSERT_EQ(v, 65);
    EXPECT_TRUE(DecodeLzw(PackCodes(codes), 0, 10).empty());  // a row length of 0 writes nothing
}

TEST(TiffLzw, RowFinishes) {
    struct Case {
        const char* name;
        dibio::RowFinish finish;
        Bytes row, expected;
    };
    const Case cases[] = {
        {"8-bit predictor", {false, 1, 1, false}, {10, 1, 1, 1}, {10, 11, 12, 13}},
        {"24-bit predictor and exchange", {false, 1, 3, true}, {10, 20, 30, 1, 2, 3}, {30, 20, 10, 33, 22, 11}},
        {"24-bit exchange", {false, 0, 3, true}, {10, 20, 30}, {30, 20, 10}},
        {"RGBA predictor", {false, 1, 4, false}, {1, 2, 3, 4, 1, 1, 1, 255}, {1, 2, 3, 4, 2, 3, 4, 3}},
        {"16-bit predictor", {false, 2, 1, false}, {0xFF, 0x00, 0x01, 0x00}, {0xFF, 0x00, 0x00, 0x01}},
        {"16-bit big-endian with predictor", {true, 2, 1, false}, {0x00, 0xFF, 0x00, 0x01}, {0xFF, 0x00, 0x00, 0x01}},
        {"16-bit big-endian", {true, 0, 1, false}, {0x12, 0x34}, {0x34, 0x12}},
    };
    for (const Case& c : cases) {
        // Each row as one-byte codes, so the finish sees exactly the row.
        std::vector<uint32_t> codes = {256};
        for (uint8_t v : c.row) codes.push_back(v);
        codes.push_back(257);
        EXPECT_EQ(DecodeLzw(PackCodes(codes), uint32_t(c.row.size()), 1, c.finish), c.expected) << c.name;
    }
}

// The rows stand at descending addresses, as in a picture of rows bottom
// first: a byte written past a row's end lands on the row decoded before it.
// Returned top row first.
Bytes DecodePackBits(const Bytes& strip, uint32_t row_length, uint32_t rows) {
    Bytes picture(size_t{row_length} * rows + 16, 0xEE);
    std::fill(picture.begin(), picture.end() - 16, 0);
    dibio::StripBytes window{strip.data(), strip.data() + strip.size()};
    for (uint32_t r = 0; r < rows; ++r) {
        // Where the data end, the rest of the row may hold a quick copy's
        // spare bytes: the strip reader clears it, and so does this.
        uint8_t* row = picture.data() + size_t{rows - 1 - r} * row_length;
        const uint32_t decoded = dibio::DecodePackBitsRow(window, row, row_length);
        std::fill(row + decoded, row + row_length, uint8_t{0});
    }
    for (size_t i = picture.size() - 16; i < picture.size(); ++i) EXPECT_EQ(picture[i], 0xEE) << "guard overwritten";
    Bytes top_first;
    for (uint32_t r = 0; r < rows; ++r) {
        const auto row = picture.begin() + std::ptrdiff_t(size_t{rows - 1 - r} * row_length);
        top_first.insert(top_first.end(), row, row + row_length);
    }
    return top_first;
}

Bytes ReferencePackBits(const Bytes& strip, uint32_t row_length, uint32_t rows);

TEST(TiffPackBits, HandBuiltRows) {
    struct Case {
        const char* name;
        Bytes strip;
        uint32_t row_length, rows;
        Bytes expected;
    };
    const Case cases[] = {
        {"literal, replicate, no-op", {0x02, 0x10, 0x20, 0x30, 0xFD, 0x40, 0x80, 0x00, 0x50}, 8, 1,
         {0x10, 0x20, 0x30, 0x40, 0x40, 0x40, 0x40, 0x50}},
        {"two rows", {0xFD, 0x11, 0xFD, 0x22}, 4, 2, {0x11, 0x11, 0x11, 0x11, 0x22, 0x22, 0x22, 0x22}},
        {"replicate past the row end", {0xFD, 0x11, 0x00, 0x22, 0x00, 0x33}, 3, 2, {0x11, 0x11, 0x11, 0x22, 0x33, 0}},
        {"literal past the row end", {0x03, 1, 2, 3, 4, 0x01, 5, 6}, 2, 2, {1, 2, 5, 6}},
        {"cut short in a literal", {0x05, 1, 2}, 4, 2, {1, 2, 0, 0, 0, 0, 0, 0}},
        {"cut short after a replicate code", {0xFE}, 3, 1, {0, 0, 0}},
        {"row length 0", {0xFD, 0x11}, 0, 3, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DecodePackBits(c.strip, c.row_length, c.rows), c.expected) << c.name;
        EXPECT_EQ(ReferencePackBits(c.strip, c.row_length, c.rows), c.expected) << c.name << ", the plain form";
    }
}

TEST(TiffPackBits, RunsAcrossTheWindowBoundary) {
    // Rows of 100 bytes; the codes are laid out so that a code byte, a
    // replicate run's data byte and a literal run's bytes each fall on the
    // 32768-byte boundary in one of the strips. Expected rows come from a
    // plain decode of the whole buffer.
    for (size_t shift = 0; shift < 4; ++shift) {
        Bytes strip, expected;
        while (strip.size() < 32768 - 60 + shift) {
            strip.push_back(0x63);  // a literal run of 100 bytes: one whole row
            for (int i = 0; i < 100; ++i) strip.push_back(uint8_t(strip.size() * 7));
            expected.insert(expected.end(), strip.end() - 100, strip.end());
        }
        for (int k = 0; k < 40; ++k) {
            strip.push_back(uint8_t(k % 2 ? 0x31 : 0xCF));  // literal of 50, or 50 copies
            if (k % 2) {
                for (int i = 0; i < 50; ++i) strip.push_back(uint8_t(k * 3 + i));
                expected.insert(expected.end(), strip.end() - 50, strip.end());
            } else {
                strip.push_back(uint8_t(k));
                expected.insert(expected.end(), 50, uint8_t(k));
            }
        }
        const uint32_t rows = uint32_t(expected.size() / 100);
        expected.resize(size_t{rows} * 100);
        EXPECT_EQ(DecodePackBits(strip, 100, rows), expected) << "shift " << shift;
    }
}

// The decoders' quick paths against plain decoders written from the rules, on
// random data: code streams with clear codes, strings defined as they are
// used, codes beyond the next free one, full tables, and strips that cross
// the window's boundary; PackBits strips of all run kinds, cut short at
// random; red/blue exchanges of rows of every length around the 16-pixel step.
// `flat`: mostly the string being defined and the latest one, as flat
// pictures give, so that strings reach thousands of bytes and run across rows.
std::vector<uint32_t> RandomCodes(std::mt19937& random, size_t count, bool clears, bool flat = false) {
    std::vector<uint32_t> codes = {256};
    uint32_t next_free = 258;
    bool after_clear = true;
    while (codes.size() < count) {
        const uint32_t roll = random() % 1000;
        uint32_t code;
        if (roll == 0 && clears) {
            code = 256;
        } else if (flat && !after_clear && roll < 900) {
            code = roll < 600 || next_free == 258 || next_free == 4096 ? next_free : next_free - 1;
            if (code == 4096) code = 4095;
        } else if (after_clear || roll < 200) {
            code = random() % 256;
        } else if (roll < 260 && next_free < 4096) {
            code = next_free;  // the string being defined
        } else if (roll < 263) {
            code = kHighest;  // beyond the next free code, as damaged data have it
        } else {
            // Mostly recent strings, so that they grow long.
            const uint32_t span = next_free - 258;
            code = span == 0 ? random() % 256 : next_free - 1 - random() % (roll < 700 ? (span < 64 ? span : 64) : span);
        }
        codes.push_back(code);
        if (code == 256) {
            next_free = 258, after_clear = true;
        } else {
            if (!after_clear && next_free < 4096) ++next_free;
            after_clear = false;
        }
    }
    if (random() % 2) codes.push_back(257);
    return codes;
}

// The plain form in src/tiff: the stream decoded as one run of bytes.
Bytes PlainLzw(const Bytes& packed) {
    for (size_t room = size_t{1} << 20;; room *= 2) {
        Bytes out(room, 0);
        const uint64_t got = dibio::DecodeLzwPlain(packed.data(), packed.size(), dibio::LzwBitOrder::kTiff, out.data(), room);
        if (got < room) {
            out.resize(got);
            return out;
        }
    }
}

// Decodes `packed` into `rows` rows of row_length bytes four ways (rows kept
// as decoded or finished with the predictor, one after another or as a packed
// bitmap lies) and holds each equal to the plain form's stream.
void ExpectPlainRows(const Bytes& packed, uint32_t row_length, uint32_t rows, uint32_t padding,
                     const std::string& label) {
    const Bytes stream = PlainLzw(packed);
    Bytes expected(size_t{row_length} * rows, 0);
    std::copy_n(stream.begin(), std::min(stream.size(), expected.size()), expected.begin());
    // Rows kept as decoded: strings are copied from where they stand.
    ASSERT_EQ(DecodeLzw(packed, row_length, rows), expected) << label << ", rows of " << row_length;
    const RowLayout bitmap{padding, true};
    ASSERT_EQ(DecodeLzw(packed, row_length, rows, {}, bitmap), expected)
        << "bottom-up rows padded by " << bitmap.padding << ", " << label << ", rows of " << row_length;
    // A finish that changes the rows: strings come from their blocks, and
    // every complete row is finished.
    const dibio::RowFinish predictor{false, 1, 1, false};
    const size_t complete_rows = std::min<size_t>(stream.size() / row_length, rows);
    for (size_t r = 0; r < complete_rows; ++r) dibio::FinishRow(predictor, expected.data() + r * row_length, row_length);
    ASSERT_EQ(DecodeLzw(packed, row_length, rows, predictor), expected)
        << "with the predictor, " << label << ", rows of " << row_length;
    // Rows wait for their finish in batches and strings are copied from
    // the waiting ones: bottom-up padded rows must not let a string come
    // from a finished row.
    ASSERT_EQ(DecodeLzw(packed, row_length, rows, predictor, bitmap), expected)
        << "with the predictor, bottom-up rows padded by " << bitmap.padding << ", " << label;
}

TEST(TiffLzw, QuickPathMatchesThePlainRule) {
    std::mt19937 random(8);
    for (int round = 0; round < 150; ++round) {
        const bool flat = round % 4 == 3;
        const std::vector<uint32_t> codes =
            RandomCodes(random, 100 + random() % (round % 10 == 0 ? 40000 : 6000), round % 5 != 0, flat);
        const Bytes packed = PackCodes(codes);
        const uint64_t stream_bytes = PlainLzw(packed).size();
        const uint32_t row_length = 1 + random() % (round % 3 == 0 ? 20 : 3000);
        // Rows for a little more or a little less than the stream holds.
        const uint32_t rows = uint32_t((stream_bytes + random() % (2 * row_length + 1)) / row_length) + 1;
        const uint32_t padding = uint32_t(random() % 4);
        ExpectPlainRows(packed, row_length, rows, padding,
                        "round " + std::to_string(round) + ", " + std::to_string(codes.size()) + " codes");
        if (HasFatalFailure()) return;
    }
}

// Strings of hundreds and thousands of bytes, as one strip of a flat picture
// has them, whole inside rows wide enough for them and cut by narrower ones:
// runs of one byte, and strings of two bytes that are copied from where they
// stand (the string being defined, then earlier long strings again).
TEST(TiffLzw, LongStringsMatchThePlainRule) {
    // 'a' then the string being defined, again and again: runs of 2, 3, ... bytes.
    std::vector<uint32_t> run = {256, 'a'};
    for (uint32_t code = 258; code < 258 + 1500; ++code) run.push_back(code);
    run.push_back(257);
    // "ab", then each string being defined: "aba", "abaa", ...; then earlier
    // long strings again, longest first, then an end code.
    std::vector<uint32_t> copied = {256, 'a', 'b', 258};
    for (uint32_t code = 260; code < 260 + 1500; ++code) copied.push_back(code);
    for (uint32_t code : {1759u, 1700u, 1200u, 600u, 513u, 512u, 511u, 300u, 1759u}) copied.push_back(code);
    copied.push_back(257);
    // The table filled with growing runs: every string up to the longest (3839 bytes).
    std::vector<uint32_t> longest = {256, 'z'};
    for (uint32_t code = 258; code < 4096; ++code) longest.push_back(code);
    for (int i = 0; i < 3; ++i) longest.push_back(4095);
    struct Case {
        const char* name;
        const std::vector<uint32_t>& codes;
    };
    const Case cases[] = {{"runs", run}, {"copied strings", copied}, {"the longest strings", longest}};
    for (const Case& c : cases) {
        const Bytes packed = PackCodes(c.codes);
        const uint64_t stream_bytes = PlainLzw(packed).size();
        // One row for all, rows a little wider than the longest strings, rows
        // that cut most strings, and rows about where 256-byte strings end.
        for (uint32_t row_length : {uint32_t(stream_bytes + 50), 8000u, 1800u, 300u, 257u, 97u}) {
            const uint32_t rows = uint32_t(stream_bytes / row_length) + 1;
            ExpectPlainRows(packed, row_length, rows, 3, c.name);
            if (HasFatalFailure()) return;
        }
    }
}

Bytes RandomPackBits(std::mt19937& random, size_t bytes) {
    Bytes strip;
    while (strip.size() < bytes) {
        const uint32_t roll = random() % 100;
        if (roll < 2) {
            strip.push_back(0x80);
        } else if (roll < 50) {
            const uint32_t run = roll < 40 ? 2 + random() % 15 : 2 + random() % 127;
            strip.push_back(uint8_t(257 - run));
            strip.push_back(uint8_t(random()));
        } else {
            const uint32_t run = roll < 90 ? 1 + random() % 16 : 1 + random() % 128;
            strip.push_back(uint8_t(run - 1));
            for (uint32_t i = 0; i < run; ++i) strip.push_back(uint8_t(random()));
        }
    }
    return strip;
}

// The plain form in src/tiff, row by row; the data's end leaves the rest 0.
Bytes ReferencePackBits(const Bytes& strip, uint32_t row_length, uint32_t rows) {
    Bytes out(size_t{row_length} * rows, 0);
    dibio::DecodePackBitsPlain(strip.data(), strip.size(), out.data(), row_length, rows);
    return out;
}

TEST(TiffPackBits, QuickPathMatchesThePlainRule) {
    std::mt19937 random(32773);
    for (int round = 0; round < 200; ++round) {
        Bytes strip = RandomPackBits(random, 1 + random() % (round % 8 == 0 ? 120000 : 3000));
        if (round % 4 == 1) strip.resize(random() % strip.size());  // cut short
        const uint32_t row_length = 1 + random() % (round % 3 == 0 ? 40 : 5000);
        const uint32_t rows = 1 + uint32_t(random() % (2 * strip.size() / row_length + 2));
        ASSERT_EQ(DecodePackBits(strip, row_length, rows), ReferencePackBits(strip, row_length, rows))
            << "round " << round << ", " << strip.size() << " bytes, rows of " << row_length;
    }
}

// Strips of a few codes (a flat picture's strip of long runs is a few dozen
// bytes): the quick path runs up to the strip's last bytes, and its pieces
// must not read past them (the sanitizer build sees any byte read beyond the
// strip's own buffer).
TEST(TiffPackBits, ShortStripsMatchThePlainRule) {
    std::mt19937 random(8);
    for (int round = 0; round < 400; ++round) {
        Bytes strip = RandomPackBits(random, 1 + random() % 200);
        if (round % 3 == 1) strip.resize(1 + random() % strip.size());  // cut short
        const uint32_t row_length = 1 + random() % (round % 2 == 0 ? 40 : 600);
        const uint32_t rows = 1 + uint32_t(random() % (40 * strip.size() / row_length + 2));
        ASSERT_EQ(DecodePackBits(strip, row_length, rows), ReferencePackBits(strip, row_length, rows))
            << "round " << round << ", " << strip.size() << " bytes, rows of " << row_length;
    }
}

// Rows whose last packet ends exactly at the row's end, of every length and
// both kinds, after a short literal or alone: the row has no room for spare
// bytes there, and the strip goes on, so the packet is put down exactly.
TEST(TiffPackBits, RowsEndingInAPacketOfEveryLength) {
    std::mt19937 random(128);
    for (uint32_t before : {0u, 5u}) {
        for (bool literal : {true, false}) {
            for (uint32_t run = literal ? 1 : 2; run <= 128; ++run) {
                Bytes strip;
                const uint32_t rows = 4;
                for (uint32_t r = 0; r < rows; ++r) {
                    if (before != 0) {
                        strip.push_back(uint8_t(before - 1));
                        for (uint32_t i = 0; i < before; ++i) strip.push_back(uint8_t(random()));
                    }
                    strip.push_back(uint8_t(literal ? run - 1 : 257 - run));
                    for (uint32_t i = 0; i < (literal ? run : 1); ++i) strip.push_back(uint8_t(random()));
                }
                strip.insert(strip.end(), 200, 0x7F);  // more data after the rows
                const uint32_t row_length = before + run;
                ASSERT_EQ(DecodePackBits(strip, row_length, rows), ReferencePackBits(strip, row_length, rows))
                    << (literal ? "literal" : "repeat") << " of " << run << " after " << before;
            }
        }
    }
}

TEST(TiffRowFinish, ExchangeMatchesBytewise) {
    std::mt19937 random(24);
    dibio::RowFinish exchange;
    exchange.pixel_samples = 3;
    exchange.exchange_red_blue = true;
    for (uint32_t length = 0; length < 200; ++length) {
        Bytes row(length + 16);
        for (uint8_t& b : row) b = uint8_t(random());
        Bytes expected = row;
        for (uint32_t j = 0; j + 2 < length; j += 3) std::swap(expected[j], expected[j + 2]);
        dibio::FinishRow(exchange, row.data(), length);
        ASSERT_EQ(row, expected) << "row of " << length << " bytes";
    }
}

TEST(TiffRowFinish, RgbPredictorMatchesBytewise) {
    std::mt19937 random(242);
    const dibio::RowFinish finish{false, 1, 3, true};
    for (uint32_t length = 0; length < 800; ++length) {  // past three 192-byte steps
        Bytes row(length + 16);
        for (uint8_t& b : row) b = uint8_t(random());
        Bytes expected = row;
        for (uint32_t j = 3; j + 2 < length; j += 3) {
            for (uint32_t c = 0; c < 3; ++c) expected[j + c] = uint8_t(expected[j + c] + expected[j + c - 3]);
        }
        for (uint32_t j = 0; j + 2 < length; j += 3) std::swap(expected[j], expected[j + 2]);
        dibio::FinishRow(finish, row.data(), length);
        ASSERT_EQ(row, expected) << "row of " << length << " bytes";
    }
}

}  // namespace

// Rows copied whole, 24-bit ones with red and blue exchanged, in place
// (FinishRow) and while copying (CopyFinishedRow), against the plain copy and
// exchange of each pixel: at every width around the 16-byte steps and the
// 192-byte steps of the wide form, with the stores cached and streamed past
// the cache (which start at a 64-byte aligned place: every place of the row
// in its block is tried), and nothing written outside the row.
TEST(TiffRowFinish, RowsCopiedAndExchangedAtEveryWidth) {
    for (const bool exchange : {true, false}) {
        for (const bool streamed : {false, true}) {
            dibio::RowFinish finish;
            finish.exchange_red_blue = exchange;
            finish.pixel_samples = exchange ? 3 : 1;
            finish.streamed = streamed;
            const uint32_t pixel = exchange ? 3 : 1;
            for (uint32_t width = 0; width < (exchange ? 200u : 600u); ++width) {
                const uint32_t length = pixel * width;
                std::vector<uint8_t> source(length + 8), expected(length);
                for (uint32_t i = 0; i < source.size(); ++i) source[i] = uint8_t(i * 37 + 11);
                for (uint32_t x = 0; x < width; ++x) {
                    for (uint32_t c = 0; c < pixel; ++c) {
                        expected[pixel * x + c] = source[pixel * x + (exchange ? 2 - c : c)];
                    }
                }
                const std::string what = std::string(exchange ? "exchanged" : "copied") +
                                         (streamed ? ", streamed" : "") + ", width " + std::to_string(width);
                if (exchange && !streamed) {
                    std::vector<uint8_t> in_place(source.begin(), source.begin() + length);
                    in_place.push_back(0xEE);  // a guard: nothing past the row is written
                    dibio::FinishRow(finish, in_place.data(), length);
                    ASSERT_EQ(in_place.back(), 0xEE) << what;
                    in_place.pop_back();
                    ASSERT_EQ(in_place, expected) << "in place, " << what;
                }
                alignas(64) static uint8_t block[64 + 1800 + 64];
                for (const uint32_t at : {0u, 1u, 4u, 17u, 40u, 63u}) {
                    std::memset(block, 0xEE, sizeof block);
                    uint8_t* row = block + 64 + at;
                    dibio::CopyFinishedRow(finish, row, source.data(), length);
                    dibio::EndStreamedRows();
                    ASSERT_EQ(std::vector<uint8_t>(row, row + length), expected) << what << ", at " << at;
                    for (uint8_t* b = block; b < row; ++b) ASSERT_EQ(*b, 0xEE) << what << ", before the row";
                    for (uint8_t* b = row + length; b < block + sizeof block; ++b) {
                        ASSERT_EQ(*b, 0xEE) << what << ", after the row";
                    }
                }
            }
        }
    }
}

// The writer's 32-bit rows: blue and red of every pixel exchanged while
// copying, alpha kept, at every length around the 16-byte steps (a last
// piece of fewer than four bytes copied as it is), nothing written past.
TEST(TiffRowFinish, FourByteExchangeAtEveryLength) {
    for (uint32_t length = 0; length < 100; ++length) {
        std::vector<uint8_t> source(length), expected(length), out(length + 1, 0xEE);
        for (uint32_t i = 0; i < length; ++i) source[i] = uint8_t(i * 29 + 3);
        expected = source;
        for (uint32_t j = 0; j + 4 <= length; j += 4) std::swap(expected[j], expected[j + 2]);
        dibio::CopyExchangingRedBlueOfFour(out.data(), source.data(), length);
        ASSERT_EQ(out.back(), 0xEE) << length;
        out.pop_back();
        ASSERT_EQ(out, expected) << "length " << length;
    }
}
