// DecodeLzwStrip: codes are taken from a 64-bit accumulator, most significant
// bit first, topped up with one 8-byte load per group of codes, and each
// code's string is written forwards straight into the current row. A short
// string is stored from its head; a long one is copied from a place in the
// rows where it stands whole, or else written from its blocks of 8 bytes, the
// last first. Strings that reach the row's end go through a spill buffer and
// are spread across the rows, each finished as it fills.
#include "tiff/lzw_decode.h"

#include <bit>
#include <cstddef>
#include <cstring>

namespace dibio {

namespace {

constexpr uint32_t kClearCode = 256;
constexpr uint32_t kEndCode = 257;
constexpr uint32_t kFirstFreeCode = 258;
constexpr unsigned kMinCodeWidth = 9;
constexpr unsigned kMaxCodeWidth = 12;
constexpr uint16_t kNoCode = 0xFFFF;

constexpr uint32_t kHeadBytes = 7;
constexpr uint32_t kLengthShift = 56;
constexpr uint64_t kLongString = 8;  // the top byte of a long string's head
constexpr uint64_t kHeadByteMask = (uint64_t{1} << kLengthShift) - 1;
constexpr uint32_t kBlockBytes = 8;

// The longest string, and the 8 bytes its last block or a head may write past it.
constexpr uint32_t kSpillBytes = kLzwTableSize + 16;

static_assert(std::endian::native == std::endian::little, "heads and blocks are stored to memory as they stand");

inline uint32_t HeadLength(uint64_t head) { return static_cast<uint32_t>(head >> kLengthShift); }
inline uint8_t HeadFirst(uint64_t head) { return static_cast<uint8_t>(head); }
inline uint64_t RootHead(uint32_t byte) { return uint64_t{byte} | uint64_t{1} << kLengthShift; }

// The head of the string `head` stands for, `length` bytes, followed by `byte`.
inline uint64_t ExtendHead(uint64_t head, uint32_t length, uint8_t byte) {
    if (length < kHeadBytes) return head + (uint64_t{byte} << (8 * length)) + (uint64_t{1} << kLengthShift);
    return (head & kHeadByteMask) | kLongString << kLengthShift;
}

inline uint32_t LastBlockStart(uint32_t length) { return (length - 1) & ~(kBlockBytes - 1); }

inline uint64_t LoadBigEndian64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return __builtin_bswap64(v);
}

inline void Store64(uint8_t* p, uint64_t v) { std::memcpy(p, &v, 8); }

// From this length on, a string is copied or a run written by the C
// library, which uses the processor's widest stores: the flat areas of a
// picture in one strip give strings of hundreds of bytes, and their 16-byte
// stores were most of the decoding's time.
constexpr uint32_t kLibraryCopyBytes = 256;

// Copies a string of 8 bytes or more from where it stands, which ends at or
// before dst: in overlapping pieces, the last ending at the string's end, so
// nothing is read or written outside the two strings.
inline void CopyLongString(uint8_t* dst, const uint8_t* source, uint32_t length) {
    if (length <= 16) {
        std::memcpy(dst, source, 8);
        std::memcpy(dst + length - 8, source + length - 8, 8);
        return;
    }
    if (length >= kLibraryCopyBytes) {
        std::memcpy(dst, source, length);
        return;
    }
    for (uint32_t i = 0; i + 16 < length; i += 16) std::memcpy(dst + i, source + i, 16);
    std::memcpy(dst + length - 16, source + length - 16, 16);
}

// The whole state of one strip's decoding. The loops keep a copy of the busy
// part in locals (stores into the rows may alias anything, so the compiler
// would otherwise fetch every field again after each string) and hand it back
// before each slower step.
struct Decoder {
    LzwTable* table;
    const StripDecodeState* state;
    // The bits: left-aligned, the next one at the top.
    const uint8_t* in;
    const uint8_t* in_end;
    uint64_t bits;
    unsigned count;
    // The table since the last clear code.
    unsigned width;
    uint32_t next_free;
    uint32_t width_end;  // the next free code at which the width grows (at 12 bits: the table is full)
    uint32_t previous;   // kNoCode right after a clear
    uint32_t previous_length;
    uint64_t previous_head;
    uint8_t* previous_source;  // where the previous string stands whole, just before out, or null
    // The rows.
    uint8_t* out;
    uint8_t* row_start;
    uint8_t* row_end;
    uint32_t rows_left;  // rows from the current one to the last the strip may fill; 0: done
    // Complete rows wait for their finish in batches (see FinishCurrentRow):
    // the first waiting row, how many wait, and how many may.
    uint8_t* waiting_row;
    uint32_t waiting;
    uint32_t batch_rows;
    // Where strings may be copied from when finished rows change: the
    // waiting rows and the current one.
    uintptr_t unfinished_low;
    uintptr_t unfinished_high;
    bool done;
};

// Complete rows whose finish changes their bytes are finished a batch at a
// time, so that strings can be copied from the rows of the batch (which stay
// in the cache) before their finish; each row's finish depends on that row
// alone, so the bytes come out as when every row is finished as it fills.
constexpr uint64_t kBatchBytes = 32 * 1024;

// Where a long string's source can be copied from: anywhere in the rows when
// they keep their bytes as decoded; otherwise only in the rows not finished
// yet.
template <bool kKeep>
inline bool Usable(const Decoder& d, const uint8_t* source) {
    if constexpr (kKeep) {
        (void)d;
        return source != nullptr;
    } else {
        const auto at = reinterpret_cast<uintptr_t>(source);
        return at >= d.unfinished_low && at < d.unfinished_high;
    }
}

// Writes `length` (8 or more) bytes of `byte` at dst, and nothing past them.
// (Pieces of 32 bytes from a register measured faster on the long runs of
// one strip, but slower on the strings of under 200 bytes of flat pictures in
// strips of 8 KB.)
inline void WriteRun(uint8_t* dst, uint8_t byte, uint32_t length) {
    const uint64_t word = uint64_t{byte} * 0x0101010101010101u;
    if (length <= 16) {
        Store64(dst, word);
        Store64(dst + length - 8, word);
        return;
    }
    if (length >= kLibraryCopyBytes) {
        std::memset(dst, byte, length);
        return;
    }
    uint8_t piece[16];
    std::memcpy(piece, &word, 8);
    std::memcpy(piece + 8, &word, 8);
    for (uint32_t i = 0; i + 16 < length; i += 16) std::memcpy(dst + i, piece, 16);
    std::memcpy(dst + length - 16, piece, 16);
}

// Writes a long string of `length` bytes at dst from the entry of `code`:
// copied from its source, or its last block and then the blocks before it
// until one with a source. Up to 7 bytes past the string may be written.
template <bool kKeep>
inline void WriteLongString(const Decoder& d, uint32_t code, uint32_t length, uint8_t* dst) {
    const LzwTable& table = *d.table;
    const LzwLongString* e = &table.longs[code - kLzwFirstLongCode];
    if (e->run) {
        WriteRun(dst, static_cast<uint8_t>(e->last_block), length);
        return;
    }
    if (Usable<kKeep>(d, e->source)) {
        CopyLongString(dst, e->source, length);
        return;
    }
    uint32_t start = LastBlockStart(length);
    Store64(dst + start, e->last_block);
    while (start > 0) {
        e = &table.longs[e->before - kLzwFirstLongCode];
        if (Usable<kKeep>(d, e->source)) {
            CopyLongString(dst, e->source, start);
            return;
        }
        start -= kBlockBytes;
        Store64(dst + start, e->last_block);
    }
}

// The long entry `code`: the previous string and `byte`. It stands where the
// previous string stands, when that is known.
inline void AddLongEntry(Decoder& d, uint32_t code, uint64_t previous_head, uint32_t previous_length,
                         uint32_t previous, const uint8_t* previous_source, uint8_t byte) {
    LzwTable& table = *d.table;
    table.head[code] = ExtendHead(previous_head, previous_length, byte);
    LzwLongString e;
    const uint8_t first = HeadFirst(previous_head);
    if (previous_length == kHeadBytes) {
        e.last_block = (previous_head & kHeadByteMask) | uint64_t{byte} << (8 * kHeadBytes);
        e.before = kNoCode;
        e.run = e.last_block == uint64_t{first} * 0x0101010101010101u;
    } else {
        // Without branches: whether the previous string's last block is
        // full changes every 8 codes of a flat area's growing strings.
        const LzwLongString& shorter = table.longs[previous - kLzwFirstLongCode];
        const uint32_t in_last_block = previous_length - LastBlockStart(previous_length);
        const bool full = in_last_block == kBlockBytes;
        const uint64_t kept = full ? 0 : shorter.last_block;
        e.last_block = kept | uint64_t{byte} << (8 * (in_last_block & (kBlockBytes - 1)));
        e.before = full ? static_cast<uint16_t>(previous) : shorter.before;
        e.run = shorter.run & (byte == first);
    }
    e.source = previous_source;
    e.length = static_cast<uint16_t>(previous_length + 1);
    table.longs[code - kLzwFirstLongCode] = e;
}

// A new entry was made: the width grows one code early, as TIFF 6.0 has it.
inline void Grow(Decoder& d) {
    if (d.next_free != d.width_end || d.width == kMaxCodeWidth) return;
    ++d.width;
    d.width_end = d.width < kMaxCodeWidth ? (1u << d.width) - 1 : kLzwTableSize;
}

void StartTable(Decoder& d) {
    d.width = kMinCodeWidth;
    d.next_free = kFirstFreeCode;
    d.width_end = (1u << kMinCodeWidth) - 1;
    d.previous = kNoCode;
}

// The span of the rows not finished yet, for Usable: strings stand whole in
// one row, so a source inside the span lies in one of them.
void SetUnfinishedSpan(Decoder& d) {
    const auto first = reinterpret_cast<uintptr_t>(d.waiting_row);
    const auto current = reinterpret_cast<uintptr_t>(d.row_start);
    const uint32_t length = d.state->row_length;
    d.unfinished_low = first < current ? first : current;
    d.unfinished_high = (first < current ? current : first) + length;
}

void FinishWaitingRows(Decoder& d) {
    const StripDecodeState& s = *d.state;
    uint8_t* row = d.waiting_row;
    for (uint32_t i = 0; i < d.waiting; ++i, row += s.row_step) FinishRow(s.finish, row, s.row_length);
    d.waiting = 0;
}

// The current row is full: it waits for its finish with its batch, and the
// output moves on.
void FinishCurrentRow(Decoder& d) {
    const StripDecodeState& s = *d.state;
    d.previous_source = nullptr;  // the next string starts another row
    ++d.waiting;
    if (--d.rows_left == 0) {
        d.done = true;
        return;
    }
    d.row_start += s.row_step;
    d.row_end = d.row_start + s.row_length;
    d.out = d.row_start;
    if (d.waiting == d.batch_rows) {
        FinishWaitingRows(d);
        d.waiting_row = d.row_start;
    }
    SetUnfinishedSpan(d);
}

// Copies bytes into the rows from out on, across row ends.
void Spread(Decoder& d, const uint8_t* bytes, uint32_t count) {
    while (count > 0 && !d.done) {
        const auto room = static_cast<uint32_t>(d.row_end - d.out);
        const uint32_t n = count < room ? count : room;
        std::memcpy(d.out, bytes, n);
        d.out += n;
        bytes += n;
        count -= n;
        if (d.out == d.row_end) FinishCurrentRow(d);
    }
}

// Takes a code bit by bit near the data's end; false when they end first.
bool TakeCodeSlowly(Decoder& d, uint32_t& code) {
    while (d.count < d.width) {
        if (d.in == d.in_end) return false;
        d.bits |= uint64_t{*d.in++} << (56 - d.count);
        d.count += 8;
    }
    code = static_cast<uint32_t>(d.bits >> (64 - d.width));
    d.bits <<= d.width;
    d.count -= d.width;
    return true;
}

// Any code, the careful way: the clear and end codes, the first code after a
// clear, a code not yet in the table, long strings without a place to copy
// from, and strings near the row's end or across it.
template <bool kKeep>
void HandleCode(Decoder& d, uint32_t code) {
    LzwTable& table = *d.table;
    if (code == kClearCode) {
        StartTable(d);
        return;
    }
    if (code == kEndCode) {
        d.done = true;
        return;
    }
    uint8_t spill[kSpillBytes];
    uint64_t head;
    uint32_t length;
    if (d.previous == kNoCode) {
        // After a clear only a one-byte string can come; anything else is
        // damage that no later code can make sense of.
        if (code > 255) {
            d.done = true;
            return;
        }
        head = table.head[code];
        length = 1;
        spill[0] = static_cast<uint8_t>(code);
    } else {
        if (code >= d.next_free) {
            // Not yet in the table: the previous string and its own first
            // byte. A code beyond the next free one (damaged data) is taken
            // as the next free one. (A full table has every 12-bit code.)
            const uint8_t first = HeadFirst(d.previous_head);
            if (d.previous_length <= kHeadBytes) {
                Store64(spill, d.previous_head);
            } else {
                WriteLongString<kKeep>(d, d.previous, d.previous_length, spill);
            }
            spill[d.previous_length] = first;
            length = d.previous_length + 1;
            head = ExtendHead(d.previous_head, d.previous_length, first);
            code = d.next_free;
        } else {
            head = table.head[code];
            length = HeadLength(head);
            if (length <= kHeadBytes) {
                Store64(spill, head);
            } else {
                length = table.longs[code - kLzwFirstLongCode].length;
                WriteLongString<kKeep>(d, code, length, spill);
            }
        }
        if (d.next_free < kLzwTableSize) {
            if (d.previous_length < kHeadBytes) {
                table.head[d.next_free] = ExtendHead(d.previous_head, d.previous_length, HeadFirst(head));
            } else {
                AddLongEntry(d, d.next_free, d.previous_head, d.previous_length, d.previous, d.previous_source,
                             HeadFirst(head));
            }
            ++d.next_free;
            Grow(d);
        }
    }
    d.previous = code;
    d.previous_length = length;
    d.previous_head = head;
    const auto room = static_cast<uint32_t>(d.row_end - d.out);
    if (length < room) {
        // Whole in the row, with the next string to follow it there.
        std::memcpy(d.out, spill, length);
        if (length > kHeadBytes) {
            LzwLongString& e = table.longs[code - kLzwFirstLongCode];
            if (!Usable<kKeep>(d, e.source)) e.source = d.out;
        }
        d.previous_source = d.out;
        d.out += length;
        return;
    }
    d.previous_source = nullptr;
    Spread(d, spill, length);
}

// Codes taken per top-up of the accumulator (which then holds 56 bits at
// least), and the room in the row that a group of them needs: each short
// string advances at most 7 bytes and stores 8, and a long one is taken only
// where it leaves this room after it.
constexpr uint32_t kGroupCodes = 4;
constexpr uint32_t kGroupRoom = kGroupCodes * kBlockBytes + kBlockBytes;

// Asks for a lambda to be inlined into its caller where the compiler takes
// the request in that place (GCC does; Clang takes it only before the
// parameters, with another meaning, and warns).
#if defined(__clang__)
#define DIBIO_INLINE_LAMBDA
#else
#define DIBIO_INLINE_LAMBDA [[gnu::always_inline]]
#endif

// GCC would pack the counters into one vector register and keep them there
// through the loop, unpacking them for every code.
#if defined(__GNUC__) && !defined(__clang__)
#define DIBIO_SCALAR_LOOP [[gnu::optimize("no-tree-slp-vectorize")]]
#else
#define DIBIO_SCALAR_LOOP
#endif

// One code width (and at 12 bits, the table full or not): short strings and
// long ones that leave the row room are decoded here with the state in
// locals, in groups of kGroupCodes while the window, the row and the width
// allow a whole group, else one at a time. Every other code goes to
// HandleCode. Returns when the width or the table's fullness changes, after
// a clear code, or when decoding ends. A string decoded here never fills the
// row, so rows are finished only in HandleCode.
template <unsigned kWidth, bool kFull, bool kKeep>
DIBIO_SCALAR_LOOP void DecodeAtWidth(Decoder& d) {
    constexpr uint64_t kMask = (uint64_t{1} << kWidth) - 1;
    static_assert(kGroupCodes * kWidth <= 56, "a group's codes fit one top-up");
    const uint32_t width_end = d.width_end;
    LzwTable& table = *d.table;
    const uint8_t* in;
    const uint8_t* const in_fast_end = d.in_end - (d.in_end - d.in >= 8 ? 8 : d.in_end - d.in);
    uint64_t bits;
    unsigned count;
    uint32_t next_free, previous, previous_length;
    uint64_t previous_head;
    uint8_t* previous_source;
    uint8_t* out;
    uint8_t* row_end;

    auto hand_over = [&] {
        d.in = in;
        d.bits = bits;
        d.count = count;
        d.next_free = next_free;
        d.previous = previous;
        d.previous_length = previous_length;
        d.previous_head = previous_head;
        d.previous_source = previous_source;
        d.out = out;
    };
    // False when this loop is not the one to go on.
    auto take_back = [&] {
        in = d.in;
        bits = d.bits;
        count = d.count;
        next_free = d.next_free;
        previous = d.previous;
        previous_length = d.previous_length;
        previous_head = d.previous_head;
        previous_source = d.previous_source;
        out = d.out;
        row_end = d.row_end;
        return !d.done && d.previous != kNoCode && d.width == kWidth && (d.next_free >= kLzwTableSize) == kFull;
    };

    // One code: false when it needs the careful step. The caller has made
    // sure of room for a head's store.
    auto decode = [&](uint32_t code) DIBIO_INLINE_LAMBDA {
        uint64_t head;
        uint32_t length;
        if (kFull || code < next_free) [[likely]] {
            head = table.head[code];
            length = HeadLength(head);
            if (length <= kHeadBytes) [[likely]] {
                Store64(out, head);  // its length byte and zeros land past the string
            } else {
                const LzwLongString& e = table.longs[code - kLzwFirstLongCode];
                length = e.length;
                // The clear and end codes have length 0, and the rest of a
                // group still finds the room it counts on.
                if (length == 0 || row_end - out < static_cast<ptrdiff_t>(length + kGroupRoom)) return false;
                const bool had_source = Usable<kKeep>(d, e.source);
                WriteLongString<kKeep>(d, code, length, out);
                // Written whole here from its blocks: from now on copied from here.
                if (!had_source) table.longs[code - kLzwFirstLongCode].source = out;
            }
        } else {
            // The string being defined (every code of a run of one byte):
            // the previous string, which stands just before out, then its
            // first byte.
            if (code != next_free || previous_source == nullptr) return false;
            const uint8_t first = HeadFirst(previous_head);
            head = ExtendHead(previous_head, previous_length, first);
            length = previous_length + 1;
            if (length <= kHeadBytes) {
                Store64(out, head);
            } else {
                if (row_end - out < static_cast<ptrdiff_t>(length + kGroupRoom)) return false;
                if (previous_length <= kHeadBytes) {
                    Store64(out, previous_head);
                } else if (table.longs[previous - kLzwFirstLongCode].run) {
                    WriteRun(out, first, previous_length);
                } else {
                    WriteLongString<kKeep>(d, previous, previous_length, out);
                }
                out[previous_length] = first;
            }
        }
        if constexpr (!kFull) {
            if (previous_length < kHeadBytes) [[likely]] {
                table.head[next_free] = ExtendHead(previous_head, previous_length, HeadFirst(head));
            } else {
                AddLongEntry(d, next_free, previous_head, previous_length, previous, previous_source,
                             HeadFirst(head));
            }
            ++next_free;
        }
        previous = code;
        previous_length = length;
        previous_head = head;
        previous_source = out;
        out += length;
        return true;
    };

    if (!take_back()) return;
    for (;;) {
        if (in < in_fast_end) [[likely]] {
            bits |= LoadBigEndian64(in) >> count;
            in += (63 - count) >> 3;
            count |= 56;
            if (row_end - out >= static_cast<ptrdiff_t>(kGroupRoom) && (kFull || next_free + kGroupCodes < width_end))
                [[likely]] {
                uint32_t code = 0;
                bool fast = true;
#pragma GCC unroll 4
                for (uint32_t i = 0; i < kGroupCodes && fast; ++i) {
                    code = static_cast<uint32_t>(bits >> (64 - kWidth) & kMask);
                    bits <<= kWidth;
                    count -= kWidth;
                    fast = decode(code);
                }
                if (!fast) {
                    hand_over();
                    HandleCode<kKeep>(d, code);
                    if (!take_back()) return;
                }
                continue;
            }
        } else if (count < kWidth) {
            hand_over();
            uint32_t code;
            if (!TakeCodeSlowly(d, code)) {
                d.done = true;  // the data end before the end code
                return;
            }
            HandleCode<kKeep>(d, code);
            if (!take_back()) return;
            continue;
        }
        // One code, near the row's end, the width's end or the data's end.
        const auto code = static_cast<uint32_t>(bits >> (64 - kWidth));
        bits <<= kWidth;
        count -= kWidth;
        if (row_end - out >= static_cast<ptrdiff_t>(kBlockBytes) && decode(code)) {
            if (!kFull && next_free == width_end) {
                hand_over();
                Grow(d);
                return;
            }
            continue;
        }
        hand_over();
        HandleCode<kKeep>(d, code);
        if (!take_back()) return;
    }
}

template <bool kKeep>
void DecodeCodes(Decoder& d) {
    while (!d.done) {
        if (d.previous == kNoCode) {
            uint32_t code;
            if (!TakeCodeSlowly(d, code)) break;
            HandleCode<kKeep>(d, code);
            continue;
        }
        if (d.next_free >= kLzwTableSize) {
            DecodeAtWidth<12, true, kKeep>(d);
            continue;
        }
        switch (d.width) {
            case 9: DecodeAtWidth<9, false, kKeep>(d); break;
            case 10: DecodeAtWidth<10, false, kKeep>(d); break;
            case 11: DecodeAtWidth<11, false, kKeep>(d); break;
            default: DecodeAtWidth<12, false, kKeep>(d); break;
        }
    }
}

// True when finished rows keep their bytes as decoded, so that strings can be
// copied from any row.
bool FinishKeepsBytes(const RowFinish& finish) {
    return !finish.swap_words && finish.predictor_bytes == 0 && !finish.exchange_red_blue;
}

}  // namespace

