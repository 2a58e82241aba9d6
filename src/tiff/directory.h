// The TIFF header and the first image file directory.
#pragma once

#include <cstdint>

#include "dibio.h"

namespace dibio {

inline constexpr uint16_t kTiffLittleEndian = 0x4949;  // "II"
inline constexpr uint16_t kTiffBigEndian = 0x4D4D;     // "MM"

// The compressions this library reads and writes (TIFF 6.0's Compression values).
inline constexpr uint16_t kCompressionNone = 1;
inline constexpr uint16_t kCompressionLzw = 5;
inline constexpr uint16_t kCompressionPackBits = 32773;

// Largest width or height taken; larger files are refused.
inline constexpr uint32_t kMaxTiffDimension = 0xFFFF;

// What the reader keeps of the first image file directory.
struct TiffDirectory {
    uint32_t width = 0;                    // ImageWidth (256)
    uint32_t height = 0;                   // ImageLength (257)
    uint8_t planar_configuration = 1;      // PlanarConfiguration (284)
    uint8_t predictor = 1;                 // Predictor (317)
    uint16_t compression = 1;              // Compression (259)
    uint8_t samples_per_pixel = 1;         // SamplesPerPixel (277)
    uint8_t bits_per_sample = 8;           // BitsPerSample (258), the first sample's
    uint32_t strip_count = 0;              // the count of StripOffsets (273)
    uint32_t rows_per_strip = 0xFFFFFFFF;  // RowsPerStrip (278); TIFF 6.0's default, one strip
    // A single strip's byte count or offset, or the file position of the array
    // of them: an array that fits the entry's value field is read from there.
    uint32_t strip_byte_counts = 0;  // StripByteCounts (279)
    uint32_t strip_offsets = 0;      // StripOffsets (273)
    uint16_t strip_offsets_element_size = 0;
    uint16_t strip_byte_counts_element_size = 0;
    uint32_t strip_byte_counts_count = 0;  // how many StripByteCounts the entry holds
    uint32_t colour_map_offset = 0;        // ColorMap (320); 0: none
    uint32_t colour_map_count = 0;         // values the ColorMap entry holds
    uint16_t colour_map_element_size = 0;  // 2 for the SHORT values TIFF 6.0 asks for
    uint16_t photometric_interpretation = 0;  // PhotometricInterpretation (262)
    uint16_t byte_order = kTiffLittleEndian;  // the file's "II" or "MM"
    uint16_t entry_count = 0;                 // entries of the directory
};

// The byte order ReadTiffShort and ReadTiffLong follow on this thread: the first
// two bytes of the file being read.
void SetTiffByteOrder(uint16_t byte_order);
uint16_t TiffByteOrder();

// The next two or four bytes of the file in its byte order; 0 when they cannot
// all be read.
uint16_t ReadTiffShort(HFILE file);
uint32_t ReadTiffLong(HFILE file);

// One element of `element_size` bytes (1, 2 or 4) at the file's current
// position, in the file's byte order; 0 for another size or a short read.
uint32_t ReadTiffElement(HFILE file, uint16_t element_size);

// The element size of a TIFF field type (TIFF 6.0's table); 0 for an unknown type.
uint16_t TiffTypeSize(uint16_t field_type);

// Reads the 12-byte entry at entry_position into the directory.
void ReadTiffEntry(HFILE file, int64_t entry_position, TiffDirectory& directory);

// Reads the header and the first directory, the file standing at its first
// byte. Returns 1, or 0 for a file that is not TIFF (byte order, version 42,
// 0xFFFF entries), a width or height above kMaxTiffDimension, or a file that
// cannot be positioned.
int ReadTiffDirectory(HFILE file, TiffDirectory& directory);

}  // namespace dibio
