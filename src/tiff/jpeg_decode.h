// Decoding of one JPEG-compressed TIFF strip or tile (Compression 7, TIFF
// Technical Note 2) through libjpeg-turbo.
//
// Reads: the JPEGTables tag's abbreviated table stream (quantisation and
// Huffman tables shared by every strip and tile), then the strip's own
// stream, which may carry tables of its own as well; baseline, extended and
// progressive 8-bit streams; one component (grey, Photometric 0 or 1) or
// three: YCbCr (Photometric 6, converted to RGB by the JPEG library with its
// default upsampling and integer transform, as libtiff asks it to) or RGB
// (Photometric 2, taken as coded). Rows come out 8-bit grey or 24-bit, the
// colours in blue, green, red order (a DIB's) or red, green, blue.
// A stream coded at more rows than the strip has (a last strip coded at the
// full RowsPerStrip, which some writers do) gives the strip's rows.
// Refuses, before the JPEG library allocates anything for the picture: a
// stream whose width differs from the strip's, or whose height exceeds
// rows_allowed (a header that claims more than its strip); a component count
// that does not match the photometric; 12-bit streams (DIBIO_COMPRESSION_NOT_READ:
// the JPEG library is built for 8 bits); a stream of more than
// kMaxJpegScans scans or kMaxJpegWarnings damaged places. Damage the JPEG
// library passes over (cut data, a bad marker) gives the rows it decoded,
// with DIBIO_DAMAGED or DIBIO_ENDS_EARLY in the status.
// Old-style JPEG (Compression 6) is not read here: its strips are not
// complete JPEG streams, and every layout of it needs its own reassembly.
#pragma once

#include <cstdint>

#include "image/status.h"

namespace dibio {

inline constexpr int kMaxJpegScans = 1000;
inline constexpr int kMaxJpegWarnings = 100;

// The JPEG library's decompressor, made at the first strip and kept for the
// rest of the call, with the tables it has loaded (one file's strips share
// them). Opaque: only jpeg_decode.cpp sees the JPEG library.
struct JpegState;
struct JpegContext {
    JpegState* state = nullptr;

    JpegContext() = default;
    ~JpegContext();
    JpegContext(const JpegContext&) = delete;
    JpegContext& operator=(const JpegContext&) = delete;
};

enum class JpegColour : uint8_t { kGrey, kYCbCr, kRgb };

struct JpegStrip {
    const uint8_t* tables = nullptr;  // JPEGTables, or null
    uint64_t tables_bytes = 0;
    const uint8_t* data = nullptr;    // the strip's stream
    uint64_t data_bytes = 0;
    uint32_t width = 0;               // pixels of a strip row (a tile's width for a tile)
    uint32_t rows = 0;                // rows wanted: nothing is written past them
    uint32_t rows_allowed = 0;        // most rows the stream may be coded at (>= rows)
    JpegColour colour = JpegColour::kYCbCr;
    uint8_t* first_row = nullptr;     // 1 or 3 bytes a pixel
    int64_t row_step = 0;             // from one row's start to the next
    bool blue_first = true;
};

// Decodes the strip into its rows; returns the rows set (the rest are zero).
uint32_t DecodeJpegStrip(JpegContext& context, const JpegStrip& strip, Status& status);

}  // namespace dibio
