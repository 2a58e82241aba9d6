#include "tiff/directory.h"

namespace dibio {

namespace {

enum TiffTag : uint16_t {
    kImageWidth = 256,
    kImageLength = 257,
    kBitsPerSample = 258,
    kCompression = 259,
    kPhotometricInterpretation = 262,
    kFillOrder = 266,
    kStripOffsets = 273,
    kOrientation = 274,
    kSamplesPerPixel = 277,
    kRowsPerStrip = 278,
    kStripByteCounts = 279,
    kXResolution = 282,
    kYResolution = 283,
    kPlanarConfiguration = 284,
    kT4Options = 292,
    kT6Options = 293,
    kResolutionUnit = 296,
    kPredictor = 317,
    kColorMap = 320,
    kTileWidth = 322,
    kTileLength = 323,
    kTileOffsets = 324,
    kTileByteCounts = 325,
    kInkSet = 332,
    kJpegTables = 347,
    kYCbCrCoefficients = 529,
    kYCbCrSubSampling = 530,
    kReferenceBlackWhite = 532,
    kExtraSamples = 338,
    kSampleFormat = 339,
};

enum TiffType : uint16_t {
    kByte = 1,
    kShort = 3,
    kLong = 4,
    kRational = 5,
    kSignedByte = 6,
    kSignedShort = 8,
    kSignedLong = 9,
    kIfd = 13,
    kLong8 = 16,
    kSignedLong8 = 17,
    kIfd8 = 18,
};

// The element size of a field type (TIFF 6.0's table, and BigTIFF's 16-18);
// 0 for an unknown type.
uint16_t TypeSize(uint16_t type) {
    // BYTE, ASCII, SHORT, LONG, RATIONAL, SBYTE, UNDEFINED, SSHORT, SLONG,
    // SRATIONAL, FLOAT, DOUBLE, IFD, -, -, LONG8, SLONG8, IFD8.
    static const uint16_t kSizes[19] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4, 0, 0, 8, 8, 8};
    return type < 19 ? kSizes[type] : 0;
}

// Integer types: their elements are read as unsigned numbers (a negative
// SSHORT is then far outside every field's range and refused there).
bool IsIntegerType(uint16_t type) {
    switch (type) {
        case kByte:
        case kShort:
        case kLong:
        case kSignedByte:
        case kSignedShort:
        case kSignedLong:
        case kIfd:
        case kLong8:
        case kSignedLong8:
        case kIfd8:
            return true;
        default:
            return false;
    }
}

uint64_t Load(const uint8_t* p, uint32_t size, bool little_endian) {
    uint64_t value = 0;
    for (uint32_t i = 0; i < size; ++i) {
        const uint32_t shift = little_endian ? 8 * i : 8 * (size - 1 - i);
        value |= uint64_t{p[i]} << shift;
    }
    return value;
}

// The sizes that differ between TIFF and BigTIFF.
struct EntryShape {
    uint32_t count_bytes;  // of the directory's entry count
    uint32_t entry_bytes;
    uint32_t offset_bytes;  // of an entry's value count and value field, and of the next link
};

EntryShape ShapeOf(const TiffHeader& header) {
    return header.big_tiff ? EntryShape{8, 20, 8} : EntryShape{2, 12, 4};
}

// One entry as it stands: its tag, where its values are, and the first
// value when it is an integer.
struct Entry {
    uint16_t tag;
    TiffValues values;
};

// Reads the directory's entry count at `position` and checks that the
// entries and the next link lie in the input. The count is 0 when not.
uint64_t EntryCountAt(const Input& input, const TiffHeader& header, uint64_t position) {
    const EntryShape shape = ShapeOf(header);
    if (!input.Has(position, shape.count_bytes)) return 0;
    const uint64_t count = Load(input.data() + position, shape.count_bytes, header.little_endian);
    // Checked before multiplying: no count can make the size wrap.
    if (count > input.size() / shape.entry_bytes) return 0;
    if (!input.Has(position + shape.count_bytes, count * shape.entry_bytes + shape.offset_bytes)) return 0;
    return count;
}

uint64_t NextLinkOf(const Input& input, const TiffHeader& header, uint64_t position, uint64_t count) {
    const EntryShape shape = ShapeOf(header);
    return Load(input.data() + position + shape.count_bytes + count * shape.entry_bytes, shape.offset_bytes,
                header.little_endian);
}

Entry EntryAt(const Input& input, const TiffHeader& header, uint64_t entry_position) {
    const EntryShape shape = ShapeOf(header);
    const uint8_t* p = input.data() + entry_position;
    Entry e{};
    e.tag = static_cast<uint16_t>(Load(p, 2, header.little_endian));
    e.values.type = static_cast<uint16_t>(Load(p + 2, 2, header.little_endian));
    e.values.size = TypeSize(e.values.type);
    e.values.count = Load(p + 4, shape.offset_bytes, header.little_endian);
    const uint64_t field_position = entry_position + 4 + shape.offset_bytes;
    // Values that fit the value field stand in it; otherwise it holds their
    // offset. A count so large that the values could not fit any file is
    // taken as lying beyond the input.
    const bool fits = e.values.size != 0 && e.values.count <= shape.offset_bytes / e.values.size;
    e.values.offset = fits ? field_position : Load(p + 4 + shape.offset_bytes, shape.offset_bytes, header.little_endian);
    return e;
}

// A field of one integer: the first element, checked against [low, high].
bool ScalarField(const Input& input, const TiffHeader& header, const Entry& e, const char* name, uint64_t low,
                 uint64_t high, uint32_t& field, Status& status) {
    uint64_t value = 0;
    if (e.values.count == 0) return Fail(status, DIBIO_BAD_VALUE, "TIFF %s has no value", name);
    if (!TiffValueAt(input, header, e.values, 0, value)) {
        return Fail(status, DIBIO_TRUNCATED, "TIFF %s lies beyond the file's end", name);
    }
    if (value < low || value > high) {
        return Fail(status, DIBIO_BAD_VALUE, "TIFF %s %llu is outside its range (%llu to %llu)", name,
                    static_cast<unsigned long long>(value), static_cast<unsigned long long>(low),
                    static_cast<unsigned long long>(high));
    }
    field = static_cast<uint32_t>(value);  // within [low, high], which fits 32 bits
    return true;
}

// A field with one value per sample that this library needs the same for
// every sample (BitsPerSample, SampleFormat).
bool PerSampleField(const Input& input, const TiffHeader& header, const Entry& e, const char* name,
                    uint64_t low, uint64_t high, uint32_t& field, Status& status) {
    if (!ScalarField(input, header, e, name, low, high, field, status)) return false;
    // Compared only as far as a picture could have samples: the count itself
    // is checked against SamplesPerPixel once every entry is read.
    const uint64_t count = e.values.count < 65536 ? e.values.count : 65536;
    for (uint64_t i = 1; i < count; ++i) {
        uint64_t value = 0;
        if (!TiffValueAt(input, header, e.values, i, value)) {
            return Fail(status, DIBIO_TRUNCATED, "TIFF %s lies beyond the file's end", name);
        }
        if (value != field) {
            return Fail(status, DIBIO_LAYOUT_NOT_READ, "TIFF %s differs between samples (%u and %llu) and is not read",
                        name, field, static_cast<unsigned long long>(value));
        }
    }
    return true;
}

// A RATIONAL's numerator and denominator.
bool RationalField(const Input& input, const Entry& e, bool little_endian, uint32_t (&field)[2]) {
    if (e.values.type != kRational || e.values.count == 0 || !input.Has(e.values.offset, 8)) return false;
    field[0] = static_cast<uint32_t>(Load(input.data() + e.values.offset, 4, little_endian));
    field[1] = static_cast<uint32_t>(Load(input.data() + e.values.offset + 4, 4, little_endian));
    return true;
}

// `n` RATIONALs as numbers; a field of fewer, of another type, beyond the
// input's end or with a denominator of 0 leaves the defaults.
void RationalsField(const Input& input, const Entry& e, bool little_endian, double* field, uint32_t n) {
    if (e.values.type != kRational || e.values.count < n || !input.Has(e.values.offset, uint64_t{n} * 8)) return;
    double values[6];
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t* p = input.data() + e.values.offset + 8 * i;
        const uint64_t denominator = Load(p + 4, 4, little_endian);
        if (denominator == 0) return;
        values[i] = static_cast<double>(Load(p, 4, little_endian)) / static_cast<double>(denominator);
    }
    for (uint32_t i = 0; i < n; ++i) field[i] = values[i];
}

