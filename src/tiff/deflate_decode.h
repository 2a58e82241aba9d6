// Decoding of one Deflate-compressed TIFF strip or tile (Compression 8, Adobe
// Deflate, and 32946, the older code for the same zlib stream), through
// libdeflate's whole-buffer decompressor.
//
// Reads: a zlib stream (two header bytes, raw Deflate blocks, the Adler-32
// check) into exactly the strip's bytes, rows as stored in the file: the
// caller undoes a predictor and reorders samples afterwards.
// Gives, apart from the whole strip:
// - a stream that ends before the strip is full: the bytes it holds, the rest
//   zero, DIBIO_ENDS_EARLY ("ends early at row r of n");
// - a stream that holds more than the strip: the strip's bytes, the rest
//   ignored (as libtiff does), unless it inflates past twice the strip and
//   1 MiB more: then the strip is zero and DIBIO_DAMAGED (a "Deflate bomb"
//   costs at most that much work and memory);
// - a stream whose blocks are sound but whose zlib header or check is wrong:
//   the strip's bytes, DIBIO_DAMAGED;
// - a damaged or cut stream: the strip zero, DIBIO_DAMAGED (libdeflate gives
//   nothing partial, and the rows before the damage are not salvaged).
#pragma once

#include <cstdint>

#include "image/status.h"

struct libdeflate_decompressor;

namespace dibio {

// The largest strip inflated (far above any picture the readers make), so
// that the bound of a long stream's scratch block stays a plain sum.
inline constexpr uint64_t kMaxDeflateStripBytes = uint64_t{1} << 40;

// What one reading call keeps from strip to strip: the decompressor (made at
// the first strip) and the scratch block a long stream is inflated into.
struct DeflateContext {
    libdeflate_decompressor* decompressor = nullptr;
    uint8_t* scratch = nullptr;
    uint64_t scratch_bytes = 0;

    DeflateContext() = default;
    ~DeflateContext();
    DeflateContext(const DeflateContext&) = delete;
    DeflateContext& operator=(const DeflateContext&) = delete;
};

struct DeflateStrip {
    const uint8_t* data = nullptr;  // the strip's compressed bytes
    uint64_t data_bytes = 0;
    uint8_t* out = nullptr;         // the strip's rows, one after the other
    uint64_t out_bytes = 0;         // rows × row_bytes: nothing is written past it
    uint64_t row_bytes = 1;         // for the rows named in a reason
};

// Inflates the strip into out; returns the bytes of it that hold data (the
// rest are zero). The status says why when that is less than out_bytes.
uint64_t DecodeDeflateStrip(DeflateContext& context, const DeflateStrip& strip, Status& status);

}  // namespace dibio