void InitLzwTable(LzwTable& table) {
    for (uint32_t c = 0; c < 256; ++c) table.head[c] = RootHead(c);
    // The clear and end codes look like long strings of no bytes, which the
    // quick loop hands to the careful step.
    for (uint32_t c = kClearCode; c <= kEndCode; ++c) {
        table.head[c] = kLongString << kLengthShift;
        table.longs[c - kLzwFirstLongCode] = LzwLongString{0, nullptr, 0, kNoCode, false};
    }
}

void DecodeLzwStrip(StripDecodeState& state, LzwTable& table) {
    state.rows_complete = 0;
    state.last_row_bytes = 0;
    if (state.rows == 0 || state.row_length == 0 || state.row == nullptr) return;
    Decoder d{};
    d.table = &table;
    d.state = &state;
    d.in = state.window.cursor;
    d.in_end = state.window.end;
    d.out = state.row;
    d.row_start = state.row;
    d.row_end = state.row + state.row_length;
    d.rows_left = state.rows;
    d.waiting_row = state.row;
    d.waiting = 0;
    const uint64_t batch = kBatchBytes / state.row_length;
    d.batch_rows = batch == 0 ? 1 : batch < state.rows ? static_cast<uint32_t>(batch) : state.rows;
    SetUnfinishedSpan(d);
    // The strip starts as after a clear code, whether or not one comes first.
    StartTable(d);
    if (FinishKeepsBytes(state.finish)) {
        DecodeCodes<true>(d);
    } else {
        DecodeCodes<false>(d);
    }
    FinishWaitingRows(d);
    if (d.rows_left != 0) {
        // Heads and blocks wrote up to 7 bytes past the last string in the
        // row it leaves incomplete: they go back to zero, as the bytes the
        // data did not reach.
        const auto room = static_cast<size_t>(d.row_end - d.out);
        std::memset(d.out, 0, room < kBlockBytes ? room : kBlockBytes);
    }
    state.rows_complete = state.rows - d.rows_left;
    state.last_row_bytes = d.rows_left != 0 ? static_cast<uint32_t>(d.out - d.row_start) : 0;
    state.window.cursor = d.in;
}

}  // namespace dibio
