#include "tiff/lzw_decode.h"

#include <bit>
#include <cstring>
#include <utility>

namespace dibio {

namespace {

constexpr uint32_t kClearCode = 256;
constexpr uint32_t kEndCode = 257;
constexpr uint32_t kFirstFreeCode = 258;
constexpr unsigned kMinCodeWidth = 9;
constexpr unsigned kMaxCodeWidth = 12;

// Longest string plus the 7 bytes the last block may write past its end.
constexpr uint32_t kSpillBytes = kLzwTableSize + 8;

// The parts of an entry's meta word.
constexpr unsigned kLengthShift = 16;
constexpr unsigned kFirstShift = 32;
constexpr unsigned kLastShift = 40;
constexpr uint64_t kPrefixMask = 0xFFFF;
constexpr uint64_t kOneMore = uint64_t{1} << kLengthShift;

inline uint32_t LengthOf(uint64_t meta) { return static_cast<uint32_t>(meta >> kLengthShift) & 0xFFFF; }
inline uint32_t FirstOf(uint64_t meta) { return static_cast<uint32_t>(meta >> kFirstShift) & 0xFF; }
inline uint32_t PrefixOf(uint64_t meta) { return static_cast<uint32_t>(meta & kPrefixMask); }
inline uint32_t LastOf(uint64_t meta) { return static_cast<uint32_t>(meta >> kLastShift) & 0xFF; }

inline uint64_t LoadBigEndian64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return __builtin_bswap64(v);
}

static_assert(std::endian::native == std::endian::little, "blocks are stored to memory as they stand");

inline void StoreBlock(uint8_t* p, uint64_t block) { std::memcpy(p, &block, 8); }

// The entry for the string of `previous` (its entry and code) followed by `byte`.
inline LzwEntry Extend(const LzwEntry& previous, uint32_t previous_code, uint32_t byte) {
    const uint32_t in_last_block = LengthOf(previous.meta) & 7;  // 0: the last block is full
    if (in_last_block != 0) {
        return LzwEntry{previous.block | uint64_t{byte} << (8 * in_last_block), previous.meta + kOneMore};
    }
    return LzwEntry{byte, ((previous.meta & ~kPrefixMask) + kOneMore) | previous_code};
}

// Writes the string of `e` into dst[0, length); the block writes may touch up
// to 7 bytes after it, so dst must have length + 7 bytes of room.
inline void WriteString(const LzwTable& table, const LzwEntry& e, uint8_t* dst) {
    uint8_t* block_start = dst + ((LengthOf(e.meta) - 1) & ~uint32_t{7});
    StoreBlock(block_start, e.block);
    uint32_t code = PrefixOf(e.meta);
    while (block_start != dst) {
        block_start -= 8;
        const LzwEntry& p = table.entry[code];
        StoreBlock(block_start, p.block);
        code = PrefixOf(p.meta);
    }
}

// Bits are kept left-aligned in a 64-bit accumulator, the next one at the top;
// bytes come from the window eight at a time where it holds that many. The
// decoding loop keeps the accumulator, the window's cursor and the output
// position in locals (stores into the picture would otherwise make the
// compiler fetch them again after every byte written); the rare paths take
// and return them by value.
struct BitState {
    uint64_t bits;
    unsigned count;
    const uint8_t* cursor;
    const uint8_t* end;
    bool ok;  // false when the strip's data ended before enough bits came
};

[[gnu::noinline]] BitState FillSlowly(BitState b, unsigned width) {
    while (b.count < width) {
        if (b.cursor == b.end) {
            b.ok = false;
            return b;
        }
        b.bits |= uint64_t{*b.cursor++} << (56 - b.count);
        b.count += 8;
    }
    return b;
}

struct RowPosition {
    uint8_t* out;        // next byte of the current row
    uint8_t* row_start;
    uint32_t rows_left;  // rows from the current one to the last the strip may fill; 0: done
};

// Copies bytes that may run over the end of the current row into the rows,
// finishing each row that fills.
RowPosition Spread(const StripDecodeState& state, RowPosition p, const uint8_t* bytes, uint32_t count) {
    while (count > 0) {
        const uint32_t room = static_cast<uint32_t>(p.row_start + state.row_length - p.out);
        const uint32_t n = count < room ? count : room;
        std::memcpy(p.out, bytes, n);
        p.out += n;
        bytes += n;
        count -= n;
        if (p.out == p.row_start + state.row_length) {
            FinishRow(state.finish, p.row_start, state.row_length);
            if (--p.rows_left == 0) return p;
            p.row_start += state.row_step;
            p.out = p.row_start;
        }
    }
    return p;
}

// Writes a string near the row's end, where it may complete the row or run on
// into the next, through the spill buffer.
[[gnu::noinline]] RowPosition SpreadString(const StripDecodeState& state, const LzwTable& table, RowPosition p,
                                           LzwEntry e) {
    uint8_t spill[kSpillBytes];
    WriteString(table, e, spill);
    return Spread(state, p, spill, LengthOf(e.meta));
}

// The offset of the row position in the strip's output.
inline uint64_t OutputOffset(const StripDecodeState& state, const RowPosition& p) {
    return uint64_t{state.rows - p.rows_left} * state.row_length + static_cast<uint64_t>(p.out - p.row_start);
}

// Copies `count` bytes of the strip's output from `offset` on (bytes already
// decoded, which may run across rows) into the rows at p.
RowPosition SpreadFromOutput(const StripDecodeState& state, RowPosition p, uint64_t offset, uint32_t count) {
    while (count > 0 && p.rows_left != 0) {
        const uint64_t row = offset / state.row_length;
        const auto column = static_cast<uint32_t>(offset % state.row_length);
        const uint32_t in_row = state.row_length - column;
        const uint32_t n = count < in_row ? count : in_row;
        p = Spread(state, p, state.row + static_cast<int64_t>(row) * state.row_step + column, n);
        offset += n;
        count -= n;
    }
    return p;
}

// Writes a placed string that does not go straight into the row: its bytes
// but the last from where they stand (whole in one place, or across rows),
// then its last byte. Those bytes all lie before p, so none is written before
// it is read.
[[gnu::noinline]] RowPosition SpreadPlacedString(const StripDecodeState& state, const LzwTable& table,
                                                 RowPosition p, uint32_t code) {
    const LzwPlacedEntry& e = table.placed[code];
    const uint32_t before_last = LengthOf(e.meta) - 1;
    p = e.where != nullptr ? Spread(state, p, e.where, before_last)
                           : SpreadFromOutput(state, p, table.placed_output_offset[code], before_last);
    if (p.rows_left == 0) return p;
    const auto last = static_cast<uint8_t>(LastOf(e.meta));
    return Spread(state, p, &last, 1);
}

// The root strings' bytes, for placed entries to point at: each is followed
// by the 31 bytes that a copy of two pieces reads past it.
struct RootBytes {
    uint8_t byte[256 + 32];
};
constexpr RootBytes MakeRootBytes() {
    RootBytes r{};
    for (uint32_t c = 0; c < 256; ++c) r.byte[c] = static_cast<uint8_t>(c);
    return r;
}
constexpr RootBytes kRootBytes = MakeRootBytes();

// Copies a string from where it stands, in 16-byte pieces, two at least (most
// strings are shorter than 32 bytes): up to 31 bytes more than its length are
// written, which the row has room for and later strings overwrite. The string
// ends at or before dst, so its bytes are read before anything is written over
// them; the one exception is the string being defined, whose last byte is the
// first of dst: the store of the last byte puts it right. A place is recorded
// only where these spare bytes lie inside the row for the string made from it,
// so the pieces never read outside the row either.
constexpr uint32_t kPlacedCopyOvershoot = 31;
// A piece may reach past the string's end into dst (a string can end right
// where dst begins), so each piece is a move: all 16 bytes are loaded before
// any is stored, and the bytes of the string itself are read unchanged.
inline void CopyPlacedString(uint8_t* dst, const uint8_t* source, uint64_t meta) {
    const uint32_t length = LengthOf(meta);
    std::memmove(dst, source, 16);
    std::memmove(dst + 16, source + 16, 16);
    for (uint32_t i = 32; i < length; i += 16) std::memmove(dst + i, source + i, 16);
    dst[length - 1] = static_cast<uint8_t>(LastOf(meta));
}

// Everything the decoding of one strip carries from one run of codes to the
// next: the bits, the rows, and the table's state since the last clear code.
struct LzwDecoding {
    StripDecodeState& state;
    LzwTable& table;
    BitState b;
    RowPosition p;
    unsigned width;
    uint32_t next_free;
    uint32_t growth_at;  // the next free code at which the width grows; 4096: the table fills; 0: full
    uint32_t previous_code;
    // Placed strings: where the previous string stands whole in its row with
    // the next string to follow it in the same row; null when it does not.
    const uint8_t* previous_at;
};

// The state a run of codes keeps in locals (registers), written back to the
// record only when the run leaves: stores into the rows (uint8_t) may alias
// any record, so the compiler would otherwise fetch the record's fields again
// after every string written.
struct RunState {
    LzwTable* table;
    uint64_t bits;
    unsigned count;
    const uint8_t* cursor;
    const uint8_t* end;
    uint8_t* out;
    uint8_t* row_end;
    unsigned width;
    uint32_t growth_at;
    uint32_t next_free;
    uint32_t previous_code;      // placed strings
    const LzwEntry* previous;    // chains: the previous string's entry
    uint64_t previous_meta;      // placed strings: the previous string's meta word
    const uint8_t* previous_at;  // placed strings: see LzwDecoding
};

// Fills the accumulator from the 8 bytes at the cursor (the window must hold
// them): afterwards it holds 56 bits at least. Bytes already in the
// accumulator below `count` are loaded again at the same place, so OR-ing them
// in changes nothing.
[[gnu::always_inline]] inline void RefillBits(RunState& r) {
    r.bits |= LoadBigEndian64(r.cursor) >> r.count;
    r.cursor += (63 - r.count) >> 3;
    r.count |= 56;
}

// Makes sure the accumulator holds a code of the run's width: 8 bytes at once
// where the window holds them, else byte by byte up to the strip's end.
// False when the strip's data end first.
[[gnu::always_inline]] inline bool TakeBits(LzwDecoding& d, RunState& r) {
    if (r.count >= kMaxCodeWidth) return true;
    if (r.end - r.cursor >= 8) {
        RefillBits(r);
        return true;
    }
    d.b = FillSlowly(BitState{r.bits, r.count, r.cursor, r.end, true}, r.width);
    r.bits = d.b.bits;
    r.count = d.b.count;
    r.cursor = d.b.cursor;
    r.end = d.b.end;
    return d.b.ok;
}

// What became of one code: the run goes on, or leaves for the reason given.
// kGroupEnd: the run goes on, but a group of codes (see DecodeGroups) ends
// here.
enum class Step { kGoOn, kGroupEnd, kStripDone, kClear, kTableFull };

// Decodes one code (taken from the accumulator): the entry it adds (while the
// table is not full) and its string, written into the rows. kGrowth: the code
// may be the one at which the width grows (or the table fills), so the growth
// point is tested; groups of codes well before it leave the test out, and
// they start where the row has room for all of their strings written the quick
// way (chains: up to 8 bytes each), so the quick path needs no room test;
// a string that leaves it ends the group. kPlaced:
// the rows keep their bytes as decoded, and strings are copied from where they
// stand in them (the table's placed entries); otherwise strings are written
// from their chains of blocks.
template <bool kTableFull, bool kPlaced, bool kGrowth>
[[gnu::always_inline]] inline Step DecodeCode(LzwDecoding& d, RunState& r, uint32_t code) {
    LzwTable& table = *r.table;
    // The clear and end codes (256, 257) are told apart from strings only
    // where a string leaves the quick path: their entries have length 0 (and no
    // place). The entry added before that, and the growth it may bring, are
    // never used: both codes leave the run, and a clear starts the table afresh.
    // Placed strings: where this one stands, and its entry's meta word.
    [[maybe_unused]] const uint8_t* source = nullptr;
    [[maybe_unused]] uint64_t meta = 0;
    if constexpr (!kTableFull) {
        // The new entry: the previous string and the first byte of this
        // one, which goes right after it. A code at or beyond the next
        // free one is the string being defined (in damaged data, any code
        // beyond it): the previous string and its own first byte.
        uint32_t byte;
        if constexpr (kPlaced) {
            if (code < r.next_free) [[likely]] {
                source = table.placed[code].where;
                meta = table.placed[code].meta;
                byte = FirstOf(meta);
            } else {
                byte = FirstOf(r.previous_meta);
                code = r.next_free;
                source = r.previous_at;
            }
            const uint64_t extended = ((r.previous_meta & (uint64_t{0xFFFFFF} << kLengthShift)) + kOneMore) |
                                      r.previous_code | uint64_t{byte} << kLastShift;
            table.placed[r.next_free] = LzwPlacedEntry{r.previous_at, extended};
            if (code == r.next_free) meta = extended;
            r.previous_meta = meta;
        } else {
            const LzwEntry& previous = *r.previous;
            if (code < r.next_free) [[likely]] {
                byte = FirstOf(table.entry[code].meta);
            } else {
                byte = FirstOf(previous.meta);
                code = r.next_free;
            }
            table.entry[r.next_free] = Extend(previous, static_cast<uint32_t>(r.previous - table.entry), byte);
        }
        ++r.next_free;
        if constexpr (kGrowth) {
            if (r.next_free == r.growth_at) [[unlikely]] {
                if (r.width < kMaxCodeWidth) {
                    ++r.width;
                    r.growth_at = r.width < kMaxCodeWidth ? (1u << r.width) - 1 : kLzwTableSize;
                } else {
                    r.growth_at = 0;  // entry 4095 is made: the table is full after this string
                }
            }
        }
    } else if constexpr (kPlaced) {
        source = table.placed[code].where;  // a full table adds nothing; every 12-bit code names an entry
        meta = table.placed[code].meta;
    }
    // The table is full after this string: the run goes on without adding.
    const Step done = !kTableFull && kGrowth && r.growth_at == 0 ? Step::kTableFull : Step::kGoOn;
    // After a string off the quick path: a group ends.
    const Step slow_done = kGrowth ? done : Step::kGroupEnd;

    // A string that leaves the row incomplete, with room for the spare
    // bytes its pieces or blocks write, goes straight into the row; one
    // near the row's end goes through the spill buffer.
    if constexpr (kPlaced) {
        const uint32_t length = LengthOf(meta);
        if (source != nullptr && length + kPlacedCopyOvershoot < static_cast<uint32_t>(r.row_end - r.out))
            [[likely]] {
            r.previous_code = code;
            CopyPlacedString(r.out, source, meta);
            r.previous_at = r.out;
            r.out += length;
            return done;
        }
        if (code - kClearCode < 2) [[unlikely]] return code == kEndCode ? Step::kStripDone : Step::kClear;
        r.previous_code = code;
        d.p.out = r.out;
        // Where previous_at is null, the next code's entry (made from this
        // string) finds its place here.
        table.placed_output_offset[r.next_free] = OutputOffset(d.state, d.p);
        d.p = SpreadPlacedString(d.state, table, d.p, code);
        // It stands whole where it went, and the string made from it can
        // be copied from there with its pieces' spare reads inside the
        // row, as after a quick copy, unless it went too near the row's end.
        r.previous_at = length + kPlacedCopyOvershoot < static_cast<uint32_t>(r.row_end - r.out) ? r.out : nullptr;
    } else {
        const LzwEntry& current = table.entry[code];
        const uint32_t length = LengthOf(current.meta);
        // Up to 8 bytes (and not a clear or end code), with 16 bytes of room
        // (in a group, known for all of its codes).
        if (length - 1 < 8 && (!kGrowth || r.row_end - r.out >= 16)) [[likely]] {
            r.previous = &current;
            StoreBlock(r.out, current.block);
            r.out += length;
            return done;
        }
        if (code - kClearCode < 2) [[unlikely]] return code == kEndCode ? Step::kStripDone : Step::kClear;
        r.previous = &current;
        if (length + 7 < static_cast<uint32_t>(r.row_end - r.out)) {
            WriteString(table, current, r.out);
            r.out += length;
            return slow_done;
        }
        d.p.out = r.out;
        d.p = SpreadString(d.state, table, d.p, current);
    }
    r.out = d.p.out;
    if (d.p.rows_left == 0) return Step::kStripDone;  // the strip's last row is full
    r.row_end = d.p.row_start + d.state.row_length;
    return slow_done;
}

// Decodes the codes of one refill of the accumulator: kAt... are their places
// in it, kWidth bits each. The accumulator and its count are brought up to
// date once, for the codes taken.
template <unsigned kWidth, bool kTableFull, bool kPlaced, unsigned... kAt>
[[gnu::always_inline]] inline Step DecodeGroup(LzwDecoding& d, RunState& r,
                                               std::integer_sequence<unsigned, kAt...>) {
    const uint64_t bits = r.bits;
    constexpr uint64_t kMask = (uint64_t{1} << kWidth) - 1;
    Step step = Step::kGoOn;
    unsigned taken = 0;
    (void)((taken = kAt + 1,
            step = DecodeCode<kTableFull, kPlaced, false>(
                d, r, static_cast<uint32_t>(bits >> (64 - (kAt + 1) * kWidth) & kMask)),
            step == Step::kGoOn) &&
           ...);
    r.bits = bits << (taken * kWidth);
    r.count -= taken * kWidth;
    return step;
}

// Decodes codes of kWidth bits in groups, as many to a refill of the
// accumulator as its 56 bits hold, while the window holds the refill's 8 bytes
// and (while the table is not full) no code of the group reaches the growth
// point: within a group neither the accumulator nor the width needs a test.
template <unsigned kWidth, bool kTableFull, bool kPlaced>
[[gnu::always_inline]] inline Step DecodeGroups(LzwDecoding& d, RunState& r) {
    constexpr unsigned kCodes = 56 / kWidth;
    constexpr int64_t kRoom = kPlaced ? 0 : 8 * kCodes + 8;
    while (r.end - r.cursor >= 8 && (kTableFull || r.growth_at - r.next_free > kCodes) && r.row_end - r.out >= kRoom) {
        RefillBits(r);
        const Step step = DecodeGroup<kWidth, kTableFull, kPlaced>(d, r, std::make_integer_sequence<unsigned, kCodes>());
        if (step != Step::kGoOn && step != Step::kGroupEnd) [[unlikely]] return step;
    }
    return Step::kGoOn;
}

// Decodes codes after the first one since a clear code, until the strip ends,
// a clear code comes or (while the table is not full) the table fills: then
// no code adds an entry, and the run goes on without that work. Codes go in
// groups of one width where they can, and one at a time near a growth point
// and the window's end.
template <bool kTableFull, bool kPlaced>
Step DecodeRun(LzwDecoding& d) {
    RunState r{&d.table,
               d.b.bits,
               d.b.count,
               d.b.cursor,
               d.b.end,
               d.p.out,
               d.p.row_start + d.state.row_length,
               d.width,
               d.growth_at,
               d.next_free,
               d.previous_code,
               &d.table.entry[d.previous_code],
               kPlaced ? d.table.placed[d.previous_code].meta : 0,
               d.previous_at};
    auto leave = [&](Step why) {
        d.b.bits = r.bits;
        d.b.count = r.count;
        d.b.cursor = r.cursor;
        d.p.out = r.out;
        d.width = r.width;
        d.growth_at = r.growth_at;
        d.next_free = r.next_free;
        d.previous_code = kPlaced ? r.previous_code : static_cast<uint32_t>(r.previous - d.table.entry);
        d.previous_at = r.previous_at;
        return why;
    };
    for (;;) {
        Step step;
        if constexpr (kTableFull) {
            step = DecodeGroups<kMaxCodeWidth, true, kPlaced>(d, r);
        } else {
            switch (r.width) {
                case 9: step = DecodeGroups<9, false, kPlaced>(d, r); break;
                case 10: step = DecodeGroups<10, false, kPlaced>(d, r); break;
                case 11: step = DecodeGroups<11, false, kPlaced>(d, r); break;
                default: step = DecodeGroups<12, false, kPlaced>(d, r); break;
            }
        }
        if (step != Step::kGoOn) return leave(step);
        if (!TakeBits(d, r)) return leave(Step::kStripDone);  // the data end
        const auto code = static_cast<uint32_t>(r.bits >> (64 - r.width));
        r.bits <<= r.width;
        r.count -= r.width;
        step = DecodeCode<kTableFull, kPlaced, true>(d, r, code);
        if (step != Step::kGoOn) return leave(step);
    }
}

// Starts the table afresh, as a clear code does, and takes the first code
// after it. False when the strip ends there.
bool StartTable(LzwDecoding& d) {
    for (;;) {
        d.width = kMinCodeWidth;
        d.next_free = kFirstFreeCode;
        d.growth_at = (1u << kMinCodeWidth) - 1;
        d.b = FillSlowly(d.b, d.width);
        if (!d.b.ok) return false;  // the data end
        const auto code = static_cast<uint32_t>(d.b.bits >> (64 - d.width));
        d.b.bits <<= d.width;
        d.b.count -= d.width;
        if (code == kClearCode) continue;
        // After a clear only a one-byte string can come; anything else is
        // damage that no later code can make sense of.
        if (code > 255) return false;
        d.previous_code = code;
        // The byte stands whole in its row, and the next string follows it
        // there, unless it ends the row.
        d.previous_at = d.p.out + 1 < d.p.row_start + d.state.row_length ? d.p.out : nullptr;
        d.table.placed_output_offset[d.next_free] = OutputOffset(d.state, d.p);
        const auto byte = static_cast<uint8_t>(code);
        d.p = Spread(d.state, d.p, &byte, 1);
        return d.p.rows_left != 0;  // else the strip's last row is full
    }
}

// Decodes the codes; returns the window's cursor.
template <bool kPlaced>
const uint8_t* DecodeCodes(StripDecodeState& state, LzwTable& table) {
    LzwDecoding d{state, table, BitState{0, 0, state.window.cursor, state.window.end, true},
                  RowPosition{state.row, state.row, state.rows}, 0, 0, 0, 0, nullptr};
    // The table starts as a clear code leaves it, so a strip whose first code
    // is not a clear code still decodes.
    bool started = StartTable(d);
    while (started) {
        Step end = DecodeRun<false, kPlaced>(d);
        if (end == Step::kTableFull) end = DecodeRun<true, kPlaced>(d);
        if (end != Step::kClear) break;
        started = StartTable(d);
    }
    if (kPlaced && d.p.rows_left != 0) {
        // The pieces of the last strings wrote bytes past the data's end in
        // the row they leave incomplete; put them back to zero, as the blocks
        // of the other table form leave them (a block's bytes past its string
        // are zero).
        const auto room = static_cast<uint32_t>(d.p.row_start + state.row_length - d.p.out);
        std::memset(d.p.out, 0, room < kPlacedCopyOvershoot ? room : kPlacedCopyOvershoot);
    }
    state.rows_complete = state.rows - d.p.rows_left;
    state.last_row_bytes = d.p.rows_left != 0 ? static_cast<uint32_t>(d.p.out - d.p.row_start) : 0;
    return d.b.cursor;
}

// True when finished rows keep their bytes as decoded, so that strings can be
// copied from the rows.
bool FinishKeepsBytes(const RowFinish& finish) {
    return !finish.swap_words && finish.predictor_bytes == 0 && !finish.exchange_red_blue;
}

}  // namespace

void InitLzwTable(LzwTable& table) {
    for (uint32_t c = 0; c < 256; ++c) {
        table.entry[c] = LzwEntry{c, uint64_t{1} << kLengthShift | uint64_t{c} << kFirstShift};
        table.placed[c] = LzwPlacedEntry{&kRootBytes.byte[c], table.entry[c].meta | uint64_t{c} << kLastShift};
    }
    table.entry[kClearCode] = LzwEntry{};
    table.entry[kEndCode] = LzwEntry{};
    table.placed[kClearCode] = LzwPlacedEntry{};
    table.placed[kEndCode] = LzwPlacedEntry{};
}

void DecodeLzwStrip(StripDecodeState& state, LzwTable& table) {
    state.rows_complete = 0;
    state.last_row_bytes = 0;
    if (state.rows == 0 || state.row_length == 0 || state.row == nullptr) return;
    const uint8_t* cursor = FinishKeepsBytes(state.finish)
                                ? DecodeCodes<true>(state, table)
                                : DecodeCodes<false>(state, table);
    state.window.cursor = cursor;
}

}  // namespace dibio
