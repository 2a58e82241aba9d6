// WriteTIFFile: a picture as a little-endian TIFF file of one image, in strips
// of at most 16384 bytes of rows, uncompressed, LZW or PackBits.
//
// File order: header, colour map, room for the directory, the values the
// directory points to (BitsPerSample, XResolution, YResolution), the strips,
// the strip arrays when there is more than one strip, and last the directory,
// written back into its room.
//
// Everything that can refuse the call (the picture, the compression, the
// descriptor, the work buffers) is settled before the first byte is written or
// the picture is changed.
#include "tiff/writer.h"

#include <cstring>

#include "image/packed_dib.h"
#include "platform/file.h"
#include "platform/memory.h"
#include "tiff/directory.h"
#include "tiff/lzw_encode.h"
#include "tiff/packbits_encode.h"

namespace dibio {

namespace {

constexpr uint16_t kShort = 3;
constexpr uint16_t kLong = 4;
constexpr uint16_t kRational = 5;

constexpr uint32_t kHeaderBytes = 8;
constexpr uint32_t kMaxEntries = 14;

thread_local StripEncodeState writer_state;

struct DirectoryEntry {
    uint16_t tag;
    uint16_t type;
    uint32_t count;
    uint32_t value;
};

// Everything decided about the file before anything is written.
struct TiffPlan {
    int compression = 0;
    int32_t width = 0;
    int32_t height = 0;
    uint32_t source_depth = 0;  // biBitCount as the caller gave it
    uint32_t depth = 0;         // after the conversions of 10, 12 and 14 bits
    int64_t stride = 0;         // row stride at `depth`
    uint32_t row_length = 0;    // L
    uint32_t rows_per_strip = 0;
    uint32_t strip_count = 0;
    uint32_t colour_entries = 0;  // entries of the colour map written (M)
    uint16_t photometric = 1;
    uint16_t samples = 1;
    uint16_t bits_per_sample = 0;
    bool colour_map_entry = false;  // the directory refers to the colour map
    bool extra_samples = false;     // a fourth sample, of unspecified meaning (depth 32)
    uint32_t swap_group = 0;        // 3 at depth 24, for the uncompressed and LZW paths
};

void PutShort(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void PutLong(uint8_t* p, uint32_t v) {
    PutShort(p, v & 0xFFFF);
    PutShort(p + 2, v >> 16);
}

bool WriteAll(HFILE file, const void* bytes, uint32_t count) { return WriteFile(file, bytes, count) == count; }

// True when the first 2^depth entries of the table are the plain black-to-white
// ramp that BlackIsZero stands for.
bool IsGreyRamp(const RGBQUAD* table, uint32_t entries, uint32_t depth) {
    const uint32_t levels = 1u << depth;
    if (entries < levels) return false;
    for (uint32_t i = 0; i < levels; ++i) {
        const uint32_t grey = i * 255 / (levels - 1);
        if (table[i].rgbRed != grey || table[i].rgbGreen != grey || table[i].rgbBlue != grey) return false;
    }
    return true;
}

// Checks the picture and the compression against the writer's limits and
// decides the file's layout. False for anything the writer does not take.
bool PlanTiffFile(const BITMAPINFOHEADER* header, size_t block_size, int compression, TiffPlan& plan) {
    if (compression != kCompressionNone && compression != kCompressionLzw && compression != kCompressionPackBits) {
        return false;
    }
    if (header->biSize < sizeof(BITMAPINFOHEADER) || header->biCompression != BI_RGB) return false;
    if (header->biWidth < 1 || header->biHeight < 1) return false;  // empty, or rows stored top-down
    if (header->biClrUsed > 0xFFFF) return false;                     // more than a colour map holds

    const uint32_t depth = header->biBitCount;
    const bool word_form = depth == 10 || depth == 12 || depth == 14;
    const bool known_depth = (depth >= 1 && depth <= 16) || depth == 24 || depth == 32 || depth == 48;
    if (!known_depth) return false;

    const int64_t width = header->biWidth;
    const int64_t height = header->biHeight;
    const int64_t stored_stride = RowStride(width, word_form ? 16 : depth);
    const int64_t needed = int64_t{header->biSize} + 4 * int64_t{header->biClrUsed} + height * stored_stride;
    if (static_cast<uint64_t>(needed) > block_size) return false;  // the block does not hold its rows

    plan.compression = compression;
    plan.width = header->biWidth;
    plan.height = header->biHeight;
    plan.source_depth = depth;
    plan.depth = depth == 10 ? 12 : depth == 14 ? 16 : depth;
    plan.stride = RowStride(width, plan.depth);
    const int64_t row_length = (int64_t{plan.depth} * width + 7) / 8;
    if (row_length > kStripRowBytes) return false;
    plan.row_length = static_cast<uint32_t>(row_length);
    plan.rows_per_strip = kStripRowBytes / plan.row_length;
    const int64_t strips = (height + plan.rows_per_strip - 1) / plan.rows_per_strip;
    if (strips > kMaxStrips) return false;
    plan.strip_count = static_cast<uint32_t>(strips);

    const RGBQUAD* table = reinterpret_cast<const RGBQUAD*>(reinterpret_cast<const uint8_t*>(header) + header->biSize);
    plan.colour_entries = header->biClrUsed;
    plan.bits_per_sample = static_cast<uint16_t>(plan.depth);
    if (plan.depth == 8) {
        plan.photometric = 3;
        plan.colour_map_entry = true;
        plan.colour_entries = 256;
    } else if (plan.depth < 8) {
        // A colour table other than the plain ramp travels as a palette.
        if (header->biClrUsed != 0 && !IsGreyRamp(table, header->biClrUsed, plan.depth)) {
            plan.photometric = 3;
            plan.colour_map_entry = true;
        }
        if (header->biClrUsed != 0) plan.colour_entries = 1u << plan.depth;
    } else if (plan.depth == 24) {
        plan.photometric = 2;
        plan.samples = 3;
        plan.bits_per_sample = 8;
        plan.swap_group = 3;  // PackBits strips keep blue, green, red
    } else if (plan.depth == 32 || plan.depth == 48) {
        // Samples in file order, as the reader delivers them: red, green,
        // blue and an extra sample of 8 bits, or red, green, blue of 16 bits.
        plan.photometric = 2;
        plan.samples = plan.depth == 32 ? 4 : 3;
        plan.bits_per_sample = plan.depth == 32 ? 8 : 16;
        plan.extra_samples = plan.depth == 32;
    }
    return true;
}

// Header and colour map, as one block of bytes. Entry i of each of the three
// arrays holds the colour's 8-bit component c as c × 256. Entries the table
// lacks are black, but an 8-bit picture without a table gets the grey ramp.
void BuildHeaderAndColourMap(const BITMAPINFOHEADER* header, const TiffPlan& plan, uint8_t* out) {
    out[0] = 'I';
    out[1] = 'I';
    PutShort(out + 2, 42);
    PutLong(out + 4, kHeaderBytes + 6 * plan.colour_entries);
    const RGBQUAD* table = reinterpret_cast<const RGBQUAD*>(reinterpret_cast<const uint8_t*>(header) + header->biSize);
    const uint32_t n = plan.colour_entries;
    uint8_t* red = out + kHeaderBytes;
    uint8_t* green = red + 2 * n;
    uint8_t* blue = green + 2 * n;
    for (uint32_t i = 0; i < n; ++i) {
        RGBQUAD colour{0, 0, 0, 0};
        if (i < header->biClrUsed) {
            colour = table[i];
        } else if (header->biClrUsed == 0) {
            colour = RGBQUAD{static_cast<uint8_t>(i), static_cast<uint8_t>(i), static_cast<uint8_t>(i), 0};
        }
        PutShort(red + 2 * i, uint32_t{colour.rgbRed} << 8);
        PutShort(green + 2 * i, uint32_t{colour.rgbGreen} << 8);
        PutShort(blue + 2 * i, uint32_t{colour.rgbBlue} << 8);
    }
}

uint32_t ReadWord(const uint8_t* p) { return p[0] | uint32_t{p[1]} << 8; }

// Depth 14: every 16-bit sample shifted left by 2, in place.
void WidenWordRows(uint8_t* pixels, const TiffPlan& plan) {
    const size_t stride = static_cast<size_t>(RowStride(plan.width, 16));
    for (int32_t y = 0; y < plan.height; ++y) {
        uint8_t* row = pixels + static_cast<size_t>(y) * stride;
        for (int32_t x = 0; x < plan.width; ++x) PutShort(row + 2 * x, (ReadWord(row + 2 * x) << 2) & 0xFFFF);
    }
}

// Depths 10 and 12: the word form packed into 12 bits per pixel, two pixels in
// three bytes, in place. Packed row i starts at i × P, below its word row at
// i × 2Q, and within a row every write lands at or below the bytes already
// read, so nothing is overwritten before it is read.
void PackTwelveBitRows(uint8_t* pixels, const TiffPlan& plan, uint32_t shift) {
    const size_t word_stride = static_cast<size_t>(RowStride(plan.width, 16));
    const size_t packed_stride = static_cast<size_t>(RowStride(plan.width, 12));
    const int32_t pairs = plan.width / 2;
    for (int32_t y = 0; y < plan.height; ++y) {
        const uint8_t* in = pixels + static_cast<size_t>(y) * word_stride;
        uint8_t* out = pixels + static_cast<size_t>(y) * packed_stride;
        for (int32_t k = 0; k < pairs; ++k, in += 4, out += 3) {
            const uint32_t p0 = (ReadWord(in) << shift) & 0xFFF;
            const uint32_t p1 = (ReadWord(in + 2) << shift) & 0xFFF;
            out[0] = static_cast<uint8_t>(p0 >> 4);
            out[1] = static_cast<uint8_t>((p0 & 0xF) << 4 | p1 >> 8);
            out[2] = static_cast<uint8_t>(p1);
        }
        if (plan.width % 2 != 0) {  // the last pixel alone, its low half byte zero
            const uint32_t p0 = (ReadWord(in) << shift) & 0xFFF;
            out[0] = static_cast<uint8_t>(p0 >> 4);
            out[1] = static_cast<uint8_t>((p0 & 0xF) << 4);
        }
    }
}

void ConvertDepth(BITMAPINFOHEADER* header, const TiffPlan& plan) {
    uint8_t* pixels = PixelArea(header);
    if (plan.source_depth == 14) WidenWordRows(pixels, plan);
    if (plan.source_depth == 10) PackTwelveBitRows(pixels, plan, 2);
    if (plan.source_depth == 12) PackTwelveBitRows(pixels, plan, 0);
    header->biBitCount = static_cast<uint16_t>(plan.depth);
    header->biSizeImage = static_cast<uint32_t>(plan.stride * plan.height);
}

// The work buffers of one file, all had before anything is written.
struct WriterWork {
    WorkBuffer strip;
    WorkBuffer offsets;
    WorkBuffer byte_counts;
    WorkBuffer runs;
    WorkBuffer lzw_table;

    // LZW strips are encoded a group at a time, each into a strip buffer
    // and with a table of its own.
    explicit WriterWork(const TiffPlan& plan)
        : strip(size_t{kStripBufferBytes} * (plan.compression == kCompressionLzw ? kLzwGroupStrips : 1)),
          offsets(4 * size_t{plan.strip_count}),
          byte_counts(4 * size_t{plan.strip_count}),
          runs(plan.compression == kCompressionPackBits ? plan.row_length + 1 : 0),
          lzw_table(plan.compression == kCompressionLzw ? size_t{kLzwTableBytes} * kLzwGroupStrips : 0) {}

    bool ok(const TiffPlan& plan) const {
        bool needs_runs = plan.compression == kCompressionPackBits;
        bool needs_table = plan.compression == kCompressionLzw;
        return strip.ok() && offsets.ok() && byte_counts.ok() && (!needs_runs || runs.ok()) &&
               (!needs_table || lzw_table.ok());
    }
};

// Encodes one strip of state.rows_in_strip rows, uncompressed or PackBits,
// into the strip buffer, the first at `row`; returns the row below the strip's
// last row.
const uint8_t* EncodeStrip(StripEncodeState& state, const TiffPlan& plan, const uint8_t* row, uint8_t* runs) {
    const size_t stride = static_cast<size_t>(plan.stride);
    for (uint32_t r = 0; r < state.rows_in_strip; ++r, row -= stride, ++state.next_row) {
        if (plan.compression == kCompressionNone) {
            CopyRawRow(state, row);
            continue;
        }
        EncodePackBitsRowOnePass(state, row, runs, plan.row_length);
    }
    return row;
}

// Encodes as many LZW strips of state.rows_in_strip rows as the group holds
// and the picture has left in strips of that size, the first at `row`, each
// into its own strip buffer (the g-th kStripBufferBytes of the buffer), their
// lengths into the byte counts from the strip of row next_row on; returns how
// many.
uint32_t EncodeLzwGroup(StripEncodeState& state, const TiffPlan& plan, const uint8_t* row, WriterWork& work) {
    const uint32_t rows = state.rows_in_strip;
    const uint32_t rows_left = static_cast<uint32_t>(plan.height - state.next_row + 1);
    const uint32_t whole = rows_left / rows;
    const uint32_t group = whole < kLzwGroupStrips ? whole : kLzwGroupStrips;
    const uint32_t first = static_cast<uint32_t>(state.next_row - 1) / plan.rows_per_strip;
    EncodeLzwStrips(row, group, rows, plan.row_length, static_cast<uint32_t>(plan.stride), state.swap_group != 0,
                    state.buffer, reinterpret_cast<uint32_t*>(work.lzw_table.data()), state.byte_counts + first);
    state.next_row += static_cast<int32_t>(group * rows);
    return group;
}

uint32_t BuildDirectory(const TiffPlan& plan, uint32_t bits_offset, uint32_t resolution_offset,
                        uint32_t strip_offsets, uint32_t strip_byte_counts, DirectoryEntry* entries) {
    uint32_t n = 0;
    const uint32_t bits_value = plan.samples == 1 ? plan.bits_per_sample : bits_offset;
    entries[n++] = {256, kLong, 1, static_cast<uint32_t>(plan.width)};
    entries[n++] = {257, kLong, 1, static_cast<uint32_t>(plan.height)};
    entries[n++] = {258, kShort, plan.samples, bits_value};
    entries[n++] = {259, kShort, 1, static_cast<uint32_t>(plan.compression)};
    entries[n++] = {262, kShort, 1, plan.photometric};
    entries[n++] = {273, kLong, plan.strip_count, strip_offsets};
    entries[n++] = {277, kShort, 1, plan.samples};
    entries[n++] = {278, kLong, 1, plan.rows_per_strip};
    entries[n++] = {279, kLong, plan.strip_count, strip_byte_counts};
    entries[n++] = {282, kRational, 1, resolution_offset};
    entries[n++] = {283, kRational, 1, resolution_offset + 8};
    entries[n++] = {296, kShort, 1, 2};
    if (plan.colour_map_entry) entries[n++] = {320, kShort, 3u << plan.depth, kHeaderBytes};
    if (plan.extra_samples) entries[n++] = {338, kShort, 1, 0};  // unspecified
    return n;
}

uint32_t EntryCount(const TiffPlan& plan) { return 12 + plan.colour_map_entry + plan.extra_samples; }

}  // namespace

StripEncodeState& WriterState() { return writer_state; }

void CopySwappedRow(uint8_t* out, const uint8_t* row, uint32_t length) {
    uint32_t j = 0;
    for (; j + 3 <= length; j += 3) {
        out[j] = row[j + 2];
        out[j + 1] = row[j + 1];
        out[j + 2] = row[j];
    }
    std::memcpy(out + j, row + j, length - j);
}

void CopyRawRow(StripEncodeState& state, const uint8_t* row) {
    if (state.swap_group != 0) {
        CopySwappedRow(state.cursor, row, state.row_length);
    } else {
        std::memcpy(state.cursor, row, state.row_length);
    }
    state.cursor += state.row_length;
    state.strip_length += state.row_length;
}

namespace {

// Everything behind the header and colour map: the depth conversion, the
// values, the strips, the strip arrays and the directory. False when a seek or
// a write failed.
bool WriteTiffBody(HFILE file, BITMAPINFOHEADER* header, const TiffPlan& plan, WriterWork& work) {
    ConvertDepth(header, plan);

    StripEncodeState& state = writer_state;
    state = StripEncodeState{};
    state.offsets = reinterpret_cast<uint32_t*>(work.offsets.data());
    state.byte_counts = reinterpret_cast<uint32_t*>(work.byte_counts.data());
    state.buffer = state.cursor = work.strip.data();
    state.height = plan.height;
    state.strip_count = plan.strip_count;
    state.rows_in_strip = plan.rows_per_strip;
    state.next_row = 1;
    state.row_length = plan.row_length;
    state.bit_count = plan.depth;
    state.swap_group = plan.compression == kCompressionPackBits ? 0 : plan.swap_group;
    state.lzw_table = reinterpret_cast<uint32_t*>(work.lzw_table.data());

    const uint32_t entry_count = EntryCount(plan);
    const uint32_t directory_offset = kHeaderBytes + 6 * plan.colour_entries;
    const uint32_t directory_bytes = 2 + 12 * entry_count + 4;
    const uint32_t bits_offset = directory_offset + directory_bytes;
    const uint32_t bits_bytes = plan.samples == 1 ? 0 : 2 * plan.samples;
    const uint32_t resolution_offset = bits_offset + bits_bytes;

    // The values the directory points to, behind the directory's room.
    uint8_t values[8 + 16];
    for (uint32_t i = 0; i < bits_bytes / 2; ++i) PutShort(values + 2 * i, plan.bits_per_sample);
    for (uint32_t i = 0; i < 2; ++i) {
        PutLong(values + bits_bytes + 8 * i, 96);
        PutLong(values + bits_bytes + 8 * i + 4, 1);
    }
    if (SeekFile(file, bits_offset, kFromStart) != bits_offset) return false;
    if (!WriteAll(file, values, bits_bytes + 16)) return false;

    // The strips, top picture row first.
    uint32_t position = resolution_offset + 16;
    const uint8_t* row = PixelArea(header) + static_cast<size_t>(plan.stride) * static_cast<size_t>(plan.height - 1);
    for (uint32_t s = 0; s < plan.strip_count;) {
        const uint32_t rows_left = static_cast<uint32_t>(plan.height - state.next_row + 1);
        state.rows_in_strip = rows_left < plan.rows_per_strip ? rows_left : plan.rows_per_strip;
        if (plan.compression == kCompressionLzw) {
            const uint32_t group = EncodeLzwGroup(state, plan, row, work);
            for (uint32_t g = 0; g < group; ++g, ++s) {
                const uint8_t* strip = state.buffer + size_t{g} * kStripBufferBytes;
                state.offsets[s] = position;
                if (!WriteAll(file, strip, state.byte_counts[s])) return false;
                position += state.byte_counts[s];
            }
            row -= size_t{group} * state.rows_in_strip * static_cast<size_t>(plan.stride);
            continue;
        }
        row = EncodeStrip(state, plan, row, work.runs.data());
        state.offsets[s] = position;
        state.byte_counts[s] = state.strip_length;
        if (!WriteAll(file, state.buffer, state.strip_length)) return false;
        position += state.strip_length;
        state.cursor = state.buffer;
        state.strip_length = 0;
        ++s;
    }

    uint32_t strip_offsets = state.offsets[0];
    uint32_t strip_byte_counts = state.byte_counts[0];
    if (plan.strip_count > 1) {
        // The arrays as little-endian bytes, in their own blocks.
        for (uint32_t s = 0; s < plan.strip_count; ++s) {
            PutLong(work.offsets.data() + 4 * s, state.offsets[s]);
            PutLong(work.byte_counts.data() + 4 * s, state.byte_counts[s]);
        }
        strip_offsets = position;
        strip_byte_counts = position + 4 * plan.strip_count;
        if (!WriteAll(file, work.offsets.data(), 4 * plan.strip_count)) return false;
        if (!WriteAll(file, work.byte_counts.data(), 4 * plan.strip_count)) return false;
    }

    DirectoryEntry entries[kMaxEntries];
    BuildDirectory(plan, bits_offset, resolution_offset, strip_offsets, strip_byte_counts, entries);
    uint8_t directory[2 + 12 * kMaxEntries + 4];
    PutShort(directory, entry_count);
    for (uint32_t i = 0; i < entry_count; ++i) {
        uint8_t* p = directory + 2 + 12 * i;
        PutShort(p, entries[i].tag);
        PutShort(p + 2, entries[i].type);
        PutLong(p + 4, entries[i].count);
        PutLong(p + 8, entries[i].value);
    }
    PutLong(directory + 2 + 12 * entry_count, 0);  // no next directory
    if (SeekFile(file, directory_offset, kFromStart) != directory_offset) return false;
    return WriteAll(file, directory, directory_bytes);
}

}  // namespace

}  // namespace dibio

extern "C" int WriteTIFFile(int /*ignored*/, HFILE file, HGLOBAL picture, int compression) {
    using namespace dibio;
    // GlobalSize is 0 for NULL, freed and foreign handles.
    const size_t block_size = GlobalSize(picture);
    if (block_size < sizeof(BITMAPINFOHEADER)) return 0;
    auto* header = static_cast<BITMAPINFOHEADER*>(GlobalLock(picture));
    if (header == nullptr) return 0;

    int result = 0;
    TiffPlan plan;
    // Offsets count from the file's first byte, where the descriptor must
    // stand; a descriptor that cannot seek cannot take the directory last.
    if (PlanTiffFile(header, block_size, compression, plan) && SeekFile(file, 0, kFromCurrent) == 0) {
        WriterWork work(plan);
        WorkBuffer head(kHeaderBytes + 6 * size_t{plan.colour_entries});
        if (work.ok(plan) && head.ok()) {
            BuildHeaderAndColourMap(header, plan, head.data());
            const uint32_t head_bytes = static_cast<uint32_t>(head.size());
            if (WriteAll(file, head.data(), head_bytes) && WriteTiffBody(file, header, plan, work)) result = 1;
        }
    }
    GlobalUnlock(picture);
    return result;
}
