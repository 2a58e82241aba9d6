#include "tiff/lzw_encode.h"

#include <cstddef>
#include <cstring>

#include "tiff/byte_runs.h"

namespace dibio {

namespace {

// Codes given out between two clear codes, and the first of them that is 10,
// 11 and 12 bits wide.
constexpr uint32_t kCodesPerTable = kLzwLastCode - kLzwFirstCode + 1;
constexpr uint32_t kFirstOf10Bits = 511 - kLzwFirstCode + 1;
constexpr uint32_t kFirstOf11Bits = 1023 - kLzwFirstCode + 1;
constexpr uint32_t kFirstOf12Bits = 2047 - kLzwFirstCode + 1;

void ClearLzwTable(uint32_t* table) { std::memset(table, 0, kLzwTableBytes); }

// A code as stored by the string matching, at any byte address.
typedef uint16_t CodeWord __attribute__((aligned(1), may_alias));

void StoreCode(uint8_t* at, uint32_t code) {
    const uint16_t value = static_cast<uint16_t>(code);
    std::memcpy(at, &value, 2);
}

uint32_t LoadCode(const uint8_t* at) {
    uint16_t value;
    std::memcpy(&value, at, 2);
    return value;
}

// Takes byte k behind the string omega: either the longer string is in the
// table and becomes omega, or omega's code is stored, the longer string gets
// the next code and k starts a new string. Omega's code goes to the place of
// the code `next` at `codes` (see CodePlace) in either case: when the string
// is found, it is overwritten later. The table is strip G's of `tables`.
template <uint32_t G>
[[gnu::always_inline]] inline void Take(uint32_t k, uint32_t& omega, size_t& next, uintptr_t& codes,
                                        uint32_t* tables) {
    uint32_t* const table = tables + G * kLzwTableSlots;
    const uint32_t key_bits = (omega << 8 | k) << 12;
    size_t h = LzwHomeSlot(omega, k);
    // A 16-bit store at codes + 2 × next, the address formed in one step.
    reinterpret_cast<CodeWord*>(codes)[next] = static_cast<uint16_t>(omega);
    const uint32_t value = LzwFindString(table, h, key_bits, k, omega, next);
    table[h] = value;
    if (next > kLzwLastCode) [[unlikely]] {
        ClearLzwTable(table);
        next = kLzwFirstCode;
        codes += 2 * kCodesPerTable;
    }
}

// The address that, offset by twice a code, is where the code's string's
// prefix code is stored: the first code of the first table goes to `out`.
uintptr_t CodePlace(uint8_t* out) { return reinterpret_cast<uintptr_t>(out) - 2 * kLzwFirstCode; }

// The string matching of a group of N strips (see EncodeLzwStrips), each
// strip's state in locals of its own (an array of them would live in memory).
// Group is 0, 3 or 4 (see EncodeLzwStrips). Leaves each strip's codes at its
// output and their number in `counts`.
template <uint32_t N, uint32_t Group>
void MatchStrings(const uint8_t* row, uint32_t rows, uint32_t length, size_t stride, uint8_t* out, size_t room,
                  uint32_t* tables, uint32_t* counts) {
    static_assert(N >= 1 && N <= kLzwGroupStrips);
    // The strips' rows stand `apart` bytes from each other.
    const ptrdiff_t apart = -static_cast<ptrdiff_t>(size_t{rows} * stride);
    auto codes_at = [out, room](uint32_t g) { return CodePlace(out + size_t{g < N ? g : 0} * room); };
    uintptr_t codes0 = codes_at(0), codes1 = codes_at(1), codes2 = codes_at(2);
    size_t next0 = kLzwFirstCode, next1 = kLzwFirstCode, next2 = kLzwFirstCode;

    // The strip's first byte in file order starts the first string: the
    // picture's third byte when groups are exchanged.
    const uint8_t* p = row + (Group != 0 ? 2 : 0);
    uint32_t omega0 = p[0], omega1 = p[N > 1 ? apart : 0], omega2 = p[N > 2 ? 2 * apart : 0];
    auto take = [&](const uint8_t* at) __attribute__((always_inline)) {
        Take<0>(at[0], omega0, next0, codes0, tables);
        if constexpr (N > 1) Take<1>(at[apart], omega1, next1, codes1, tables);
        if constexpr (N > 2) Take<2>(at[2 * apart], omega2, next2, codes2, tables);
    };
    uint32_t start = 1;
    if constexpr (Group != 0) {
        take(row + 1);
        take(row);
        if constexpr (Group == 4) take(row + 3);
        start = Group;
    }
    for (uint32_t r = 0; r < rows; ++r, row -= stride) {
        const uint8_t* const end = row + length;
        if constexpr (Group != 0) {
            // Rows of 24- and 32-bit pictures are a whole number of pixels.
            for (p = row + start; p < end; p += Group) {
                take(p + 2);
                take(p + 1);
                take(p);
                if constexpr (Group == 4) take(p + 3);
            }
        } else {
            for (p = row + start; p < end; ++p) take(p);
        }
        start = 0;
    }

    // The last string.
    auto last = [out, room](uint32_t g, uintptr_t codes, size_t next, uint32_t omega) {
        uint8_t* const at = reinterpret_cast<uint8_t*>(codes + 2 * next);
        StoreCode(at, omega);
        return static_cast<uint32_t>(at + 2 - (out + size_t{g} * room)) / 2;
    };
    counts[0] = last(0, codes0, next0, omega0);
    if constexpr (N > 1) counts[1] = last(1, codes1, next1, omega1);
    if constexpr (N > 2) counts[2] = last(2, codes2, next2, omega2);
}

// The matching of one strip of mostly runs: of one byte value (bytes taken
// as they stand) or of one pixel (24- and 32-bit pictures). A run of one
// pixel is, in file order, its `Period` bytes (the pattern) again and again,
// and the strings inside it are the pattern's bytes from one of its places
// (the phase) on, of some length. The strings of one pattern and phase in the
// table are those from length 1 up to some longest, as every string's
// prefixes are in the table. The strip keeps records of the strings it has
// met: for a pattern and each phase, the longest string met, its code, and
// the codes of the shorter ones up to kRunCodes<Period> bytes. A record never
// claims a string the table lacks, so that a run can skip to the longest
// string recorded and go on searching from there; searching on is what
// brings the record up to date.
template <uint32_t Period>
constexpr uint32_t kRunCodes = 256 / Period;

struct RunRecord {
    uint32_t pattern = 0;     // the pattern's bytes, the first lowest
    uint32_t generation = 0;  // of the table it describes; 0: none
    uint16_t longest[4] = {};
    uint16_t top[4] = {};
};

template <uint32_t Period>
struct RunStrip {
    uint32_t* table;
    uint16_t* run_codes;  // for each record and phase, kRunCodes<Period> codes
    uintptr_t codes;
    size_t next = kLzwFirstCode;
    uint32_t omega = 0;
    uint32_t generation = 1;  // counted on when the table starts afresh
    RunRecord records[256];
    // The current string, when it is known to lie inside a run: its record,
    // phase and length.
    RunRecord* current = nullptr;
    uint32_t phase = 0;
    uint32_t length = 0;
};

constexpr uint32_t PatternByte(uint32_t pattern, uint32_t phase) { return pattern >> 8 * phase & 0xFF; }

template <uint32_t Period>
uint16_t* RunCodes(RunStrip<Period>& s, const RunRecord& record, uint32_t phase) {
    const auto index = static_cast<size_t>(&record - s.records);
    return s.run_codes + (index * Period + phase) * kRunCodes<Period>;
}

template <uint32_t Period>
void StartRecord(RunStrip<Period>& s, RunRecord& record, uint32_t pattern) {
    record.pattern = pattern;
    record.generation = s.generation;
    for (uint32_t phase = 0; phase < Period; ++phase) {
        record.longest[phase] = 1;
        record.top[phase] = static_cast<uint16_t>(PatternByte(pattern, phase));
        RunCodes(s, record, phase)[0] = record.top[phase];
    }
}

// The current string, of the record's phase and `length` bytes, is one
// longer than the longest recorded: its code is recorded.
template <uint32_t Period>
void Record(RunStrip<Period>& s, RunRecord& record, uint32_t phase, uint32_t length, uint32_t code) {
    record.longest[phase] = static_cast<uint16_t>(length);
    record.top[phase] = static_cast<uint16_t>(code);
    if (length <= kRunCodes<Period>) RunCodes(s, record, phase)[length - 1] = static_cast<uint16_t>(code);
}

// Take outside a run: the current string is no longer known to lie in one.
template <uint32_t Period>
void TakePlain(RunStrip<Period>& s, uint32_t k) {
    const size_t code = s.next;
    Take<0>(k, s.omega, s.next, s.codes, s.table);
    if (s.next < code) ++s.generation;
    s.current = nullptr;
}

// Take of the run's next byte k, the current string lying in the run: the
// longer string found or made is recorded when it is the longest yet.
template <uint32_t Period>
void TakeInRun(RunStrip<Period>& s, RunRecord& record, uint32_t k) {
    const size_t code = s.next;
    Take<0>(k, s.omega, s.next, s.codes, s.table);
    if (s.next == code) {  // found
        ++s.length;
        if (s.length > record.longest[s.phase]) Record(s, record, s.phase, s.length, s.omega);
        return;
    }
    if (s.next < code) {  // the table was full and starts afresh
        ++s.generation;
        StartRecord(s, record, record.pattern);
    } else if (s.length + 1 > record.longest[s.phase]) {
        Record(s, record, s.phase, s.length + 1, static_cast<uint32_t>(code));
    }
    s.phase = (s.phase + s.length) % Period;
    s.length = 1;
}

// Takes a run of `count` bytes (whole patterns) of `pattern`, its first byte
// of phase 0.
template <uint32_t Period>
void TakeRun(RunStrip<Period>& s, uint32_t pattern, size_t count) {
    const uint32_t index = Period == 1 ? pattern : (pattern * 0x9E3779B1u) >> 24;
    RunRecord& record = s.records[index];
    const bool recorded = record.pattern == pattern && record.generation == s.generation;
    // The current string goes on into this run when it ended the last run,
    // of the same pattern: that run ended with a whole pattern, so this one
    // goes on at the phase after it.
    const bool goes_on = recorded && s.current == &record;
    if (!recorded) StartRecord(s, record, pattern);
    size_t n = count;
    if (!goes_on) {
        // Bytes one at a time until a string starts afresh inside the run.
        s.current = nullptr;
        while (n > 0 && s.current == nullptr) {
            const uint32_t phase = static_cast<uint32_t>(count - n) % Period;
            const size_t code = s.next;
            Take<0>(PatternByte(pattern, phase), s.omega, s.next, s.codes, s.table);
            --n;
            if (s.next == code) continue;
            if (s.next < code) {
                ++s.generation;
                StartRecord(s, record, pattern);
            }
            s.current = &record;
            s.phase = phase;
            s.length = 1;
        }
    }
    while (n > 0) {
        const uint32_t longest = record.longest[s.phase];
        if (s.length + n <= longest) {
            // The run ends inside the strings recorded.
            const auto wanted = static_cast<uint32_t>(s.length + n);
            const uint32_t known = wanted <= kRunCodes<Period> ? wanted : s.length > kRunCodes<Period> ? s.length : kRunCodes<Period>;
            if (known != s.length) s.omega = RunCodes(s, record, s.phase)[known - 1];
            s.length = known;
            while (s.length < wanted) TakeInRun(s, record, PatternByte(pattern, (s.phase + s.length) % Period));
            return;
        }
        // Past the longest string recorded, which the next byte goes beyond.
        s.omega = record.top[s.phase];
        n -= longest - s.length + 1;
        s.length = longest;
        TakeInRun(s, record, PatternByte(pattern, (s.phase + longest) % Period));
    }
}

// A pixel's bytes in file order (red, green, blue, extra from the picture's
// blue, green, red, extra), the first lowest; a byte as it stands.
template <uint32_t Period>
uint32_t FilePattern(const uint8_t* p) {
    if constexpr (Period == 1) return p[0];
    uint32_t pattern = uint32_t{p[2]} | uint32_t{p[1]} << 8 | uint32_t{p[0]} << 16;
    if constexpr (Period == 4) pattern |= uint32_t{p[3]} << 24;
    return pattern;
}

uint64_t Load8(const uint8_t* p) {
    uint64_t eight;
    std::memcpy(&eight, p, 8);
    return eight;
}

// The string matching of one strip (see EncodeLzwStrips), Period bytes a
// pixel (1: bytes as they stand), runs of 2 pixels or more (of 9 bytes or
// more as they stand) taken by TakeRun. Returns the number of codes left at
// `out`; `run_codes` is work room for 256 × Period × kRunCodes<Period>
// codes.
template <uint32_t Period>
uint32_t MatchRunStrip(const uint8_t* row, uint32_t rows, uint32_t length, size_t stride, uint8_t* out,
                       uint32_t* table, uint16_t* run_codes) {
    RunStrip<Period> s;
    s.table = table;
    s.run_codes = run_codes;
    s.codes = CodePlace(out);
    // The strip's first byte in file order starts the first string.
    const uint32_t first = FilePattern<Period>(row);
    s.omega = PatternByte(first, 0);
    for (uint32_t phase = 1; phase < Period; ++phase) TakePlain(s, PatternByte(first, phase));
    uint32_t start = Period;
    for (uint32_t r = 0; r < rows; ++r, row -= stride) {
        const uint8_t* p = row + start;
        const uint8_t* const end = row + length;
        while (p < end) {
            if (end - p >= 8 + Period && Load8(p) == Load8(p + Period)) {
                const size_t run = RunLength(p, end, Period) / Period * Period;
                TakeRun(s, FilePattern<Period>(p), run);
                p += run;
                continue;
            }
            const uint32_t pattern = FilePattern<Period>(p);
            for (uint32_t phase = 0; phase < Period; ++phase) TakePlain(s, PatternByte(pattern, phase));
            p += Period;
        }
        start = 0;
    }
    uint8_t* const at = reinterpret_cast<uint8_t*>(s.codes + 2 * s.next);
    StoreCode(at, s.omega);
    return static_cast<uint32_t>(at + 2 - out) / 2;
}

// True when most of the strips' bytes stand in runs: at least half of the
// aligned 8-byte words of every fourth row equal the 8 bytes a pixel (period
// bytes) on. The look stops as soon as the answer is known; on a photograph
// it costs about an eighth of a pass over the rows.
bool MostlyRuns(const uint8_t* row, uint32_t rows, uint32_t length, size_t stride, uint32_t period) {
    constexpr uint32_t kRowStep = 4;
    const uint64_t words_per_row = length >= 8 + period ? (length - 8 - period) / 8 + 1 : 0;
    const uint64_t words = words_per_row * ((rows + kRowStep - 1) / kRowStep);
    uint64_t in_runs = 0, apart = 0;
    for (uint32_t r = 0; r < rows; r += kRowStep, row -= kRowStep * stride) {
        for (uint32_t i = 0; i + 8 + period <= length; i += 8) {
            const bool same = Load8(row + i) == Load8(row + i + period);
            in_runs += same;
            apart += !same;
        }
        if (2 * in_runs >= words) return words != 0;
        if (2 * apart > words) return false;
    }
    return false;
}

// Appends one code of `width` bits behind the bits before it, most
// significant bit first. The pending bits (fewer than 8 between codes) stand
// at the low end of the accumulator; every call stores the next 8 bytes of the
// stream at `out` and moves `out` past the whole bytes among them, so the
// bytes behind it are rewritten by the next call.
struct BitSink {
    uint64_t accumulator = 0;
    uint32_t pending = 0;
    uint8_t* out = nullptr;

