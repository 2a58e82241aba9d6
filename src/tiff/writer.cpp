// WriteTiff: a picture as a little-endian TIFF file of one image, in strips
// of at most 16384 bytes of rows, uncompressed, LZW, Deflate or PackBits.
//
// File order: header, colour map, room for the directory, the values the
// directory points to (BitsPerSample, XResolution, YResolution), the strips,
// the strip arrays when there is more than one strip, and last the directory,
// written back into its room.
//
// Everything that can refuse the call (the picture, the compression, the
// descriptor, the work buffers) is settled before the first byte is written or
// the picture is changed. The call's state is one WriteCall passed down.
#include "tiff/writer.h"

#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <numeric>

#include "image/packed_dib.h"
#include "platform/file.h"
#include "platform/memory.h"
#include "tiff/deflate_encode.h"
#include "tiff/lzw_encode.h"
#include "tiff/packbits_encode.h"
#include "tiff/strip_decode_state.h"

namespace dibio {

namespace {

constexpr uint16_t kShort = 3;
constexpr uint16_t kLong = 4;
constexpr uint16_t kRational = 5;

constexpr uint32_t kHeaderBytes = 8;
constexpr uint32_t kMaxEntries = 15;

// The resolution written for a picture that does not say its own.
constexpr uint32_t kDefaultDotsPerInch = 96;

struct DirectoryEntry {
    uint16_t tag;
    uint16_t type;
    uint32_t count;
    uint32_t value;
};

// A RATIONAL value: numerator, denominator.
struct Rational {
    uint32_t numerator;
    uint32_t denominator;
};

// Everything decided about the file before anything is written.
struct TiffPlan {
    WrittenCompression compression = WrittenCompression::kNone;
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
    // PlanarConfiguration 1 written: 24-bit PackBits files, so that a reader
    // tells their red, green, blue strips from the blue, green, red ones of the
    // files this library wrote until now, which have no such entry.
    bool planar_entry = false;
    // 3 or 4 when each pixel's bytes go to the file turned from blue, green,
    // red (, extra) into red, green, blue (, extra): depths 24 and 32.
    uint32_t swap_group = 0;
    Rational x_resolution{kDefaultDotsPerInch, 1};
    Rational y_resolution{kDefaultDotsPerInch, 1};
};

void PutShort(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void PutLong(uint8_t* p, uint32_t v) {
    PutShort(p, v & 0xFFFF);
    PutShort(p + 2, v >> 16);
}

// The system's text for an error number (strerror_r's GNU and POSIX forms).
[[maybe_unused]] const char* ErrorText(int, const char* buffer) { return buffer; }
[[maybe_unused]] const char* ErrorText(const char* text, const char*) { return text; }

// Fails the call with the system's own message for the error just met.
bool FailFromSystem(Status& status, int error) {
    if (error == 0) return Fail(status, DIBIO_WRITE_ERROR, "the write came up short");
    char buffer[128] = "";
    return Fail(status, DIBIO_WRITE_ERROR, "%s", ErrorText(strerror_r(error, buffer, sizeof buffer), buffer));
}

// Pixels per metre as dots per inch (1 inch = 0.0254 m = 127/5000 m). A
// value that some whole number of dots per inch gives when rounded to pixels
// per metre (as readers store 300 dpi: 11811) is written as that whole number
// over 1, so that a resolution read from a file goes back out as it came;
// any other value is written exactly, 127 × ppm / 5000 in lowest terms, or
// rounded to whole dots per inch where that does not fit 32 bits.
Rational DotsPerInch(int64_t pixels_per_metre) {
    const int64_t whole = (pixels_per_metre * 127 + 2500) / 5000;
    const int64_t back = (whole * 10000 + 127) / 254;  // whole / 0.0254, rounded
    if (whole >= 1 && back == pixels_per_metre) return {static_cast<uint32_t>(whole), 1};
    int64_t numerator = pixels_per_metre * 127;
    int64_t denominator = 5000;
    const int64_t divisor = std::gcd(numerator, denominator);
    numerator /= divisor;
    denominator /= divisor;
    if (numerator <= int64_t{UINT32_MAX}) {
        return {static_cast<uint32_t>(numerator), static_cast<uint32_t>(denominator)};
    }
    // Only past 33 million pixels per metre does the fraction need more bits.
    return {static_cast<uint32_t>(whole), 1};
}

// The picture's resolution: an axis at 0 or below (unknown) takes the other
// axis's, and a picture that gives neither keeps the 96 dpi written always.
void PlanResolution(const BITMAPINFOHEADER* header, TiffPlan& plan) {
    const int64_t x = header->biXPelsPerMeter > 0 ? header->biXPelsPerMeter : header->biYPelsPerMeter;
    const int64_t y = header->biYPelsPerMeter > 0 ? header->biYPelsPerMeter : header->biXPelsPerMeter;
    if (x > 0) plan.x_resolution = DotsPerInch(x);
    if (y > 0) plan.y_resolution = DotsPerInch(y);
}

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
// decides the file's layout. False, with the reason, for anything the writer
// does not take.
bool PlanTiffFile(const BITMAPINFOHEADER* header, size_t block_size, int compression, TiffPlan& plan,
                  Status& status) {
    switch (compression) {
        case int(WrittenCompression::kNone):
        case int(WrittenCompression::kLzw):
        case int(WrittenCompression::kDeflate):
        case int(WrittenCompression::kPackBits):
            plan.compression = static_cast<WrittenCompression>(compression);
            break;
        default:
            return Fail(status, DIBIO_BAD_ARGUMENT,
                        "TIFF compression %d is not written (1 none, 5 LZW, 8 Deflate or 32773 PackBits)", compression);
    }
    if (header->biSize < sizeof(BITMAPINFOHEADER)) {
        return Fail(status, DIBIO_BAD_ARGUMENT, "the picture's header size %" PRIu32 " is below 40", header->biSize);
    }
    if (header->biCompression != BI_RGB) {
        return Fail(status, DIBIO_BAD_ARGUMENT, "the picture's compression %" PRIu32 " is not BI_RGB",
                    header->biCompression);
    }
    if (header->biHeight < 0) return Fail(status, DIBIO_BAD_ARGUMENT, "top-down pictures are not written");
    if (header->biWidth < 1 || header->biHeight < 1) {
        return Fail(status, DIBIO_BAD_ARGUMENT, "the picture is %" PRId32 " x %" PRId32 " pixels: nothing to write",
                    header->biWidth, header->biHeight);
    }
    if (header->biClrUsed > 0xFFFF) {
        return Fail(status, DIBIO_BAD_ARGUMENT, "%" PRIu32 " colours are more than a TIFF colour map holds",
                    header->biClrUsed);
    }

    const uint32_t depth = header->biBitCount;
    const bool word_form = depth == 10 || depth == 12 || depth == 14;
    const bool known_depth = (depth >= 1 && depth <= 16) || depth == 24 || depth == 32 || depth == 48;
    if (!known_depth) return Fail(status, DIBIO_BAD_ARGUMENT, "pictures of %" PRIu32 " bits are not written", depth);

    const int64_t width = header->biWidth;
    const int64_t height = header->biHeight;
    const int64_t stored_stride = RowStride(width, word_form ? 16 : depth);
    const int64_t needed = int64_t{header->biSize} + 4 * int64_t{header->biClrUsed} + height * stored_stride;
    if (static_cast<uint64_t>(needed) > block_size) {
        return Fail(status, DIBIO_BAD_ARGUMENT,
                    "the picture's block of %zu bytes is smaller than its header, colours and rows (%" PRId64 ")",
                    block_size, needed);
    }

    plan.width = header->biWidth;
    plan.height = header->biHeight;
    plan.source_depth = depth;
    plan.depth = depth == 10 ? 12 : depth == 14 ? 16 : depth;
    plan.stride = RowStride(width, plan.depth);
    const int64_t row_length = (int64_t{plan.depth} * width + 7) / 8;
    if (row_length > kStripRowBytes) {
        return Fail(status, DIBIO_TOO_LARGE, "rows of %" PRId64 " bytes are longer than a strip's %" PRIu32,
                    row_length, kStripRowBytes);
    }
    plan.row_length = static_cast<uint32_t>(row_length);
    plan.rows_per_strip = kStripRowBytes / plan.row_length;
    const int64_t strips = (height + plan.rows_per_strip - 1) / plan.rows_per_strip;
    if (strips > kMaxStrips) {
        return Fail(status, DIBIO_TOO_LARGE, "the picture needs %" PRId64 " strips, more than the %" PRIu32 " written",
                    strips, kMaxStrips);
    }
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
    } else if (plan.depth == 24 || plan.depth == 32) {
        // Red, green, blue (and an extra sample of 8 bits) in the file, from
        // the picture's blue, green, red (, alpha).
        plan.photometric = 2;
        plan.samples = plan.depth == 24 ? 3 : 4;
        plan.bits_per_sample = 8;
        plan.swap_group = plan.samples;
        plan.extra_samples = plan.depth == 32;
        plan.planar_entry = plan.depth == 24 && plan.compression == WrittenCompression::kPackBits;
    } else if (plan.depth == 48) {
        // Red, green, blue of 16 bits, as the picture holds them.
        plan.photometric = 2;
        plan.samples = 3;
        plan.bits_per_sample = 16;
    }
    PlanResolution(header, plan);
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

bool Is(const TiffPlan& plan, WrittenCompression compression) { return plan.compression == compression; }

// The work buffers of one file, all had before anything is written.
// Uncompressed strips in file order, gathered for one write: a strip holds
// at most kStripRowBytes of rows, so a batch holds at least 16 of them.
constexpr size_t kUncompressedBatchBytes = size_t{256} << 10;
static_assert(kUncompressedBatchBytes >= 16 * size_t{kStripRowBytes});

struct WriterWork {
    // Strip buffers: LZW strips are encoded a group at a time, each into a
    // strip buffer of its own and with a table of its own.
    WorkBuffer strips;
    WorkBuffer offsets;
    WorkBuffer byte_counts;
    // Deflate: a strip's rows in file order. PackBits at depths 24 and 32:
    // one row in file order.
    WorkBuffer rows;
    WorkBuffer runs;  // PackBits: the runs of a row's last bytes
    WorkBuffer batch;  // uncompressed 24- and 32-bit strips in file order, written together
    WorkBuffer lzw_tables;
    DeflateEncoder deflate;

    explicit WriterWork(const TiffPlan& plan)
        : strips(size_t{kStripBufferBytes} * (Is(plan, WrittenCompression::kLzw) ? kLzwGroupStrips : 1)),
          offsets(4 * size_t{plan.strip_count}),
          byte_counts(4 * size_t{plan.strip_count}),
          rows(Is(plan, WrittenCompression::kDeflate) ? kStripRowBytes
               : Is(plan, WrittenCompression::kPackBits) && plan.swap_group != 0 ? plan.row_length
               : 0),
          runs(Is(plan, WrittenCompression::kPackBits) ? plan.row_length + 1 : 0),
          batch(Is(plan, WrittenCompression::kNone) && plan.swap_group != 0 ? kUncompressedBatchBytes : 0),
          lzw_tables(Is(plan, WrittenCompression::kLzw) ? size_t{kLzwTableBytes} * kLzwGroupStrips : 0),
          deflate(Is(plan, WrittenCompression::kDeflate)) {}

    bool ok(const TiffPlan& plan) const {
        const bool needs_rows = Is(plan, WrittenCompression::kDeflate) ||
                                (Is(plan, WrittenCompression::kPackBits) && plan.swap_group != 0);
        return strips.ok() && offsets.ok() && byte_counts.ok() && (!needs_rows || rows.ok()) && batch.ok() &&
               (!Is(plan, WrittenCompression::kPackBits) || runs.ok()) &&
               (!Is(plan, WrittenCompression::kLzw) || lzw_tables.ok()) &&
               (!Is(plan, WrittenCompression::kDeflate) || deflate.ok());
    }
};

// One call: the descriptor, the plan, the work buffers and the outcome.
struct WriteCall {
    HFILE file;
    const TiffPlan& plan;
    WriterWork& work;
    Status& status;
    const uint8_t* pixels = nullptr;  // the picture's rows, bottom row first
    uint32_t* offsets = nullptr;      // the strips' offsets, as numbers
    uint32_t* byte_counts = nullptr;  // the strips' byte counts, as numbers
    uint64_t position = 0;            // where the next strip goes in the file
};

bool WriteAll(WriteCall& call, const void* bytes, uint32_t count) {
    errno = 0;
    if (WriteFile(call.file, bytes, count) == count) return true;
    return FailFromSystem(call.status, errno);
}

bool SeekTo(WriteCall& call, uint32_t offset) {
    errno = 0;
    if (SeekFile(call.file, offset, kFromStart) == int64_t{offset}) return true;
    return FailFromSystem(call.status, errno);
}

// Copies a row of `length` bytes to `out` in the file's sample order: with
// `group` 3 or 4 each group of that many bytes is turned from the picture's
// blue, green, red (, alpha) into red, green, blue (, extra); with 0 the bytes
// are copied as they stand.
void CopyRowInFileOrder(uint8_t* out, const uint8_t* row, uint32_t length, uint32_t group) {
    if (group == 3) {
        // The reader's exchange of 24-bit rows, which is its own inverse.
        RowFinish exchange;
        exchange.pixel_samples = 3;
        exchange.exchange_red_blue = true;
        CopyFinishedRow(exchange, out, row, length);
    } else if (group == 4) {
        CopyExchangingRedBlueOfFour(out, row, length);
    } else {
        std::memcpy(out, row, length);
    }
}

// Picture row y, counted from the top.
const uint8_t* PictureRow(const WriteCall& call, uint32_t y) {
    const uint32_t from_bottom = static_cast<uint32_t>(call.plan.height) - 1 - y;
    return call.pixels + static_cast<size_t>(call.plan.stride) * from_bottom;
}

// Rows [first, first + count) in file order, one after the other at `out`.
uint8_t* GatherRows(const WriteCall& call, uint32_t first, uint32_t count, uint8_t* out) {
    for (uint32_t r = 0; r < count; ++r, out += call.plan.row_length) {
        CopyRowInFileOrder(out, PictureRow(call, first + r), call.plan.row_length, call.plan.swap_group);
    }
    return out;
}

uint8_t* EncodePackBitsRows(const WriteCall& call, uint32_t first, uint32_t count, uint8_t* out) {
    const uint8_t* const out_end = out + kStripBufferBytes;
    for (uint32_t r = 0; r < count; ++r) {
        const uint8_t* row = PictureRow(call, first + r);
        if (call.plan.swap_group != 0) {
            CopyRowInFileOrder(call.work.rows.data(), row, call.plan.row_length, call.plan.swap_group);
            row = call.work.rows.data();
        }
        out = EncodePackBitsRow(row, call.plan.row_length, out, out_end, call.work.runs.data());
    }
    return out;
}

// Encodes the strips from strip `first` on, as many as go at once (a group of
// equal LZW strips, otherwise one), each into its strip buffer, and sets
// their byte counts. Returns how many; 0 when an encoder failed.
uint32_t EncodeStrips(WriteCall& call, uint32_t first) {
    const TiffPlan& plan = call.plan;
    const uint32_t first_row = first * plan.rows_per_strip;
    const uint32_t rows_left = static_cast<uint32_t>(plan.height) - first_row;
    const uint32_t rows = rows_left < plan.rows_per_strip ? rows_left : plan.rows_per_strip;
    uint8_t* const strip = call.work.strips.data();
    switch (plan.compression) {
        case WrittenCompression::kNone:
            call.byte_counts[first] = static_cast<uint32_t>(GatherRows(call, first_row, rows, strip) - strip);
            return 1;
        case WrittenCompression::kPackBits:
            call.byte_counts[first] = static_cast<uint32_t>(EncodePackBitsRows(call, first_row, rows, strip) - strip);
            return 1;
        case WrittenCompression::kDeflate: {
            uint8_t* const gathered = call.work.rows.data();
            const size_t length = static_cast<size_t>(GatherRows(call, first_row, rows, gathered) - gathered);
            const size_t packed = EncodeDeflateStrip(call.work.deflate, gathered, length, strip, kStripBufferBytes);
            if (packed == 0) {
                Fail(call.status, DIBIO_NO_MEMORY, "a Deflate strip did not fit its buffer");
                return 0;
            }
            call.byte_counts[first] = static_cast<uint32_t>(packed);
            return 1;
        }
        case WrittenCompression::kLzw: {
            // Whole strips side by side, or the short last strip alone.
            const uint32_t whole = rows_left / rows;
            const uint32_t group = whole < kLzwGroupStrips ? whole : kLzwGroupStrips;
            EncodeLzwStrips(PictureRow(call, first_row), group, rows, plan.row_length, static_cast<size_t>(plan.stride),
                            plan.swap_group, strip, kStripBufferBytes,
                            reinterpret_cast<uint32_t*>(call.work.lzw_tables.data()), call.byte_counts + first);
            return group;
        }
    }
    return 0;
}

// Uncompressed strips lie one after the other in the file, so many of them
// go in one system call, the strips' offsets and byte counts set as one
// strip at a time would have set them: rows whose bytes stand in the picture
// as the file has them (no red and blue to exchange) straight from the
// picture's rows, others gathered a batch of strips at a time.
bool WriteUncompressedStrips(WriteCall& call) {
    const TiffPlan& plan = call.plan;
    const bool as_they_stand = plan.swap_group == 0;
    uint8_t* const batch = call.work.batch.data();
    WritePiece pieces[kMostWritePieces];
    uint32_t held = 0;
    uint64_t held_bytes = 0;
    auto flush = [&] {
        errno = 0;
        const uint64_t written = as_they_stand ? WriteFilePieces(call.file, pieces, held)
                                               : WriteFile(call.file, batch, static_cast<uint32_t>(held_bytes));
        if (held_bytes > 0 && written != held_bytes) return FailFromSystem(call.status, errno);
        held = 0;
        held_bytes = 0;
        return true;
    };
    for (uint32_t s = 0; s < plan.strip_count; ++s) {
        const uint32_t first_row = s * plan.rows_per_strip;
        const uint32_t rows_left = static_cast<uint32_t>(plan.height) - first_row;
        const uint32_t rows = rows_left < plan.rows_per_strip ? rows_left : plan.rows_per_strip;
        const uint32_t strip_bytes = rows * plan.row_length;
        call.offsets[s] = static_cast<uint32_t>(call.position);
        call.byte_counts[s] = strip_bytes;
        call.position += strip_bytes;
        if (as_they_stand) {
            for (uint32_t r = 0; r < rows; ++r) {
                if (held == kMostWritePieces && !flush()) return false;
                pieces[held++] = WritePiece{PictureRow(call, first_row + r), plan.row_length};
                held_bytes += plan.row_length;
            }
        } else {
            if (held_bytes + strip_bytes > kUncompressedBatchBytes && !flush()) return false;
            GatherRows(call, first_row, rows, batch + held_bytes);
            held_bytes += strip_bytes;
        }
    }
    return flush();
}

uint32_t EntryCount(const TiffPlan& plan) {
    return 12 + plan.planar_entry + plan.colour_map_entry + plan.extra_samples;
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
    if (plan.planar_entry) entries[n++] = {284, kShort, 1, 1};  // chunky
    entries[n++] = {296, kShort, 1, 2};                         // inch
    if (plan.colour_map_entry) entries[n++] = {320, kShort, 3u << plan.depth, kHeaderBytes};
    if (plan.extra_samples) entries[n++] = {338, kShort, 1, 0};  // unspecified
    return n;
}

// Everything behind the header and colour map: the depth conversion, the
// values, the strips, the strip arrays and the directory. False when an
// encoder, a seek or a write failed.
bool WriteTiffBody(WriteCall& call, BITMAPINFOHEADER* header) {
    const TiffPlan& plan = call.plan;
    ConvertDepth(header, plan);
    call.pixels = PixelArea(header);
    call.offsets = reinterpret_cast<uint32_t*>(call.work.offsets.data());
    call.byte_counts = reinterpret_cast<uint32_t*>(call.work.byte_counts.data());

    const uint32_t entry_count = EntryCount(plan);
    const uint32_t directory_offset = kHeaderBytes + 6 * plan.colour_entries;
    const uint32_t directory_bytes = 2 + 12 * entry_count + 4;
    const uint32_t bits_offset = directory_offset + directory_bytes;
    const uint32_t bits_bytes = plan.samples == 1 ? 0 : 2 * plan.samples;
    const uint32_t resolution_offset = bits_offset + bits_bytes;

    // The values the directory points to, behind the directory's room.
    uint8_t values[8 + 16];
    for (uint32_t i = 0; i < bits_bytes / 2; ++i) PutShort(values + 2 * i, plan.bits_per_sample);
    PutLong(values + bits_bytes, plan.x_resolution.numerator);
    PutLong(values + bits_bytes + 4, plan.x_resolution.denominator);
    PutLong(values + bits_bytes + 8, plan.y_resolution.numerator);
    PutLong(values + bits_bytes + 12, plan.y_resolution.denominator);
    if (!SeekTo(call, bits_offset) || !WriteAll(call, values, bits_bytes + 16)) return false;

    // The strips, top picture row first. Offsets stay far below 4 GiB: at
    // most 16383 strips of at most kStripBufferBytes each.
    call.position = resolution_offset + 16;
    if (Is(plan, WrittenCompression::kNone) && !WriteUncompressedStrips(call)) return false;
    for (uint32_t s = Is(plan, WrittenCompression::kNone) ? plan.strip_count : 0; s < plan.strip_count;) {
        const uint32_t encoded = EncodeStrips(call, s);
        if (encoded == 0) return false;
        for (uint32_t g = 0; g < encoded; ++g, ++s) {
            call.offsets[s] = static_cast<uint32_t>(call.position);
            const uint8_t* strip = call.work.strips.data() + size_t{g} * kStripBufferBytes;
            if (!WriteAll(call, strip, call.byte_counts[s])) return false;
            call.position += call.byte_counts[s];
        }
    }

    uint32_t strip_offsets = call.offsets[0];
    uint32_t strip_byte_counts = call.byte_counts[0];
    if (plan.strip_count > 1) {
        // The arrays as little-endian bytes, in their own blocks.
        for (uint32_t s = 0; s < plan.strip_count; ++s) {
            PutLong(call.work.offsets.data() + 4 * s, call.offsets[s]);
            PutLong(call.work.byte_counts.data() + 4 * s, call.byte_counts[s]);
        }
        strip_offsets = static_cast<uint32_t>(call.position);
        strip_byte_counts = strip_offsets + 4 * plan.strip_count;
        if (!WriteAll(call, call.work.offsets.data(), 4 * plan.strip_count)) return false;
        if (!WriteAll(call, call.work.byte_counts.data(), 4 * plan.strip_count)) return false;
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
    return SeekTo(call, directory_offset) && WriteAll(call, directory, directory_bytes);
}

// The descriptor must seek, since the directory is written last, and stand at
// the file's first byte, where the offsets count from.
bool CheckDescriptor(HFILE file, Status& status) {
    errno = 0;
    const int64_t position = SeekFile(file, 0, kFromCurrent);
    if (position < 0) return FailFromSystem(status, errno);
    if (position != 0) {
        return Fail(status, DIBIO_BAD_ARGUMENT, "the descriptor stands at byte %" PRId64 ", not at the file's start",
                    position);
    }
    return true;
}

bool WritePicture(HFILE file, BITMAPINFOHEADER* header, size_t block_size, int compression, Status& status) {
    TiffPlan plan;
    if (!PlanTiffFile(header, block_size, compression, plan, status)) return false;
    if (!CheckDescriptor(file, status)) return false;
    WriterWork work(plan);
    WorkBuffer head(kHeaderBytes + 6 * size_t{plan.colour_entries});
    if (!work.ok(plan) || !head.ok()) return Fail(status, DIBIO_NO_MEMORY, "no memory for the writer's buffers");
    WriteCall call{file, plan, work, status};
    BuildHeaderAndColourMap(header, plan, head.data());
    return WriteAll(call, head.data(), static_cast<uint32_t>(head.size())) && WriteTiffBody(call, header);
}

}  // namespace

bool WriteTiff(HFILE file, HGLOBAL picture, int compression, Status& status) {
    // GlobalSize is 0 for NULL, freed and foreign handles.
    const size_t block_size = GlobalSize(picture);
    if (block_size < sizeof(BITMAPINFOHEADER)) {
        return Fail(status, DIBIO_BAD_ARGUMENT, "the picture is not a live block holding a header");
    }
    auto* header = static_cast<BITMAPINFOHEADER*>(GlobalLock(picture));
    if (header == nullptr) return Fail(status, DIBIO_BAD_ARGUMENT, "the picture's block cannot be locked");
    const bool written = WritePicture(file, header, block_size, compression, status);
    GlobalUnlock(picture);
    return written;
}

}  // namespace dibio