bool TakeEntry(const Input& input, const TiffHeader& header, const Entry& e, TiffDirectory& d, Status& status) {
    const uint64_t kShortMax = 0xFFFF;
    const uint64_t kLongMax = 0xFFFFFFFF;
    if (e.tag == kXResolution) {
        RationalField(input, e, header.little_endian, d.x_resolution);
        return true;
    }
    if (e.tag == kYResolution) {
        RationalField(input, e, header.little_endian, d.y_resolution);
        return true;
    }
    if (e.tag == kYCbCrCoefficients) {
        RationalsField(input, e, header.little_endian, d.ycbcr_coefficients, 3);
        return true;
    }
    if (e.tag == kReferenceBlackWhite) {
        RationalsField(input, e, header.little_endian, d.reference_black_white, 6);
        return true;
    }
    if (e.tag == kJpegTables) {
        // A stream of bytes (UNDEFINED): where it stands is all the JPEG
        // decoder needs; one beyond the input's end is left out.
        if (e.values.size == 1 && input.Has(e.values.offset, e.values.count)) d.jpeg_tables = e.values;
        return true;
    }
    // Every other field this reader takes is an integer field; an entry of
    // another or an unknown type says nothing that can be read.
    if (!IsIntegerType(e.values.type)) return true;
    switch (e.tag) {
        case kImageWidth:
            return ScalarField(input, header, e, "ImageWidth", 0, kLongMax, d.width, status);
        case kImageLength:
            return ScalarField(input, header, e, "ImageLength", 0, kLongMax, d.height, status);
        case kBitsPerSample:
            return PerSampleField(input, header, e, "BitsPerSample", 1, kShortMax, d.bits_per_sample, status);
        case kCompression:
            return ScalarField(input, header, e, "Compression", 1, kShortMax, d.compression, status);
        case kPhotometricInterpretation:
            d.photometric_given = true;
            return ScalarField(input, header, e, "PhotometricInterpretation", 0, kShortMax,
                               d.photometric_interpretation, status);
        case kFillOrder:
            return ScalarField(input, header, e, "FillOrder", 1, 2, d.fill_order, status);
        case kOrientation:
            return ScalarField(input, header, e, "Orientation", 1, 8, d.orientation, status);
        case kSamplesPerPixel:
            return ScalarField(input, header, e, "SamplesPerPixel", 1, kShortMax, d.samples_per_pixel, status);
        case kRowsPerStrip:
            return ScalarField(input, header, e, "RowsPerStrip", 0, kLongMax, d.rows_per_strip, status);
        case kPlanarConfiguration:
            d.planar_configuration_given = true;
            return ScalarField(input, header, e, "PlanarConfiguration", 1, 2, d.planar_configuration, status);
        case kResolutionUnit:
            return ScalarField(input, header, e, "ResolutionUnit", 1, 3, d.resolution_unit, status);
        case kPredictor:
            return ScalarField(input, header, e, "Predictor", 1, kShortMax, d.predictor, status);
        case kT4Options:
            return ScalarField(input, header, e, "T4Options", 0, kLongMax, d.t4_options, status);
        case kT6Options:
            return ScalarField(input, header, e, "T6Options", 0, kLongMax, d.t6_options, status);
        case kYCbCrSubSampling: {
            if (!ScalarField(input, header, e, "YCbCrSubSampling", 1, 4, d.ycbcr_subsampling[0], status)) return false;
            uint64_t down = d.ycbcr_subsampling[0];
            if (e.values.count >= 2 && !TiffValueAt(input, header, e.values, 1, down)) down = 0;
            if (down < 1 || down > 4) return Fail(status, DIBIO_BAD_VALUE, "TIFF YCbCrSubSampling %llu down is outside its range (1 to 4)", static_cast<unsigned long long>(down));
            d.ycbcr_subsampling[1] = static_cast<uint32_t>(down);
            return true;
        }
        case kInkSet:
            return ScalarField(input, header, e, "InkSet", 1, 2, d.ink_set, status);
        case kSampleFormat:
            return PerSampleField(input, header, e, "SampleFormat", 1, kShortMax, d.sample_format, status);
        case kExtraSamples:
            if (e.values.count > kShortMax) return Fail(status, DIBIO_BAD_VALUE, "TIFF ExtraSamples has too many values");
            d.extra_samples = static_cast<uint32_t>(e.values.count);
            if (e.values.count == 0) return true;
            return ScalarField(input, header, e, "ExtraSamples", 0, 2, d.first_extra_sample, status);
        case kTileWidth:
            d.tiled = true;
            return ScalarField(input, header, e, "TileWidth", 1, kLongMax, d.tile_width, status);
        case kTileLength:
            d.tiled = true;
            return ScalarField(input, header, e, "TileLength", 1, kLongMax, d.tile_length, status);
        case kStripOffsets:
        case kTileOffsets:
            d.offsets = e.values;
            d.strip_count = e.values.count;
            return true;
        case kStripByteCounts:
        case kTileByteCounts:
            d.byte_counts = e.values;
            return true;
        case kColorMap:
            d.colour_map = e.values;
            return true;
        default:
            return true;  // fields that do not change what the bytes mean
    }
}

}  // namespace

