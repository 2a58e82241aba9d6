// DecodeGifImage: the data sub-blocks are gathered into one run of data bytes,
// codes are taken from it through a 64-bit bit accumulator topped up with one
// 8-byte load per group of codes, and each code's string is written forwards
// straight into the current row (at depths 1 and 4, a row of the band of rows
// in the work area, packed into the picture when complete). A short string is
// stored from its table entry, which holds its bytes; a long one is copied
// whole from a place in the picture (or the band) where it lies, and
// otherwise written from its blocks of 8 bytes, the last first.
#include "gif/lzw_decode.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <type_traits>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "gif/row_placement.h"
#include "platform/memory.h"

// Asks for a lambda to be inlined into its caller where the compiler takes
// the request in that place (GCC does; Clang takes it only before the
// parameters, with another meaning, and warns).
#if defined(__clang__)
#define DIBIO_INLINE_LAMBDA
#else
#define DIBIO_INLINE_LAMBDA [[gnu::always_inline]]
#endif

namespace dibio {

namespace {

constexpr uint32_t kTableEntries = 4096;  // codes of at most 12 bits
constexpr uint32_t kMaxCodeWidth = 12;
constexpr uint32_t kMaxMinimumCodeSize = 11;  // its clear code, 2048, leaves room for entries
constexpr uint32_t kNoCode = 0xFFFF;
constexpr uint32_t kDataRunBytes = 4096;  // data bytes gathered from the sub-blocks at a time
constexpr uint32_t kLoadBytes = 8;        // the bit accumulator is refilled 8 bytes at a time

// The data bytes of the image, taken out of their sub-blocks into one run.
struct GifDataRun {
    const uint8_t* in = nullptr;      // the next byte of the image data (a length byte or data)
    const uint8_t* in_end = nullptr;  // the end of the input
    uint32_t block_left = 0;  // data bytes of the current sub-block not yet gathered
    uint8_t* bytes = nullptr;  // kDataRunBytes + kLoadBytes bytes
    uint32_t position = 0;     // next byte to load into the accumulator
    uint32_t length = 0;       // bytes gathered
};

// Keeps the bytes not yet loaded, then appends data bytes from the sub-blocks
// until the run is full or the data end. A sub-block's length byte is 1 to 255
// data bytes, and 0 stands for 256: decoding ends at the end code, never at a
// zero length byte.
void GatherDataBytes(GifDataRun& run) {
    uint32_t kept = run.length - run.position;
    std::memmove(run.bytes, run.bytes + run.position, kept);
    run.position = 0;
    run.length = kept;
    while (run.length < kDataRunBytes && run.in < run.in_end) {
        if (run.block_left == 0) {
            uint8_t block_length = *run.in++;
            run.block_left = block_length != 0 ? block_length : 256;
            continue;
        }
        uint64_t in_input = static_cast<uint64_t>(run.in_end - run.in);
        uint32_t take = run.block_left;
        if (take > in_input) take = static_cast<uint32_t>(in_input);
        if (take > kDataRunBytes - run.length) take = kDataRunBytes - run.length;
        std::memcpy(run.bytes + run.length, run.in, take);
        run.in += take;
        run.length += take;
        run.block_left -= take;
    }
}

inline uint64_t LoadLittleEndian64(const uint8_t* bytes) {
    uint64_t value;
    std::memcpy(&value, bytes, sizeof value);
    if constexpr (std::endian::native == std::endian::big) value = __builtin_bswap64(value);
    return value;
}

// Tops the accumulator up with whole bytes of the run, up to 63 bits.
inline void LoadBits(GifDataRun& run, uint64_t& bits, uint32_t& bit_count) {
    if (run.length - run.position < kLoadBytes) {
        GatherDataBytes(run);
        if (run.length - run.position < kLoadBytes) {
            while (bit_count <= 56 && run.position < run.length) {
                bits |= uint64_t{run.bytes[run.position++]} << bit_count;
                bit_count += 8;
            }
            return;
        }
    }
    uint32_t taken = (63 - bit_count) / 8;
    uint64_t loaded = LoadLittleEndian64(run.bytes + run.position) & ((uint64_t{1} << (8 * taken)) - 1);
    bits |= loaded << bit_count;
    run.position += taken;
    bit_count += 8 * taken;
}

// The table's strings. Each code has a head: an 8-byte word whose low seven
// bytes (in memory order, least significant first; at depths 1 and 4 its low
// fourteen nibbles, see NibbleHeads) are the string's first bytes, zero past
// its end, and whose top byte is its length, or kLong for strings longer than
// kHeadBytes. So a short string (nearly every string
// of a photograph) is written with one store of its head, and the head of the
// entry made after it (the string and one more byte) is made from the head in
// a register, with no walk and no read of the picture.
//
// A long string is cut into blocks of 8 bytes from its start, the last block
// holding the 1 to 8 bytes left: its entry keeps the last block and the code
// of the string before it (whose length is a multiple of 8), so that it is
// written 8 bytes a step, from the end back. With heads of nibbles the first
// block is the head's, and the second block's entry has no string before it.
// `source` marks a place in the output (the picture's pixels at depth 8, the
// band of rows at depths 1 and 4: see SourceLaps) where the whole string lies,
// `length` bytes one after another, or is kNoMark; such a string is copied
// whole from there instead. A long entry takes as its source the place where
// the previous string lies whole, followed by this one's first byte, and a
// long string written whole into a row becomes the source of its entry when
// it has none. Bytes of the picture once written are never written again, so
// a source stays valid for the whole call; strings written across two rows
// of the picture lie whole nowhere. In the band, whose rows follow one
// another, a string across two rows lies whole too, and a source stays valid
// until the rows written after the band starts again reach it.
constexpr uint32_t kLengthShift = 56;
constexpr uint64_t kHeadByteMask = (uint64_t{1} << kLengthShift) - 1;

inline uint32_t HeadLength(uint64_t head) { return static_cast<uint32_t>(head >> kLengthShift); }

inline void StoreLittleEndian64(uint8_t* bytes, uint64_t value);

// The eight nibbles of the low 32 bits, one a byte: nibble i in byte i.
inline uint64_t SpreadNibbles(uint64_t nibbles) {
    uint64_t x = nibbles & 0xFFFFFFFFu;
    x = (x | x << 16) & 0x0000FFFF0000FFFFu;
    x = (x | x << 8) & 0x00FF00FF00FF00FFu;
    x = (x | x << 4) & 0x0F0F0F0F0F0F0F0Fu;
    return x;
}

// Heads of bytes, at depth 8: the string's first seven bytes.
struct ByteHeads {
    static constexpr uint32_t kHeadBytes = 7;
    static constexpr uint64_t kLong = 8;  // the top byte of a long string's head
    static constexpr uint32_t kStoreBytes = 8;
    static uint8_t At(uint64_t head, uint32_t i) { return static_cast<uint8_t>(head >> (8 * i)); }
    static uint8_t First(uint64_t head) { return static_cast<uint8_t>(head); }
    static uint64_t Root(uint32_t code) { return uint64_t{static_cast<uint8_t>(code)} | uint64_t{1} << kLengthShift; }
    static uint64_t Append(uint64_t head, uint32_t length, uint8_t byte) {
        return head + (uint64_t{byte} << (8 * length)) + (uint64_t{1} << kLengthShift);
    }
    // The first block of a string one byte longer than a head holds.
    static uint64_t BlockAfterHead(uint64_t head, uint8_t byte) {
        return (head & kHeadByteMask) | uint64_t{byte} << (8 * kHeadBytes);
    }
    static void Store(uint8_t* out, uint64_t head) { StoreLittleEndian64(out, head); }
};

// Heads of nibbles, at depths 1 and 4: the string's first fourteen indices,
// which the picture keeps only the low 4 bits of, so that nearly every string
// of a 16-colour picture is a short one. Stored spread out one index a byte.
struct NibbleHeads {
    static constexpr uint32_t kHeadBytes = 14;
    static constexpr uint64_t kLong = 15;
    static constexpr uint32_t kStoreBytes = 16;
    static uint8_t At(uint64_t head, uint32_t i) { return static_cast<uint8_t>((head >> (4 * i)) & 0x0F); }
    static uint8_t First(uint64_t head) { return static_cast<uint8_t>(head & 0x0F); }
    static uint64_t Root(uint32_t code) { return uint64_t{code & 0x0Fu} | uint64_t{1} << kLengthShift; }
    static uint64_t Append(uint64_t head, uint32_t length, uint8_t index) {
        return head + (uint64_t{index} << (4 * length)) + (uint64_t{1} << kLengthShift);
    }
    // Indices 8 to 13 of the head and the new one: the string's second block
    // (its first is the head's indices 0 to 7, see FirstBlock).
    static uint64_t BlockAfterHead(uint64_t head, uint8_t index) {
        return (SpreadNibbles(head >> 32) & 0x0000FFFFFFFFFFFFu) | uint64_t{index} << 48;
    }
    static uint64_t FirstBlock(uint64_t head) { return SpreadNibbles(head); }
    static void Store(uint8_t* out, uint64_t head) {
#if defined(__SSE2__)
        const __m128i packed = _mm_cvtsi64_si128(static_cast<long long>(head));
        const __m128i low = _mm_set1_epi8(0x0F);
        const __m128i even = _mm_and_si128(packed, low);
        const __m128i odd = _mm_and_si128(_mm_srli_epi16(packed, 4), low);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi8(even, odd));
#else
        StoreLittleEndian64(out, SpreadNibbles(head));
        StoreLittleEndian64(out + 8, SpreadNibbles(head >> 32));
#endif
    }
};

// The head of the string `head` stands for followed by `byte`.
template <class F>
inline uint64_t ExtendHead(uint64_t head, uint32_t length, uint8_t byte) {
    if (length < F::kHeadBytes) return F::Append(head, length, byte);
    return (head & kHeadByteMask) | F::kLong << kLengthShift;
}

inline void StoreLittleEndian64(uint8_t* bytes, uint64_t value) {
    if constexpr (std::endian::native == std::endian::big) value = __builtin_bswap64(value);
    std::memcpy(bytes, &value, sizeof value);
}

constexpr uint32_t kBlockBytes = 8;

struct LzwLongString {
    uint64_t last_block;  // the bytes from the last multiple of 8 on, least significant first
    uint32_t source;
    uint16_t length;      // bytes in the string, 8 to 4095
    uint16_t before;      // the code of the string before the last block, kNoCode when it is the whole string
};

struct LzwTable {
    uint64_t heads[kTableEntries];
    LzwLongString longs[kTableEntries];  // for the long strings only
};

// Where a long string's last block starts.
inline uint32_t LastBlockStart(uint32_t length) { return (length - 1) & ~(kBlockBytes - 1); }

constexpr uint32_t kNoSource = 0xFFFFFFFF;  // an output offset that is no source

// The marks of sources. The band of rows at depths 1 and 4 is written again
// and again from its start, each time (a lap) with the same rows at the same
// places, so a place is marked with its offset plus the mark of the current
// lap's start: marks grow through the whole call, the current lap's follow
// the last lap's, and the places of the last lap not yet written again, from
// the current row's end on, are exactly the marks from `kept_from` to the
// current lap's start. Anything below `kept_from` (kNoMark, laps before the
// last) is no source. At depth 8 the picture is one lap.
constexpr uint32_t kNoMark = 0;
struct SourceLaps {
    uint32_t lap_start = 1;       // the mark of offset 0 in the current lap
    uint32_t last_lap_start = 1;  // and in the lap before
    uint32_t kept_from = 1;       // the least mark still a source
};

// The output offset of a valid mark: false for a mark that is no source.
// (Heads of bytes go with the picture's own rows, one lap.)
template <class F>
inline bool SourceOffset(const SourceLaps& laps, uint32_t mark, uint32_t& offset) {
    if (mark < laps.kept_from) return false;
    if constexpr (std::is_same_v<F, ByteHeads>) {
        offset = mark - laps.lap_start;
    } else {
        offset = mark - (mark >= laps.lap_start ? laps.lap_start : laps.last_lap_start);
    }
    return true;
}

// Long strings of up to kCopyBytes bytes are copied kCopyBytes at a time, and
// short strings are written as their whole head: the bytes past the string's
// end land in the part of the row not yet decoded (which later strings
// overwrite; what is left at the end is cleared). A copy reads from the
// memory after the source too, which must therefore hold kCopyBytes bytes of
// the picture.
constexpr uint32_t kCopyBytes = 16;

template <class F>
inline uint32_t StringLength(const LzwTable& table, uint32_t code) {
    const uint32_t length = HeadLength(table.heads[code]);
    return length <= F::kHeadBytes ? length : table.longs[code].length;
}

// Writes the string of `code`, `length` bytes, at out, and nothing past it:
// a short string from its head; a long one copied from its source, or block
// by block from the last back until a string with a source.
template <class F>
inline void WriteString(const LzwTable& table, const SourceLaps& laps, const uint8_t* base, uint32_t code,
                        uint32_t length, uint8_t* out) {
    if (length <= F::kHeadBytes) {
        const uint64_t head = table.heads[code];
        for (uint32_t i = 0; i < length; ++i) out[i] = F::At(head, i);
        return;
    }
    const LzwLongString* entry = &table.longs[code];
    uint32_t from;
    if (SourceOffset<F>(laps, entry->source, from)) {
        std::memcpy(out, base + from, length);
        return;
    }
    uint32_t start = LastBlockStart(length);
    for (uint32_t i = 0; start + i < length; ++i) out[start + i] = static_cast<uint8_t>(entry->last_block >> (8 * i));
    while (start > 0) {
        if constexpr (std::is_same_v<F, NibbleHeads>) {
            if (entry->before == kNoCode) {
                StoreLittleEndian64(out, NibbleHeads::FirstBlock(table.heads[code]));
                return;
            }
        }
        // The string before, whose last block is a whole one.
        entry = &table.longs[entry->before];
        if (SourceOffset<F>(laps, entry->source, from)) {
            std::memcpy(out, base + from, start);
            return;
        }
        start -= kBlockBytes;
        StoreLittleEndian64(out + start, entry->last_block);
    }
}

struct LzwWorkArea {
    LzwTable table;
    uint8_t spill[kTableEntries];
    uint8_t data_run[kDataRunBytes + kLoadBytes];
};

// What the fast loop changes: it keeps a copy in registers and hands it back
// before each slower step.
struct LzwRegisters {
    const uint8_t* in;           // next byte of the run to load
    const uint8_t* in_fast_end;  // up to here 8 bytes can be loaded at once
    uint64_t bits;
    uint32_t bit_count;
    uint32_t code_width;
    uint32_t code_mask;
    uint32_t next_free;
    uint32_t previous;  // kNoCode right after a clear
    uint32_t previous_length;
    uint64_t previous_head;
    uint32_t previous_source;  // where the previous string lies whole, just before `out`, or kNoSource
    uint32_t out;              // where the next string goes
    uint32_t fast_stop;        // a head is stored only at out < fast_stop (0: not now)
};

// The whole state of a decoding.
struct LzwDecoder {
    LzwRegisters r;
    GifDataRun* run;
    LzwTable* table;
    uint8_t* spill;  // holds a string that goes out across rows
    uint32_t clear_code;
    uint32_t minimum_code_size;

