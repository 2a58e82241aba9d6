#include "tiff/strips.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "image/packed_dib.h"
#include "image/threads.h"
#include "platform/memory.h"
#include "platform/prefault.h"
#include "tiff/ccitt_decode.h"
#include "tiff/deflate_decode.h"
#include "tiff/jpeg_decode.h"
#include "tiff/lzw_decode.h"
#include "tiff/packbits_decode.h"
#include "tiff/ycbcr.h"
#include "tiff/strip_decode_state.h"

namespace dibio {

namespace {

constexpr uint32_t kSeparatePlanes = 2;
// Not a TIFF photometric: the colour pictures the JPEG library converts.
constexpr uint32_t kJpegColour = 0x10000;
constexpr uint32_t kHorizontalPredictor = 2;

bool SampleSizeIsWhole(uint32_t bits) { return bits == 8 || bits == 16; }

// The LZW string table, made once for the whole image, and the other codecs'
// contexts, which make what they need at the first strip.
struct StripWork {
    WorkBuffer lzw;
    DeflateContext deflate;
    CcittContext ccitt;
    JpegContext jpeg;
    // The rows of one strip of a codec that decodes a whole strip at a time,
    // kept from strip to strip: a picture of many small strips does not make
    // and free a block for each.
    HGLOBAL strip_block = nullptr;
    uint8_t* strip_rows = nullptr;
    uint64_t strip_capacity = 0;

    // The table is read only where InitLzwTable or the decoder set it, so it
    // is not zeroed first (a 64 x 64 picture's decoding costs less than that).
    explicit StripWork(uint32_t compression)
        : lzw(compression == kCompressionLzw ? sizeof(LzwTable) : 0, WorkFill::kUnfilled) {
        if (compression == kCompressionLzw && lzw.ok()) InitLzwTable(*reinterpret_cast<LzwTable*>(lzw.data()));
    }
    ~StripWork() { FreeBlock(strip_block); }
    StripWork(const StripWork&) = delete;
    StripWork& operator=(const StripWork&) = delete;
    bool ok(uint32_t compression) const { return compression != kCompressionLzw || lzw.ok(); }

    // Room for `bytes` of a strip's rows, as the last strip left them (every
    // codec sets the bytes it reports, and no others are read); NULL without
    // memory.
    uint8_t* StripRows(uint64_t bytes) {
        if (bytes > strip_capacity) {
            FreeBlock(strip_block);
            strip_block = AllocateUnfilledBlock(static_cast<size_t>(bytes));
            strip_rows = static_cast<uint8_t*>(LockBlock(strip_block));
            strip_capacity = strip_rows != nullptr ? bytes : 0;
            if (strip_rows == nullptr) return nullptr;
        }
        return strip_rows;
    }
};

bool IsDeflate(uint32_t compression) {
    return compression == kCompressionDeflate || compression == kCompressionOldDeflate;
}

bool IsCcitt(uint32_t compression) {
    return compression == kCompressionCcittRle || compression == kCompressionCcittGroup3 ||
           compression == kCompressionCcittGroup4;
}

// True for the codecs that set each row through a row step of their own
// (CCITT, JPEG): their rows can go straight into the picture's.
bool CodecStepsRows(uint32_t compression) { return IsCcitt(compression) || compression == kCompressionJpeg; }

// Decodes a strip of a codec that sets its rows one after the other (Deflate,
// CCITT, JPEG, old-style LZW) into out, `rows` rows of row_length bytes (and
// `width` pixels), each `out_step` bytes after the one before (row_length
// but for the codecs CodecStepsRows names); returns the bytes of the rows set,
// the rest zero.
uint64_t DecodeCodecStrip(const TiffContext& context, const StripBytes& bytes, StripWork& work,
                          const StripDecodeState& state, uint8_t* out, int64_t out_step, Status& strip_status) {
    const TiffDirectory& d = context.directory;
    const uint64_t data_bytes = static_cast<uint64_t>(bytes.end - bytes.cursor);
    const uint64_t capacity = uint64_t{state.rows} * state.row_length;
    if (IsDeflate(d.compression)) {
        const DeflateStrip strip{bytes.cursor, data_bytes, out, capacity, state.row_length};
        return DecodeDeflateStrip(work.deflate, strip, strip_status);
    }
    if (IsCcitt(d.compression)) {
        CcittStrip strip;
        strip.data = bytes.cursor;
        strip.data_bytes = data_bytes;
        strip.width = state.pixels_per_row;
        strip.rows = state.rows;
        strip.coding = d.compression == kCompressionCcittRle      ? CcittCoding::kModifiedHuffman
                       : d.compression == kCompressionCcittGroup3 ? CcittCoding::kGroup3
                                                                  : CcittCoding::kGroup4;
        strip.options = d.compression == kCompressionCcittGroup4 ? d.t6_options : d.t4_options;
        strip.first_row = out;
        strip.row_step = out_step;
        // FillOrder 2 was undone on the strip's bytes already.
        return uint64_t{DecodeCcittStrip(work.ccitt, strip, strip_status)} * state.row_length;
    }
    if (d.compression == kCompressionJpeg) {
        JpegStrip strip;
        if (d.jpeg_tables.count > 0) {
            strip.tables = context.input.data() + d.jpeg_tables.offset;
            strip.tables_bytes = d.jpeg_tables.count;
        }
        strip.data = bytes.cursor;
        strip.data_bytes = data_bytes;
        strip.width = state.pixels_per_row;
        strip.rows = state.rows;
        strip.rows_allowed = state.rows_allowed > state.rows ? state.rows_allowed : state.rows;
        strip.colour = d.samples_per_pixel == 1                 ? JpegColour::kGrey
                       : d.photometric_interpretation == kYCbCr ? JpegColour::kYCbCr
                                                                : JpegColour::kRgb;
        strip.first_row = out;
        strip.row_step = out_step;
        strip.blue_first = true;
        return uint64_t{DecodeJpegStrip(work.jpeg, strip, strip_status)} * state.row_length;
    }
    return DecodeLzwPlain(bytes.cursor, data_bytes, LzwBitOrder::kOldStyle, out, capacity);
}

// As DecodeCodecStrip; a codec's complaint about damaged data is kept for the
// call (the first one), while the strip gives the rows its data held.
uint64_t DecodeWholeStrip(TiffContext& context, const StripBytes& bytes, StripWork& work,
                          const StripDecodeState& state, uint8_t* out, int64_t out_step) {
    Status strip_status;
    const uint64_t got = DecodeCodecStrip(context, bytes, work, state, out, out_step, strip_status);
    if (strip_status.reason == DIBIO_DAMAGED) {
        Note(context.damage, DIBIO_DAMAGED, "TIFF image data are damaged: %s", strip_status.text);
    }
    return got;
}

// Where one strip lies in the input, already cut to its end.
struct StripPlace {
    bool in_file = false;
    uint64_t offset = 0;
    uint64_t byte_count = 0;
    bool cut = false;  // the strip runs past the input's end
};

// A compressed strip of no bytes holds nothing to decode or place: skipping it
// keeps a directory of millions of empty strips from costing a pass over the
// picture for each. Uncompressed strips are read by rows whatever their count.
bool StripHasData(const StripPlace& place, uint32_t compression) {
    return place.in_file && (compression == kCompressionNone || place.byte_count > 0);
}

StripPlace LocateStrip(const TiffContext& context, uint64_t index) {
    const TiffDirectory& directory = context.directory;
    StripPlace place;
    // An element beyond the array or the input reads as 0: a strip with no data.
    uint64_t offset = 0, byte_count = 0;
    if (!TiffValueAt(context.input, context.header, directory.offsets, index, offset)) offset = 0;
    if (!TiffValueAt(context.input, context.header, directory.byte_counts, index, byte_count)) byte_count = 0;
    place.offset = offset;
    place.byte_count = byte_count;
    // A strip that starts beyond the input's end has no data; one that runs
    // past it keeps the bytes that are there.
    const uint64_t size = context.input.size();
    if (offset >= size) {
        place.cut = offset > 0;
        return place;
    }
    if (byte_count > size - offset) {
        place.byte_count = size - offset;
        place.cut = true;
    }
    place.in_file = true;
    return place;
}

}  // namespace

// Compressed strips that follow one another in the file are read from it
// into a window of the call's own, as many as it holds at a time, rather than
// decoded from the mapping: each page of a mapping costs a fault to map it in
// and its share of the unmapping, which together cost more than the kernel's
// copy from its page cache into a window that stays in the cache (a 12 MB
// file: 2.5-2.7 ms to map and read against 1.4-1.9 ms in windows of 256
// KiB). Strips larger than the window (but PackBits ones, read through it:
// see StreamedStrip), and strips that do not follow one another, are taken
// from the mapping.
struct StripWindow {
    // Inputs under kLargeInput get a window under glibc's default mapping
    // threshold (128 KiB), which comes from the heap rather than being
    // mapped fresh on every call: for a picture of a megabyte a fresh 256 KiB
    // window cost more than it saved in a program that reads one picture (1 MP
    // PackBits grey, fresh memory: 0.53 ms against 0.58 ms from the mapping,
    // where 256 KiB took 0.66 ms; memory reused: 0.12 ms against 0.16 ms).
    // Larger inputs take fewer reads with a larger window.
    static constexpr uint64_t kSmallBytes = uint64_t{120} << 10;
    static constexpr uint64_t kLargeBytes = uint64_t{256} << 10;
    static constexpr uint64_t kLargeInput = uint64_t{4} << 20;
    // Windows that would hold less than this, with strips still to come, turn
    // the window off: the reads stay at most one per this many bytes.
    static constexpr uint64_t kLeastRead = uint64_t{64} << 10;
    // Inputs smaller than this keep to the mapping: their few pages are
    // mapped in a few faults (the system maps a file's pages sixteen at a
    // time), where a fresh window's pages would each cost one.
    static constexpr uint64_t kLeastInput = uint64_t{512} << 10;

