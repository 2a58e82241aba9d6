/*
 * Keeps one libdeflate compressor alive across strips, turning each strip into its own zlib
 * stream.
 */
#include "tiff/deflate_encode.h"

#include <libdeflate.h>

namespace dibio {

// When wanted is false nothing is allocated, so ok() is false then too.
DeflateEncoder::DeflateEncoder(bool wanted)
    : compressor(wanted ? libdeflate_alloc_compressor(kDeflateLevel) : nullptr) {}

DeflateEncoder::~DeflateEncoder() {
    if (compressor != nullptr) libdeflate_free_compressor(compressor);
}

size_t EncodeDeflateStrip(DeflateEncoder& encoder, const uint8_t* bytes, size_t count, uint8_t* out, size_t room) {
    // The compressor must not be null here: ok() has to hold first.
    return libdeflate_zlib_compress(encoder.compressor, bytes, count, out, room);
}

}  // namespace dibio