bool TiffValueAt(const Input& input, const TiffHeader& header, const TiffValues& values, uint64_t index,
                 uint64_t& value) {
    if (values.size == 0 || values.size > 8 || index >= values.count) return false;
    if (index > (UINT64_MAX - values.offset) / values.size) return false;
    const uint64_t at = values.offset + index * values.size;
    if (!input.Has(at, values.size)) return false;
    value = Load(input.data() + at, values.size, header.little_endian);
    return true;
}

bool ReadTiffHeader(const Input& input, TiffHeader& header, Status& status) {
    header = TiffHeader{};
    if (!input.Has(0, 4)) {
        if (input.size() >= 2 && !(input.data()[0] == 'I' && input.data()[1] == 'I') &&
            !(input.data()[0] == 'M' && input.data()[1] == 'M')) {
            return Fail(status, DIBIO_NOT_THIS_FORMAT, "not a TIFF file");
        }
        return Fail(status, input.size() == 0 ? DIBIO_NOT_THIS_FORMAT : DIBIO_TRUNCATED,
                    input.size() == 0 ? "the file is empty" : "the TIFF file ends inside its header");
    }
    const uint8_t* p = input.data();
    if (p[0] == 'I' && p[1] == 'I') {
        header.little_endian = true;
    } else if (p[0] == 'M' && p[1] == 'M') {
        header.little_endian = false;
    } else {
        return Fail(status, DIBIO_NOT_THIS_FORMAT, "not a TIFF file");
    }
    const uint64_t version = Load(p + 2, 2, header.little_endian);
    if (version == 42) {
        if (!input.Has(4, 4)) return Fail(status, DIBIO_TRUNCATED, "the TIFF file ends inside its header");
        header.first_directory = Load(p + 4, 4, header.little_endian);
        return true;
    }
    if (version == 43) {
        // BigTIFF: offset size 8, a reserved 0, then the 8-byte offset.
        if (!input.Has(4, 12)) return Fail(status, DIBIO_TRUNCATED, "the BigTIFF file ends inside its header");
        if (Load(p + 4, 2, header.little_endian) != 8 || Load(p + 6, 2, header.little_endian) != 0) {
            return Fail(status, DIBIO_BAD_VALUE, "the BigTIFF header's offset size is not 8");
        }
        header.big_tiff = true;
        header.first_directory = Load(p + 8, 8, header.little_endian);
        return true;
    }
    return Fail(status, DIBIO_NOT_THIS_FORMAT, "not a TIFF file (version %llu)", static_cast<unsigned long long>(version));
}

