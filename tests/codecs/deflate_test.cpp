// The Deflate codec against libtiff's decode of files made by tiffcp,
// ImageMagick and Pillow, and on streams that end early, run long, or are damaged.
#include <gtest/gtest.h>

#include <libdeflate.h>

#include <cstring>

#include "codecs/libtiff_chunks.h"
#include "tiff/deflate_decode.h"

namespace {

using dibio_test::Bytes;

// Predictor 2 as TIFF 6.0 section 14 has it, on rows as stored in these
// little-endian fixtures; libtiff's decode has it undone.
void UndoPredictor(const dibio_test::TiffChunks& c, Bytes& rows) {
    const uint64_t row_bytes = dibio_test::ChunkRowBytes(c);
    for (uint64_t start = 0; start + row_bytes <= rows.size(); start += row_bytes) {
        uint8_t* row = rows.data() + start;
        if (c.bits == 8) {
            for (uint64_t i = c.samples; i < row_bytes; ++i) row[i] = static_cast<uint8_t>(row[i] + row[i - c.samples]);
        } else {
            for (uint64_t i = 2 * c.samples; i + 1 < row_bytes; i += 2) {
                uint16_t sum = static_cast<uint16_t>((row[i] | row[i + 1] << 8) +
                                                     (row[i - 2 * c.samples] | row[i - 2 * c.samples + 1] << 8));
                row[i] = static_cast<uint8_t>(sum);
                row[i + 1] = static_cast<uint8_t>(sum >> 8);
            }
        }
    }
}

TEST(Deflate, StripsAndTilesAsLibtiffDecodesThem) {
    const char* fixtures[] = {
        "rgb-zip.tif",           "grey8-zip-predictor.tif", "grey16-zip-predictor.tif",
        "rgb-zip-tiles.tif",     "rgb-magick-zip.tif",      "rgb-pillow-deflate.tif",
    };
    dibio::DeflateContext context;
    for (const char* name : fixtures) {
        SCOPED_TRACE(name);
        const dibio_test::TiffChunks chunks = dibio_test::LoadCodecFixture(name);
        ASSERT_FALSE(chunks.raw.empty());
        ASSERT_EQ(chunks.compression, 8);
        for (size_t i = 0; i < chunks.raw.size(); ++i) {
            Bytes rows(chunks.decoded[i].size(), 0xAA);
            dibio::Status status;
            dibio::DeflateStrip strip{chunks.raw[i].data(), chunks.raw[i].size(), rows.data(), rows.size(),
                                      dibio_test::ChunkRowBytes(chunks)};
            EXPECT_EQ(dibio::DecodeDeflateStrip(context, strip, status), rows.size()) << "chunk " << i;
            EXPECT_EQ(status.reason, DIBIO_OK) << status.text;
            if (chunks.predictor == 2) UndoPredictor(chunks, rows);
            EXPECT_EQ(rows, chunks.decoded[i]) << "chunk " << i;
        }
    }
}

Bytes Compress(const Bytes& data) {
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(6);
    Bytes out(libdeflate_zlib_compress_bound(compressor, data.size()));
    out.resize(libdeflate_zlib_compress(compressor, data.data(), data.size(), out.data(), out.size()));
    libdeflate_free_compressor(compressor);
    return out;
}

Bytes Pattern(size_t bytes) {
    Bytes data(bytes);
    for (size_t i = 0; i < bytes; ++i) data[i] = static_cast<uint8_t>(i * 7 + i / 13);
    return data;
}

TEST(Deflate, StreamsThatDoNotFitTheirStrip) {
    constexpr uint64_t kRowBytes = 100;
    constexpr uint64_t kStripBytes = 10 * kRowBytes;
    const Bytes strip_data = Pattern(kStripBytes);
    Bytes long_stream = Compress(Pattern(kStripBytes + 5000));
    Bytes bomb = Compress(Bytes(size_t{64} << 20, 0));  // 64 MiB of zeros in about 64 KiB
    Bytes cut = Compress(strip_data);
    cut.resize(cut.size() / 2);
    Bytes wrong_check = Compress(strip_data);
    wrong_check.back() ^= 0x55;
    Bytes bad_block = Compress(strip_data);
    bad_block[2] |= 0x06;  // block type 3, which Deflate does not have
    struct Case {
        const char* name;
        Bytes stream;
        uint64_t bytes;        // bytes of the strip given
        DIBIO_REASON reason;
        const char* text;      // in the reason's text
        bool match;            // the given bytes are the pattern's
    };
    const Case cases[] = {
        {"whole", Compress(strip_data), kStripBytes, DIBIO_OK, "", true},
        {"ends early", Compress(Pattern(450)), 450, DIBIO_ENDS_EARLY, "ends early at row 4 of 10", true},
        {"runs past its strip", long_stream, kStripBytes, DIBIO_OK, "", true},
        {"bomb", bomb, 0, DIBIO_DAMAGED, "inflates past", false},
        {"cut", cut, 0, DIBIO_DAMAGED, "damaged or cut short", false},
        {"wrong check value", wrong_check, kStripBytes, DIBIO_DAMAGED, "check value", true},
        {"bad block type", bad_block, 0, DIBIO_DAMAGED, "damaged", false},
        {"empty", Bytes{}, 0, DIBIO_DAMAGED, "damaged", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dibio::DeflateContext context;
        Bytes rows(kStripBytes, 0xAA);
        dibio::Status status;
        dibio::DeflateStrip strip{c.stream.data(), c.stream.size(), rows.data(), rows.size(), kRowBytes};
        EXPECT_EQ(dibio::DecodeDeflateStrip(context, strip, status), c.bytes);
        EXPECT_EQ(status.reason, c.reason) << status.text;
        EXPECT_NE(std::strstr(status.text, c.text), nullptr) << status.text;
        if (c.match) {
            EXPECT_EQ(0, std::memcmp(rows.data(), Pattern(kStripBytes).data(), c.bytes));
        }
        // What the stream did not give is zero, never left as it was.
        for (uint64_t i = c.bytes; i < kStripBytes; ++i) ASSERT_EQ(rows[i], 0) << "byte " << i;
        // A long stream is inflated into at most twice the strip and 1 MiB more.
        EXPECT_LE(context.scratch_bytes, 2 * kStripBytes + (uint64_t{1} << 20));
    }
}

}  // namespace
