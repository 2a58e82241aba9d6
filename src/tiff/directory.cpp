#include "tiff/directory.h"

#include "platform/file.h"

namespace dibio {

namespace {

thread_local uint16_t byte_order_word = kTiffLittleEndian;

enum TiffTag : uint16_t {
    kImageWidth = 256,
    kImageLength = 257,
    kBitsPerSample = 258,
    kCompression = 259,
    kPhotometricInterpretation = 262,
    kStripOffsets = 273,
    kSamplesPerPixel = 277,
    kRowsPerStrip = 278,
    kStripByteCounts = 279,
    kPlanarConfiguration = 284,
    kPredictor = 317,
    kColorMap = 320,
};

bool SeekTo(HFILE file, int64_t position) { return SeekFile(file, position, kFromStart) == position; }

}  // namespace

void SetTiffByteOrder(uint16_t byte_order) { byte_order_word = byte_order; }
uint16_t TiffByteOrder() { return byte_order_word; }

uint16_t ReadTiffShort(HFILE file) {
    uint8_t b[2];
    if (ReadFile(file, b, 2) != 2) return 0;
    if (byte_order_word == kTiffLittleEndian) return static_cast<uint16_t>(b[0] | b[1] << 8);
    return static_cast<uint16_t>(b[0] << 8 | b[1]);
}

uint32_t ReadTiffLong(HFILE file) {
    uint8_t b[4];
    if (ReadFile(file, b, 4) != 4) return 0;
    if (byte_order_word == kTiffLittleEndian) {
        return uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
    }
    return uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | uint32_t{b[3]};
}

uint32_t ReadTiffElement(HFILE file, uint16_t element_size) {
    switch (element_size) {
        case 1: {
            uint8_t b = 0;
            return ReadFile(file, &b, 1) == 1 ? b : 0;
        }
        case 2:
            return ReadTiffShort(file);
        case 4:
            return ReadTiffLong(file);
        default:
            return 0;
    }
}

uint16_t TiffTypeSize(uint16_t field_type) {
    // BYTE, ASCII, SHORT, LONG, RATIONAL, SBYTE, UNDEFINED, SSHORT, SLONG,
    // SRATIONAL, FLOAT, DOUBLE (TIFF 6.0, types 1 to 12).
    static const uint16_t kSizes[13] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
    return field_type < 13 ? kSizes[field_type] : 0;
}

void ReadTiffEntry(HFILE file, int64_t entry_position, TiffDirectory& directory) {
    if (!SeekTo(file, entry_position)) return;
    uint16_t tag = ReadTiffShort(file);
    uint16_t type = ReadTiffShort(file);
    uint32_t count = ReadTiffLong(file);
    uint16_t element_size = TiffTypeSize(type);
    if (element_size == 0) return;  // an unknown type: nothing can be read from it

    // The entry's value: a single element stands at the start of the value
    // field; several that fit the field stand in it, so "where the values are"
    // is the field's own position; otherwise the field holds their offset.
    const int64_t field_position = entry_position + 8;
    uint32_t value;
    if (count == 1 && element_size <= 4) {
        value = ReadTiffElement(file, element_size);
    } else if (uint64_t{count} * element_size <= 4) {
        value = static_cast<uint32_t>(field_position);
    } else {
        value = ReadTiffLong(file);
    }

    switch (tag) {
        case kImageWidth:
            directory.width = value;
            break;
        case kImageLength:
            directory.height = value;
            break;
        case kBitsPerSample:
            if (count > 1) {
                // Every sample is taken to have the first sample's bits.
                value = SeekTo(file, value) ? ReadTiffElement(file, element_size) : 0;
            }
            directory.bits_per_sample = static_cast<uint8_t>(value);
            break;
        case kCompression:
            directory.compression = static_cast<uint16_t>(value);
            break;
        case kPhotometricInterpretation:
            directory.photometric_interpretation = static_cast<uint16_t>(value);
            break;
        case kStripOffsets:
            directory.strip_offsets = value;
            directory.strip_offsets_element_size = element_size;
            directory.strip_count = count;
            break;
        case kSamplesPerPixel:
            directory.samples_per_pixel = static_cast<uint8_t>(value);
            break;
        case kRowsPerStrip:
            directory.rows_per_strip = value;
            break;
        case kStripByteCounts:
            directory.strip_byte_counts = value;
            directory.strip_byte_counts_element_size = element_size;
            directory.strip_byte_counts_count = count;
            break;
        case kPlanarConfiguration:
            directory.planar_configuration = static_cast<uint8_t>(value);
            break;
        case kPredictor:
            directory.predictor = static_cast<uint8_t>(value);
            break;
        case kColorMap:
            directory.colour_map_offset = value;
            directory.colour_map_count = count;
            directory.colour_map_element_size = element_size;
            break;
        default:
            break;  // XResolution, YResolution, ResolutionUnit and the rest
    }
}

int ReadTiffDirectory(HFILE file, TiffDirectory& directory) {
    directory = TiffDirectory{};
    uint8_t mark[2];
    if (ReadFile(file, mark, 2) != 2) return 0;
    uint16_t byte_order = static_cast<uint16_t>(mark[0] << 8 | mark[1]);
    if (byte_order != kTiffLittleEndian && byte_order != kTiffBigEndian) return 0;
    SetTiffByteOrder(byte_order);
    directory.byte_order = byte_order;
    if (ReadTiffShort(file) != 42) return 0;

    uint32_t directory_offset = ReadTiffLong(file);
    if (!SeekTo(file, directory_offset)) return 0;
    uint16_t entries = ReadTiffShort(file);  // 0 beyond the end of the file
    if (entries == 0xFFFF) return 0;
    directory.entry_count = entries;
    for (uint32_t i = 0; i < entries; ++i) {
        // Each entry by its own seek: an entry that reads elsewhere does not
        // disturb the next.
        ReadTiffEntry(file, int64_t{directory_offset} + 2 + 12 * int64_t{i}, directory);
    }

    if (directory.width > kMaxTiffDimension || directory.height > kMaxTiffDimension) return 0;
    if (directory.rows_per_strip > directory.height) directory.rows_per_strip = directory.height;
    return 1;
}

}  // namespace dibio