    // Output positions are offsets from `base`: the picture's pixels when the
    // rows are its own (depth 8), else the band of rows.
    GifRowPlacer* placer;
    uint8_t* base;
    bool own_rows;
    bool keeps_sources;     // the output leaves room for a source's block copy
    uint32_t band_bytes;    // at depths 1 and 4: the size of the band of rows at `base`
    uint32_t row_start;
    uint32_t row_end;
    uint32_t source_limit;  // a source leaves kCopyBytes bytes of the output after it
    uint32_t head_store_bytes;  // the bytes a head's store writes
    SourceLaps laps;
    bool has_last_lap;      // the band has started again, and the last lap's rows are kept where not yet written
    bool done;
};

// Marks grow by a lap's bytes each lap; well before they could wrap, the
// band starts over with every source forgotten, as after a clear.
constexpr uint32_t kLastLapStart = 0xC0000000u;

// At depths 1 and 4 the rows are decoded into a band of rows one after
// another in the work area, each packed into the picture when complete, so
// that long strings have sources there as they have in the picture at depth
// 8. The row after the current one goes on in the band; when the band has no
// room left for it, it starts again at the band's start (a new lap, see
// SourceLaps), and the sources of the last lap are kept until the new rows
// reach them.
void AimAtNextBandRow(LzwDecoder& d) {
    if (d.own_rows) return;
    uint32_t next = d.row_end;
    if (uint64_t{next} + d.placer->width + kCopyBytes > d.band_bytes) {
        next = 0;
        SourceLaps& laps = d.laps;
        if (laps.lap_start < kLastLapStart) {
            laps.last_lap_start = laps.lap_start;
            laps.lap_start += d.row_end;  // every lap ends here: its rows are as wide
            d.has_last_lap = true;
        } else {
            for (uint32_t code = d.clear_code + 2; code < kTableEntries; ++code) d.table->longs[code].source = kNoMark;
            laps = SourceLaps{};
            d.has_last_lap = false;
        }
        d.r.previous_source = kNoSource;
    }
    d.placer->row_buffer = d.base + next;
}

// Points the output at the placer's current row.
void AimAtPlacerRow(LzwDecoder& d) {
    GifRowPlacer& placer = *d.placer;
    d.done = placer.full;
    if (d.done) return;
    d.row_start = static_cast<uint32_t>(placer.row - d.base);
    d.row_end = d.row_start + placer.width;
    d.r.out = d.row_start + placer.x;
    // The last lap's rows up to this row's end are written again.
    d.laps.kept_from = d.has_last_lap ? d.laps.last_lap_start + d.row_end : d.laps.lap_start;
}

void SetFastStop(LzwDecoder& d) {
    d.r.fast_stop = d.row_end - d.row_start >= d.head_store_bytes ? d.row_end - (d.head_store_bytes - 1) : 0;
}

// The current row is complete: on to the next.
void FinishRow(LzwDecoder& d) {
    d.placer->x = d.placer->width;
    AimAtNextBandRow(d);  // forgets the previous string's place when the band starts again
    FinishGifRow(*d.placer);
    AimAtPlacerRow(d);
    SetFastStop(d);
    // The next string starts another row: in the picture elsewhere, in the
    // band just after the previous string.
    if (d.own_rows) d.r.previous_source = kNoSource;
}

// Tops the accumulator up with the run's last bytes (gathering more from the
// sub-blocks first); false when not even one code is left.
bool RefillBits(LzwDecoder& d) {
    GifDataRun& run = *d.run;
    run.position = static_cast<uint32_t>(d.r.in - run.bytes);
    LoadBits(run, d.r.bits, d.r.bit_count);
    d.r.in = run.bytes + run.position;
    d.r.in_fast_end = run.bytes + run.length - kLoadBytes;
    return d.r.bit_count >= d.r.code_width;
}

// A long entry: the previous string, whose head, length and code are given,
// and `byte`. Its source is where the previous string lies whole in the
// picture, when that place leaves room for a block copy. (Inlined into the
// fast loop: at 16 colours most entries follow a long string.)
template <class F>
[[gnu::always_inline]] inline void AddLongEntry(LzwDecoder& d, uint32_t code, uint64_t previous_head,
                                                uint32_t previous_length, uint32_t previous, uint32_t previous_source,
                                                uint8_t byte) {
    LzwTable& table = *d.table;
    table.heads[code] = ExtendHead<F>(previous_head, previous_length, byte);
    LzwLongString entry;
    if (previous_length == F::kHeadBytes) {
        // The last block: the previous string's bytes past the last multiple
        // of 8 and this one.
        entry.last_block = F::BlockAfterHead(previous_head, byte);
        entry.before = static_cast<uint16_t>(kNoCode);
    } else {
        const LzwLongString& shorter = table.longs[previous];
        const uint32_t in_last_block = previous_length - LastBlockStart(previous_length);
        if (in_last_block < kBlockBytes) {
            entry.last_block = shorter.last_block | uint64_t{byte} << (8 * in_last_block);
            entry.before = shorter.before;
        } else {
            entry.last_block = byte;
            entry.before = static_cast<uint16_t>(previous);
        }
    }
    entry.source = d.keeps_sources && previous_source <= d.source_limit ? d.laps.lap_start + previous_source : kNoMark;
    entry.length = static_cast<uint16_t>(previous_length + 1);
    table.longs[code] = entry;
}

// The entry after the previous string: it and `byte`, this string's first.
template <class F>
inline void AddEntry(LzwDecoder& d, uint8_t byte) {
    if (d.r.previous_length < F::kHeadBytes) {
        d.table->heads[d.r.next_free] = ExtendHead<F>(d.r.previous_head, d.r.previous_length, byte);
    } else {
        AddLongEntry<F>(d, d.r.next_free, d.r.previous_head, d.r.previous_length, d.r.previous, d.r.previous_source,
                     byte);
    }
    d.r.next_free += 1;
}

// Any code, the careful way: the clear and end codes, a code not yet in the
// table, long strings, strings that reach the end of the row or go beyond it.
template <class F>
void HandleCode(LzwDecoder& d, uint32_t code) {
    LzwTable& table = *d.table;
    if (code == d.clear_code) {
        d.r.code_width = d.minimum_code_size + 1;
        d.r.code_mask = (1u << d.r.code_width) - 1;
        d.r.next_free = d.clear_code + 2;
        d.r.previous = kNoCode;
        d.r.fast_stop = 0;  // the next code, which makes no entry, comes here too
        return;
    }
    if (code == d.clear_code + 1) {
        d.done = true;
        return;
    }
    uint8_t* const out = d.base + d.r.out;
    const uint32_t room = d.row_end - d.r.out;
    uint32_t length;
    uint64_t head;
    bool whole;
    if (code < d.r.next_free) {
        head = table.heads[code];
        length = StringLength<F>(table, code);
        whole = length <= room;
        WriteString<F>(table, d.laps, d.base, code, length, whole ? out : d.spill);
        uint32_t from;
        if (whole && d.keeps_sources && length > F::kHeadBytes &&
            !SourceOffset<F>(d.laps, table.longs[code].source, from) && d.r.out <= d.source_limit) {
            table.longs[code].source = d.laps.lap_start + d.r.out;  // written whole here: from now on its source
        }
    } else if (d.r.previous == kNoCode) {
        // The first code after a clear that is not a root (damaged data)
        // stands for the root 0.
        code = 0;
        length = 1;
        head = F::Root(0);
        whole = true;
        *out = 0;
    } else {
        // Not yet in the table: the previous string and its own first byte.
        // A code beyond the next free one (damaged data) is taken as the next
        // free one.
        const uint8_t first = F::First(d.r.previous_head);
        length = d.r.previous_length + 1;
        head = ExtendHead<F>(d.r.previous_head, d.r.previous_length, first);
        whole = length <= room;
        if (whole && d.r.previous_source != kNoSource) {
            // The previous string lies just before, its bytes up to `out`:
            // copied whole, then its first byte again.
            const uint8_t* from = out - d.r.previous_length;
            std::memcpy(out, from, d.r.previous_length);
            out[d.r.previous_length] = first;
        } else {
            uint8_t* target = whole ? out : d.spill;
            WriteString<F>(table, d.laps, d.base, d.r.previous, d.r.previous_length, target);
            target[d.r.previous_length] = first;
        }
        code = d.r.next_free;
    }

    // A full table takes no more entries; codes go on at 12 bits. The new
    // string (the previous one and this one's first byte, which is at `out`
    // even when the string goes on in the next row) lies whole where the
    // previous one lies whole.
    if (d.r.previous != kNoCode && d.r.next_free < kTableEntries) AddEntry<F>(d, F::First(head));
    // The width grows once the next free code no longer fits it. (Checked
    // after every code, so that a minimum code size of 1, whose next free code
    // 4 already needs 3 bits, grows after its first code.)
    if (d.r.next_free > d.r.code_mask && d.r.code_width < kMaxCodeWidth) {
        d.r.code_width += 1;
        d.r.code_mask = (1u << d.r.code_width) - 1;
    }
    d.r.previous = code;
    d.r.previous_length = length;
    d.r.previous_head = head;

    if (whole) {
        d.r.previous_source = d.r.out;
        d.r.out += length;
        SetFastStop(d);
        if (d.r.out == d.row_end) FinishRow(d);
        return;
    }
    // The string did not fit the rest of the row: from the spill buffer
    // across rows. In the band, where the next row follows on, a string
    // that ends in it lies whole.
    const uint32_t string_start = d.r.out;
    const uint32_t row_end = d.row_end;
    d.placer->x = d.r.out - d.row_start;
    AimAtNextBandRow(d);
    PlaceGifPixels(*d.placer, d.spill, length);
    AimAtPlacerRow(d);
    SetFastStop(d);
    const bool lies_whole = !d.own_rows && !d.done && d.row_start == row_end && string_start + length == d.r.out;
    d.r.previous_source = lies_whole ? string_start : kNoSource;
    uint32_t from;
    if (lies_whole && d.keeps_sources && length > F::kHeadBytes && code < kTableEntries &&
        !SourceOffset<F>(d.laps, table.longs[code].source, from) && string_start <= d.source_limit) {
        table.longs[code].source = d.laps.lap_start + string_start;
    }
}

template <class F>
[[gnu::noinline]] void HandleCodeOutOfLine(LzwDecoder& d, uint32_t code) {
    HandleCode<F>(d, code);
}
[[gnu::noinline]] void FinishRowIfCompleteOutOfLine(LzwDecoder& d) {
    if (d.r.out == d.row_end) FinishRow(d);
}
[[gnu::noinline]] bool RefillBitsOutOfLine(LzwDecoder& d) { return RefillBits(d); }

// GCC would pack the counters handed over into one vector register and keep
// them there through the loop, unpacking them for every code.
#if defined(__GNUC__) && !defined(__clang__)
#define DIBIO_SCALAR_LOOP [[gnu::optimize("no-tree-slp-vectorize")]]
#else
#define DIBIO_SCALAR_LOOP
#endif

// Codes taken per top-up of the accumulator: it then holds at least 56 bits.
constexpr uint32_t kGroupCodes = 4;
// A group of codes, each advancing the output by at most kCopyBytes, fits the
// row when it starts this far before the row's end.
constexpr uint32_t kGroupRoom = kGroupCodes * kCopyBytes;

// A string of more than kCopyBytes bytes from its source, in pieces of
// kCopyBytes, the last one ending at the string's end: nothing is read or
// written past the string. The string's place holds bytes already written and
// `out` bytes not yet written, so the two never overlap.
inline void CopyLongString(uint8_t* out, const uint8_t* from, uint32_t length) {
    for (uint32_t i = 0; i + kCopyBytes < length; i += kCopyBytes) std::memcpy(out + i, from + i, kCopyBytes);
    std::memcpy(out + length - kCopyBytes, from + length - kCopyBytes, kCopyBytes);
}

// One code width (and, at 12 bits, the table full or not): the common code,
// a short string, or a long one copied from its source while the row has room, is
// decoded here with the state in registers. Codes come in
// groups of kGroupCodes per top-up of the accumulator while the row and the
// table have room for the whole group, else one at a time. Every other code
// goes to HandleCode. Returns when the width or the table's fullness changes,
// or decoding ends.
template <class F, uint32_t kWidth, bool kFull>
DIBIO_SCALAR_LOOP void DecodeAtWidth(LzwDecoder& d) {
    constexpr uint32_t kHeadBytes = F::kHeadBytes;
    constexpr uint32_t kHeadStoreBytes = F::kStoreBytes;
    constexpr uint32_t kMask = (1u << kWidth) - 1;
    // The width grows (or, at 12 bits, the table is full) once the next free
    // code reaches this.
    constexpr uint32_t kWidthEnd = 1u << kWidth;
    static_assert(kGroupCodes * kWidth <= 56, "a group's codes fit one top-up");

    LzwTable& table = *d.table;
    uint8_t* const base = d.base;
    const uint8_t* in;
    const uint8_t* in_fast_end;
    uint64_t bits;
    uint32_t bit_count, next_free, previous, previous_length;
    uint64_t previous_head;
    uint8_t* out;
    uint8_t* fast_stop;   // a head is stored only at out < fast_stop
    uint8_t* group_stop;  // a group starts only at out < group_stop
    uint8_t* handed_back_at;  // out when the record was last taken back
    SourceLaps laps;

    // The slower steps work on the decoder's record. The previous string's
    // source is kept there only when it came from a slower step: once this
    // loop has written a string, it lies whole just before out.
    auto hand_over = [&] DIBIO_INLINE_LAMBDA {
        d.r.in = in;
        d.r.in_fast_end = in_fast_end;
        d.r.bits = bits;
        d.r.bit_count = bit_count;
        d.r.next_free = next_free;
        d.r.previous = previous;
        d.r.previous_length = previous_length;
        d.r.previous_head = previous_head;
        d.r.out = static_cast<uint32_t>(out - base);
        if (out != handed_back_at) d.r.previous_source = d.r.out - previous_length;
    };
    // False when this loop is not the one to go on.
    auto take_back = [&] DIBIO_INLINE_LAMBDA {
        in = d.r.in;
        in_fast_end = d.r.in_fast_end;
        bits = d.r.bits;
        bit_count = d.r.bit_count;
        next_free = d.r.next_free;
        previous = d.r.previous;
        previous_length = d.r.previous_length;
        previous_head = d.r.previous_head;
        out = base + d.r.out;
        handed_back_at = out;
        fast_stop = base + d.r.fast_stop;
        laps = d.laps;
        group_stop =
            d.r.fast_stop > kGroupRoom - kHeadStoreBytes ? fast_stop - (kGroupRoom - kHeadStoreBytes) : base;
        return !d.done && d.r.code_width == kWidth && (d.r.next_free >= kTableEntries) == kFull;
    };

    // One code: false when it needs the careful step. `checked`: the row has
    // not been found to have room for the string's copy.
    auto decode = [&](uint32_t code, bool checked) DIBIO_INLINE_LAMBDA {
        if (code >= next_free) return false;
        const uint64_t head = table.heads[code];
        uint32_t length = HeadLength(head);
        if (length <= kHeadBytes) [[likely]] {
            F::Store(out, head);  // its length byte lands past the string
        } else {
            const LzwLongString entry = table.longs[code];
            uint32_t from;
            if (!SourceOffset<F>(laps, entry.source, from)) return false;
            const ptrdiff_t room = fast_stop + (kHeadStoreBytes - 1) - out;
            if (entry.length <= kCopyBytes) {
                if (checked && room < static_cast<ptrdiff_t>(kCopyBytes)) return false;
                // All kCopyBytes are loaded before any is stored: the bytes of
                // the string are all before `out`.
                std::memmove(out, base + from, kCopyBytes);
            } else {
                // The rest of a group still finds the room it counts on.
                if (room < static_cast<ptrdiff_t>(entry.length + kGroupRoom)) return false;
                CopyLongString(out, base + from, entry.length);
            }
            length = entry.length;
        }
        if constexpr (!kFull) {
            // The previous string and this one's first byte.
            if (previous_length < kHeadBytes) [[likely]] {
                table.heads[next_free] = ExtendHead<F>(previous_head, previous_length, F::First(head));
            } else {
                const uint32_t previous_source =
                    out != handed_back_at ? static_cast<uint32_t>(out - base) - previous_length : d.r.previous_source;
                AddLongEntry<F>(d, next_free, previous_head, previous_length, previous, previous_source,
                                F::First(head));
            }
            next_free += 1;
        }
        previous = code;
        previous_length = length;
        previous_head = head;
        out += length;
        return true;
    };

    if (!take_back()) return;
    for (;;) {
        if (in <= in_fast_end) [[likely]] {
            // Tops the accumulator up to 56 to 63 bits with one load.
            bits |= LoadLittleEndian64(in) << bit_count;
            in += (63 - bit_count) >> 3;
            bit_count |= 56;
            if (out < group_stop && (kFull || next_free + kGroupCodes < kWidthEnd)) [[likely]] {
                uint32_t code;
                bool fast = true;
#pragma GCC unroll 4
                for (uint32_t i = 0; i < kGroupCodes && fast; ++i) {
                    code = static_cast<uint32_t>(bits) & kMask;
                    bits >>= kWidth;
                    bit_count -= kWidth;
                    fast = decode(code, false);
                }
                if (!fast) {
                    hand_over();
                    HandleCodeOutOfLine<F>(d, code);
                    if (!take_back()) return;
                } else if (out >= fast_stop) [[unlikely]] {
                    hand_over();
                    FinishRowIfCompleteOutOfLine(d);
                    if (!take_back()) return;
                }
                continue;
            }
        } else {
            hand_over();
            const bool more = RefillBitsOutOfLine(d);
            if (!more) {
                d.done = true;  // the data ran out before the end code
                return;
            }
            if (!take_back()) return;
        }
        // One code, near the end of the row or of this width.
        const uint32_t code = static_cast<uint32_t>(bits) & kMask;
        bits >>= kWidth;
        bit_count -= kWidth;
        if (out < fast_stop && decode(code, true)) {
            if (!kFull && next_free == kWidthEnd) {
                // The width grows, or at 12 bits the table is full.
                hand_over();
                if (kWidth < kMaxCodeWidth) {
                    d.r.code_width = kWidth + 1;
                    d.r.code_mask = (1u << d.r.code_width) - 1;
                }
                if (out >= fast_stop) FinishRowIfCompleteOutOfLine(d);
                return;
            }
            if (out >= fast_stop) [[unlikely]] {
                hand_over();
                FinishRowIfCompleteOutOfLine(d);
                if (!take_back()) return;
            }
            continue;
        }
        hand_over();
        HandleCodeOutOfLine<F>(d, code);
        if (!take_back()) return;
    }
}

template <class F, uint32_t... kWidths>
constexpr auto MakeWidthLoops(std::integer_sequence<uint32_t, kWidths...>) {
    return std::array<void (*)(LzwDecoder&), sizeof...(kWidths)>{&DecodeAtWidth<F, kWidths + 2, false>...};
}

// The loop of the current code width until decoding ends.
template <class F>
void DecodeRows(LzwDecoder& d) {
    static constexpr auto kLoops = MakeWidthLoops<F>(std::make_integer_sequence<uint32_t, kMaxCodeWidth - 1>{});
    while (!d.done) {
        if (d.r.next_free >= kTableEntries) {
            DecodeAtWidth<F, kMaxCodeWidth, true>(d);
        } else {
            kLoops[d.r.code_width - 2](d);
        }
    }
}

}  // namespace

