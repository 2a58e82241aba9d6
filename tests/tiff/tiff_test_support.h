// Helpers of the TIFF reading tests: hand-built TIFF files, reading bytes
// through ReadTIFFile, and the rows libtiff decodes, laid out as the picture
// holds them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/test_support.h"

namespace tiff_test {

using dibio_test::Bytes;
using dibio_test::Picture;

// Every fixture the reader reads: tests/fixtures/tiff and its BigTIFF, tiled
// and converted (CMYK, grey with alpha) files, each in a folder of its own.
std::vector<std::string> ReadableFixtures();

// Packs LZW codes, each at the width a decoder reads it with (9 bits after a
// clear, one more when the next free code reaches 511, 1023 and 2047): most
// significant bit first, or for old-style strips least significant bit first
// with the width growing one code later (at 512, 1024, 2048). kHighest stands
// for the highest code of the width in force.
inline constexpr uint32_t kHighest = 0xFFFF;
Bytes PackLzwCodes(const std::vector<uint32_t>& codes, bool old_style);

// A one-image TIFF file, built by hand. Strips are written as given; the
// directory follows them.
struct TiffPlan {
    bool big_endian = false;
    uint32_t width = 0, height = 0;
    uint16_t bits = 8, samples = 1, compression = 1, photometric = 1, planar = 1, predictor = 1;
    uint32_t rows_per_strip = 0;  // 0: no RowsPerStrip entry
    std::vector<Bytes> strips;
    bool byte_counts = true;          // write StripByteCounts
    std::vector<uint16_t> colour_map;  // red values, then green, then blue; empty: none
    uint32_t colour_map_count = 0;     // 0: the map's size
    std::vector<std::pair<uint16_t, uint16_t>> more;  // further SHORT entries: tag, value
};
Bytes BuildTiff(const TiffPlan& plan);

struct ReadResult {
    int result = 0;
    bool stored = false;  // out was written
    Picture picture;
    int reason = -1;  // the last-error record after the call
    std::string text;
};
ReadResult ReadTiffBytes(const Bytes& bytes);

// Truncated and corrupted copies of a file: cut at several lengths, with
// random bytes changed, and with 4-byte fields of the first directory's area
// set to 0xFFFFFFFF in turn.
std::vector<Bytes> DamagedCopies(const Bytes& whole);

// Writes bytes to a new temporary file and returns its path; removed by the
// destructor.
class TempFile {
public:
    explicit TempFile(const Bytes& bytes);
    ~TempFile();
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// What libtiff decodes of a file's first image (strips or tiles), rows laid
// out as the picture should hold them: samples interleaved, 16-bit samples
// little-endian, 24-bit pixels blue, green, red, RGB with an extra sample as
// blue, green, red, extra, grey or palette with an extra sample as blue,
// green, red (the grey, or the palette colour), extra, 12-bit samples as one
// 16-bit word each. Not for CMYK (compared through libtiff's RGBA decode).
// Empty rows when libtiff cannot read it.
struct PeerRows {
    uint32_t width = 0, height = 0;
    uint16_t bits = 0, samples = 0, compression = 0, planar = 0, photometric = 0;
    std::vector<Bytes> rows;
    std::string error;
};
PeerRows LibtiffRows(const std::string& path, int page = 0);

// The bytes of one picture row that carry pixels (the row without padding).
size_t PixelBytesPerRow(const Picture& picture);

// "" when the picture's rows equal the peer's, else the first difference.
std::string CompareRows(const Picture& picture, const PeerRows& peer);

}  // namespace tiff_test
