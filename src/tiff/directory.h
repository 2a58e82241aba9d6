// The TIFF header and image file directories, parsed from the call's input:
// TIFF 6.0 files (version 42, 4-byte offsets) and BigTIFF files (version 43,
// 8-byte offsets and counts), either byte order.
#pragma once

#include <cstdint>

#include "dibio.h"
#include "image/input.h"
#include "image/status.h"

namespace dibio {

inline constexpr uint16_t kTiffLittleEndian = 0x4949;  // "II"
inline constexpr uint16_t kTiffBigEndian = 0x4D4D;     // "MM"

// The compressions this library reads and writes (TIFF 6.0's Compression
// values, TIFF Technical Note 2's JPEG, and Adobe Deflate with its older code).
inline constexpr uint32_t kCompressionNone = 1;
inline constexpr uint32_t kCompressionCcittRle = 2;
inline constexpr uint32_t kCompressionCcittGroup3 = 3;
inline constexpr uint32_t kCompressionCcittGroup4 = 4;
inline constexpr uint32_t kCompressionLzw = 5;
inline constexpr uint32_t kCompressionJpeg = 7;
inline constexpr uint32_t kCompressionDeflate = 8;
inline constexpr uint32_t kCompressionOldDeflate = 32946;
inline constexpr uint32_t kCompressionPackBits = 32773;

// Largest width or height taken; larger files are refused.
inline constexpr uint32_t kMaxTiffDimension = 0xFFFF;

// The most directories a page count or a page search walks: a chain longer
// than this is taken as damaged, whatever its offsets.
inline constexpr uint32_t kMaxTiffPages = 65536;

// Where a field's values stand in the input: `count` elements of `size` bytes
// from `offset` (the entry's own value field when they fit there).
struct TiffValues {
    uint64_t offset = 0;
    uint64_t count = 0;
    uint16_t type = 0;
    uint16_t size = 0;  // bytes of one element
};

// The header: byte order, the offset size and the first directory.
struct TiffHeader {
    bool little_endian = true;
    bool big_tiff = false;
    uint64_t first_directory = 0;
};

// What the reader keeps of one image file directory. Every value has been
// checked against the range of its field as it was read.
struct TiffDirectory {
    uint64_t position = 0;        // where the directory stands
    uint64_t entry_count = 0;
    uint64_t next_directory = 0;  // 0: the last
    uint16_t byte_order = kTiffLittleEndian;
    bool big_tiff = false;

    uint32_t width = 0;                       // ImageWidth (256)
    uint32_t height = 0;                      // ImageLength (257)
    uint32_t bits_per_sample = 1;             // BitsPerSample (258): TIFF 6.0's default is 1
    uint32_t compression = kCompressionNone;  // Compression (259)
    uint32_t photometric_interpretation = 0;  // PhotometricInterpretation (262)
    bool photometric_given = false;
    uint32_t fill_order = 1;                  // FillOrder (266)
    uint32_t orientation = 1;                 // Orientation (274)
    uint32_t samples_per_pixel = 1;           // SamplesPerPixel (277)
    uint32_t rows_per_strip = 0xFFFFFFFF;     // RowsPerStrip (278): one strip, as TIFF 6.0 has it
    uint32_t planar_configuration = 1;        // PlanarConfiguration (284)
    bool planar_configuration_given = false;
    uint32_t resolution_unit = 2;             // ResolutionUnit (296): inches
    uint32_t predictor = 1;                   // Predictor (317)
    uint32_t ink_set = 1;                     // InkSet (332)
    uint32_t extra_samples = 0;               // ExtraSamples (338): how many
    uint32_t first_extra_sample = 0;          // the meaning of the first: 0 unspecified, 1 associated alpha, 2 unassociated
    uint32_t sample_format = 1;               // SampleFormat (339), the same for every sample
    uint32_t ycbcr_subsampling[2] = {2, 2};   // YCbCrSubSampling (530): across, down
    double ycbcr_coefficients[3] = {0.299, 0.587, 0.114};           // YCbCrCoefficients (529)
    double reference_black_white[6] = {0, 255, 128, 255, 128, 255};  // ReferenceBlackWhite (532)
    uint32_t t4_options = 0;                  // T4Options (292)
    uint32_t t6_options = 0;                  // T6Options (293)
    bool tiled = false;
    uint32_t tile_width = 0;                  // TileWidth (322)
    uint32_t tile_length = 0;                 // TileLength (323)
    // XResolution (282) and YResolution (283) as fractions; 0/0: none given.
    uint32_t x_resolution[2] = {0, 0};
    uint32_t y_resolution[2] = {0, 0};

    TiffValues offsets;      // StripOffsets (273) or TileOffsets (324)
    TiffValues byte_counts;  // StripByteCounts (279) or TileByteCounts (325)
    TiffValues colour_map;   // ColorMap (320); count 0: none
    TiffValues jpeg_tables;  // JPEGTables (347); count 0: none
    uint64_t strip_count = 0;  // how many offsets the directory gives (strips or tiles)

    // The tags in the order they stand, for telling the layout this library
    // stored until now from others (see StoredAsBlueGreenRed in strips.cpp).
    uint16_t tags[16] = {};
    uint16_t types[16] = {};
};

// Reads the header at the start of the input. False, with the reason, for a
// file that is not TIFF or ends inside its header.
bool ReadTiffHeader(const Input& input, TiffHeader& header, Status& status);

// Reads the directory at `position`, checking each value where it enters.
// False, with the reason, when the directory does not lie whole in the input,
// a value is outside its field's range, or the directory holds no picture.
bool ReadTiffDirectoryAt(const Input& input, const TiffHeader& header, uint64_t position,
                         TiffDirectory& directory, Status& status);

// The position of directory `page` (0-based) found by following the chain,
// without reading the directories' values. False with DIBIO_NO_SUCH_PAGE past
// the last, DIBIO_DAMAGED for a loop or a link beyond the input's end.
bool FindTiffPage(const Input& input, const TiffHeader& header, uint32_t page, uint64_t& position,
                  Status& status);

// The number of directories in the chain (at least 1), or 0 with the reason.
uint32_t CountTiffPages(const Input& input, const TiffHeader& header, Status& status);

// Element `index` of a field's values (an unsigned integer of 1, 2, 4 or 8
// bytes); false when it does not lie inside the input.
bool TiffValueAt(const Input& input, const TiffHeader& header, const TiffValues& values, uint64_t index,
                 uint64_t& value);

}  // namespace dibio
