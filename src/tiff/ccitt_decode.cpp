#include "tiff/ccitt_decode.h"

#include <array>
#include <cstdlib>
#include <cstring>

namespace dibio {

namespace {

// ---- The code tables of T.4 (tables 2 and 3, and the extended make-up
// codes of T.4 section 4.1.1, shared by both colours).

struct CodeText {
    const char* bits;
    uint16_t run;
};

constexpr CodeText kWhiteCodes[] = {
    {"00110101", 0},     {"000111", 1},       {"0111", 2},         {"1000", 3},         {"1011", 4},
    {"1100", 5},         {"1110", 6},         {"1111", 7},         {"10011", 8},        {"10100", 9},
    {"00111", 10},       {"01000", 11},       {"001000", 12},      {"000011", 13},      {"110100", 14},
    {"110101", 15},      {"101010", 16},      {"101011", 17},      {"0100111", 18},     {"0001100", 19},
    {"0001000", 20},     {"0010111", 21},     {"0000011", 22},     {"0000100", 23},     {"0101000", 24},
    {"0101011", 25},     {"0010011", 26},     {"0100100", 27},     {"0011000", 28},     {"00000010", 29},
    {"00000011", 30},    {"00011010", 31},    {"00011011", 32},    {"00010010", 33},    {"00010011", 34},
    {"00010100", 35},    {"00010101", 36},    {"00010110", 37},    {"00010111", 38},    {"00101000", 39},
    {"00101001", 40},    {"00101010", 41},    {"00101011", 42},    {"00101100", 43},    {"00101101", 44},
    {"00000100", 45},    {"00000101", 46},    {"00001010", 47},    {"00001011", 48},    {"01010010", 49},
    {"01010011", 50},    {"01010100", 51},    {"01010101", 52},    {"00100100", 53},    {"00100101", 54},
    {"01011000", 55},    {"01011001", 56},    {"01011010", 57},    {"01011011", 58},    {"01001010", 59},
    {"01001011", 60},    {"00110010", 61},    {"00110011", 62},    {"00110100", 63},    {"11011", 64},
    {"10010", 128},      {"010111", 192},     {"0110111", 256},    {"00110110", 320},   {"00110111", 384},
    {"01100100", 448},   {"01100101", 512},   {"01101000", 576},   {"01100111", 640},   {"011001100", 704},
    {"011001101", 768},  {"011010010", 832},  {"011010011", 896},  {"011010100", 960},  {"011010101", 1024},
    {"011010110", 1088}, {"011010111", 1152}, {"011011000", 1216}, {"011011001", 1280}, {"011011010", 1344},
    {"011011011", 1408}, {"010011000", 1472}, {"010011001", 1536}, {"010011010", 1600}, {"011000", 1664},
    {"010011011", 1728},
};

constexpr CodeText kBlackCodes[] = {
    {"0000110111", 0},      {"010", 1},             {"11", 2},              {"10", 3},
    {"011", 4},             {"0011", 5},            {"0010", 6},            {"00011", 7},
    {"000101", 8},          {"000100", 9},          {"0000100", 10},        {"0000101", 11},
    {"0000111", 12},        {"00000100", 13},       {"00000111", 14},       {"000011000", 15},
    {"0000010111", 16},     {"0000011000", 17},     {"0000001000", 18},     {"00001100111", 19},
    {"00001101000", 20},    {"00001101100", 21},    {"00000110111", 22},    {"00000101000", 23},
    {"00000010111", 24},    {"00000011000", 25},    {"000011001010", 26},   {"000011001011", 27},
    {"000011001100", 28},   {"000011001101", 29},   {"000001101000", 30},   {"000001101001", 31},
    {"000001101010", 32},   {"000001101011", 33},   {"000011010010", 34},   {"000011010011", 35},
    {"000011010100", 36},   {"000011010101", 37},   {"000011010110", 38},   {"000011010111", 39},
    {"000001101100", 40},   {"000001101101", 41},   {"000011011010", 42},   {"000011011011", 43},
    {"000001010100", 44},   {"000001010101", 45},   {"000001010110", 46},   {"000001010111", 47},
    {"000001100100", 48},   {"000001100101", 49},   {"000001010010", 50},   {"000001010011", 51},
    {"000000100100", 52},   {"000000110111", 53},   {"000000111000", 54},   {"000000100111", 55},
    {"000000101000", 56},   {"000001011000", 57},   {"000001011001", 58},   {"000000101011", 59},
    {"000000101100", 60},   {"000001011010", 61},   {"000001100110", 62},   {"000001100111", 63},
    {"0000001111", 64},     {"000011001000", 128},  {"000011001001", 192},  {"000001011011", 256},
    {"000000110011", 320},  {"000000110100", 384},  {"000000110101", 448},  {"0000001101100", 512},
    {"0000001101101", 576}, {"0000001001010", 640}, {"0000001001011", 704}, {"0000001001100", 768},
    {"0000001001101", 832}, {"0000001110010", 896}, {"0000001110011", 960}, {"0000001110100", 1024},
    {"0000001110101", 1088}, {"0000001110110", 1152}, {"0000001110111", 1216}, {"0000001010010", 1280},
    {"0000001010011", 1344}, {"0000001010100", 1408}, {"0000001010101", 1472}, {"0000001011010", 1536},
    {"0000001011011", 1600}, {"0000001100100", 1664}, {"0000001100101", 1728},
};

constexpr CodeText kExtendedMakeUpCodes[] = {
    {"00000001000", 1792},  {"00000001100", 1856},  {"00000001101", 1920},  {"000000010010", 1984},
    {"000000010011", 2048}, {"000000010100", 2112}, {"000000010101", 2176}, {"000000010110", 2240},
    {"000000010111", 2304}, {"000000011100", 2368}, {"000000011101", 2432}, {"000000011110", 2496},
    {"000000011111", 2560},
};

// The mode codes of 2-D coding (T.4 table 4). The extension code is
// followed by three bits that name the extension (uncompressed mode is 111).
enum Mode : uint8_t { kBadCode, kPass, kHorizontal, kVertical, kExtension, kEndOfLine, kTerminating, kMakeUp };

struct ModeText {
    const char* bits;
    Mode mode;
    int8_t offset;  // a vertical mode's a1 - b1
};

constexpr ModeText kModeCodes[] = {
    {"0001", kPass, 0},          {"001", kHorizontal, 0},     {"1", kVertical, 0},
    {"011", kVertical, 1},       {"000011", kVertical, 2},    {"0000011", kVertical, 3},
    {"010", kVertical, -1},      {"000010", kVertical, -2},   {"0000010", kVertical, -3},
    {"0000001", kExtension, 0},
};

// ---- Look-up tables: the next bits of the stream index an entry that gives
// the code's length and meaning. Built when the library is compiled; a code
// table that is not prefix-free fails the build.
//
// A run code is at most 13 bits long, but a table of 2^13 entries per colour
// does not stay in the first-level cache beside the rows of changes, and a
// dithered picture's short codes then reach all of it. Every run code that
// begins with a 1 in its first four bits is at most 9 bits long, and every
// other one is four zero bits and at most 9 more, so each colour's table has
// two halves of 2^9 entries: the first indexed by the next 9 bits, the second
// by the 9 bits after four zero bits.

constexpr int kRunBits = 13;  // the longest run code (black make-up codes)
constexpr int kRunHalfBits = 9;
constexpr int kRunPrefixBits = 4;
constexpr int kModeBits = 7;  // the longest mode code
constexpr int kEolBits = 12;

struct Entry {
    uint16_t value;  // a run's length, or a vertical mode's offset + 3
    uint8_t bits;    // the code's length; 0 where no code starts so
    Mode kind;
};

template <int Entries>
struct Table {
    std::array<Entry, Entries> entry{};
    bool fits = true;  // prefix-free, and every code has its place
};

using RunTable = Table<2 << kRunHalfBits>;
using ModeTable = Table<1 << kModeBits>;

constexpr int Length(const char* bits) {
    int n = 0;
    while (bits[n]) ++n;
    return n;
}

constexpr uint32_t CodeValue(const char* bits, int from, int to) {
    uint32_t code = 0;
    for (int i = from; i < to; ++i) code = code << 1 | (bits[i] == '1');
    return code;
}

// Fills the entries [base, base + 2^index_bits) whose first bits are the
// code's bits from `from` on.
template <int Entries>
constexpr void Place(Table<Entries>& table, const char* bits, int from, uint32_t base, int index_bits,
                     Entry entry) {
    const int length = Length(bits);
    if (length - from > index_bits) {
        table.fits = false;
        return;
    }
    entry.bits = static_cast<uint8_t>(length);
    const uint32_t first = base + (CodeValue(bits, from, length) << (index_bits - (length - from)));
    for (uint32_t i = first; i < first + (1u << (index_bits - (length - from))); ++i) {
        if (table.entry[i].bits != 0) table.fits = false;
        table.entry[i] = entry;
    }
}

constexpr void PlaceRun(RunTable& table, const char* bits, Entry entry) {
    if (CodeValue(bits, 0, Length(bits) < kRunPrefixBits ? Length(bits) : kRunPrefixBits) != 0) {
        Place(table, bits, 0, 0, kRunHalfBits, entry);
    } else {
        Place(table, bits, kRunPrefixBits, 1u << kRunHalfBits, kRunHalfBits, entry);
    }
}

// The entry of the run code at the top of word.
inline uint32_t RunIndex(uint64_t word) {
    const uint32_t next = static_cast<uint32_t>(word >> (64 - kRunBits));
    const uint32_t first_half = next >> (kRunBits - kRunHalfBits);
    const uint32_t second_half = (1u << kRunHalfBits) | (next & ((1u << kRunHalfBits) - 1));
    return next >> (kRunBits - kRunPrefixBits) != 0 ? first_half : second_half;
}

template <size_t N>
constexpr RunTable MakeRunTable(const CodeText (&codes)[N]) {
    RunTable table;
    for (const CodeText& code : codes) {
        PlaceRun(table, code.bits, Entry{code.run, 0, code.run < 64 ? kTerminating : kMakeUp});
    }
    for (const CodeText& code : kExtendedMakeUpCodes) PlaceRun(table, code.bits, Entry{code.run, 0, kMakeUp});
    PlaceRun(table, "000000000001", Entry{0, 0, kEndOfLine});
    return table;
}

constexpr ModeTable MakeModeTable() {
    ModeTable table;
    for (const ModeText& code : kModeCodes) {
        Place(table, code.bits, 0, 0, kModeBits, Entry{static_cast<uint16_t>(code.offset + 3), 0, code.mode});
    }
    return table;
}

constexpr RunTable kWhiteTable = MakeRunTable(kWhiteCodes);
constexpr RunTable kBlackTable = MakeRunTable(kBlackCodes);
constexpr ModeTable kModeTable = MakeModeTable();
static_assert(kWhiteTable.fits && kBlackTable.fits && kModeTable.fits);

constexpr std::array<uint8_t, 256> MakeReversedBytes() {
    std::array<uint8_t, 256> reversed{};
    for (int v = 0; v < 256; ++v) {
        int r = 0;
        for (int b = 0; b < 8; ++b) r |= ((v >> b) & 1) << (7 - b);
        reversed[v] = static_cast<uint8_t>(r);
    }
    return reversed;
}
constexpr std::array<uint8_t, 256> kReversedBytes = MakeReversedBytes();

// ---- Reading bits, most significant first. The next bits wait at the top of
// a 64-bit word; past the data's end the word fills with zero bits, which
// make no code but EOL's first eleven, so a decoder that runs out meets a bad
// code or a missing EOL and stops.

struct BitReader {
    const uint8_t* data;
    uint64_t size;
    uint64_t next;  // the next byte to load
    uint64_t word;
    int count;      // bits waiting in word
    bool reversed;
};

inline void Refill(BitReader& r) {
    if (r.count > 56 - 8) return;
    if (!r.reversed && r.next + 8 <= r.size) {
        uint64_t loaded;
        std::memcpy(&loaded, r.data + r.next, 8);
        r.word |= __builtin_bswap64(loaded) >> r.count;
        r.next += (63 - r.count) >> 3;
        r.count |= 56;
        return;
    }
    while (r.count <= 56) {
        uint64_t byte = 0;
        if (r.next < r.size) byte = r.reversed ? kReversedBytes[r.data[r.next]] : r.data[r.next];
        ++r.next;
        r.word |= byte << (56 - r.count);
        r.count += 8;
    }
}

inline uint32_t Peek(const BitReader& r, int bits) { return static_cast<uint32_t>(r.word >> (64 - bits)); }

inline void Skip(BitReader& r, int bits) {
    r.word <<= bits;
    r.count -= bits;
}

// True once more bits were taken than the data hold.
inline bool PastEnd(const BitReader& r) { return r.next * 8 - r.count > r.size * 8; }

// True when the code at the reader reaches past the data: what stopped there
// is the end of the data, not damage.
inline bool AtEnd(const BitReader& r) { return r.next * 8 - r.count + kRunBits > r.size * 8; }

void AlignToByte(BitReader& r) { Skip(r, r.count & 7); }

// ---- One row's colour changes: the positions where a run ends, white first,
// followed by sentinels at the width so that the search for b1 and b2 always
// stops inside the row, and preceded by one entry of -1, before any a0, so
// that a vertical code left of the row's first change can step back past it.

enum class RowEnd : uint8_t { kDone, kBadCode, kTooLong, kEndOfBlock, kUncompressed };

struct Changes {
    int32_t* at;        // at[-1] is -1
    uint32_t count;
    uint32_t capacity;  // count never passes this
};

constexpr uint32_t kSentinels = 6;

void CloseRow(Changes& changes, int32_t width) {
    for (uint32_t i = 0; i < kSentinels; ++i) changes.at[changes.count + i] = width;
}

// A run of one colour: make-up codes, then one terminating code. The caller
// has refilled the reader: a refill leaves at least 49 bits, enough for a
// horizontal code's mode and both its runs when they have no make-up codes.
[[gnu::always_inline]] inline RowEnd ReadRun(BitReader& r, const RunTable& table, int32_t room, int32_t& run) {
    run = 0;
    for (;;) {
        const Entry e = table.entry[RunIndex(r.word)];
        if (e.kind != kTerminating && e.kind != kMakeUp) return RowEnd::kBadCode;
        Skip(r, e.bits);
        if (e.value > room - run) return RowEnd::kTooLong;
        run += e.value;
        if (e.kind == kTerminating) return RowEnd::kDone;
        Refill(r);
    }
}

// Each code adds at most two changes, so one test before it keeps the row
// within its capacity however many empty runs a stream codes.
RowEnd DecodeRow1D(BitReader& r, int32_t width, Changes& row) {
    int32_t* next = row.at;
    int32_t* const last = row.at + row.capacity - 2;
    int32_t position = 0;
    bool white = true;
    RowEnd end = RowEnd::kDone;
    while (position < width) {
        if (next > last) {
            end = RowEnd::kTooLong;
            break;
        }
        int32_t run = 0;
        Refill(r);
        end = ReadRun(r, white ? kWhiteTable : kBlackTable, width - position, run);
        if (end != RowEnd::kDone) break;
        position += run;
        *next++ = position;
        white = !white;
    }
    row.count = static_cast<uint32_t>(next - row.at);
    return end;
}

// T.4 section 4.2: each change a1 is coded against the changes b1, b2 of the
// row above, as a pass (a0 moves to b2), two horizontal runs, or a1 = b1 + k.
// b1 is the first change above past a0 to the colour opposite a0's: a change
// at an even index when a0 is white. Its index is carried from code to code
// as the codes move a0 (one on after a vertical code at or right of b1, one
// back before it, two on after a pass) and then stepped on in twos, as far
// as a0, so that no code searches the row above from its start. a0 is below
// the width inside the loop and the sentinels are at the width, so the
// stepping stops at the sentinels; a step back from the first change meets
// the -1 before it and steps on again. The index's parity is a0's colour.
RowEnd DecodeRow2D(BitReader& r, int32_t width, const Changes& above, Changes& row) {
    const int32_t* b = above.at;
    int32_t* next = row.at;
    int32_t* const last = row.at + row.capacity - 2;
    int64_t i = 0;        // b[i] is b1 once stepped on
    int32_t a0 = -1;      // before the row's first pixel
    RowEnd end = RowEnd::kDone;
    while (a0 < width) {
        if (next > last) {
            end = RowEnd::kTooLong;
            break;
        }
        // Mostly none, one or two steps, which a dithered picture's rows
        // would mispredict at every other code: the next two candidates are
        // compared at once and stepped over without a branch.
        i += 2 * (int64_t{b[i] <= a0} + int64_t{b[i + 2] <= a0});
        int32_t b1 = b[i];
        while (b1 <= a0) {
            i += 2;
            b1 = b[i];
        }
        Refill(r);
        const Entry e = kModeTable.entry[Peek(r, kModeBits)];
        const int32_t start = a0 < 0 ? 0 : a0;
        const bool white = (i & 1) == 0;  // a0's colour
        if (e.kind == kVertical) {
            const int32_t a1 = b1 + static_cast<int32_t>(e.value) - 3;
            Skip(r, e.bits);
            if (a1 < start || a1 > width) {
                end = RowEnd::kTooLong;
                break;
            }
            *next++ = a1;
            a0 = a1;
            i += e.value >= 3 ? 1 : -1;
        } else if (e.kind == kHorizontal) {
            Skip(r, e.bits);
            int32_t first = 0;
            int32_t second = 0;
            end = ReadRun(r, white ? kWhiteTable : kBlackTable, width - start, first);
            if (end != RowEnd::kDone) break;
            end = ReadRun(r, white ? kBlackTable : kWhiteTable, width - start - first, second);
            if (end != RowEnd::kDone) break;
            *next++ = start + first;
            *next++ = start + first + second;
            a0 = start + first + second;
        } else if (e.kind == kPass) {
            Skip(r, e.bits);
            a0 = b[i + 1];
            i += 2;
        } else if (e.kind == kExtension) {
            end = RowEnd::kUncompressed;
            break;
        } else {
            // Seven zero bits: an EOL (Group 4's end of block) or nothing.
            end = Peek(r, kEolBits) == 1 ? RowEnd::kEndOfBlock : RowEnd::kBadCode;
            break;
        }
    }
    row.count = static_cast<uint32_t>(next - row.at);
    return end;
}

// Passes over fill bits and any EOL codes before a Group 3 row (with the
// 1-D/2-D tag bit after each in 2-D coding); true when at least one EOL was there. Zero bits alone (no 1 after eleven of them within
// the data) are left for the row to refuse.
bool SkipEndOfLines(BitReader& r, bool two_dimensional, bool& tag_is_1d) {
    bool found = false;
    for (;;) {
        Refill(r);
        if (Peek(r, kEolBits - 1) != 0) return found;
        // At least eleven zero bits: fill, then the EOL's 1.
        while (Peek(r, 32) == 0 && !PastEnd(r)) {
            Skip(r, 32);
            Refill(r);
        }
        if (PastEnd(r)) return found;
        Skip(r, __builtin_clzll(r.word) + 1);
        found = true;
        if (two_dimensional) {
            Refill(r);
            tag_is_1d = Peek(r, 1) == 1;
            Skip(r, 1);
        }
    }
}

// Group 3 rows each begin with an EOL, so after a damaged row the decoder can
// take up the next one, as fax receivers do. Moves to the next EOL's first
// bit; false when the data end first.
bool SeekEndOfLine(BitReader& r) {
    for (;;) {
        Refill(r);
        if (Peek(r, kEolBits) == 1) return true;
        if (PastEnd(r)) return false;
        Skip(r, 1);
    }
}

// ---- Rows of bits from the changes.

inline void SetBits(uint8_t* row, int32_t from, int32_t to) {
    if (from >= to) return;
    const int32_t first = from >> 3;
    const int32_t last = (to - 1) >> 3;
    const uint8_t head = static_cast<uint8_t>(0xFF >> (from & 7));
    const uint8_t tail = static_cast<uint8_t>(0xFF << (7 - ((to - 1) & 7)));
    if (first == last) {
        row[first] |= head & tail;
        return;
    }
    row[first] |= head;
    if (last > first + 1) std::memset(row + first + 1, 0xFF, static_cast<size_t>(last - first - 1));
    row[last] |= tail;
}

// The runs between changes alternate white, black, white...: the black ones
// run from an even change to the odd one after it. With white_is_one the row
// is then inverted, its padding left zero.
void RenderRow(const Changes& row, int32_t width, bool white_is_one, uint8_t* out) {
    const size_t bytes = (static_cast<size_t>(width) + 7) / 8;
    std::memset(out, 0, bytes);
    for (uint32_t i = 0; i + 1 < row.count; i += 2) SetBits(out, row.at[i], row.at[i + 1]);
    if (row.count & 1) SetBits(out, row.at[row.count - 1], width);
    if (!white_is_one) return;
    for (size_t i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>(~out[i]);
    if (width & 7) out[bytes - 1] &= static_cast<uint8_t>(0xFF << (8 - (width & 7)));
}

bool EnsureRows(CcittContext& context, uint64_t entries, Status& status) {
    if (context.capacity >= entries) return true;
    std::free(context.reference);
    std::free(context.current);
    context.reference = static_cast<int32_t*>(std::malloc((entries + 1) * sizeof(int32_t)));
    context.current = static_cast<int32_t*>(std::malloc((entries + 1) * sizeof(int32_t)));
    context.capacity = context.reference && context.current ? entries : 0;
    if (context.capacity == 0) return Fail(status, DIBIO_NO_MEMORY, "no memory for CCITT rows");
    context.reference[0] = -1;
    context.current[0] = -1;
    return true;
}

const char* CodingName(CcittCoding coding) {
    switch (coding) {
        case CcittCoding::kModifiedHuffman: return "CCITT RLE";
        case CcittCoding::kGroup3: return "CCITT Group 3";
        case CcittCoding::kGroup4: return "CCITT Group 4";
    }
    return "CCITT";
}

void Report(RowEnd end, const BitReader& r, const CcittStrip& strip, uint32_t row, Status& status) {
    if (end == RowEnd::kUncompressed) {
        Fail(status, DIBIO_COMPRESSION_NOT_READ, "%s uncompressed mode is not read", CodingName(strip.coding));
    } else if (end == RowEnd::kEndOfBlock || AtEnd(r)) {
        Note(status, DIBIO_ENDS_EARLY, "ends early at row %u of %u", row, strip.rows);
    } else {
        Note(status, DIBIO_DAMAGED, "%s data are damaged at row %u of %u", CodingName(strip.coding), row,
             strip.rows);
    }
}

}  // namespace

CcittContext::~CcittContext() {
    std::free(reference);
    std::free(current);
}

uint32_t DecodeCcittStrip(CcittContext& context, const CcittStrip& strip, Status& status) {
    if (strip.width == 0 || strip.width > kMaxCcittWidth) {
        Fail(status, DIBIO_TOO_LARGE, "a CCITT strip %u pixels wide is not read", strip.width);
        return 0;
    }
    // The changes one row may hold: one at each position from 0 to the width,
    // and the empty runs a horizontal code may end a row with.
    const uint32_t room = strip.width + 4;
    if (!EnsureRows(context, uint64_t{room} + kSentinels, status)) return 0;
    const int32_t width = static_cast<int32_t>(strip.width);
    BitReader r{strip.data, strip.data_bytes, 0, 0, 0, strip.reversed_bits};
    Changes above{context.reference + 1, 0, room};
    Changes row{context.current + 1, 0, room};
    CloseRow(above, width);
    const bool two_dimensional_g3 = strip.coding == CcittCoding::kGroup3 && (strip.options & 1) != 0;
    uint32_t done = 0;
    RowEnd end = RowEnd::kDone;
    for (; done < strip.rows; ++done) {
        row.count = 0;
        bool one_dimensional = strip.coding != CcittCoding::kGroup4;
        if (strip.coding == CcittCoding::kModifiedHuffman) {
            AlignToByte(r);
        } else if (strip.coding == CcittCoding::kGroup3) {
            bool tag_is_1d = true;
            if (!SkipEndOfLines(r, two_dimensional_g3, tag_is_1d) && done > 0) {
                // Every row after the first begins with an EOL: without one,
                // the row before ended in the wrong place.
                Report(RowEnd::kBadCode, r, strip, done, status);
                if (!SeekEndOfLine(r)) break;
                SkipEndOfLines(r, two_dimensional_g3, tag_is_1d);
            }
            one_dimensional = !two_dimensional_g3 || tag_is_1d;
        }
        end = one_dimensional ? DecodeRow1D(r, width, row) : DecodeRow2D(r, width, above, row);
        // In Group 3 an EOL inside a row (a 2-D row reads it as an end of
        // block) cuts that row short: the next row begins there.
        const bool damaged = end == RowEnd::kBadCode || end == RowEnd::kTooLong ||
                             (end == RowEnd::kEndOfBlock && strip.coding == CcittCoding::kGroup3);
        if (damaged && strip.coding == CcittCoding::kGroup3 && !AtEnd(r)) {
            // The damaged row is white, and so is the row a 2-D row after it
            // is coded against.
            Report(end, r, strip, done, status);
            if (!SeekEndOfLine(r)) break;
            row.count = 0;
            end = RowEnd::kDone;
        } else if (end != RowEnd::kDone || PastEnd(r)) {
            break;
        }
        CloseRow(row, width);
        RenderRow(row, width, strip.white_is_one, strip.first_row + int64_t{done} * strip.row_step);
        Changes done_row = row;
        row = above;
        above = done_row;
    }
    if (done < strip.rows) {
        Report(end, r, strip, done, status);
        Changes white{context.current + 1, 0, room};
        for (uint32_t rest = done; rest < strip.rows; ++rest) {
            RenderRow(white, width, strip.white_is_one, strip.first_row + int64_t{rest} * strip.row_step);
        }
    }
    return done;
}

}  // namespace dibio