namespace {

// The roots, the clear and end codes, an empty table, and the output at the
// placer's first row.
template <class F>
void StartDecoder(LzwDecoder& d, GifDataRun& run, LzwWorkArea* area, uint32_t minimum_code_size,
                  GifRowPlacer& placer, const GifDecodeTarget& target, uint64_t band_bytes) {
    d.run = &run;
    d.r.in = run.bytes + run.position;
    d.r.in_fast_end = run.bytes + run.length - kLoadBytes;
    d.table = &area->table;
    d.spill = area->spill;
    d.clear_code = 1u << minimum_code_size;
    d.minimum_code_size = minimum_code_size;
    for (uint32_t code = 0; code < d.clear_code; ++code) d.table->heads[code] = F::Root(code);
    // The clear and end codes look like long strings without a source, which
    // the fast loop hands to the careful step.
    for (const uint32_t code : {d.clear_code, d.clear_code + 1}) {
        d.table->heads[code] = F::kLong << kLengthShift;
        d.table->longs[code] = LzwLongString{0, kNoMark, 0, static_cast<uint16_t>(kNoCode)};
    }
    // The stream starts as after a clear code, whether or not one comes first.
    d.r.code_width = minimum_code_size + 1;
    d.r.code_mask = (1u << d.r.code_width) - 1;
    d.r.next_free = d.clear_code + 2;
    d.r.previous = kNoCode;
    d.r.previous_source = kNoSource;
    d.r.previous_head = 0;

    d.placer = &placer;
    d.own_rows = placer.depth == 8;
    d.base = d.own_rows ? target.pixels : placer.row_buffer;
    // Source offsets are kept in 32 bits: a picture block never exceeds 2 GiB.
    const uint64_t output_bytes = d.own_rows ? target.pixel_bytes : band_bytes;
    d.band_bytes = d.own_rows ? 0 : static_cast<uint32_t>(band_bytes);
    d.head_store_bytes = F::kStoreBytes;
    d.keeps_sources = output_bytes >= kCopyBytes;
    d.source_limit = d.keeps_sources ? static_cast<uint32_t>(output_bytes - kCopyBytes) : 0;
    AimAtPlacerRow(d);
    d.r.fast_stop = 0;  // as after a clear code: the first code, which makes no entry, goes the careful way
}

// Clears what block copies put past the last string, and stores a partly
// decoded row at depths 1 and 4.
void FinishDecoder(LzwDecoder& d) {
    GifRowPlacer& placer = *d.placer;
    if (placer.full) return;
    placer.x = d.r.out - d.row_start;
    if (d.own_rows) std::memset(d.base + d.r.out, 0, std::min(kCopyBytes, d.row_end - d.r.out));
    FlushGifPartialRow(placer);
}

}  // namespace