    explicit StripWindow(uint64_t input_bytes)
        : capacity(input_bytes < kLargeInput ? kSmallBytes : kLargeBytes),
          buffer(static_cast<size_t>(capacity), WorkFill::kUnfilled) {}

    const uint64_t capacity;
    WorkBuffer buffer;
    uint64_t start = 0;  // the input's offset of the window's first byte
    uint64_t bytes = 0;  // the bytes it holds
    bool off = false;

    bool Holds(uint64_t offset, uint64_t count) const {
        return offset >= start && offset - start <= bytes && count <= bytes - (offset - start);
    }
};

namespace {

StripBytes BytesOf(const TiffContext& context, const StripPlace& place) {
    const StripWindow* window = context.window;
    if (window != nullptr && window->Holds(place.offset, place.byte_count)) {
        const uint8_t* start = window->buffer.data() + (place.offset - window->start);
        return StripBytes{start, start + place.byte_count};
    }
    const uint8_t* start = context.input.data() + place.offset;
    return StripBytes{start, start + place.byte_count};
}

// FillOrder 2: the bits of each byte stand in reverse order.
const struct ReversedBytes {
    uint8_t of[256];
    constexpr ReversedBytes() : of() {
        for (uint32_t b = 0; b < 256; ++b) {
            uint32_t r = 0;
            for (uint32_t i = 0; i < 8; ++i) r |= ((b >> i) & 1) << (7 - i);
            of[b] = static_cast<uint8_t>(r);
        }
    }
} kReversed;

void ReverseBits(uint8_t* bytes, uint64_t count) {
    for (uint64_t i = 0; i < count; ++i) bytes[i] = kReversed.of[bytes[i]];
}

// The strip's bytes as its decoder reads them: where they stand in the
// input, or for FillOrder 2 a copy in `reversed` (of the strip's size) with
// each byte's bits reversed. False when the copy cannot be had.
bool StripSource(TiffContext& context, const StripPlace& place, WorkBuffer& reversed, StripBytes& bytes) {
    bytes = BytesOf(context, place);
    if (context.directory.fill_order != 2) return true;
    if (place.byte_count > 0 && !reversed.ok()) return false;
    std::memcpy(reversed.data(), bytes.cursor, static_cast<size_t>(place.byte_count));
    ReverseBits(reversed.data(), place.byte_count);
    bytes = StripBytes{reversed.data(), reversed.data() + place.byte_count};
    return true;
}

// True when a strip is of TIFF 6.0's LZW codes, whose rows may run on past
// the strip's own (old-style strips are taken like PackBits ones).
bool StripRunsOn(const TiffContext& context, const StripPlace& place) {
    if (context.directory.compression != kCompressionLzw || place.byte_count < 2) return false;
    const StripBytes bytes = BytesOf(context, place);
    uint8_t first[2] = {bytes.cursor[0], bytes.cursor[1]};
    if (context.directory.fill_order == 2) first[0] = kReversed.of[first[0]], first[1] = kReversed.of[first[1]];
    return !IsOldStyleLzw(first, 2);
}

// The input's bytes before `offset` are read: their pages may go.
void DoneWith(TiffContext& context, uint64_t offset) {
    // Strips read into the window left the mapping's pages untouched.
    const StripWindow* window = context.window;
    if (window != nullptr && offset > 0 && window->Holds(offset - 1, 1)) return;
    if (!context.shares_input) context.input.DoneBefore(offset);
}

// Deflate strips from this size on are inflated into their own rows' place in
// the picture rather than into a block of their own and copied: a block as
// large as a one-strip picture is memory the call would otherwise not need
// (and, when fresh, pages to fault in), and its copy would read and write the
// picture's bytes once more through memory, while the rows are turned over in
// place where the inflating left them, in the cache. Strips of a few
// kilobytes (the usual) are inflated into one small block that stays in the
// cache from strip to strip.
constexpr uint64_t kStripInflatedInPlaceBytes = uint64_t{64} << 10;

// A strip inflated whole at `low`, the lowest byte of its rows' place in the
// picture, its rows top first and without padding, is put into the picture's
// rows, which run bottom first `stride` bytes apart: the rows turned over in
// place, then spread to the stride from the highest down (each row moves up,
// onto bytes already moved or its own) with its padding zeroed, and finished.
void PlaceRowsInflatedInPlace(const StripDecodeState& state, uint8_t* low, uint64_t stride) {
    const uint64_t length = state.row_length;
    const bool spread = stride > length;
    for (uint64_t a = 0, b = uint64_t{state.rows} - 1; a < b; ++a, --b) {
        ExchangeRows(low + a * length, low + b * length, length);
        if (!spread) {
            FinishRow(state.finish, low + a * length, state.row_length);
            FinishRow(state.finish, low + b * length, state.row_length);
        }
    }
    if (!spread) {
        if (state.rows % 2 == 1) FinishRow(state.finish, low + uint64_t{state.rows / 2} * length, state.row_length);
        return;
    }
    for (uint64_t j = state.rows; j-- > 0;) {
        uint8_t* row = low + j * stride;
        std::memmove(row, low + j * length, static_cast<size_t>(length));
        std::memset(row + length, 0, static_cast<size_t>(stride - length));
        FinishRow(state.finish, row, state.row_length);
    }
}

// A PackBits strip larger than the window, read through it: before each
// row, while less than a margin (a row's longest codes and more) is left,
// the bytes not yet decoded go to the window's front and the rest is filled
// from the file. A one-strip picture of a megabyte so takes a quarter of its
// pages' mapping cost in reads (see StripWindow). A file cut since it was
// mapped, or a row whose codes outrun the margin, has the rest of the strip
// decoded from the input instead.
struct StreamedStrip {
    StripWindow* window = nullptr;
    uint64_t next = 0;  // the input's offset of the first byte not yet in the window
    uint64_t end = 0;   // the strip's end in the input
    uint64_t margin = 0;
    bool on = false;

