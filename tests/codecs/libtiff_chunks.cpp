/*
 * Opens a TIFF with libtiff and collects, for each strip or tile, the stored bytes, the decoded
 * bytes and the row count, so that a codec can be fed the first and checked against the second.
 * The tags are read before any chunk, because they decide the chunk sizes and, for YCbCr JPEG,
 * switch libtiff to RGB output, which changes the decoded sizes as well. Pointers that libtiff
 * hands out belong to the open file, so what they lead to is copied before it closes.
 */
#include "codecs/libtiff_chunks.h"

#include <gtest/gtest.h>
#include <tiffio.h>

namespace dibio_test {

namespace {

// Closes the file on each way out of ReadTiffChunks, the early error returns included.
struct TiffCloser {
    TIFF* tiff;
    ~TiffCloser() { TIFFClose(tiff); }
};

void ReadTags(TIFF* tiff, TiffChunks& c) {
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &c.width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &c.height);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &c.compression);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PHOTOMETRIC, &c.photometric);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &c.bits);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &c.samples);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_FILLORDER, &c.fill_order);
    // Predictor is a tag that libtiff's Deflate and LZW codecs bring with them, so it is asked for
    // only under those; otherwise the field keeps its default of 1.
    if (c.compression == COMPRESSION_ADOBE_DEFLATE || c.compression == COMPRESSION_LZW) {
        TIFFGetFieldDefaulted(tiff, TIFFTAG_PREDICTOR, &c.predictor);
    }
    if (c.compression == COMPRESSION_CCITTFAX3) TIFFGetFieldDefaulted(tiff, TIFFTAG_GROUP3OPTIONS, &c.fax_options);
    if (c.compression == COMPRESSION_CCITTFAX4) TIFFGetFieldDefaulted(tiff, TIFFTAG_GROUP4OPTIONS, &c.fax_options);
    if (c.photometric == PHOTOMETRIC_YCBCR) {
        TIFFGetFieldDefaulted(tiff, TIFFTAG_YCBCRSUBSAMPLING, &c.subsampling[0], &c.subsampling[1]);
        float* luma = nullptr;
        float* reference = nullptr;
        TIFFGetFieldDefaulted(tiff, TIFFTAG_YCBCRCOEFFICIENTS, &luma);
        TIFFGetFieldDefaulted(tiff, TIFFTAG_REFERENCEBLACKWHITE, &reference);
        // A null pointer leaves the defaults of TiffChunks in place.
        for (int i = 0; luma && i < 3; ++i) c.luma[i] = luma[i];
        for (int i = 0; reference && i < 6; ++i) c.reference[i] = reference[i];
    }
    if (c.compression == COMPRESSION_JPEG) {
        uint32_t count = 0;
        void* tables = nullptr;
        if (TIFFGetField(tiff, TIFFTAG_JPEGTABLES, &count, &tables) && tables) {
            c.jpeg_tables.assign(static_cast<uint8_t*>(tables), static_cast<uint8_t*>(tables) + count);
        }
        // libtiff hands YCbCr JPEG data over converted by the JPEG library, as our codec does.
        if (c.photometric == PHOTOMETRIC_YCBCR) TIFFSetField(tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    }
    c.tiled = TIFFIsTiled(tiff);
    if (c.tiled) {
        TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &c.chunk_width);
        TIFFGetField(tiff, TIFFTAG_TILELENGTH, &c.chunk_rows);
    } else {
        c.chunk_width = c.width;
        // Without the tag libtiff gives the largest 32-bit number, meaning one strip for the whole
        // picture; the cap below turns that into the height.
        TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &c.chunk_rows);
        if (c.chunk_rows > c.height) c.chunk_rows = c.height;
    }
}

}  // namespace

// A failure here does not end the calling test, which still gets the chunks, perhaps none. Callers
// therefore assert that raw is not empty before they index it.
TiffChunks LoadCodecFixture(const std::string& name) {
    TiffChunks chunks;
    std::string error;
    EXPECT_TRUE(ReadTiffChunks(FixturePath("tiff-codecs/" + name), chunks, error)) << error;
    EXPECT_FALSE(chunks.raw.empty()) << name;
    return chunks;
}

// Rounds up to whole bytes: 61 pixels of one 1-bit sample give (61 + 7) / 8 = 8.
uint64_t ChunkRowBytes(const TiffChunks& c) { return (uint64_t{c.chunk_width} * c.samples * c.bits + 7) / 8; }

// Chunks are appended, so c should come in fresh. After a failure it keeps the chunks read before
// the bad one.
bool ReadTiffChunks(const std::string& path, TiffChunks& c, std::string& error) {
    TIFF* tiff = TIFFOpen(path.c_str(), "r");
    if (!tiff) {
        error = "libtiff cannot open " + path;
        return false;
    }
    TiffCloser closer{tiff};
    ReadTags(tiff, c);
    const uint32_t count = c.tiled ? TIFFNumberOfTiles(tiff) : TIFFNumberOfStrips(tiff);
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t* raw_counts = nullptr;
        TIFFGetField(tiff, c.tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS, &raw_counts);
        Bytes raw(raw_counts[i]);
        tmsize_t got = c.tiled ? TIFFReadRawTile(tiff, i, raw.data(), raw.size())
                               : TIFFReadRawStrip(tiff, i, raw.data(), raw.size());
        if (got < 0) {
            error = path + ": libtiff cannot read raw chunk " + std::to_string(i);
            return false;
        }
        raw.resize(static_cast<size_t>(got));
        uint32_t rows = c.chunk_rows;
        // The last strip holds what remains: at height 40 and 16 rows a strip, strip 2 starts at
        // row 32 and has 8. Tiles keep their full height, padding included. The sum is made in 64
        // bits so that it cannot wrap.
        if (!c.tiled && uint64_t{i} * c.chunk_rows + rows > c.height) rows = c.height - i * c.chunk_rows;
        // libtiff's own sizes: subsampled YCbCr data units, or upsampled rows in RGB colour mode.
        Bytes decoded(c.tiled ? TIFFTileSize64(tiff) : TIFFVStripSize64(tiff, rows));
        got = c.tiled ? TIFFReadEncodedTile(tiff, i, decoded.data(), decoded.size())
                      : TIFFReadEncodedStrip(tiff, i, decoded.data(), decoded.size());
        if (got != static_cast<tmsize_t>(decoded.size())) {
            error = path + ": libtiff cannot decode chunk " + std::to_string(i);
            return false;
        }
        // The three lists grow together, and only once both reads have succeeded, so one index
        // serves all of them.
        c.raw.push_back(std::move(raw));
        c.decoded.push_back(std::move(decoded));
        c.rows.push_back(rows);
    }
    return true;
}

}  // namespace dibio_test
