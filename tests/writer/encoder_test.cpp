// The LZW and PackBits encoders alone, on byte buffers.
#include <algorithm>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "platform/memory.h"
#include "tiff/lzw_encode.h"
#include "tiff/packbits_encode.h"
#include "tiff/writer.h"
#include "writer/writer_support.h"

namespace {

using namespace writer_test;

// The fast encoder's table, kept for a look after the call.
using LzwTable = std::vector<uint32_t>;

// Encodes rows of equal length, stored top row first at descending addresses
// as in a picture, with the fast form; the plain form must give the same.
Bytes EncodeLzw(const std::vector<Bytes>& rows, LzwTable* keep = nullptr) {
    const uint32_t length = static_cast<uint32_t>(rows[0].size());
    Bytes picture(rows.size() * length), strip;
    for (size_t i = 0; i < rows.size(); ++i) {
        std::memcpy(&picture[(rows.size() - 1 - i) * length], rows[i].data(), length);
        strip.insert(strip.end(), rows[i].begin(), rows[i].end());
    }
    LzwTable local(dibio::kLzwWorkSlots);
    LzwTable& table = keep ? *keep : local;
    table.assign(dibio::kLzwWorkSlots, 0);
    Bytes out(dibio::kStripBufferBytes + 64, 0xEE);  // guard bytes behind the strip buffer
    uint32_t out_length = 0;
    dibio::EncodeLzwStrips(&picture[(rows.size() - 1) * length], 1, uint32_t(rows.size()), length, length, 0,
                           out.data(), dibio::kStripBufferBytes, table.data(), &out_length);
    EXPECT_TRUE(std::all_of(out.begin() + dibio::kStripBufferBytes, out.end(), [](uint8_t b) { return b == 0xEE; }));
    out.resize(out_length);
    Bytes plain(2 * strip.size() + 4);
    plain.resize(dibio::EncodeLzwStripPlain(strip.data(), strip.size(), plain.data()));
    EXPECT_EQ(plain, out) << "the plain form differs";
    return out;
}

TEST(LzwEncoder, ShortStripsGiveTheExpectedCodes) {
    struct Case {
        const char* what;
        std::vector<Bytes> rows;
        Bytes expected;
    };
    const Case cases[] = {
        // 256, 7, 258, 259, 257 at 9 bits; the last byte holds five bits of 257.
        {"six sevens", {Bytes(6, 7)}, {0x80, 0x01, 0xE0, 0x50, 0x38, 0x08}},
        {"one byte", {{0x41}}, {0x80, 0x10, 0x60, 0x20}},
        // 258 stands for the last byte of the first row and the first of the second.
        {"two rows", {{1, 1}, {1, 1}}, {0x80, 0x00, 0x60, 0x40, 0x18, 0x08}},
        // The string 0, 0 hashes to slot 0, where the displacement is 1.
        {"three zero rows", {{0}, {0}, {0}}, {0x80, 0x00, 0x20, 0x50, 0x10}},
    };
    for (const Case& c : cases) EXPECT_EQ(EncodeLzw(c.rows), c.expected) << c.what;
}

// A TIFF LZW decoder of the test's own: the codes and the output bytes.
struct Decoded {
    Bytes bytes;
    std::vector<uint32_t> codes;
    std::vector<uint32_t> widths;
    bool ended = false;
};

Decoded DecodeLzw(const Bytes& in) {
    Decoded d;
    std::vector<Bytes> table(4096);
    for (int i = 0; i < 256; ++i) table[i] = Bytes{uint8_t(i)};
    uint32_t width = 9, next = 258, bit = 0;
    int previous = -1;
    while (bit + width <= in.size() * 8) {
        uint32_t code = 0;
        for (uint32_t i = 0; i < width; ++i, ++bit) code = code << 1 | ((in[bit / 8] >> (7 - bit % 8)) & 1);
        d.codes.push_back(code);
        d.widths.push_back(width);
        if (code == 257) {
            d.ended = true;
            break;
        }
        if (code == 256) {
            width = 9;
            next = 258;
            previous = -1;
            continue;
        }
        Bytes string;
        if (previous < 0) {
            string = table[code];
        } else {
            string = code < next ? table[code] : table[size_t(previous)];
            if (code >= next) {
                string.push_back(table[size_t(previous)][0]);
            }
            Bytes entry = table[size_t(previous)];
            entry.push_back(string[0]);
            table[next++] = entry;
            if (next + 1 == (1u << width) && width < 12) ++width;
        }
        d.bytes.insert(d.bytes.end(), string.begin(), string.end());
        previous = static_cast<int>(code);
    }
    return d;
}

TEST(LzwEncoder, CollidingStringsTakeTheNextSlotOfTheProbe) {
    // Two strings of two bytes whose search starts at the same slot: the one
    // added second goes to the slot after it, and both are found again later.
    const uint32_t a = 2, b = 3;
    const uint32_t home = dibio::LzwHomeSlot(a, b);
    const uint32_t after = (home + 1) % dibio::kLzwTableSlots;
    uint32_t c = 0, d = 0;
    for (uint32_t x = 0; x < 256 && d == 0; ++x) {
        for (uint32_t y = 4; y < 256 && d == 0; ++y) {
            const uint32_t between = dibio::LzwHomeSlot(b, x);  // the string b, c is added in between
            if (dibio::LzwHomeSlot(x, y) == home && between != home && between != after) c = x, d = y;
        }
    }
    ASSERT_NE(d, 0u);
    // a b c d a b c d: the strings a b (258), b c, c d (260), d a and 258 c are
    // added; the codes are a, b, c, d, 258, 260.
    const Bytes row = {uint8_t(a), uint8_t(b), uint8_t(c), uint8_t(d), uint8_t(a), uint8_t(b), uint8_t(c), uint8_t(d)};
    LzwTable table;
    Bytes out = EncodeLzw({row}, &table);
    EXPECT_EQ(table[home], (a << 8 | b) << 12 | 258u);
    EXPECT_EQ(table[after], (c << 8 | d) << 12 | 260u);
    Decoded decoded = DecodeLzw(out);
    EXPECT_EQ(decoded.codes, (std::vector<uint32_t>{256, a, b, c, d, 258, 260, 257}));
    EXPECT_EQ(decoded.bytes, row);
}

TEST(LzwEncoder, LongStripGoesThroughEveryWidthAndResets) {
    // 16384 bytes of noise with some runs: thousands of codes, several resets.
    Bytes data = NoiseBytes(16384, 3);
    for (size_t i = 0; i < data.size(); i += 97) data[i] = data[i / 2];
    std::vector<Bytes> rows;
    for (size_t y = 0; y < 64; ++y) rows.emplace_back(data.begin() + long(y * 256), data.begin() + long(y * 256 + 256));
    Bytes out = EncodeLzw(rows);
    ASSERT_LT(out.size(), 24600u);

    Decoded d = DecodeLzw(out);
    ASSERT_TRUE(d.ended);
    EXPECT_EQ(d.bytes, data);
    ASSERT_EQ(d.codes[0], 256u);
    // Counted from each clear code, the 255th code is the first of 10 bits, the
    // 767th of 11, the 1791st of 12, and the 3838th is the next clear code.
    int resets = 0;
    for (size_t clear = 0; clear + 3838 < d.codes.size(); clear += 3838, ++resets) {
        ASSERT_EQ(d.codes[clear], 256u) << clear;
        EXPECT_EQ(d.widths[clear + 254], 9u);
        EXPECT_EQ(d.widths[clear + 255], 10u);
        EXPECT_EQ(d.widths[clear + 766], 10u);
        EXPECT_EQ(d.widths[clear + 767], 11u);
        EXPECT_EQ(d.widths[clear + 1791], 12u);
        EXPECT_EQ(d.codes[clear + 3838], 256u);
        EXPECT_EQ(d.widths[clear + 3838], 12u);
    }
    EXPECT_GE(resets, 3);
    for (uint32_t code : d.codes) EXPECT_NE(code, 4095u);
}

// PackBits packets back to bytes; false for a header byte 128 or a packet
// running past the end.
bool UnpackBits(const Bytes& in, Bytes& out) {
    out.clear();
    for (size_t i = 0; i < in.size();) {
        int header = static_cast<int8_t>(in[i++]);
        if (header == -128) return false;
        if (header >= 0) {
            if (i + size_t(header) + 1 > in.size()) return false;
            out.insert(out.end(), in.begin() + long(i), in.begin() + long(i) + header + 1);
            i += size_t(header) + 1;
        } else {
            if (i >= in.size()) return false;
            out.insert(out.end(), size_t(1 - header), in[i++]);
        }
    }
    return true;
}

// The row's packets by the two fast passes; the one-pass form and the plain
// form must give the same.
Bytes EncodePackBits(const Bytes& row, std::vector<uint8_t>* runs_out = nullptr) {
    const uint32_t length = static_cast<uint32_t>(row.size());
    Bytes runs(row.size() + 1), out(dibio::kStripBufferBytes), one_pass(dibio::kStripBufferBytes), plain(2 * row.size());
    const uint32_t count = dibio::MeasureRuns(row.data(), runs.data(), length);
    if (runs_out) runs_out->assign(runs.begin(), runs.begin() + count);
    out.resize(size_t(dibio::PackRuns(row.data(), runs.data(), count, out.data()) - out.data()));
    one_pass.resize(size_t(dibio::EncodePackBitsRow(row.data(), length, one_pass.data(),
                                                    one_pass.data() + one_pass.size(), runs.data()) -
                           one_pass.data()));
    plain.resize(dibio::EncodePackBitsRowPlain(row.data(), length, plain.data()));
    EXPECT_EQ(one_pass, out);
    EXPECT_EQ(plain, out);
    return out;
}

Bytes Alternating(size_t count) {
    Bytes b(count);
    for (size_t i = 0; i < count; ++i) b[i] = uint8_t(1 + i % 2);
    return b;
}

TEST(PackBitsEncoder, RowsGiveTheExpectedRunsAndPackets) {
    Bytes distinct127(127);
    for (size_t i = 0; i < 127; ++i) distinct127[i] = uint8_t(10 + i);
    Bytes distinct_then_pair = distinct127;
    for (uint8_t b : {5, 5, 6}) distinct_then_pair.push_back(b);
    Bytes alternating_expected = {0x7F};
    Bytes alternating = Alternating(140);
    alternating_expected.insert(alternating_expected.end(), alternating.begin(), alternating.begin() + 128);
    for (uint8_t b : {0x00, 0x01, 0x0A}) alternating_expected.push_back(b);
    alternating_expected.insert(alternating_expected.end(), alternating.begin() + 129, alternating.end());
    Bytes distinct_expected = {0x7E};
    distinct_expected.insert(distinct_expected.end(), distinct127.begin(), distinct127.end());
    for (uint8_t b : {0xFF, 0x05, 0x00, 0x06}) distinct_expected.push_back(b);

    struct Case {
        const char* what;
        Bytes row;
        std::vector<uint8_t> runs;  // empty: not checked
        Bytes expected;
    };
    const Case cases[] = {
        {"pair inside a literal", {7, 7, 7, 7, 1, 2, 2, 3}, {4, 1, 2, 1}, {0xFD, 0x07, 0x03, 0x01, 0x02, 0x02, 0x03}},
        {"200 equal bytes", Bytes(200, 5), {128, 72}, {0x81, 0x05, 0xB9, 0x05}},
        {"three equal", {1, 1, 1}, {3}, {0xFE, 0x01}},
        {"two equal", {4, 4}, {2}, {0x01, 0x04, 0x04}},
        {"one byte", {9}, {1}, {0x00, 0x09}},
        {"127 equal", Bytes(127, 8), {127}, {0x82, 0x08}},
        {"128 equal", Bytes(128, 8), {128}, {0x81, 0x08}},
        {"129 equal", Bytes(129, 8), {128, 1}, {0x81, 0x08, 0x00, 0x08}},
        {"140 alternating", alternating, {}, alternating_expected},
        {"127 distinct, a pair, one", distinct_then_pair, {}, distinct_expected},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> runs;
        EXPECT_EQ(EncodePackBits(c.row, &runs), c.expected) << c.what;
        if (!c.runs.empty()) {
            EXPECT_EQ(runs, c.runs) << c.what;
        }
    }
    EXPECT_EQ(EncodePackBits(alternating).size(), 143u);
}

TEST(PackBitsEncoder, EveryRowComesBackAndStaysWithinTwiceItsLength) {
    std::vector<Bytes> rows;
    for (size_t n : {1, 2, 3, 127, 128, 129, 255, 256, 257, 1000}) {
        rows.push_back(Bytes(n, 0xAB));
        rows.push_back(Alternating(n));
        Bytes pairs(n);
        for (size_t i = 0; i < n; ++i) pairs[i] = uint8_t(i / 2);  // pairs: never a replicate of 3
        rows.push_back(pairs);
        Bytes mixed = NoiseBytes(n, uint32_t(n));
        for (size_t i = 0; i + 5 < n; i += 17) std::memset(&mixed[i], mixed[i], 1 + i % 5);
        rows.push_back(mixed);
    }
    for (const Bytes& row : rows) {
        Bytes packed = EncodePackBits(row), back;
        ASSERT_TRUE(UnpackBits(packed, back)) << row.size();
        EXPECT_EQ(back, row);
        EXPECT_LE(packed.size(), 2 * row.size());
    }
}

TEST(PackBitsEncoder, RowsOfOneByteFillTheStripBufferExactly) {
    // 16384 rows of one byte each in one strip: 32768 bytes of packets.
    HGLOBAL picture = NewPicture(1, 16384, 8, 256);
    int result = 0;
    Bytes file = WriteToBytes(picture, 32773, &result);
    ASSERT_EQ(result, 1);
    // One strip, right behind the values at 1722.
    EXPECT_EQ(file.size(), 1722u + 32768u);
    GlobalFree(picture);
}

}  // namespace