    StripBytes Bytes() const { return StripBytes{window->buffer.data(), window->buffer.data() + window->bytes}; }
    uint64_t OffsetOf(const uint8_t* cursor) const {
        return window->start + static_cast<uint64_t>(cursor - window->buffer.data());
    }
};

// Tops the window up when less than the margin is left; on a short read,
// the rest of the strip is decoded from the input.
void KeepStreamAhead(TiffContext& context, StreamedStrip& stream, StripBytes& bytes) {
    StripWindow& window = *stream.window;
    const auto left = static_cast<uint64_t>(bytes.end - bytes.cursor);
    if (left >= stream.margin || stream.next >= stream.end) return;
    const uint64_t at = stream.OffsetOf(bytes.cursor);
    std::memmove(window.buffer.data(), bytes.cursor, static_cast<size_t>(left));
    const uint64_t room = window.capacity - left;
    const uint64_t ask = room < stream.end - stream.next ? room : stream.end - stream.next;
    const ReadPiece piece{window.buffer.data() + left, static_cast<uint32_t>(ask)};
    window.start = at;
    window.bytes = 0;
    if (!context.input.ReadInto(stream.next, &piece, 1)) {
        window.off = true;
        stream.on = false;
        bytes = StripBytes{context.input.data() + at, context.input.data() + stream.end};
        return;
    }
    window.bytes = left + ask;
    stream.next += ask;
    bytes = stream.Bytes();
}

bool StartStreamedStrip(TiffContext& context, const StripPlace& place, uint32_t row_length, StreamedStrip& stream) {
    StripWindow* window = context.window;
    if (window == nullptr || window->off || place.byte_count <= window->capacity ||
        context.directory.fill_order == 2) {
        return false;
    }
    // A row of n bytes takes at most n + n / 128 + 1 bytes of codes, no-op codes aside.
    const uint64_t margin = uint64_t{row_length} + row_length / 64 + 256;
    if (margin > window->capacity / 2) return false;
    stream = StreamedStrip{window, place.offset, place.offset + place.byte_count, margin, true};
    window->start = place.offset;
    window->bytes = 0;
    StripBytes bytes = stream.Bytes();
    KeepStreamAhead(context, stream, bytes);
    return stream.on;
}

// Uncompressed rows copied between two looks at the input's pages done with.
constexpr uint32_t kRowsBetweenInputSteps = 64;

// Decodes one strip or tile into the state's rows. Uncompressed and PackBits
// rows, and LZW strips of old-style codes, are set through `row_span` bytes
// each: the bytes the data do not reach are zeroed (before the row's finish),
// and the rows after the data's end as well when `zero_unreached_rows` is
// set, for a picture made with its rows left to the reader. Other LZW strips
// leave what they did not reach as it was; the state says how far they
// reached (see SetLzwStripRows). Returns the rows the data reached whole, or
// -1 when a work block cannot be had.
int64_t DecodeStrip(TiffContext& context, StripDecodeState& state, const StripPlace& place, StripWork& work,
                    uint64_t row_span, bool zero_unreached_rows) {
    state.rows_complete = 0;
    state.last_row_bytes = 0;
    if (state.rows == 0 || state.row_length == 0) return 0;
    auto row_at = [&state](uint32_t r) { return state.row + int64_t{r} * state.row_step; };
    uint32_t r = 0;
    uint32_t whole = 0;
    const uint32_t compression = context.directory.compression;
    const bool reverse = context.directory.fill_order == 2 && compression != kCompressionNone;
    WorkBuffer reversed(reverse ? static_cast<size_t>(place.byte_count) : 0);
    StripBytes bytes;
    if (compression != kCompressionNone && !StripSource(context, place, reversed, bytes)) return -1;
    if (compression == kCompressionNone) {
        // Uncompressed rows are taken from the strip's offset on whatever
        // its byte count says, as far as the input goes.
        const uint64_t available = context.input.Available(place.offset, uint64_t{state.rows} * state.row_length);
        const uint8_t* source = context.input.data() + place.offset;
        for (; r < state.rows; ++r) {
            uint8_t* row = row_at(r);
            const uint64_t at = uint64_t{r} * state.row_length;
            const uint64_t left = at < available ? available - at : 0;
            const uint32_t got = left < state.row_length ? static_cast<uint32_t>(left) : state.row_length;
            if (got == state.row_length && context.directory.fill_order != 2) {
                CopyFinishedRow(state.finish, row, source + at, got);
                std::memset(row + got, 0, static_cast<size_t>(row_span - got));
            } else {
                std::memcpy(row, source + at, got);
                std::memset(row + got, 0, static_cast<size_t>(row_span - got));
                if (context.directory.fill_order == 2) ReverseBits(row, got);
                FinishRow(state.finish, row, state.row_length);
            }
            if (got < state.row_length) {  // the input ends here
                ++r;
                break;
            }
            ++whole;
            // A strip of many rows (one strip for the whole picture) has its
            // pages dropped behind as it goes, not only at its end.
            if (whole % kRowsBetweenInputSteps == 0) DoneWith(context, place.offset + at);
        }
        DoneWith(context, place.offset + available);
    } else if (compression == kCompressionPackBits) {
        StreamedStrip stream;
        state.window = StartStreamedStrip(context, place, state.row_length, stream) ? stream.Bytes() : bytes;
        for (; r < state.rows; ++r) {
            if (stream.on) KeepStreamAhead(context, stream, state.window);
            if (!StripWindowHasByte(state.window)) break;
            const uint64_t row_offset = stream.on ? stream.OffsetOf(state.window.cursor) : 0;
            uint8_t* row = row_at(r);
            uint32_t decoded = DecodePackBitsRow(state.window, row, state.row_length);
            if (stream.on && decoded < state.row_length && stream.next < stream.end) {
                // A row whose codes outran the margin (a flood of no-op
                // codes): it and the rest of the strip come from the input.
                state.window = StripBytes{context.input.data() + row_offset, context.input.data() + stream.end};
                stream.on = false;
                decoded = DecodePackBitsRow(state.window, row, state.row_length);
            }
            std::memset(row + decoded, 0, static_cast<size_t>(row_span - decoded));
            FinishRow(state.finish, row, state.row_length);
            if (decoded == state.row_length) ++whole;
        }
        DoneWith(context, place.offset + place.byte_count);
    } else if (CodecStepsRows(compression) && FinishesNothing(state.finish)) {
        // Straight into the rows: the rows the codec reports are whole, and
        // get their padding; the others are zeroed below as the data did not
        // reach them (a codec that stops early may not have set them).
        const uint64_t got = DecodeWholeStrip(context, bytes, work, state, state.row, state.row_step);
        whole = got / state.row_length < state.rows ? static_cast<uint32_t>(got / state.row_length) : state.rows;
        for (; r < whole; ++r) {
            std::memset(row_at(r) + state.row_length, 0, static_cast<size_t>(row_span - state.row_length));
        }
        DoneWith(context, place.offset + place.byte_count);
    } else if (IsDeflate(compression) && state.row_step < 0 &&
               uint64_t{state.rows} * state.row_length >= kStripInflatedInPlaceBytes) {
        // Every byte of the strip's rows is set: decoded, zero past the
        // data's end, and the padding.
        uint8_t* low = row_at(state.rows - 1);
        const uint64_t capacity = uint64_t{state.rows} * state.row_length;
        const uint64_t got = DecodeWholeStrip(context, bytes, work, state, low, state.row_length);
        if (got < capacity) std::memset(low + got, 0, static_cast<size_t>(capacity - got));
        PlaceRowsInflatedInPlace(state, low, static_cast<uint64_t>(-state.row_step));
        whole = static_cast<uint32_t>(got / state.row_length);
        r = state.rows;
        DoneWith(context, place.offset + place.byte_count);
    } else if (compression != kCompressionLzw || IsOldStyleLzw(bytes.cursor, place.byte_count)) {
        // The strip's rows into a buffer of their own, then set like
        // PackBits rows.
        const uint64_t capacity = uint64_t{state.rows} * state.row_length;
        uint8_t* decoded = work.StripRows(capacity);
        if (decoded == nullptr) return -1;
        const uint64_t got = DecodeWholeStrip(context, bytes, work, state, decoded, state.row_length);
        for (; r < state.rows && uint64_t{r} * state.row_length < got; ++r) {
            uint8_t* row = row_at(r);
            const uint64_t left = got - uint64_t{r} * state.row_length;
            const uint32_t n = left < state.row_length ? static_cast<uint32_t>(left) : state.row_length;
            const uint8_t* source = decoded + uint64_t{r} * state.row_length;
            if (n == state.row_length) {
                CopyFinishedRow(state.finish, row, source, n);
                std::memset(row + n, 0, static_cast<size_t>(row_span - n));
                ++whole;
            } else {
                std::memcpy(row, source, n);
                std::memset(row + n, 0, static_cast<size_t>(row_span - n));
                FinishRow(state.finish, row, state.row_length);
            }
        }
        DoneWith(context, place.offset + place.byte_count);
    } else {
        state.window = bytes;
        DecodeLzwStrip(state, *reinterpret_cast<LzwTable*>(work.lzw.data()));
        DoneWith(context, place.offset + place.byte_count);
        state.rows_set = false;
        return state.rows_complete;
    }
    state.rows_set = true;
    if (zero_unreached_rows) {
        for (; r < state.rows; ++r) std::memset(row_at(r), 0, static_cast<size_t>(row_span));
    }
    return whole;
}

// The colour table: a ramp from black to white (white to black for
// WhiteIsZero), replaced by the file's ColorMap where it has a whole one.
void FillColourTable(const TiffContext& context, RGBQUAD* table, uint32_t colours) {
    if (colours < 2) return;
    const TiffDirectory& directory = context.directory;
    const bool descending = directory.photometric_interpretation == kWhiteIsZero;
    for (uint32_t i = 0; i < colours; ++i) {
        const uint32_t step = descending ? colours - 1 - i : i;
        const auto level = static_cast<uint8_t>(step * 255 / (colours - 1));
        table[i] = RGBQUAD{level, level, level, 0};
    }
    const TiffValues& map = directory.colour_map;
    const bool map_whole = map.count >= uint64_t{colours} * 3 && map.size == 2 &&
                           context.input.Has(map.offset, uint64_t{colours} * 3 * 2);
    if (!map_whole) {
        // A ColorMap that the file ends inside (a file cut short) leaves the
        // picture grey: it is handed over, but not as the whole of the file's.
        const uint64_t element = map.size > 0 ? map.size : 1;
        const bool beyond_end = map.count > context.input.size() / element ||
                                !context.input.Has(map.offset, map.count * element);
        if (map.count > 0 && beyond_end) {
            Note(context.status, DIBIO_ENDS_EARLY, "ends before its colour map");
        }
        return;
    }
    // Each value's high byte: the first byte in "MM" order, the second in "II".
    const uint8_t* high = context.input.data() + map.offset + (directory.byte_order == kTiffLittleEndian ? 1 : 0);
    for (uint32_t i = 0; i < colours; ++i) {
        table[i].rgbRed = high[2 * i];
        table[i].rgbGreen = high[2 * (colours + i)];
        table[i].rgbBlue = high[2 * (2 * colours + i)];
        table[i].rgbReserved = 0;
    }
}

// Rows of strip `index` when every strip but the last holds rows_per_strip.
uint32_t StripRows(const TiffDirectory& directory, uint32_t index, uint64_t strips) {
    if (strips == 1) return directory.height;
    const uint64_t first = uint64_t{index} * directory.rows_per_strip;
    if (first >= directory.height) return 0;
    const uint64_t left = directory.height - first;
    return static_cast<uint32_t>(left < directory.rows_per_strip ? left : directory.rows_per_strip);
}

struct Geometry {
    uint32_t width, height;
    uint32_t row_length;  // bytes of one row of interleaved strip data
    int64_t stride;       // the picture's (packed rows at depth 12 until they are unpacked)
    uint8_t* top_row;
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

// Where the data of a strip or tile cut by the input's end stopped: the
// picture ends early from that row on.
void NoteCut(TiffContext& context, const StripPlace& place, uint32_t first_row, int64_t rows_reached) {
    if (!place.cut) return;
    const uint64_t row = uint64_t{first_row} + static_cast<uint64_t>(rows_reached);
    if (row < context.ends_early_at) context.ends_early_at = row;
}

RowFinish FinishFor(const TiffContext& context, const TiffLayout& layout, uint32_t pixel_samples) {
    RowFinish finish;
    finish.swap_words = layout.bits == 16 && context.directory.byte_order == kTiffBigEndian;
    const uint32_t compression = context.directory.compression;
    if ((compression == kCompressionLzw || IsDeflate(compression)) && context.directory.predictor == kHorizontalPredictor) {
        finish.predictor_bytes = static_cast<uint8_t>(layout.bits / 8);
    }
    finish.pixel_samples = static_cast<uint16_t>(pixel_samples);
    return finish;
}

// Pictures from this size on have the rows copied whole stored past the
// cache: twice the picture's bytes (its rows and the file's) would not fit in
// it, and each line written would first be read in.
constexpr uint64_t kStreamedPictureBytes = uint64_t{16} << 20;

// Strips whose rows go straight into the picture: decoded rows are picture
// rows, the finish doing all that is left (words, predictor, red and blue).
StripDecodeState IntoRowsState(const TiffContext& context, const TiffLayout& layout, const Geometry& g) {
    StripDecodeState state;
    state.row_length = g.row_length;
    state.pixels_per_row = g.width;
    state.row_step = -g.stride;
    state.finish = FinishFor(context, layout, layout.samples);
    state.finish.exchange_red_blue = layout.exchange_red_blue;
    state.finish.streamed = uint64_t{g.height} * static_cast<uint64_t>(g.stride) >= kStreamedPictureBytes;
    state.rows_allowed = context.directory.rows_per_strip;
    return state;
}

// The strips that hold rows: as many as the directory gives, and no more than
// the rows.
uint64_t StripsWithRows(const TiffDirectory& directory) {
    return directory.strip_count < directory.height ? directory.strip_count : directory.height;
}

uint32_t FirstRowOf(const TiffDirectory& directory, uint64_t index, uint64_t strips) {
    return strips == 1 ? 0 : static_cast<uint32_t>(index * directory.rows_per_strip);
}

// Makes the window hold strip `index` at `place` when it can: from that
// strip on, the strips that follow it in the file as far as the window goes.
void CoverStrip(const TiffContext& context, StripWindow& window, uint64_t index, uint64_t strips,
                const StripPlace& place) {
    if (window.off || window.Holds(place.offset, place.byte_count) || place.byte_count > window.capacity) return;
    uint64_t end = place.offset + place.byte_count;
    uint64_t next = index + 1;
    for (; next < strips; ++next) {
        const StripPlace after = LocateStrip(context, next);
        if (after.offset != end || after.byte_count > window.capacity - (end - place.offset)) break;
        end += after.byte_count;
    }
    if (end - place.offset < StripWindow::kLeastRead && next < strips) {
        window.off = true;
        return;
    }
    const ReadPiece piece{window.buffer.data(), static_cast<uint32_t>(end - place.offset)};
    window.bytes = 0;
    if (!context.input.ReadInto(place.offset, &piece, 1)) {
        window.off = true;  // the file was cut since it was mapped, or cannot be read
        return;
    }
    window.start = place.offset;
    window.bytes = end - place.offset;
}

bool DecodeStripsOneByOne(TiffContext& context, const TiffLayout& layout, const Geometry& g, StripWork& work,
                          RowZeroing& zeroing) {
    const TiffDirectory& directory = context.directory;
    StripDecodeState state = IntoRowsState(context, layout, g);
    const uint64_t strips = StripsWithRows(directory);
    // The window is for compressed strips of a mapped file; the rows of
    // uncompressed strips are read straight into the picture or copied from
    // the mapping.
    std::optional<StripWindow> window;
    if (directory.compression != kCompressionNone && context.input.ReadsInto() && !context.shares_input &&
        context.input.size() >= StripWindow::kLeastInput) {
        window.emplace(context.input.size());
        if (window->buffer.ok()) context.window = &*window;
    }
    struct Unset {
        TiffContext& context;
        ~Unset() { context.window = nullptr; }
    } unset{context};
    for (uint32_t i = 0; i < strips; ++i) {
        const uint32_t rows = StripRows(directory, i, strips);
        if (rows == 0) continue;
        const uint32_t first_row = FirstRowOf(directory, i, strips);
        const StripPlace place = LocateStrip(context, i);
        if (!StripHasData(place, directory.compression)) {
            NoteCut(context, place, first_row, 0);
            continue;
        }
        if (context.window != nullptr) CoverStrip(context, *window, i, strips, place);
        ZeroRowsBefore(zeroing, g, first_row);
        state.row = g.top_row - int64_t{first_row} * g.stride;
        // An LZW strip may hold more rows than it should; they go on down to
        // the picture's bottom row, as a later strip would overwrite them.
        state.rows = StripRunsOn(context, place) ? g.height - first_row : rows;
        const uint64_t row_span = zeroing.active ? static_cast<uint64_t>(g.stride) : g.row_length;
        const int64_t reached = DecodeStrip(context, state, place, work, row_span, zeroing.active);
        if (reached < 0) return false;
        NoteCut(context, place, first_row, reached);
        if (!state.rows_set) {
            SetLzwStripRows(zeroing, g, state, first_row, rows);
        } else if (zeroing.active) {
            zeroing.rows_done = first_row + rows;
        }
    }
    return true;
}

// Strips decoded side by side. Each thread takes the next strip no thread has
// taken, with codec contexts of its own, and sets that strip's rows alone, as
// the strip would set them on one thread. An LZW strip may run on past its
// own rows, and then what the next strip's rows end with depends on the order
// of the strips: such strips (of TIFF 6.0 codes) are decoded into a block of
// the thread's own with room for one row more, and one that reaches that row
// stops the threads, and the picture is decoded again on one thread. Files
// that do so are rare and damaged; a picture is the one a single thread gives.
constexpr uint64_t kThreadRowBlockBytes = uint64_t{1} << 19;
// Each thread looks at the pages to drop after this many strips.
constexpr uint64_t kStripsBetweenDrops = 4;
// The input's bytes the threads may be apart, as picture bytes.
constexpr uint64_t kThreadsApartBytes = uint64_t{1} << 20;

struct SharedStrips {
    TiffContext& context;
    const TiffLayout& layout;
    const Geometry& g;
    bool zeroing;
    uint64_t strips;
    uint64_t row_block_bytes;  // RowsPerStrip + 1 rows of strip data
    uint64_t window;           // most strips from the lowest a thread is on to the one it takes
    std::atomic<uint64_t> next{0};
    std::atomic<bool> stop{false};  // a strip ran on, or a thread's blocks cannot be had
    // The strip each thread is on (UINT64_MAX: none yet, or done): the input's
    // pages before the lowest are read, and go as on one thread.
    std::atomic<uint32_t> threads_in{0};
    std::atomic<uint64_t> strip_of[kMostCallThreads];
    std::mutex dropping;            // the input's pages are dropped by one thread at a time
    uint64_t mapped_to = 0;         // the input's pages are in the page tables up to here
    std::mutex merge;               // guards what follows
    uint64_t ends_early_at = UINT64_MAX;
    uint64_t damage_strip = UINT64_MAX;  // the first strip, in strip order, a codec said is damaged
    Status damage;
};

// An LZW strip of TIFF 6.0 codes: its rows are left in the decoder's form.
bool LzwLeavesRows(const TiffContext& context, const StripPlace& place) {
    return context.directory.compression == kCompressionLzw && (place.byte_count < 2 || StripRunsOn(context, place));
}

// Rows [first_row, first_row + rows) of the picture set to zero.
void ZeroPictureRows(const Geometry& g, uint32_t first_row, uint32_t rows) {
    if (rows == 0) return;
    uint8_t* lowest = g.top_row - int64_t{first_row + rows - 1} * g.stride;
    std::memset(lowest, 0, static_cast<size_t>(int64_t{rows} * g.stride));
}

// An LZW strip decoded into the thread's block and kept to its own rows, put
// into the picture as SetLzwStripRows leaves it on one thread.
void PlaceLzwRows(const SharedStrips& shared, const StripDecodeState& state, const uint8_t* block, uint32_t first_row,
                  uint32_t rows) {
    const Geometry& g = shared.g;
    const uint64_t span = shared.zeroing ? static_cast<uint64_t>(g.stride) : g.row_length;
    uint32_t r = 0;
    for (; r < state.rows_complete; ++r) {
        uint8_t* row = g.top_row - int64_t{first_row + r} * g.stride;
        std::memcpy(row, block + uint64_t{r} * g.row_length, g.row_length);
        std::memset(row + g.row_length, 0, static_cast<size_t>(span - g.row_length));
    }
    if (r < rows) {
        uint8_t* row = g.top_row - int64_t{first_row + r} * g.stride;
        std::memcpy(row, block + uint64_t{r} * g.row_length, state.last_row_bytes);
        std::memset(row + state.last_row_bytes, 0, static_cast<size_t>(span - state.last_row_bytes));
        ++r;
    }
    if (shared.zeroing) ZeroPictureRows(g, first_row + r, rows - r);
}

// The lowest strip a thread but `self` is on or is about to take.
uint64_t LowestStripOn(const SharedStrips& shared, uint32_t self) {
    uint64_t lowest = shared.next.load();
    const uint32_t threads = shared.threads_in.load();
    for (uint32_t t = 0; t < threads; ++t) {
        const uint64_t on = shared.strip_of[t].load();
        if (t != self && on < lowest) lowest = on;
    }
    return lowest;
}

// Maps in the input's pages of the strips up to two windows on from `lowest`,
// from one thread at a time: threads that fault in the pages of nearby strips
// each for itself wait on one another's page-table locks (a quarter of the
// time of 8 threads on a 12 MP picture went so).
void MapAhead(SharedStrips& shared, const TiffContext& context, uint64_t lowest) {
    constexpr uint64_t kMostAtOnce = uint64_t{8} << 20;
    const uint64_t last = lowest + 2 * shared.window < shared.strips ? lowest + 2 * shared.window : shared.strips - 1;
    const StripPlace last_place = LocateStrip(context, last);
    const StripPlace lowest_place = LocateStrip(context, lowest);
    if (!last_place.in_file || !lowest_place.in_file) return;
    const uint64_t end = last_place.offset + last_place.byte_count;
    uint64_t from = shared.mapped_to > lowest_place.offset ? shared.mapped_to : lowest_place.offset;
    if (end <= from) return;
    if (end - from > kMostAtOnce) from = end - kMostAtOnce;
    PrefaultPages(context.input.data() + from, context.input.data() + end);
    shared.mapped_to = end;
}

// Drops the input's pages before the lowest strip a thread is on: the strips
// before it are done.
void DropReadPages(SharedStrips& shared, const TiffContext& context, uint32_t self, uint64_t own) {
    if (!shared.dropping.try_lock()) return;  // another thread is at it
    uint64_t lowest = LowestStripOn(shared, self);
    if (own < lowest) lowest = own;
    if (lowest < shared.strips) {
        const StripPlace place = LocateStrip(context, lowest);
        if (place.in_file) shared.context.input.DoneBefore(place.offset);
        MapAhead(shared, context, lowest);
    }
    shared.dropping.unlock();
}

void DecodeSharedStrips(void* argument) {
    SharedStrips& shared = *static_cast<SharedStrips*>(argument);
    const TiffDirectory& directory = shared.context.directory;
    const Geometry& g = shared.g;
    Status status;
    TiffContext context{shared.context.input, status, shared.context.header, shared.context.directory,
                        UINT64_MAX, Status{}, true};
    StripWork work(directory.compression);
    const bool lzw = directory.compression == kCompressionLzw;
    WorkBuffer row_block(lzw ? static_cast<size_t>(shared.row_block_bytes) : 0);
    if (!work.ok(directory.compression) || (lzw && !row_block.ok())) {
        shared.stop.store(true, std::memory_order_relaxed);
        return;
    }
    StripDecodeState state = IntoRowsState(context, shared.layout, g);
    const uint64_t row_span = shared.zeroing ? static_cast<uint64_t>(g.stride) : g.row_length;
    uint64_t damage_strip = UINT64_MAX;
    const uint32_t slot = shared.threads_in.fetch_add(1);  // below kMostCallThreads: see RunOnThreads
    std::atomic<uint64_t>& strip_of = shared.strip_of[slot];
    uint64_t taken = 0;
    while (!shared.stop.load(std::memory_order_relaxed)) {
        // The strip to be taken is no lower than the next one now, said
        // before it is taken, so no page of it is dropped while it is read.
        strip_of.store(shared.next.load());
        const uint64_t i = shared.next.fetch_add(1);
        strip_of.store(i);
        if (i >= shared.strips) break;
        // A thread keeps within a window of the slowest, so that the input's
        // pages read and not yet dropped stay few whatever a thread is held up by.
        while (i >= LowestStripOn(shared, slot) + shared.window && !shared.stop.load(std::memory_order_relaxed)) {
            std::this_thread::yield();
        }
        if (++taken % kStripsBetweenDrops == 0) DropReadPages(shared, context, slot, i);
        const uint32_t rows = StripRows(directory, static_cast<uint32_t>(i), shared.strips);
        if (rows == 0) continue;
        const uint32_t first_row = FirstRowOf(directory, i, shared.strips);
        const StripPlace place = LocateStrip(context, i);
        if (!StripHasData(place, directory.compression)) {
            NoteCut(context, place, first_row, 0);
            if (shared.zeroing) ZeroPictureRows(g, first_row, rows);
            continue;
        }
        const bool damaged_before = context.damage.reason != DIBIO_OK;
        const bool leaves_rows = LzwLeavesRows(context, place);
        if (leaves_rows) {
            state.row = row_block.data();
            state.row_step = g.row_length;
            state.rows = first_row + rows < g.height ? rows + 1 : rows;
        } else {
            state.row = g.top_row - int64_t{first_row} * g.stride;
            state.row_step = -g.stride;
            state.rows = rows;
        }
        const int64_t reached = DecodeStrip(context, state, place, work, row_span, shared.zeroing);
        const bool ran_on = state.rows_complete > rows || (state.rows_complete == rows && state.last_row_bytes > 0);
        if (reached < 0 || (leaves_rows && ran_on)) {
            shared.stop.store(true, std::memory_order_relaxed);
            break;
        }
        if (leaves_rows) PlaceLzwRows(shared, state, row_block.data(), first_row, rows);
        NoteCut(context, place, first_row, reached);
        if (!damaged_before && context.damage.reason != DIBIO_OK) damage_strip = i;
    }
    strip_of.store(UINT64_MAX);
    EndStreamedRows();
    std::lock_guard<std::mutex> lock(shared.merge);
    if (context.ends_early_at < shared.ends_early_at) shared.ends_early_at = context.ends_early_at;
    if (damage_strip < shared.damage_strip) {
        shared.damage_strip = damage_strip;
        shared.damage = context.damage;
    }
}

// The threads for a picture of `blocks` strips or tiles, each thread with
// `thread_bytes` of blocks of its own besides its codec contexts: 1 where a
// thread would cost more than it saves, or take more memory than it may.
uint32_t ThreadsFor(const Geometry& g, uint64_t blocks, uint64_t thread_bytes) {
    const uint32_t threads = CallThreads();
    if (threads < 2 || blocks < 2 || thread_bytes > kThreadRowBlockBytes) return 1;
    if (uint64_t{g.height} * static_cast<uint64_t>(g.stride) < SharedPictureBytes()) return 1;
    return blocks < threads ? static_cast<uint32_t>(blocks) : threads;
}

// Uncompressed strips that follow one another in the file, as writers lay
// them, hold the picture's rows as one run of bytes. Such rows are read from
// the file straight into the picture, the kernel copying them from its page
// cache, rather than copied from the mapping, each of whose pages would be
// mapped in, read once and unmapped again: on the machines measured a 12 MP
// grey picture took 1.5 ms so against 2.3-2.6 ms from the mapping, a 1 MP one
// 0.07 against 0.17 ms. Rows are read up to kMostReadPieces a call. Rows with
// a finish (red and blue, byte order) are read a quarter megabyte at a time
// and finished in the cache: in place in a picture of moderate size; in a
// large one (streamed past the cache) read into a staging block and copied
// from there finished, so that the picture's lines are never read in before
// they are written (12 MP RGB: 3.04 ms against 3.29 ms finished in place).
// A megabyte at a time was slower: the second level of cache barely holds
// it. Pictures of more than 16 groups of short rows keep to the mapping, so
// that the calls past the first 16 stay one a megabyte or fewer.
constexpr uint64_t kFinishedRowsReadBytes = uint64_t{1} << 18;
constexpr uint64_t kMostShortRowGroups = 16;

// True when the rows were read whole; false when the picture is not laid
// out so, or the file gave fewer bytes than it had (the rows are then copied
// from the mapping, as for any file).
bool ReadUncompressedRows(TiffContext& context, const TiffLayout& layout, const Geometry& g, RowZeroing& zeroing) {
    const TiffDirectory& directory = context.directory;
    if (directory.compression != kCompressionNone || directory.fill_order == 2 || context.shares_input ||
        !context.input.ReadsInto() || g.height == 0 || g.row_length == 0) {
        return false;
    }
    const uint64_t groups = (uint64_t{g.height} + kMostReadPieces - 1) / kMostReadPieces;
    if (groups > kMostShortRowGroups && uint64_t{g.row_length} * kMostReadPieces < (uint64_t{1} << 20)) return false;
    const uint64_t strips = StripsWithRows(directory);
    const StripPlace first = LocateStrip(context, 0);
    const uint64_t bytes = uint64_t{g.height} * g.row_length;
    if (!first.in_file || !context.input.Has(first.offset, bytes)) return false;
    uint64_t rows_covered = 0;
    for (uint64_t i = 0; i < strips; ++i) {
        const uint32_t rows = StripRows(directory, static_cast<uint32_t>(i), strips);
        if (rows == 0) continue;
        const uint64_t first_row = FirstRowOf(directory, i, strips);
        if (LocateStrip(context, i).offset != first.offset + first_row * g.row_length) return false;
        rows_covered = first_row + rows;
    }
    if (rows_covered < g.height) return false;

    RowFinish finish = FinishFor(context, layout, layout.samples);
    finish.exchange_red_blue = layout.exchange_red_blue;
    const bool finishes = !FinishesNothing(finish);
    uint32_t rows_a_call = kMostReadPieces;
    if (finishes) {
        const uint64_t fit = kFinishedRowsReadBytes / g.row_length;
        rows_a_call = fit < 1 ? 1 : fit < kMostReadPieces ? static_cast<uint32_t>(fit) : kMostReadPieces;
    }
    finish.streamed = uint64_t{g.height} * static_cast<uint64_t>(g.stride) >= kStreamedPictureBytes;
    const bool staged = finishes && finish.streamed;
    WorkBuffer staging(staged ? static_cast<size_t>(uint64_t{rows_a_call} * g.row_length) : 0, WorkFill::kUnfilled);
    if (!staging.ok()) return false;
    // Rows whose padding is the reader's to zero, as each group is read.
    const uint64_t padding = zeroing.active ? static_cast<uint64_t>(g.stride) - g.row_length : 0;
    ReadPiece pieces[kMostReadPieces];
    for (uint32_t top = 0; top < g.height; top += rows_a_call) {
        const uint32_t rows = g.height - top < rows_a_call ? g.height - top : rows_a_call;
        const uint64_t at = first.offset + uint64_t{top} * g.row_length;
        for (uint32_t r = 0; r < rows; ++r) pieces[r] = ReadPiece{g.top_row - int64_t{top + r} * g.stride, g.row_length};
        if (staged) {
            const ReadPiece piece{staging.data(), static_cast<uint32_t>(uint64_t{rows} * g.row_length)};
            if (!context.input.ReadInto(at, &piece, 1)) return false;
            for (uint32_t r = 0; r < rows; ++r) {
                CopyFinishedRow(finish, static_cast<uint8_t*>(pieces[r].bytes), staging.data() + uint64_t{r} * g.row_length,
                                g.row_length);
            }
        } else {
            if (!context.input.ReadInto(at, pieces, rows)) return false;
            if (finishes) {
                finish.streamed = false;  // in place, in the cache
                for (uint32_t r = 0; r < rows; ++r) FinishRow(finish, static_cast<uint8_t*>(pieces[r].bytes), g.row_length);
            }
        }
        if (padding > 0) {
            for (uint32_t r = 0; r < rows; ++r) {
                std::memset(static_cast<uint8_t*>(pieces[r].bytes) + g.row_length, 0, static_cast<size_t>(padding));
            }
        }
    }
    zeroing.rows_done = g.height;
    return true;
}

bool DecodeStripsIntoRows(TiffContext& context, const TiffLayout& layout, const Geometry& g, StripWork& work,
                          RowZeroing& zeroing) {
    if (ReadUncompressedRows(context, layout, g, zeroing)) return true;
    const TiffDirectory& directory = context.directory;
    const uint64_t strips = StripsWithRows(directory);
    const uint64_t row_block_bytes = (uint64_t{directory.rows_per_strip} + 1) * g.row_length;
    const uint64_t thread_bytes = directory.compression == kCompressionLzw ? row_block_bytes : 0;
    const uint32_t threads = strips > 1 ? ThreadsFor(g, strips, thread_bytes) : 1;
    if (threads > 1) {
        const uint64_t strip_bytes = uint64_t{directory.rows_per_strip} * g.row_length;
        const uint64_t apart = kThreadsApartBytes / (strip_bytes > 0 ? strip_bytes : 1);
        const uint64_t window = apart > 4 * uint64_t{threads} ? apart : 4 * uint64_t{threads};
        SharedStrips shared{context, layout, g, zeroing.active, strips, row_block_bytes, window, {0}, {false}, {0}, {}, {}, 0,
                            {}, UINT64_MAX, UINT64_MAX, Status{}};
        for (std::atomic<uint64_t>& on : shared.strip_of) on.store(UINT64_MAX);
        MapAhead(shared, context, 0);
        RunOnThreads(threads, &DecodeSharedStrips, &shared);
        if (!shared.stop.load(std::memory_order_relaxed)) {
            if (shared.ends_early_at < context.ends_early_at) context.ends_early_at = shared.ends_early_at;
            if (shared.damage.reason != DIBIO_OK) Note(context.damage, shared.damage.reason, "%s", shared.damage.text);
            // The rows the strips cover; those below are zeroed by the caller.
            const uint64_t covered = strips * uint64_t{directory.rows_per_strip};
            zeroing.rows_done = covered < g.height ? static_cast<uint32_t>(covered) : g.height;
            context.input.DoneBefore(context.input.size());
            return true;
        }
        // Again on one thread, from a picture as it was made.
        if (!zeroing.active) ZeroPictureRows(g, 0, g.height);
    }
    return DecodeStripsOneByOne(context, layout, g, work, zeroing);
}

// One sample of `bits` bits (1, 2, 4) at pixel x of a packed row.
inline uint32_t PackedSample(const uint8_t* row, uint64_t x, uint32_t bits) {
    const uint64_t bit = x * bits;
    return (row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
}

inline void SetPackedSample(uint8_t* row, uint64_t x, uint32_t bits, uint32_t value) {
    const uint64_t bit = x * bits;
    const uint32_t shift = 8 - bits - static_cast<uint32_t>(bit % 8);
    const auto mask = static_cast<uint8_t>(((1u << bits) - 1) << shift);
    row[bit / 8] = static_cast<uint8_t>((row[bit / 8] & ~mask) | (value << shift));
}

// Where red, green and blue stand in a 32-bit pixel: blue, green, red, then
// the extra sample, the order every 32-bit DIB consumer reads.
constexpr uint32_t kRedAt = 2, kGreenAt = 1, kBlueAt = 0;

// The colours a palette picture with alpha takes its pixels from.
struct PaletteColours {
    RGBQUAD colour[256] = {};
};

// Puts `count` pixels of one decoded row of a strip or tile (of plane
// `plane` for separate planes) into picture row `row` from pixel x0 on, in
// the picture's form.
void PlaceRow(const TiffLayout& layout, const PaletteColours& palette, bool white_is_zero, uint32_t plane,
              const uint8_t* source, uint8_t* row, uint32_t x0, uint32_t count) {
    const uint32_t bits = layout.bits;
    if (layout.separate_planes) {
        if (bits == 1) {
            // Plane p gives bit p of each 4-bit pixel.
            for (uint32_t x = 0; x < count; ++x) {
                if (PackedSample(source, x, 1)) SetPackedSample(row, x0 + x, 4, PackedSample(row, x0 + x, 4) | 1u << plane);
            }
        } else if (bits == 16) {
            for (uint32_t x = 0; x < count; ++x) {
                std::memcpy(row + 2 * ((uint64_t{x0} + x) * layout.samples + plane), source + 2 * x, 2);
            }
        } else {
            // At 24 bits red, green, blue go to the picture's blue, green,
            // red; at 32 to where the 32-bit form has them, the extra last.
            const uint32_t kAt32[4] = {kRedAt, kGreenAt, kBlueAt, 3};
            const uint32_t at = layout.samples == 3 ? 2 - plane : layout.samples == 4 ? kAt32[plane] : plane;
            for (uint32_t x = 0; x < count; ++x) row[(uint64_t{x0} + x) * layout.samples + at] = source[x];
        }
        return;
    }
    uint8_t* out = row;
    switch (layout.placing) {
        case SamplePlacing::kAsStored: {
            const uint32_t pixel_bits = bits * layout.samples;
            if (layout.depth == 12) {
                for (uint32_t k = 0; k < count; ++k) {
                    const uint8_t* p = source + 3 * (k / 2);
                    const uint32_t v = k % 2 == 0 ? uint32_t{p[0]} << 4 | p[1] >> 4 : uint32_t(p[1] & 15) << 8 | p[2];
                    out[2 * (uint64_t{x0} + k)] = static_cast<uint8_t>(v);
                    out[2 * (uint64_t{x0} + k) + 1] = static_cast<uint8_t>(v >> 8);
                }
            } else if (pixel_bits % 8 == 0) {
                const uint64_t bytes = pixel_bits / 8;
                uint8_t* start = out + uint64_t{x0} * bytes;
                std::memcpy(start, source, static_cast<size_t>(count * bytes));
                if (layout.exchange_red_blue) {
                    for (uint64_t j = 0; j < count * bytes; j += 3) std::swap(start[j], start[j + 2]);
                }
            } else {
                for (uint32_t x = 0; x < count; ++x) {
                    SetPackedSample(out, uint64_t{x0} + x, pixel_bits, PackedSample(source, x, pixel_bits));
                }
            }
            return;
        }
        case SamplePlacing::kRgbaToBgra:
            for (uint32_t x = 0; x < count; ++x) {
                const uint8_t* p = source + 4 * uint64_t{x};
                uint8_t* q = out + 4 * (uint64_t{x0} + x);
                q[kRedAt] = p[0], q[kGreenAt] = p[1], q[kBlueAt] = p[2], q[3] = p[3];
            }
            return;
        case SamplePlacing::kYCbCrToBgr:
            // Converted already, blue first.
            std::memcpy(out + 3 * uint64_t{x0}, source, 3 * size_t{count});
            return;
        case SamplePlacing::kCmykToBgr:
            // As libtiff's RGBA interface converts 8-bit inks: each of red,
            // green and blue is what its ink and black leave of 255.
            for (uint32_t x = 0; x < count; ++x) {
                const uint8_t* p = source + 4 * uint64_t{x};
                uint8_t* q = out + 3 * (uint64_t{x0} + x);
                const uint32_t white = 255u - p[3];
                q[0] = static_cast<uint8_t>(white * (255u - p[2]) / 255);
                q[1] = static_cast<uint8_t>(white * (255u - p[1]) / 255);
                q[2] = static_cast<uint8_t>(white * (255u - p[0]) / 255);
            }
            return;
        case SamplePlacing::kGreyAlphaToBgra:
            for (uint32_t x = 0; x < count; ++x) {
                const uint8_t* p = source + 2 * uint64_t{x};
                uint8_t* q = out + 4 * (uint64_t{x0} + x);
                const auto level = static_cast<uint8_t>(white_is_zero ? 255 - p[0] : p[0]);
                q[0] = q[1] = q[2] = level;
                q[3] = p[1];
            }
            return;
        case SamplePlacing::kPaletteAlphaToBgra:
            for (uint32_t x = 0; x < count; ++x) {
                const uint8_t* p = source + 2 * uint64_t{x};
                uint8_t* q = out + 4 * (uint64_t{x0} + x);
                const RGBQUAD& c = palette.colour[p[0]];
                q[kRedAt] = c.rgbRed, q[kGreenAt] = c.rgbGreen, q[kBlueAt] = c.rgbBlue, q[3] = p[1];
            }
            return;
    }
}

// Every other image: each strip or tile is decoded into a block of its own
// rows, then put into the picture. A strip is a tile as wide as the picture.
// YCbCr samples without JPEG come in data units of h x v luma samples and a
// Cb and a Cr: a strip or tile of `rows` rows decodes as ceil(rows / v) rows
// of units, which are then converted into its pixels.
struct UnitGeometry {
    uint32_t across = 1, down = 1;  // pixels of a unit
    uint64_t RowBytes(uint32_t width) const { return (uint64_t{width} + across - 1) / across * (across * down + 2); }
    uint32_t Rows(uint32_t rows) const { return (rows + down - 1) / down; }
};

// Every other image: each strip or tile is decoded into a block of its own
// rows, then put into the picture. A strip is a tile as wide as the picture.
bool DecodeBlocks(TiffContext& context, const TiffLayout& layout, const Geometry& g, StripWork& work) {
    const TiffDirectory& directory = context.directory;
    const uint32_t planes = layout.separate_planes ? layout.samples : 1;
    const uint32_t plane_samples = layout.separate_planes ? 1 : layout.samples;
    const bool ycbcr = layout.placing == SamplePlacing::kYCbCrToBgr;
    UnitGeometry units;
    if (ycbcr) units = UnitGeometry{directory.ycbcr_subsampling[0], directory.ycbcr_subsampling[1]};
    const uint64_t pixel_row_bytes = (uint64_t{layout.block_width} * layout.bits * plane_samples + 7) / 8;
    const uint64_t row_bytes = ycbcr ? units.RowBytes(layout.block_width) : pixel_row_bytes;
    uint64_t across = 1, down = 0, block_length = layout.block_length;
    if (directory.tiled) {
        across = (uint64_t{g.width} + layout.block_width - 1) / layout.block_width;
        down = (uint64_t{g.height} + layout.block_length - 1) / layout.block_length;
    } else {
        // As many strips as the directory gives for each plane, and no more
        // than the rows need: a claim of billions costs no more than the rows.
        down = directory.strip_count / planes;
        if (down == 1) block_length = g.height;
        const uint64_t needed = (uint64_t{g.height} + block_length - 1) / block_length;
        if (down > needed) down = needed;
    }
    const uint64_t per_plane = directory.tiled ? across * down : directory.strip_count / planes;
    const uint64_t decoded_rows = ycbcr ? units.Rows(static_cast<uint32_t>(block_length)) : block_length;
    WorkBuffer block(static_cast<size_t>(row_bytes * decoded_rows));
    WorkBuffer pixels(ycbcr ? static_cast<size_t>(pixel_row_bytes * block_length) : 0);
    if (!block.ok() || (ycbcr && !pixels.ok())) return false;

    PaletteColours palette;
    if (layout.placing == SamplePlacing::kPaletteAlphaToBgra) FillColourTable(context, palette.colour, 256);
    YCbCrConversion conversion;
    if (ycbcr && !PrepareYCbCrConversion(directory.ycbcr_coefficients, directory.reference_black_white, conversion,
                                         context.status)) {
        return true;  // checked when the layout was chosen
    }

    StripDecodeState state;
    state.row_length = static_cast<uint32_t>(row_bytes);
    state.pixels_per_row = layout.block_width;
    state.row_step = static_cast<int64_t>(row_bytes);
    state.finish = FinishFor(context, layout, plane_samples);
    const bool white_is_zero = directory.photometric_interpretation == kWhiteIsZero;
    for (uint32_t plane = 0; plane < planes; ++plane) {
        for (uint64_t by = 0; by < down; ++by) {
            const uint64_t y0 = by * block_length;
            if (y0 >= g.height) break;
            const auto rows = static_cast<uint32_t>(g.height - y0 < block_length ? g.height - y0 : block_length);
            for (uint64_t bx = 0; bx < across; ++bx) {
                const StripPlace place = LocateStrip(context, plane * per_plane + by * across + bx);
                if (!StripHasData(place, directory.compression)) {
                    NoteCut(context, place, static_cast<uint32_t>(y0), 0);
                    continue;
                }
                // The block comes zeroed, and only the rows a strip reached
                // are put into the picture and zeroed again after it: a tiny
                // file claiming a huge strip costs no pass over all its rows.
                state.row = block.data();
                state.rows = ycbcr ? units.Rows(rows) : rows;
                state.rows_allowed = static_cast<uint32_t>(block_length);
                int64_t reached = DecodeStrip(context, state, place, work, row_bytes, false);
                if (reached < 0) return false;
                const uint64_t touched = uint64_t(reached) < state.rows ? uint64_t(reached) + 1 : state.rows;
                uint64_t placed = touched;
                const uint8_t* source = block.data();
                if (ycbcr) {
                    placed = touched * units.down < rows ? touched * units.down : rows;
                    Status unit_status;
                    const YCbCrStrip strip{block.data(), row_bytes * touched, layout.block_width,
                                           static_cast<uint32_t>(placed), static_cast<uint8_t>(units.across),
                                           static_cast<uint8_t>(units.down), pixels.data(),
                                           static_cast<int64_t>(pixel_row_bytes), true};
                    DecodeYCbCrStrip(conversion, strip, unit_status);
                    reached *= units.down;
                    source = pixels.data();
                }
                NoteCut(context, place, static_cast<uint32_t>(y0), reached);
                const uint64_t x0 = bx * layout.block_width;
                const uint64_t count = g.width - x0 < layout.block_width ? g.width - x0 : layout.block_width;
                for (uint32_t r = 0; r < placed; ++r) {
                    PlaceRow(layout, palette, white_is_zero, plane, source + r * pixel_row_bytes,
                             g.top_row - static_cast<int64_t>(y0 + r) * g.stride, static_cast<uint32_t>(x0),
                             static_cast<uint32_t>(count));
                }
                std::memset(block.data(), 0, static_cast<size_t>(touched * row_bytes));
                if (ycbcr) std::memset(pixels.data(), 0, static_cast<size_t>(placed * pixel_row_bytes));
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

const char* CompressionName(uint32_t compression) {
    switch (compression) {
        case 2: return "CCITT RLE";
        case 3: return "CCITT Group 3";
        case 4: return "CCITT Group 4";
        case 6: return "old-style JPEG";
        case 7: return "JPEG";
        case 8: return "Deflate";
        case 32946: return "Deflate";
        case 32771: return "CCITT RLE word";
        case 32809: return "ThunderScan";
        case 34676: return "SGI Log";
        case 34677: return "SGI Log24";
        case 34712: return "JPEG 2000";
        case 34887: return "LERC";
        case 34925: return "LZMA";
        case 50000: return "Zstandard";
        case 50001: return "WebP";
        default: return "unknown";
    }
}

const char* PhotometricName(uint32_t photometric) {
    switch (photometric) {
        case 4: return "transparency mask";
        case 6: return "YCbCr";
        case 8: return "CIE L*a*b*";
        case 9: return "ICC L*a*b*";
        case 10: return "ITU L*a*b*";
        case 32844: return "LogL";
        case 32845: return "LogLuv";
        default: return "unknown";
    }
}

// The files this library stored until now: 24-bit PackBits strips of blue,
// green, red, in a layout no other writer makes: the directory at offset 8,
// exactly these 12 entries in this order and of these types, resolution
// 96/1 per inch, and no PlanarConfiguration entry.
bool StoredAsBlueGreenRed(const TiffContext& context) {
    const TiffDirectory& d = context.directory;
    static const uint16_t kTags[12] = {256, 257, 258, 259, 262, 273, 277, 278, 279, 282, 283, 296};
    static const uint16_t kTypes[12] = {4, 4, 3, 3, 3, 4, 3, 4, 4, 5, 5, 3};
    if (d.position != 8 || d.entry_count != 12 || d.planar_configuration_given || d.big_tiff) return false;
    for (uint32_t i = 0; i < 12; ++i) {
        if (d.tags[i] != kTags[i] || d.types[i] != kTypes[i]) return false;
    }
    return d.x_resolution[0] == 96 && d.x_resolution[1] == 1 && d.y_resolution[0] == 96 && d.y_resolution[1] == 1 &&
           d.resolution_unit == 2;
}

bool LayoutNotRead(Status& status, const char* what, const TiffDirectory& d) {
    return Fail(status, DIBIO_LAYOUT_NOT_READ, "TIFF %s (%u samples of %u bits) is not read", what,
                d.samples_per_pixel, d.bits_per_sample);
}

}  // namespace

bool ChooseTiffLayout(const TiffContext& context, TiffLayout& layout, Status& status) {
    const TiffDirectory& d = context.directory;
    layout = TiffLayout{};
    layout.bits = d.bits_per_sample;
    layout.samples = d.samples_per_pixel;
    const uint32_t bits = d.bits_per_sample;
    const uint32_t samples = d.samples_per_pixel;
    const bool read = d.compression == kCompressionNone || d.compression == kCompressionLzw ||
                      d.compression == kCompressionPackBits || d.compression == kCompressionJpeg ||
                      IsDeflate(d.compression) || IsCcitt(d.compression);
    if (!read) {
        return Fail(status, DIBIO_COMPRESSION_NOT_READ, "TIFF compression %u (%s) is not read", d.compression,
                    CompressionName(d.compression));
    }
    if (d.sample_format == 2) return Fail(status, DIBIO_LAYOUT_NOT_READ, "TIFF signed integer samples are not read");
    if (d.sample_format == 3) return Fail(status, DIBIO_LAYOUT_NOT_READ, "TIFF floating-point samples are not read");
    if (d.sample_format != 1 && d.sample_format != 4) {
        return Fail(status, DIBIO_BAD_VALUE, "TIFF SampleFormat %u is not a TIFF sample format", d.sample_format);
    }
    if (bits > 16) return Fail(status, DIBIO_LAYOUT_NOT_READ, "TIFF samples of %u bits are not read", bits);
    if (d.predictor > 3) return Fail(status, DIBIO_BAD_VALUE, "TIFF Predictor %u is not a TIFF predictor", d.predictor);
    // The predictor means something to LZW and Deflate strips only.
    const bool predicted = d.compression == kCompressionLzw || IsDeflate(d.compression);
    if (predicted && d.predictor == 3) {
        return Fail(status, DIBIO_LAYOUT_NOT_READ, "TIFF floating-point predictor is not read");
    }
    if (predicted && d.predictor == kHorizontalPredictor && !SampleSizeIsWhole(bits)) {
        return Fail(status, DIBIO_LAYOUT_NOT_READ, "TIFF horizontal predictor on %u-bit samples is not read", bits);
    }

    // What the samples are: grey, palette, RGB, CMYK, with or without alpha.
    uint32_t photometric = d.photometric_interpretation;
    if (!d.photometric_given && samples >= 3) photometric = kRgb;
    if (IsCcitt(d.compression) &&
        (samples != 1 || bits != 1 || (photometric != kWhiteIsZero && photometric != kBlackIsZero))) {
        return LayoutNotRead(status, "CCITT image other than bilevel", d);
    }
    if (d.compression == kCompressionJpeg) {
        // The JPEG library gives 8-bit grey, or 24-bit blue, green, red from
        // YCbCr or RGB, samples interleaved.
        const bool grey = samples == 1 && (photometric == kWhiteIsZero || photometric == kBlackIsZero);
        const bool colour = samples == 3 && (photometric == kYCbCr || photometric == kRgb);
        if (bits != 8 || !(grey || colour) || (colour && d.planar_configuration == kSeparatePlanes)) {
            return LayoutNotRead(status, "JPEG image of this photometric or layout", d);
        }
        layout.depth = grey ? 8 : 24;
        photometric = grey ? photometric : kJpegColour;
    }
    switch (photometric) {
        case kWhiteIsZero:
        case kBlackIsZero:
            if (samples == 1) {
                layout.depth = static_cast<int32_t>(bits);
            } else if (samples == 2 && bits == 8) {
                layout.placing = SamplePlacing::kGreyAlphaToBgra;
                layout.depth = 32;
            } else if (samples == 4 && bits == 1) {
                layout.depth = 4;  // four bit planes of one 4-bit pixel
            } else {
                return LayoutNotRead(status, "grey image", d);
            }
            break;
        case kPalette:
            if (samples == 1 && bits <= 8) {
                layout.depth = static_cast<int32_t>(bits);
            } else if (samples == 2 && bits == 8) {
                layout.placing = SamplePlacing::kPaletteAlphaToBgra;
                layout.depth = 32;
            } else {
                return LayoutNotRead(status, "palette image", d);
            }
            break;
        case kRgb:
            if (samples == 3 && SampleSizeIsWhole(bits)) {
                layout.depth = static_cast<int32_t>(3 * bits);
                // 24-bit pictures hold blue, green, red.
                layout.exchange_red_blue = bits == 8;
            } else if (samples == 4 && bits == 8) {
                layout.placing = SamplePlacing::kRgbaToBgra;
                layout.depth = 32;
            } else if (samples == 4 && bits == 1) {
                layout.depth = 4;
            } else {
                return LayoutNotRead(status, "RGB image", d);
            }
            break;
        case kJpegColour:
            break;  // chosen above
        case kYCbCr: {
            const uint32_t h = d.ycbcr_subsampling[0], v = d.ycbcr_subsampling[1];
            const bool subsampling = (h == 1 || h == 2 || h == 4) && (v == 1 || v == 2 || v == 4);
            if (samples != 3 || bits != 8 || d.planar_configuration == kSeparatePlanes || !subsampling ||
                d.predictor != 1) {
                return Fail(status, DIBIO_LAYOUT_NOT_READ,
                            "TIFF YCbCr of %u samples of %u bits, subsampling %u x %u, planar configuration %u, "
                            "predictor %u is not read",
                            samples, bits, h, v, d.planar_configuration, d.predictor);
            }
            YCbCrConversion conversion;
            if (!PrepareYCbCrConversion(d.ycbcr_coefficients, d.reference_black_white, conversion, status)) return false;
            layout.placing = SamplePlacing::kYCbCrToBgr;
            layout.depth = 24;
            break;
        }
        case kSeparated:
            if (d.ink_set != 1 || samples != 4 || bits != 8) {
                return d.ink_set != 1 ? Fail(status, DIBIO_LAYOUT_NOT_READ, "TIFF separated image of InkSet %u is not read", d.ink_set)
                                      : LayoutNotRead(status, "CMYK image", d);
            }
            layout.placing = SamplePlacing::kCmykToBgr;
            layout.depth = 24;
            break;
        default:
            return Fail(status, DIBIO_LAYOUT_NOT_READ, "TIFF photometric %u (%s) is not read", photometric,
                        PhotometricName(photometric));
    }
    // The depths a picture has: 1, 2, 4, 8, the packed 9 to 15 bits, 12 as
    // words, 16, 24, 32 and 48.
    const int32_t depth = layout.depth;
    if (depth == 3 || depth == 5 || depth == 6 || depth == 7) {
        return LayoutNotRead(status, "image of a depth no picture has", d);
    }

    layout.separate_planes = d.planar_configuration == kSeparatePlanes && samples > 1;
    if (layout.separate_planes) {
        const bool placed = (layout.placing == SamplePlacing::kAsStored || layout.placing == SamplePlacing::kRgbaToBgra) &&
                            (SampleSizeIsWhole(bits) || bits == 1);
        if (!placed) return LayoutNotRead(status, "image of separate planes", d);
    }
    // The PackBits colour order: every 24-bit file holds red, green, blue,
    // except those this library stored until now.
    if (layout.exchange_red_blue && d.compression == kCompressionPackBits && !layout.separate_planes &&
        StoredAsBlueGreenRed(context)) {
        layout.exchange_red_blue = false;
    }

    if (d.tiled) {
        if (d.tile_width == 0 || d.tile_length == 0) {
            return Fail(status, DIBIO_BAD_VALUE, "the TIFF file has tiles without a TileWidth and TileLength");
        }
        layout.block_width = d.tile_width;
        layout.block_length = d.tile_length;
    } else {
        layout.block_width = d.width;
        layout.block_length = d.rows_per_strip;
    }
    const uint64_t plane_samples = layout.separate_planes ? 1 : samples;
    const uint64_t block_bytes = (uint64_t{layout.block_width} * bits * plane_samples + 7) / 8 * layout.block_length;
    if (d.tiled && block_bytes > uint64_t{kMaxPictureBytes}) {
        return Fail(status, DIBIO_TOO_LARGE, "TIFF tiles of %u x %u pixels are too large", d.tile_width, d.tile_length);
    }
    // Strips of a plain form go straight into the picture's rows; tiles,
    // planes and converted samples through a block of their own.
    layout.into_rows = !d.tiled && !layout.separate_planes && layout.placing == SamplePlacing::kAsStored;
    return true;
}

bool TiffRowsLeftToReader(const TiffLayout& layout) { return layout.into_rows && layout.depth != 12; }

bool DecodeTiffImage(TiffContext& context, const TiffLayout& layout, HGLOBAL picture) {
    auto* header = static_cast<BITMAPINFOHEADER*>(GlobalLock(picture));
    if (header == nullptr) return Fail(context.status, DIBIO_NO_MEMORY, "the picture cannot be locked");
    const TiffDirectory& directory = context.directory;
    FillColourTable(context, ColourTable(header), header->biClrUsed);

    Geometry g{};
    g.width = directory.width;
    g.height = directory.height;
    g.row_length = static_cast<uint32_t>((uint64_t{g.width} * layout.bits * layout.samples + 7) / 8);
    // Placed 12-bit pixels go straight into the word form; rows decoded into
    // the picture are packed first and unpacked after.
    const bool words_placed = layout.depth == 12 && !layout.into_rows;
    g.stride = RowStride(g.width, words_placed ? 16 : layout.depth);
    g.top_row = words_placed ? PixelArea(header) + (int64_t{g.height} - 1) * g.stride : TopRow(header, g.stride);

    RowZeroing zeroing;
    zeroing.active = TiffRowsLeftToReader(layout) &&
                     PictureRowsFor(int64_t(GlobalSize(picture)), PictureRows::kLeftToReader,
                                    static_cast<int64_t>(context.input.size())) == PictureRows::kLeftToReader;
    StripWork work(directory.compression);
    bool ok = work.ok(directory.compression);
    if (ok) {
        ok = layout.into_rows ? DecodeStripsIntoRows(context, layout, g, work, zeroing)
                              : DecodeBlocks(context, layout, g, work);
        EndStreamedRows();
        if (ok && layout.into_rows && layout.depth == 12) UnpackTwelveBitRows(PixelArea(header), g.width, g.height);
    }
    ZeroRowsBefore(zeroing, g, g.height);
    GlobalUnlock(picture);
    if (!ok) return Fail(context.status, DIBIO_NO_MEMORY, "no memory for the TIFF reader's work blocks");
    if (context.ends_early_at < g.height) {
        Note(context.status, DIBIO_ENDS_EARLY, "ends early at row %llu of %u",
             static_cast<unsigned long long>(context.ends_early_at), g.height);
    }
    if (context.damage.reason != DIBIO_OK) Note(context.status, context.damage.reason, "%s", context.damage.text);
    return true;
}

}  // namespace dibio
