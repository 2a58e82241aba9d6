#include "tiff/strips.h"

#include <cstring>

#include "image/packed_dib.h"
#include "platform/file.h"
#include "platform/memory.h"
#include "tiff/lzw_decode.h"
#include "tiff/packbits_decode.h"
#include "tiff/strip_decode_state.h"

namespace dibio {

namespace {

thread_local StripDecodeState strip_state;

constexpr uint8_t kInterleaved = 1;
constexpr uint8_t kSeparatePlanes = 2;
constexpr uint8_t kHorizontalPredictor = 2;

bool SampleSizeIsWhole(uint32_t bits) { return bits == 8 || bits == 16; }

// The work blocks a strip's decoder needs, made once for the whole image, and
// the file's bytes mapped where that can be done: compressed strips are then
// decoded from where they stand, not copied into the chunk buffer first (for
// a large picture, the copy costs as much as decoding PackBits). Uncompressed
// rows are read straight into the picture, a single copy either way.
struct StripWork {
    WorkBuffer chunk;
    WorkBuffer lzw;
    MappedFile view;

    StripWork(HFILE file, uint16_t compression)
        : chunk(compression == kCompressionNone ? 0 : kStripChunkBytes),
          lzw(compression == kCompressionLzw ? sizeof(LzwTable) : 0),
          view(compression == kCompressionNone ? HFILE_ERROR : file) {
        if (compression == kCompressionLzw && lzw.ok()) InitLzwTable(*reinterpret_cast<LzwTable*>(lzw.data()));
    }
    bool ok(uint16_t compression) const {
        if (compression == kCompressionNone) return true;
        return chunk.ok() && (compression != kCompressionLzw || lzw.ok());
    }
};

// Where one strip lies in the file, already cut to the file's end.
struct StripPlace {
    bool in_file = false;
    uint32_t offset = 0;
    uint32_t byte_count = 0;
};

// One strip array (StripOffsets or StripByteCounts), read a block at a time:
// an image of many strips costs one read per block of the array, not a seek
// and a read per strip.
struct StripArray {
    uint32_t value_field = 0;  // the single value, or the array's position
    uint32_t count = 0;
    uint16_t element_size = 0;
    int64_t block_start = -1;  // file position of bytes[0]; -1: nothing read yet
    uint32_t block_bytes = 0;  // bytes the last read delivered
    uint8_t bytes[4096];
};

void StartStripArray(StripArray& array, uint32_t value_field, uint32_t count, uint16_t element_size) {
    array.value_field = value_field;
    array.count = count;
    array.element_size = element_size;
    array.block_start = -1;
    array.block_bytes = 0;
}

uint32_t ElementAt(const uint8_t* p, uint16_t element_size) {
    const bool little = TiffByteOrder() == kTiffLittleEndian;
    switch (element_size) {
        case 1:
            return p[0];
        case 2:
            return little ? uint32_t{p[0]} | uint32_t{p[1]} << 8 : uint32_t{p[0]} << 8 | p[1];
        case 4:
            return little ? uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24
                          : uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
        default:
            return 0;
    }
}

// Entry `index` of a strip array: the value itself when the array has one
// element, else read from the array; 0 beyond the array's count or the file.
uint32_t StripArrayValue(HFILE file, StripArray& array, uint32_t index) {
    if (index >= array.count) return 0;
    if (array.count == 1) return array.value_field;
    const int64_t position = int64_t{array.value_field} + int64_t{index} * array.element_size;
    const int64_t end = position + array.element_size;
    if (array.block_start < 0 || position < array.block_start || end > array.block_start + array.block_bytes) {
        array.block_start = position;
        array.block_bytes = SeekFile(file, position, kFromStart) == position
                                ? ReadFile(file, array.bytes, sizeof array.bytes)
                                : 0;
        if (end > array.block_start + array.block_bytes) return 0;  // the array runs past the file's end
    }
    return ElementAt(array.bytes + (position - array.block_start), array.element_size);
}

// Both strip arrays of an image.
struct StripArrays {
    StripArray offsets;
    StripArray byte_counts;

