// libtiff as the peer of the codecs: each strip or tile of a file, raw as
// stored and as libtiff decodes it, with the tags a codec takes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/test_support.h"

namespace dibio_test {

struct TiffChunks {
    uint32_t width = 0;
    uint32_t height = 0;
    bool tiled = false;
    uint32_t chunk_width = 0;  // the tile's width, or the picture's
    uint32_t chunk_rows = 0;   // TileLength or RowsPerStrip (at most the height)
    uint16_t compression = 1;
    uint16_t photometric = 0;
    uint16_t bits = 1;
    uint16_t samples = 1;
    uint16_t predictor = 1;
    uint16_t fill_order = 1;
    uint32_t fax_options = 0;  // T4Options or T6Options
    uint16_t subsampling[2] = {2, 2};
    double luma[3] = {0.299, 0.587, 0.114};
    double reference[6] = {0, 255, 128, 255, 128, 255};
    Bytes jpeg_tables;
    std::vector<Bytes> raw;      // TIFFReadRawStrip / TIFFReadRawTile
    std::vector<Bytes> decoded;  // TIFFReadEncodedStrip / Tile (JPEG in YCbCr photometric: as RGB)
    std::vector<uint32_t> rows;  // the rows each chunk holds
};

// False with the reason when libtiff cannot read the file.
bool ReadTiffChunks(const std::string& path, TiffChunks& chunks, std::string& error);

// ReadTiffChunks of tests/fixtures/tiff-codecs/<name>; a test failure when libtiff cannot read it.
TiffChunks LoadCodecFixture(const std::string& name);

// Rows of a chunk's bytes: (width × samples × bits + 7) / 8.
uint64_t ChunkRowBytes(const TiffChunks& chunks);

}  // namespace dibio_test