bool ReadTiffDirectoryAt(const Input& input, const TiffHeader& header, uint64_t position, TiffDirectory& d,
                         Status& status) {
    d = TiffDirectory{};
    d.position = position;
    d.byte_order = header.little_endian ? kTiffLittleEndian : kTiffBigEndian;
    d.big_tiff = header.big_tiff;
    const EntryShape shape = ShapeOf(header);
    const uint64_t count = EntryCountAt(input, header, position);
    if (count == 0) {
        if (input.Has(position, shape.count_bytes) &&
            Load(input.data() + position, shape.count_bytes, header.little_endian) == 0) {
            return Fail(status, DIBIO_NO_PICTURE, "the TIFF directory has no entries");
        }
        return Fail(status, DIBIO_TRUNCATED, "the TIFF directory at %llu does not lie whole in the file",
                    static_cast<unsigned long long>(position));
    }
    d.entry_count = count;
    d.next_directory = NextLinkOf(input, header, position, count);
    for (uint64_t i = 0; i < count; ++i) {
        const Entry e = EntryAt(input, header, position + shape.count_bytes + i * shape.entry_bytes);
        if (i < 16) {
            d.tags[i] = e.tag;
            d.types[i] = e.values.type;
        }
        // A repeated tag: the later entry holds.
        if (!TakeEntry(input, header, e, d, status)) return false;
    }

    if (d.width == 0 || d.height == 0) {
        return Fail(status, DIBIO_NO_PICTURE, "the TIFF image is %u x %u pixels: no picture", d.width, d.height);
    }
    if (d.width > kMaxTiffDimension || d.height > kMaxTiffDimension) {
        return Fail(status, DIBIO_TOO_LARGE, "the TIFF image of %u x %u pixels is larger than 65535 a side", d.width,
                    d.height);
    }
    // RowsPerStrip 0 says nothing; beyond the height, one strip holds all.
    if (d.rows_per_strip == 0 || d.rows_per_strip > d.height) d.rows_per_strip = d.height;
    return true;
}