    explicit StripArrays(const TiffDirectory& directory) {
        StartStripArray(offsets, directory.strip_offsets, directory.strip_count, directory.strip_offsets_element_size);
        StartStripArray(byte_counts, directory.strip_byte_counts, directory.strip_byte_counts_count,
                        directory.strip_byte_counts_element_size);
    }
};

// A compressed strip of no bytes holds nothing to decode or place: skipping it
// keeps a directory of millions of empty strips from costing a pass over the
// picture for each. Uncompressed strips are read by rows whatever their count.
bool StripHasData(const StripPlace& place, uint16_t compression) {
    return place.in_file && (compression == kCompressionNone || place.byte_count > 0);
}

StripPlace LocateStrip(HFILE file, StripArrays& arrays, uint32_t index, int64_t file_size) {
    StripPlace place;
    place.offset = StripArrayValue(file, arrays.offsets, index);
    place.byte_count = StripArrayValue(file, arrays.byte_counts, index);
    // A strip that starts beyond the file's end has no data; one that runs
    // past it keeps the bytes that are there.
    if (place.offset >= file_size) return place;
    const int64_t bytes_in_file = file_size - place.offset;
    if (place.byte_count > bytes_in_file) place.byte_count = static_cast<uint32_t>(bytes_in_file);
    place.in_file = SeekFile(file, place.offset, kFromStart) == place.offset;
    return place;
}

// Opens the window on a compressed strip: on its bytes in the mapped file, or
// on the chunk buffer, filled from the file standing at the strip's first byte.
void OpenCompressedStrip(HFILE file, ChunkWindow& window, const StripPlace& place, StripWork& work) {
    if (work.view.data() && uint64_t{place.offset} + place.byte_count <= work.view.size()) {
        OpenWindowOnBytes(window, work.view.data() + place.offset, place.byte_count);
    } else {
        OpenStripWindow(file, window, work.chunk.data(), place.byte_count);
    }
}

// Decodes one strip, the file standing at its first byte, into the state's rows.
// Uncompressed and PackBits rows are set through `row_span` bytes each: the
// bytes the data do not reach are zeroed (before the row's finish), and the
// rows after the data's end as well when `zero_unreached_rows` is set, for a
// picture made with its rows left to the reader. LZW strips leave what they
// did not reach as it was; the state says how far they reached (see
// SetLzwStripRows).
void DecodeStrip(HFILE file, StripDecodeState& state, uint16_t compression, const StripPlace& place,
                 StripWork& work, uint64_t row_span, bool zero_unreached_rows) {
    state.rows_complete = 0;
    state.last_row_bytes = 0;
    if (state.rows == 0 || state.row_length == 0) return;
    auto row_at = [&state](uint32_t r) { return state.row + int64_t{r} * state.row_step; };
    uint32_t r = 0;
    switch (compression) {
        case kCompressionNone:
            for (; r < state.rows; ++r) {
                uint8_t* row = row_at(r);
                const uint32_t got = ReadFile(file, row, state.row_length);
                std::memset(row + got, 0, static_cast<size_t>(row_span - got));
                FinishRow(state.finish, row, state.row_length);
                if (got < state.row_length) {  // the file ends here
                    ++r;
                    break;
                }
            }
            break;
        case kCompressionPackBits:
            OpenCompressedStrip(file, state.window, place, work);
            for (; r < state.rows && !WindowExhausted(state.window); ++r) {
                uint8_t* row = row_at(r);
                const uint32_t decoded = DecodePackBitsRow(file, state.window, row, state.row_length);
                std::memset(row + decoded, 0, static_cast<size_t>(row_span - decoded));
                FinishRow(state.finish, row, state.row_length);
            }
            work.view.DoneBefore(uint64_t{place.offset} + place.byte_count);
            break;
        case kCompressionLzw:
            OpenCompressedStrip(file, state.window, place, work);
            DecodeLzwStrip(file, state, *reinterpret_cast<LzwTable*>(work.lzw.data()));
            work.view.DoneBefore(uint64_t{place.offset} + place.byte_count);
            return;
        default:
            return;
    }
    if (!zero_unreached_rows) return;
    for (; r < state.rows; ++r) std::memset(row_at(r), 0, static_cast<size_t>(row_span));
}

// The colour table: a ramp from black to white (white to black for
// WhiteIsZero), replaced by the file's ColorMap where it has a whole one.
void FillColourTable(HFILE file, const TiffDirectory& directory, BITMAPINFOHEADER* header, int64_t file_size) {
    const uint32_t colours = header->biClrUsed;
    if (colours < 2) return;
    RGBQUAD* table = ColourTable(header);
    const bool descending = directory.photometric_interpretation == kWhiteIsZero;
    for (uint32_t i = 0; i < colours; ++i) {
        const uint32_t step = descending ? colours - 1 - i : i;
        const auto level = static_cast<uint8_t>(step * 255 / (colours - 1));
        table[i] = RGBQUAD{level, level, level, 0};
    }

    const int64_t map_bytes = int64_t{colours} * 3 * 2;
    const bool map_whole = directory.colour_map_offset != 0 && directory.colour_map_element_size == 2 &&
                           directory.colour_map_count >= colours * 3 &&
                           int64_t{directory.colour_map_offset} + map_bytes <= file_size;
    if (!map_whole) return;
    WorkBuffer values(static_cast<size_t>(map_bytes));
    if (!values.ok() || SeekFile(file, directory.colour_map_offset, kFromStart) != directory.colour_map_offset ||
        ReadFile(file, values.data(), static_cast<uint32_t>(map_bytes)) != map_bytes) {
        return;
    }
    // Each value's high byte: the first byte in "MM" order, the second in "II".
    const uint8_t* high = values.data() + (directory.byte_order == kTiffLittleEndian ? 1 : 0);
    for (uint32_t i = 0; i < colours; ++i) {
        table[i].rgbRed = high[2 * i];
        table[i].rgbGreen = high[2 * (colours + i)];
        table[i].rgbBlue = high[2 * (2 * colours + i)];
        table[i].rgbReserved = 0;
    }
}

// Rows of strip `index` when every strip but the last holds rows_per_strip.
uint32_t StripRows(const TiffDirectory& directory, uint32_t index, uint32_t strips) {
    if (strips == 1) return directory.height;
    const uint64_t first = uint64_t{index} * directory.rows_per_strip;
    if (first >= directory.height) return 0;
    const uint64_t left = directory.height - first;
    return static_cast<uint32_t>(left < directory.rows_per_strip ? left : directory.rows_per_strip);
}

struct Geometry {
    uint32_t width, height, samples, bits;
    uint32_t row_length;  // bytes of one row of interleaved strip data
    int64_t stride;       // the picture's, packed rows at depth 12
    uint8_t* top_row;
    bool big_endian;
};

// A picture made with its rows left to the reader: each strip sets every byte
// of its rows (decoded, or zeroed where the data do not reach), and the rows
// of strips that have no data, or that no strip covers, are zeroed here. The
// bytes the decoders write are thus written once, not zeroed first in a pass
// of their own over the whole picture.
struct RowZeroing {
    bool active = false;
    uint32_t rows_done = 0;  // rows from the top already set
};

// Zeroes every row from the first not yet set to row `end` (not included).
void ZeroRowsBefore(RowZeroing& zeroing, const Geometry& g, uint32_t end) {
    if (!zeroing.active || end <= zeroing.rows_done) return;
    // Rows run downward in memory from the top row: row `end - 1` comes first.
    uint8_t* first = g.top_row - int64_t{end - 1} * g.stride;
    std::memset(first, 0, static_cast<size_t>(int64_t{end - zeroing.rows_done} * g.stride));
    zeroing.rows_done = end;
}

// After an LZW strip of `rows` rows from `first_row`: the decoder set the
// rows it completed (but not their padding) and the start of the next, and
// its data may have run on past the strip's own rows. The rows not set before
// the strip get their padding, the incomplete row's rest, and the strip's
// rows the data did not reach zeroed; rows set before (by an earlier strip's
// run-on data) keep what they hold.
void SetLzwStripRows(RowZeroing& zeroing, const Geometry& g, const StripDecodeState& state, uint32_t first_row,
                     uint32_t rows) {
    if (!zeroing.active) return;
    auto row_at = [&g](uint32_t r) { return g.top_row - int64_t{r} * g.stride; };
    const uint32_t set_before = zeroing.rows_done;
    const uint32_t incomplete = first_row + state.rows_complete;  // the first row not complete
    const uint64_t padding = static_cast<uint64_t>(g.stride) - g.row_length;
    for (uint32_t r = first_row > set_before ? first_row : set_before; r < incomplete; ++r) {
        std::memset(row_at(r) + g.row_length, 0, static_cast<size_t>(padding));
    }
    uint32_t reached = incomplete;
    if (incomplete < g.height) {
        if (incomplete >= set_before) {
            std::memset(row_at(incomplete) + state.last_row_bytes, 0,
                        static_cast<size_t>(static_cast<uint64_t>(g.stride) - state.last_row_bytes));
        }
        reached = incomplete + 1;
    }
    if (reached > zeroing.rows_done) zeroing.rows_done = reached;
    ZeroRowsBefore(zeroing, g, first_row + rows);
}

void DecodeInterleaved(HFILE file, const TiffDirectory& directory, const Geometry& g, int64_t file_size,
                       StripWork& work, RowZeroing& zeroing) {
    StripArrays arrays(directory);
    StripDecodeState& state = strip_state;
    state.row_length = g.row_length;
    state.row_step = -g.stride;
    state.finish = RowFinish{};
    state.finish.swap_words = g.bits == 16 && g.big_endian;
    if (directory.compression == kCompressionLzw && directory.predictor == kHorizontalPredictor) {
        state.finish.predictor_bytes = static_cast<uint8_t>(g.bits / 8);
    }
    state.finish.pixel_samples = static_cast<uint16_t>(g.samples);
    // PackBits strips keep their bytes as stored: the library's own writer
    // stores 24-bit pictures blue, green, red.
    state.finish.exchange_red_blue =
        g.samples == 3 && g.bits == 8 && directory.compression != kCompressionPackBits;

    const uint32_t strips = directory.strip_count < g.height ? directory.strip_count : g.height;
    for (uint32_t i = 0; i < strips; ++i) {
        const uint32_t rows = StripRows(directory, i, strips);
        if (rows == 0) continue;
        const uint32_t first_row = strips == 1 ? 0 : i * directory.rows_per_strip;
        const StripPlace place = LocateStrip(file, arrays, i, file_size);
        if (!StripHasData(place, directory.compression)) continue;
        ZeroRowsBefore(zeroing, g, first_row);
        state.row = g.top_row - int64_t{first_row} * g.stride;
        // An LZW strip may hold more rows than it should; they go on down to
        // the picture's bottom row, as a later strip would overwrite them.
        state.rows = directory.compression == kCompressionLzw ? g.height - first_row : rows;
        const uint64_t row_span = zeroing.active ? static_cast<uint64_t>(g.stride) : g.row_length;
        DecodeStrip(file, state, directory.compression, place, work, row_span, zeroing.active);
        if (directory.compression == kCompressionLzw) {
            SetLzwStripRows(zeroing, g, state, first_row, rows);
        } else if (zeroing.active) {
            zeroing.rows_done = first_row + rows;
        }
    }
}

// Puts one row of plane `plane` into a picture row.
void PlacePlaneRow(const Geometry& g, uint32_t plane, const uint8_t* source, uint8_t* row) {
    if (g.bits == 8) {
        // At 24 bits the picture holds blue, green, red.
        const uint32_t place = g.samples == 3 ? 2 - plane : plane;
        for (uint32_t x = 0; x < g.width; ++x) row[x * g.samples + place] = source[x];
    } else if (g.bits == 16) {
        for (uint32_t x = 0; x < g.width; ++x) std::memcpy(row + 2 * (x * g.samples + plane), source + 2 * x, 2);
    } else if (g.bits == 1 && g.samples == 4) {
        // Plane p gives bit p of each 4-bit pixel, the left pixel of a pair in
        // the high half of the byte.
        for (uint32_t x = 0; x < g.width; ++x) {
            if ((source[x / 8] >> (7 - x % 8)) & 1) row[x / 2] |= static_cast<uint8_t>((x % 2 ? 0x01 : 0x10) << plane);
        }
    }
}

// False when the plane buffer cannot be had.
bool DecodePlanes(HFILE file, const TiffDirectory& directory, const Geometry& g, int64_t file_size,
                  StripWork& work) {
    StripArrays arrays(directory);
    const uint32_t strips_per_plane = directory.strip_count / g.samples;
    if (strips_per_plane == 0) return true;
    const uint32_t plane_row_length = static_cast<uint32_t>((uint64_t{g.width} * g.bits + 7) / 8);
    const uint32_t buffer_rows = strips_per_plane == 1 ? g.height : directory.rows_per_strip;
    WorkBuffer plane_rows(size_t{plane_row_length} * buffer_rows);
    if (!plane_rows.ok()) return false;

    StripDecodeState& state = strip_state;
    state.row_length = plane_row_length;
    state.row_step = plane_row_length;
    state.finish = RowFinish{};
    state.finish.swap_words = g.bits == 16 && g.big_endian;
    if (directory.compression == kCompressionLzw && directory.predictor == kHorizontalPredictor) {
        state.finish.predictor_bytes = static_cast<uint8_t>(g.bits / 8);
    }
    state.finish.pixel_samples = 1;

    // Strips past the height hold no rows: a directory claiming billions of
    // strips costs no more than its rows.
    uint32_t strips_with_rows = strips_per_plane;
    if (strips_per_plane > 1) {
        const uint32_t rows_per_strip = directory.rows_per_strip == 0 ? 1 : directory.rows_per_strip;
        const uint32_t needed = static_cast<uint32_t>((uint64_t{g.height} + rows_per_strip - 1) / rows_per_strip);
        if (strips_with_rows > needed) strips_with_rows = needed;
    }
    for (uint32_t plane = 0; plane < g.samples; ++plane) {
        for (uint32_t j = 0; j < strips_with_rows; ++j) {
            const uint32_t rows = StripRows(directory, j, strips_per_plane);
            if (rows == 0) continue;
            const StripPlace place = LocateStrip(file, arrays, plane * strips_per_plane + j, file_size);
            if (!StripHasData(place, directory.compression)) continue;
            std::memset(plane_rows.data(), 0, plane_rows.size());
            state.row = plane_rows.data();
            state.rows = rows;  // never more than the plane buffer holds
            DecodeStrip(file, state, directory.compression, place, work, plane_row_length, false);
            const uint32_t first_row = strips_per_plane == 1 ? 0 : j * directory.rows_per_strip;
            for (uint32_t r = 0; r < rows; ++r) {
                PlacePlaneRow(g, plane, plane_rows.data() + size_t{r} * plane_row_length,
                              g.top_row - int64_t{first_row + r} * g.stride);
            }
        }
    }
    return true;
}

// Turns packed 12-bit rows into one little-endian 16-bit word per pixel, in
// place: from the top row (the last in memory) down, and within a row from the
// last sample back, so that no packed byte is overwritten before it is read.
void UnpackTwelveBitRows(uint8_t* pixel_area, uint32_t width, uint32_t height) {
    const int64_t packed_stride = RowStride(width, 12);
    const int64_t word_stride = RowStride(width, 16);
    for (uint32_t r = height; r-- > 0;) {
        const uint8_t* packed = pixel_area + r * packed_stride;
        uint8_t* words = pixel_area + r * word_stride;
        for (uint32_t k = width; k-- > 0;) {
            const uint8_t* p = packed + 3 * (k / 2);
            const uint32_t value = k % 2 == 0 ? uint32_t{p[0]} << 4 | p[1] >> 4 : uint32_t(p[1] & 15) << 8 | p[2];
            words[2 * k] = static_cast<uint8_t>(value);
            words[2 * k + 1] = static_cast<uint8_t>(value >> 8);
        }
    }
}

}  // namespace

bool TiffImageDecodable(const TiffDirectory& directory) {
    const uint16_t compression = directory.compression;
    const uint32_t bits = directory.bits_per_sample;
    const uint32_t samples = directory.samples_per_pixel;
    if (compression != kCompressionNone && compression != kCompressionLzw && compression != kCompressionPackBits) {
        return false;
    }
    if (bits < 1 || bits > 16 || samples < 1) return false;
    if (compression == kCompressionLzw && directory.predictor != 1) {
        if (directory.predictor != kHorizontalPredictor || !SampleSizeIsWhole(bits)) return false;
    }
    if (directory.photometric_interpretation == kYCbCr) return false;  // subsampled rows, not RGB
    if (bits * samples == 12 && samples != 1) return false;           // the 12-bit word form is for one sample
    switch (directory.planar_configuration) {
        case kInterleaved:
            return true;
        case kSeparatePlanes:
            return samples == 1 || SampleSizeIsWhole(bits) || (bits == 1 && samples == 4);
        default:
            return false;
    }
}

bool TiffRowsLeftToReader(const TiffDirectory& directory) {
    // Separate planes are put together a sample at a time, and 12-bit rows
    // are unpacked in place: those pictures start zeroed.
    const bool one_pass = directory.planar_configuration == kInterleaved || directory.samples_per_pixel == 1;
    return one_pass && directory.samples_per_pixel * directory.bits_per_sample != 12;
}

int DecodeTiffStrips(TiffDirectory& directory, HFILE file, HGLOBAL picture) {
    auto* header = static_cast<BITMAPINFOHEADER*>(GlobalLock(picture));
    if (header == nullptr) return 0;
    const int64_t file_size = FileSize(file);
    FillColourTable(file, directory, header, file_size);

    Geometry g{};
    g.width = directory.width;
    g.height = directory.height;
    g.samples = directory.samples_per_pixel;
    g.bits = directory.bits_per_sample;
    g.row_length = static_cast<uint32_t>((uint64_t{g.width} * g.bits * g.samples + 7) / 8);
    g.stride = RowStride(g.width, int64_t{g.bits} * g.samples);
    g.big_endian = directory.byte_order == kTiffBigEndian;

    // Without its work blocks the image cannot be decoded: a picture of zero
    // rows would pass for the file's contents, so the call fails instead.
    int result = 1;
    RowZeroing zeroing;
    zeroing.active = TiffRowsLeftToReader(directory) &&
                     PictureRowsFor(int64_t(GlobalSize(picture)), PictureRows::kLeftToReader) == PictureRows::kLeftToReader;
    g.top_row = TopRow(header, g.stride);
    StripWork work(file, directory.compression);
    if (!work.ok(directory.compression)) {
        result = 0;
    } else if (g.width > 0 && g.height > 0 && file_size > 0) {
        if (directory.planar_configuration == kSeparatePlanes && g.samples > 1) {
            if (!DecodePlanes(file, directory, g, file_size, work)) result = 0;
        } else {
            DecodeInterleaved(file, directory, g, file_size, work, zeroing);
        }
        if (header->biBitCount == 12) UnpackTwelveBitRows(PixelArea(header), g.width, g.height);
    }
    ZeroRowsBefore(zeroing, g, g.height);
    GlobalUnlock(picture);
    return result;
}

}  // namespace dibio
