// LZW encoding of TIFF strips: codes of 9 to 12 bits, most significant bit
// first, clear code 256 and end code 257, the code width growing as soon as the
// last code of the current width has been given out.
//
// Two forms compute the same bytes. EncodeLzwStripPlain is the definition:
// one string at a time, straight from the rules; read it first. The writer
// uses EncodeLzwStrips, which encodes a strip in two passes over its buffer:
// the first matches the strings and stores the codes, 16 bits each, at the
// front of the buffer; the second packs them in place into the bit stream.
// The widths and the clear codes need no record of their own: after a clear
// code the first 254 codes are 9 bits wide, the next 512 10 bits, the next
// 1024 11 bits and the next 2047 12 bits, and behind those 3837 codes, when
// more follow, the table is full and a clear code of 12 bits starts it afresh.
//
// Strips of the same size are encoded side by side, a few at a time, each
// with its own table: one strip's string matches hang on each other (the table
// read for one byte needs the code found for the byte before), and the
// strips' matches overlap.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dibio {

inline constexpr uint32_t kLzwClearCode = 256;
inline constexpr uint32_t kLzwEndCode = 257;
inline constexpr uint32_t kLzwFirstCode = 258;
inline constexpr uint32_t kLzwLastCode = 4094;  // 4095 is never given out

// The plain form: the strip's `count` bytes (at least 1), in the order the
// file holds them, as one LZW stream at `out`, which has room for 2 bytes per
// byte of the strip and 4 more. Returns the stream's length.
size_t EncodeLzwStripPlain(const uint8_t* bytes, size_t count, uint8_t* out);

// The fast form's string table: open addressing with linear probing over
// 32768 slots (128 KB), at most 3837 entries, so under an eighth full; the
// first probe is the home slot below, and neighbouring probes share a cache
// line. (A search that goes past its first slot costs a mispredicted branch;
// with half the slots the tables clear faster but the whole was about 10%
// slower.) Each slot holds the string's key, prefix code × 256 + added byte
// (bits 12-31), and the string's own code (bits 0-11); 0 marks an empty slot,
// as no string has a code below 258. The codes written do not depend on where
// a string is kept, only on which strings are in the table.
inline constexpr uint32_t kLzwTableBits = 15;
inline constexpr uint32_t kLzwTableSlots = 1u << kLzwTableBits;
inline constexpr uint32_t kLzwTableBytes = kLzwTableSlots * 4;
inline constexpr uint32_t kLzwCodeBits = 0xFFF;

// Strips encoded side by side at most: three strips' state just about fits
// the registers; two or four were slower.
inline constexpr uint32_t kLzwGroupStrips = 3;

// The work block EncodeLzwStrips is given, whatever the count of strips: a
// table per strip of a group. Strips of mostly long runs are encoded one at a
// time, with the first table for their strings and the rest for the records
// of their runs' strings (see EncodeLzwStrips).
inline constexpr uint32_t kLzwWorkSlots = kLzwTableSlots * kLzwGroupStrips;

// The slot where the search for prefix `omega` followed by byte `k` starts:
// omega × 4 with bits scattered in by k. Strings of the same last byte never
// share a slot, and strings of consecutive codes and the same last byte (a
// run of one value gives those) stand 4 slots apart, out of each other's
// probes.
inline uint32_t LzwHomeSlot(uint32_t omega, uint32_t k) {
    return omega << 2 ^ (k * 0x9E3779B1u) >> (32 - kLzwTableBits);
}

// The search of the fast form's table, plainly: looks up the string whose
// search starts at slot h (its key in the bits key_bits, omega × 256 + k
// shifted 12 bits up), searching on past slots taken by other strings, and
// leaves h at the string's slot, or at the empty slot where it goes. Returns
// what that slot is to hold (the slot itself, or the key with the next code),
// sets omega to the string's code or, when the string is new, to k, and counts
// `next` on in that case.
[[gnu::always_inline]] inline uint32_t LzwFindStringPlain(const uint32_t* table, size_t& h, uint32_t key_bits,
                                                          uint32_t k, uint32_t& omega, size_t& next) {
    uint32_t slot = table[h];
    while (slot != 0 && (slot ^ key_bits) > kLzwCodeBits) {
        h = (h + 1) & (kLzwTableSlots - 1);
        slot = table[h];
    }
    const uint32_t value = slot != 0 ? slot : key_bits | static_cast<uint32_t>(next);
    omega = slot != 0 ? slot & kLzwCodeBits : k;
    next += slot != 0 ? 0 : 1;
    return value;
}

