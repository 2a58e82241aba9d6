// Helpers of the writer's tests: pictures built in memory, files written by
// WriteTIFFile, expected files assembled from the layout's rules, and libtiff's
// view of a written file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/test_support.h"
#include "dibio.h"

namespace writer_test {

using dibio_test::Bytes;

// A picture block laid out as the readers make them: header, `colours` table
// entries, rows of the given stride (0: the stride of `depth`). Rows zero,
// table black.
HGLOBAL NewPicture(int width, int height, int depth, uint32_t colours, int stride = 0);

// Locked access for building: call Done() when finished.
struct PictureAccess {
    HGLOBAL block;
    BITMAPINFOHEADER* header;
    RGBQUAD* table;
    uint8_t* pixels;  // the pixel area, bottom row first
    size_t stride;
    explicit PictureAccess(HGLOBAL b, int stored_depth = 0);
    ~PictureAccess();
    // Row y counted from the top of the picture.
    uint8_t* Row(int y) const;
};

// Every byte of the block.
Bytes BlockBytes(HGLOBAL block);

// WriteTIFFile into an in-memory file; `result` gets its result.
Bytes WriteToBytes(HGLOBAL picture, int compression, int* result = nullptr);

// Writes bytes to a new file in the test's temporary folder and returns its path.
std::string SaveTemp(const Bytes& bytes, const std::string& name);

// Little-endian byte assembly.
void Put16(Bytes& b, uint32_t v);
void Put32(Bytes& b, uint32_t v);
void PutBytes(Bytes& b, const Bytes& more);

struct Entry {
    uint16_t tag, type;
    uint32_t count, value;
};
// A directory: count, entries, next-directory offset 0.
Bytes DirectoryBytes(const std::vector<Entry>& entries);

// The file's rows as libtiff decodes them (TIFFReadScanline, top row first,
// each row its scanline size). False when libtiff refuses the file.
bool LibtiffRows(const std::string& path, Bytes& rows, std::string* error = nullptr);

// Deterministic pseudo-random bytes.
Bytes NoiseBytes(size_t count, uint32_t seed);

}  // namespace writer_test
