// The JPEG codec against libtiff's decode (through the same libjpeg-turbo) of
// files made by tiffcp, ImageMagick and Pillow, and on streams that claim
// more than their strip, lack their tables or are cut.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

#include "codecs/libtiff_chunks.h"
#include "tiff/jpeg_decode.h"

namespace {

using dibio_test::Bytes;

// Any photometric other than 6 and 2 falls through to grey, so StripOf then counts one byte a
// pixel for it.
dibio::JpegColour ColourOf(const dibio_test::TiffChunks& c) {
    return c.photometric == 6 ? dibio::JpegColour::kYCbCr
           : c.photometric == 2 ? dibio::JpegColour::kRgb
                                : dibio::JpegColour::kGrey;
}

// The strip only borrows: its pointers lead into c and rows, so both must outlive the decode, and
// rows must not be resized after this call.
dibio::JpegStrip StripOf(const dibio_test::TiffChunks& c, size_t i, Bytes& rows, bool blue_first) {
    // YCbCr comes out of the codec as RGB, so it needs three bytes a pixel just as RGB does.
    const uint32_t pixel_bytes = c.photometric == 6 || c.photometric == 2 ? 3 : 1;
    // The 0xAA fill makes a byte the decoder skips show up, both against libtiff's rows and in the
    // checks for zero.
    rows.assign(uint64_t{c.chunk_width} * pixel_bytes * c.rows[i], 0xAA);
    dibio::JpegStrip strip;
    strip.tables = c.jpeg_tables.empty() ? nullptr : c.jpeg_tables.data();
    strip.tables_bytes = c.jpeg_tables.size();
    strip.data = c.raw[i].data();
    strip.data_bytes = c.raw[i].size();
    strip.width = c.chunk_width;
    strip.rows = c.rows[i];
    // In a file's last strip the two counts can differ: rows is what is left of the picture,
    // rows_allowed the full strip height.
    strip.rows_allowed = c.chunk_rows;
    strip.colour = ColourOf(c);
    strip.first_row = rows.data();
    // Rows are packed without padding, 61 pixels of RGB taking 183 bytes, so the buffer can be
    // compared whole with libtiff's.
    strip.row_step = int64_t{c.chunk_width} * pixel_bytes;
    strip.blue_first = blue_first;
    return strip;
}

// libtiff and this codec ask libjpeg-turbo for the same conversion, so the
// rows are equal, not merely close.
TEST(Jpeg, StripsAndTilesAsLibtiffDecodesThem) {
    const char* fixtures[] = {
        "rgb-jpeg-ycbcr.tif", "rgb-jpeg-rgb.tif",     "grey8-jpeg.tif",
        "rgb-jpeg-tiles.tif", "rgb-magick-jpeg.tif",  "rgb-pillow-jpeg.tif",
    };
    // One context serves all the fixtures in turn, so each file after the first is decoded with
    // whatever state the one before it left.
    dibio::JpegContext context;
    for (const char* name : fixtures) {
        SCOPED_TRACE(name);
        dibio_test::TiffChunks chunks = dibio_test::LoadCodecFixture(name);
        ASSERT_EQ(chunks.compression, 7);
        ASSERT_FALSE(chunks.raw.empty());
        for (size_t i = 0; i < chunks.raw.size(); ++i) {
            Bytes rows;
            dibio::Status status;
            dibio::JpegStrip strip = StripOf(chunks, i, rows, false);
            EXPECT_EQ(dibio::DecodeJpegStrip(context, strip, status), chunks.rows[i]) << "chunk " << i;
            EXPECT_EQ(status.reason, DIBIO_OK) << status.text;
            EXPECT_EQ(rows, chunks.decoded[i]) << "chunk " << i;
        }
    }
}

TEST(Jpeg, BlueFirstIsTheSameRowsWithRedAndBlueExchanged) {
    dibio_test::TiffChunks chunks = dibio_test::LoadCodecFixture("rgb-jpeg-ycbcr.tif");
    ASSERT_FALSE(chunks.raw.empty());
    dibio::JpegContext context;
    Bytes rows;
    dibio::Status status;
    dibio::JpegStrip strip = StripOf(chunks, 0, rows, true);
    ASSERT_EQ(dibio::DecodeJpegStrip(context, strip, status), chunks.rows[0]) << status.text;
    const Bytes& expected = chunks.decoded[0];
    // Red and blue are compared crosswise and green in place, which also catches a codec that
    // shifts the channels instead of exchanging them.
    for (size_t p = 0; p + 2 < rows.size(); p += 3) {
        ASSERT_EQ(rows[p], expected[p + 2]);
        ASSERT_EQ(rows[p + 1], expected[p + 1]);
        ASSERT_EQ(rows[p + 2], expected[p]);
    }
}

// Sets the frame header's precision, height and width (the SOF marker's fields).
Bytes WithFrameSize(Bytes stream, uint16_t height, uint16_t width, uint8_t precision = 8) {
    // From the FF of the marker, two bytes of marker and two of length come first, so precision is
    // at 4, height at 5 and width at 7, high byte first: 5000 is stored as 0x13 0x88. The bound i
    // + 8 keeps the last write inside the stream. Only the first frame header is changed.
    for (size_t i = 0; i + 8 < stream.size(); ++i) {
        if (stream[i] == 0xFF && (stream[i + 1] == 0xC0 || stream[i + 1] == 0xC1 || stream[i + 1] == 0xC2)) {
            stream[i + 4] = precision;
            stream[i + 5] = static_cast<uint8_t>(height >> 8);
            stream[i + 6] = static_cast<uint8_t>(height);
            stream[i + 7] = static_cast<uint8_t>(width >> 8);
            stream[i + 8] = static_cast<uint8_t>(width);
            return stream;
        }
    }
    // This records a failure but does not stop the test, so the stream still goes back, unchanged.
    ADD_FAILURE() << "no frame header";
    return stream;
}

// Each case keeps the geometry of the first strip, 61 x 16, and changes only the stream or the
// tables. The codec must report the right row count, reason and text, and must zero the rows it
// did not decode.
TEST(Jpeg, StreamsThatDoNotFitTheirStrip) {
    dibio_test::TiffChunks chunks = dibio_test::LoadCodecFixture("rgb-jpeg-ycbcr.tif");
    ASSERT_FALSE(chunks.raw.empty());
    const Bytes& sound = chunks.raw[0];
    // Half the stream still holds the frame header, so the size is accepted and the data run out
    // later. The case expects all 16 rows to count as decoded, with the early end told only by the
    // status.
    Bytes cut(sound.begin(), sound.begin() + sound.size() / 2);
    struct Case {
        const char* name;
        Bytes stream;
        bool tables;
        uint32_t rows;  // rows the codec decodes
        DIBIO_REASON reason;
        const char* text;
    };
    const Case cases[] = {
        {"claims 60000 x 60000", WithFrameSize(sound, 60000, 60000), true, 0, DIBIO_BAD_VALUE, "coded at 60000 x 60000"},
        {"claims more rows", WithFrameSize(sound, 5000, 61), true, 0, DIBIO_BAD_VALUE, "coded at 61 x 5000"},
        {"narrower", WithFrameSize(sound, 16, 60), true, 0, DIBIO_BAD_VALUE, "coded at 60 x 16"},
        {"fewer rows", WithFrameSize(sound, 9, 61), true, 9, DIBIO_ENDS_EARLY, "ends early at row 9 of 16"},
        {"cut", cut, true, 16, DIBIO_ENDS_EARLY, "Premature end"},
        {"12-bit", WithFrameSize(sound, 16, 61, 12), true, 0, DIBIO_COMPRESSION_NOT_READ, "precision 12"},
        {"without its tables", sound, false, 0, DIBIO_DAMAGED, "damaged"},
        {"empty", Bytes{}, true, 0, DIBIO_DAMAGED, "damaged"},
    };
    dibio::JpegContext context;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Tables once loaded stay in a context: a strip without them needs a new one.
        dibio::JpegContext fresh;
        Bytes rows;
        dibio::Status status;
        dibio::JpegStrip strip = StripOf(chunks, 0, rows, true);
        strip.data = c.stream.data();
        strip.data_bytes = c.stream.size();
        if (!c.tables) strip.tables = nullptr, strip.tables_bytes = 0;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(dibio::DecodeJpegStrip(c.tables ? context : fresh, strip, status), c.rows);
        // A claim of 60000 x 60000 would be 10.8 GB of RGB, so the limit fails a codec that does
        // the work before it compares sizes.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
        EXPECT_EQ(status.reason, c.reason) << status.text;
        EXPECT_NE(std::strstr(status.text, c.text), nullptr) << status.text;
        // With 9 rows decoded, the bytes from 9 * 183 = 1647 on must be zero. As they began at
        // 0xAA, the codec has to have cleared them itself.
        for (size_t b = uint64_t{c.rows} * strip.row_step; b < rows.size(); ++b) ASSERT_EQ(rows[b], 0) << b;
    }
    // The context still decodes a sound strip after all that.
    Bytes rows;
    dibio::Status status;
    dibio::JpegStrip strip = StripOf(chunks, 0, rows, false);
    // The shared context has by now met the refused and cut streams, so this shows that an error
    // leaves nothing behind that spoils the next decode.
    EXPECT_EQ(dibio::DecodeJpegStrip(context, strip, status), chunks.rows[0]);
    EXPECT_EQ(rows, chunks.decoded[0]);
}

}  // namespace
