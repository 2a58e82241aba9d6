// Deflate encoding of TIFF strips (Compression 8, Adobe Deflate: each strip
// one zlib stream), through libdeflate, which compresses a whole buffer at
// once: a strip is one.
#pragma once

#include <cstddef>
#include <cstdint>

struct libdeflate_compressor;

namespace dibio {

// libdeflate's level for written strips. On 12 MP RGB pictures, against
// libtiff's Deflate writing at its default (the same library at level 6),
// level 6 wrote files of the same size as libtiff's, as fast or faster; level
// 1 was faster on photo-like pictures but 18% larger on smooth ones and slower
// on flat ones, and levels 2 to 5 gave level 6's size at about its speed.
inline constexpr int kDeflateLevel = 6;

// One call's compressor, made when `wanted` and freed with the record. ok()
// is false when its memory could not be had.
struct DeflateEncoder {
    libdeflate_compressor* compressor = nullptr;

    explicit DeflateEncoder(bool wanted);
    ~DeflateEncoder();
    DeflateEncoder(const DeflateEncoder&) = delete;
    DeflateEncoder& operator=(const DeflateEncoder&) = delete;
    bool ok() const { return compressor != nullptr; }
};

// The strip's `count` bytes as one zlib stream at `out`, which has `room`
// bytes. Returns the stream's length, or 0 when it did not fit (a strip of
// 16384 bytes grows by well under a kilobyte at worst, so it always fits a
// strip buffer).
size_t EncodeDeflateStrip(DeflateEncoder& encoder, const uint8_t* bytes, size_t count, uint8_t* out, size_t room);

}  // namespace dibio