// The same search as the writer runs it. Which of the two outcomes comes is as
// good as random, so both are worked out without a branch; only the search
// past the first slot branches. The compiler turns the selections of the plain
// form into branches, so on x86-64 the conditional moves are written out.
// Sanitized builds take the plain form, whose accesses the sanitizers check;
// a test of the normal build holds the two equal.
[[gnu::always_inline]] inline uint32_t LzwFindString(const uint32_t* table, size_t& h, uint32_t key_bits, uint32_t k,
                                                     uint32_t& omega, size_t& next) {
#if defined(__x86_64__) && defined(__GNUC__) && !defined(DIBIO_NO_INLINE_ASM)
    uint32_t value, slot, clash;
    asm("mov (%[table],%[h],4), %[slot]\n"
        "1:\n\t"
        "mov %[key_bits], %[value]\n\t"
        "or %k[next], %[value]\n\t"
        "mov %[slot], %[clash]\n\t"
        "xor %[key_bits], %[clash]\n\t"
        "mov %[slot], %[omega]\n\t"
        "and %[code_bits], %[omega]\n\t"
        "test %[slot], %[slot]\n\t"
        "cmovz %[k], %[clash]\n\t"
        "cmovnz %[slot], %[value]\n\t"
        "cmovz %[k], %[omega]\n\t"
        "cmp %[code_bits], %[clash]\n\t"
        "ja 3f\n\t"
        "cmp $1, %[slot]\n\t"
        "adc $0, %[next]\n\t"
        ".pushsection .text.unlikely\n"
        "3:\n\t"
        "add $1, %[h]\n\t"
        "and %[mask], %[h]\n\t"
        "mov (%[table],%[h],4), %[slot]\n\t"
        "jmp 1b\n\t"
        ".popsection"
        : [value] "=&r"(value), [clash] "=&r"(clash), [omega] "=&r"(omega), [slot] "=&r"(slot),
          [next] "+r"(next), [h] "+r"(h)
        : [table] "r"(table), [key_bits] "r"(key_bits), [k] "r"(k), [mask] "i"(kLzwTableSlots - 1),
          [code_bits] "i"(kLzwCodeBits), "m"(*reinterpret_cast<const uint32_t(*)[kLzwTableSlots]>(table))
        : "cc");
    return value;
#else
    return LzwFindStringPlain(table, h, key_bits, k, omega, next);
#endif
}

// The fast form: encodes `count` strips (1 to kLzwGroupStrips) of `rows` rows
// of `row_length` bytes each, side by side. A strip's next row stands `stride`
// bytes lower in memory than the one before; strip g starts at `top_row` less
// g × rows × stride, goes to `out` plus g × `strip_room` (room for 2 bytes per
// byte of its rows and 16 more), and is matched with the table at `tables`
// plus g × kLzwTableSlots (`tables` holds kLzwWorkSlots). `group` is 3 or 4
// when each group of that many bytes is taken in file order (red, green,
// blue, extra) from the picture's blue, green, red, extra, 0 when the bytes
// are taken as they stand; the rows are only read. lengths[g] gets the length
// of strip g's stream.
//
// Strips that are mostly runs of one byte value or one pixel (flat pictures)
// are matched one at a time instead: a run of n bytes v, once the current
// string is v alone repeated, gives the codes of the strings of v already in
// the table without a search per byte (the strings of v alone in the table
// are v repeated 1 to some M times, as every string's prefixes are in it), so
// that it costs a search per code given out, not per byte; a run of one
// pixel is taken the same way, its strings starting at each of the pixel's
// bytes.
void EncodeLzwStrips(const uint8_t* top_row, uint32_t count, uint32_t rows, uint32_t row_length, size_t stride,
                     uint32_t group, uint8_t* out, size_t strip_room, uint32_t* tables, uint32_t* lengths);

}  // namespace dibio