    [[gnu::always_inline]] void Put(uint64_t code, uint32_t width) {
        accumulator = (accumulator << width) | code;
        pending += width;
        const uint64_t big_endian = __builtin_bswap64(accumulator << (64 - pending));
        std::memcpy(out, &big_endian, 8);
        out += pending >> 3;
        pending &= 7;
    }
};

// Codes [from, to) of `codes`, all `Width` bits wide, four at a time as far
// as they go: four codes of 12 bits and the pending bits fill 55 bits of the
// accumulator at most.
template <uint32_t Width>
void PutCodes(const uint8_t* codes, uint32_t from, uint32_t to, BitSink& caller_sink) {
    BitSink sink = caller_sink;
    uint32_t i = from;
    for (; i + 4 <= to; i += 4) {
        const uint8_t* const at = codes + 2 * i;
        const uint64_t bits = uint64_t{LoadCode(at)} << 3 * Width | uint64_t{LoadCode(at + 2)} << 2 * Width |
                              uint64_t{LoadCode(at + 4)} << Width | LoadCode(at + 6);
        sink.Put(bits, 4 * Width);
    }
    for (; i < to; ++i) sink.Put(LoadCode(codes + 2 * i), Width);
    caller_sink = sink;
}

// The `count` codes stored at `buffer` as the strip's bit stream, written over
// them from `buffer` on; returns its length. The stream never overtakes the
// codes still to be read: code i is read before anything is written at or
// beyond byte 1.5 × i + 9, and it stands at byte 2 × i, which lies further on
// from code 16 on. The first 16 codes are copied aside first.
uint32_t PackCodes(uint8_t* buffer, uint32_t count) {
    constexpr uint32_t kHead = 16;
    uint8_t head[2 * kHead];
    const uint32_t head_count = count < kHead ? count : kHead;
    std::memcpy(head, buffer, 2 * head_count);

    BitSink sink;
    sink.out = buffer;
    sink.Put(kLzwClearCode, 9);
    PutCodes<9>(head, 0, head_count, sink);
    uint32_t width = 9;
    uint32_t i = head_count;  // the next code
    uint32_t j = head_count;  // its place after the last clear code
    while (i < count) {
        // Each width's codes as far as they reach.
        auto run = [&](uint32_t end_of_width) { return i + (end_of_width - j) < count ? i + (end_of_width - j) : count; };
        if (j < kFirstOf10Bits) {
            const uint32_t to = run(kFirstOf10Bits);
            PutCodes<9>(buffer, i, to, sink);
            j += to - i, i = to, width = 9;
        }
        if (i < count && j < kFirstOf11Bits) {
            const uint32_t to = run(kFirstOf11Bits);
            PutCodes<10>(buffer, i, to, sink);
            j += to - i, i = to, width = 10;
        }
        if (i < count && j < kFirstOf12Bits) {
            const uint32_t to = run(kFirstOf12Bits);
            PutCodes<11>(buffer, i, to, sink);
            j += to - i, i = to, width = 11;
        }
        if (i < count) {
            const uint32_t to = run(kCodesPerTable);
            PutCodes<12>(buffer, i, to, sink);
            j += to - i, i = to, width = 12;
        }
        if (i < count) {  // the table was full
            sink.Put(kLzwClearCode, 12);
            j = 0;
        }
    }
    sink.Put(kLzwEndCode, width);
    uint32_t length = static_cast<uint32_t>(sink.out - buffer);
    if (sink.pending != 0) buffer[length++] = static_cast<uint8_t>(sink.accumulator << (8 - sink.pending));
    return length;
}

template <uint32_t N>
void MatchStrings(const uint8_t* row, uint32_t rows, uint32_t length, size_t stride, uint32_t group, uint8_t* out,
                  size_t room, uint32_t* tables, uint32_t* counts) {
    if (group == 3) {
        MatchStrings<N, 3>(row, rows, length, stride, out, room, tables, counts);
    } else if (group == 4) {
        MatchStrings<N, 4>(row, rows, length, stride, out, room, tables, counts);
    } else {
        MatchStrings<N, 0>(row, rows, length, stride, out, room, tables, counts);
    }
}

template <uint32_t Period>
void EncodeRunStrips(const uint8_t* top_row, uint32_t count, uint32_t rows, uint32_t row_length, size_t stride,
                     uint8_t* out, size_t strip_room, uint32_t* tables, uint32_t* lengths) {
    static_assert(size_t{256} * Period * kRunCodes<Period> * 2 <= size_t{kLzwWorkSlots} * 4 - kLzwTableBytes,
                  "the run codes fit the work block behind the first table");
    uint16_t* const run_codes = reinterpret_cast<uint16_t*>(tables + kLzwTableSlots);
    for (uint32_t g = 0; g < count; ++g) {
        uint8_t* const strip = out + size_t{g} * strip_room;
        const uint8_t* const first_row = top_row - static_cast<ptrdiff_t>(size_t{g} * rows * stride);
        ClearLzwTable(tables);
        lengths[g] = PackCodes(strip, MatchRunStrip<Period>(first_row, rows, row_length, stride, strip, tables, run_codes));
    }
}

}  // namespace

void EncodeLzwStrips(const uint8_t* top_row, uint32_t count, uint32_t rows, uint32_t row_length, size_t stride,
                     uint32_t group, uint8_t* out, size_t strip_room, uint32_t* tables, uint32_t* lengths) {
    if (MostlyRuns(top_row, count * rows, row_length, stride, group == 0 ? 1 : group)) {
        if (group == 3) {
            EncodeRunStrips<3>(top_row, count, rows, row_length, stride, out, strip_room, tables, lengths);
        } else if (group == 4) {
            EncodeRunStrips<4>(top_row, count, rows, row_length, stride, out, strip_room, tables, lengths);
        } else {
            EncodeRunStrips<1>(top_row, count, rows, row_length, stride, out, strip_room, tables, lengths);
        }
        return;
    }
    for (uint32_t g = 0; g < count; ++g) ClearLzwTable(tables + size_t{g} * kLzwTableSlots);
    if (count >= 3) {
        MatchStrings<3>(top_row, rows, row_length, stride, group, out, strip_room, tables, lengths);
    } else if (count == 2) {
        MatchStrings<2>(top_row, rows, row_length, stride, group, out, strip_room, tables, lengths);
    } else {
        MatchStrings<1>(top_row, rows, row_length, stride, group, out, strip_room, tables, lengths);
    }
    for (uint32_t g = 0; g < count; ++g) {
        uint8_t* const strip = out + size_t{g} * strip_room;
        lengths[g] = PackCodes(strip, lengths[g]);
    }
}

namespace {

// Codes of 9 to 12 bits, most significant bit first, one after the other.
struct PlainBitWriter {
    uint8_t* out;
    size_t length = 0;
    uint32_t bits = 0;  // bits of the byte at `length` already used
    void Put(uint32_t code, uint32_t width) {
        for (uint32_t i = width; i-- > 0;) {
            if (bits == 0) out[length] = 0;
            if ((code >> i) & 1) out[length] |= static_cast<uint8_t>(0x80 >> bits);
            if (++bits == 8) ++length, bits = 0;
        }
    }
    size_t Finish() const { return length + (bits != 0 ? 1 : 0); }
};

}  // namespace

size_t EncodeLzwStripPlain(const uint8_t* bytes, size_t count, uint8_t* out) {
    // The table as a tree: the strings one byte longer than string c are
    // first_child[c] and its siblings, each string's last byte in `added`.
    constexpr uint16_t kNone = 0;
    uint16_t first_child[4096];
    uint16_t sibling[4096];
    uint8_t added[4096];
    std::memset(first_child, 0, sizeof first_child);

    PlainBitWriter writer{out};
    uint32_t width = 9;
    uint32_t next = kLzwFirstCode;
    writer.Put(kLzwClearCode, 9);
    uint32_t omega = bytes[0];
    for (size_t i = 1; i < count; ++i) {
        const uint8_t k = bytes[i];
        uint32_t child = first_child[omega];
        while (child != kNone && added[child] != k) child = sibling[child];
        if (child != kNone) {
            omega = child;
            continue;
        }
        writer.Put(omega, width);
        const uint32_t code = next++;
        added[code] = k;
        sibling[code] = first_child[omega];
        first_child[omega] = static_cast<uint16_t>(code);
        first_child[code] = kNone;
        // The width grows once the last code of the current width is given
        // out; when the last code of all is, a clear code starts afresh.
        if (code == kLzwLastCode) {
            writer.Put(kLzwClearCode, 12);
            width = 9;
            next = kLzwFirstCode;
            std::memset(first_child, 0, sizeof first_child);
        } else if (code == (1u << width) - 1) {
            ++width;
        }
        omega = k;
    }
    writer.Put(omega, width);
    writer.Put(kLzwEndCode, width);
    return writer.Finish();
}

}  // namespace dibio