namespace {

// Follows the directory chain to directory `page` or to its end. Returns the
// directories seen (`page` + 1 when it was found, its position then in
// `position`), or 0 with the reason: a directory that does not lie whole in
// the input, a loop, a chain longer than kMaxTiffPages.
uint32_t WalkTiffChain(const Input& input, const TiffHeader& header, uint32_t page, uint64_t& position,
                       Status& status) {
    uint64_t at = header.first_directory;
    // A chain that comes back to a directory it passed loops: a second walker
    // at half the speed meets the first inside any loop.
    uint64_t slow = at;
    for (uint32_t i = 0;; ++i) {
        const uint64_t count = EntryCountAt(input, header, at);
        if (count == 0 && i == page && input.Has(at, ShapeOf(header).count_bytes)) {
            position = at;  // an empty directory: its reader says so
            return i + 1;
        }
        if (count == 0) {
            Fail(status, i == 0 ? DIBIO_TRUNCATED : DIBIO_DAMAGED,
                 "TIFF directory %u at %llu does not lie whole in the file", i, static_cast<unsigned long long>(at));
            return 0;
        }
        if (i == page) {
            position = at;
            return i + 1;
        }
        const uint64_t next = NextLinkOf(input, header, at, count);
        if (next == 0) return i + 1;
        if (i + 1 >= kMaxTiffPages) {
            Fail(status, DIBIO_DAMAGED, "the TIFF directory chain is longer than %u directories", kMaxTiffPages);
            return 0;
        }
        at = next;
        // The slow walker only visits directories the first has checked whole.
        if (i % 2 == 1) slow = NextLinkOf(input, header, slow, EntryCountAt(input, header, slow));
        if (at == slow || at == header.first_directory) {
            Fail(status, DIBIO_DAMAGED, "the TIFF directory chain loops back to directory %u", i);
            return 0;
        }
    }
}

}  // namespace

bool FindTiffPage(const Input& input, const TiffHeader& header, uint32_t page, uint64_t& position, Status& status) {
    const uint32_t seen = WalkTiffChain(input, header, page, position, status);
    if (seen == 0) return false;
    if (seen <= page) return Fail(status, DIBIO_NO_SUCH_PAGE, "the TIFF file has %u pages; page %u is asked for", seen, page);
    return true;
}

uint32_t CountTiffPages(const Input& input, const TiffHeader& header, Status& status) {
    uint64_t position = 0;
    return WalkTiffChain(input, header, UINT32_MAX, position, status);
}

}  // namespace dibio
