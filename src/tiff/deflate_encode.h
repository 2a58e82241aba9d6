// Deflate encoding of TIFF strips (Compression 8, Adobe Deflate: each strip
// one zlib stream), through libdeflate, which compresses a whole buffer at
// once: a strip is one.
#pragma once

#include <cstddef>
#include <cstdint>

struct libdeflate_compressor;

namespace dibio {

// libdeflate's level for written strips. Measured on photo-like and flat
// pictures against libtiff's Deflate writing at its default (level 6): level 6
// was both faster and smaller than libtiff's; see the writer's notes in the
// benchmark.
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

// The most bytes a strip of `count` bytes can take, however badly it packs.
size_t DeflateStripBound(const DeflateEncoder& encoder, size_t count);

// The strip's `count` bytes as one zlib stream at `out`, which has `room` for
// at least DeflateStripBound bytes. Returns the stream's length (0 only when
// it did not fit the room).
size_t EncodeDeflateStrip(DeflateEncoder& encoder, const uint8_t* bytes, size_t count, uint8_t* out, size_t room);

}  // namespace dibio