namespace {

// The band of rows at depths 1 and 4: at least two rows and the room a block
// copy reads past a source; up to 64 rows, as far as 64 KiB allow, so that
// most strings find their source still there. (A larger block than a small
// picture needs costs it more than the decoding: the allocator gives the
// memory back to the system and faults it in again on every call.)
constexpr size_t kBandRows = 64;
constexpr size_t kBandBytes = size_t{64} * 1024;
size_t BandBytes(uint32_t widest_row) {
    if (widest_row == 0) return 1;
    const size_t row = widest_row;
    return std::max(2 * row, std::min(kBandBytes, kBandRows * row)) + kCopyBytes;
}

}  // namespace

// The decoder reads no byte of its tables or band it has not written (a
// block copy's spare bytes land where later strings overwrite them), so
// neither is zero-filled.
GifLzwWork::GifLzwWork(uint32_t widest_row)
    : area(sizeof(LzwWorkArea), WorkFill::kUnfilled), row_buffer(BandBytes(widest_row), WorkFill::kUnfilled) {}

void DecodeGifImage(const uint8_t* data, uint64_t size, const GifDecodeTarget& target, GifLzwWork& work,
                    GifDecodeOutcome& outcome) {
    outcome = GifDecodeOutcome{};
    GifDataRun run;
    run.in = data;
    run.in_end = data + size;
    auto* area = reinterpret_cast<LzwWorkArea*>(work.area.data());
    run.bytes = area->data_run;
    uint32_t minimum_code_size = 0;
    if (run.in < run.in_end) minimum_code_size = *run.in++;
    outcome.minimum_code_size = minimum_code_size;
    GifRowPlacer placer;
    StartGifRows(placer, target.top_row, target.stride, target.width, target.height, target.depth,
                 target.interlaced, work.row_buffer.data());
    if (minimum_code_size >= 1 && minimum_code_size <= kMaxMinimumCodeSize) {
        LzwDecoder d{};
        // The band's indices are packed to 1 or 4 bits: heads of nibbles
        // hold them.
        if (placer.depth == 8) {
            StartDecoder<ByteHeads>(d, run, area, minimum_code_size, placer, target, work.row_buffer.size());
            DecodeRows<ByteHeads>(d);
        } else {
            StartDecoder<NibbleHeads>(d, run, area, minimum_code_size, placer, target, work.row_buffer.size());
            DecodeRows<NibbleHeads>(d);
        }
        FinishDecoder(d);
    } else {
        outcome.code_size_refused = size > 0;
    }
    outcome.rows_done = placer.rows_done;
    outcome.complete = placer.full;
    if (!placer.full) outcome.partial_pixels = placer.x;
}

}  // namespace dibio
