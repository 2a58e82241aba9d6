#include "tiff/deflate_decode.h"

#include <libdeflate.h>

#include <cstdlib>
#include <cstring>

namespace dibio {

namespace {

// How far past the strip a stream may inflate before it is taken as hostile:
// a writer that pads its last strip with whole rows stays well within this.
uint64_t OverhangAllowed(uint64_t out_bytes) { return out_bytes + (uint64_t{1} << 20); }

bool EnsureDecompressor(DeflateContext& context, Status& status) {
    if (context.decompressor) return true;
    context.decompressor = libdeflate_alloc_decompressor();
    if (!context.decompressor) return Fail(status, DIBIO_NO_MEMORY, "no memory for a Deflate decompressor");
    return true;
}

bool EnsureScratch(DeflateContext& context, uint64_t bytes, Status& status) {
    if (context.scratch_bytes >= bytes) return true;
    if (bytes > SIZE_MAX) return Fail(status, DIBIO_TOO_LARGE, "a Deflate strip of %llu bytes is too large",
                                      static_cast<unsigned long long>(bytes));
    std::free(context.scratch);
    context.scratch = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(bytes)));
    context.scratch_bytes = context.scratch ? bytes : 0;
    if (!context.scratch) return Fail(status, DIBIO_NO_MEMORY, "no memory for a long Deflate strip");
    return true;
}

// The stream holds more than the strip: inflate it whole into a larger block,
// bounded, and keep the strip's part.
uint64_t DecodeLongStream(DeflateContext& context, const DeflateStrip& strip, Status& status) {
    uint64_t room = strip.out_bytes + OverhangAllowed(strip.out_bytes);
    // libdeflate has written an unknown part of the strip before it stopped.
    std::memset(strip.out, 0, strip.out_bytes);
    if (!EnsureScratch(context, room, status)) return 0;
    size_t produced = 0;
    libdeflate_result result = libdeflate_zlib_decompress(context.decompressor, strip.data, strip.data_bytes,
                                                          context.scratch, room, &produced);
    if (result == LIBDEFLATE_INSUFFICIENT_SPACE) {
        Fail(status, DIBIO_DAMAGED, "a Deflate strip of %llu bytes inflates past %llu, far more than its %llu",
             static_cast<unsigned long long>(strip.data_bytes), static_cast<unsigned long long>(room),
             static_cast<unsigned long long>(strip.out_bytes));
        return 0;
    }
    if (result != LIBDEFLATE_SUCCESS) {
        Fail(status, DIBIO_DAMAGED, "a Deflate strip is damaged after its rows");
        return 0;
    }
    std::memcpy(strip.out, context.scratch, strip.out_bytes);
    return strip.out_bytes;
}

// libdeflate refuses the stream whole. When its blocks inflate fine and only
// the check or the header is wrong, the rows are still what the writer meant.
uint64_t DecodeWithoutCheck(DeflateContext& context, const DeflateStrip& strip, Status& status) {
    size_t produced = 0;
    libdeflate_result result = LIBDEFLATE_BAD_DATA;
    if (strip.data_bytes > 2) {
        result = libdeflate_deflate_decompress(context.decompressor, strip.data + 2, strip.data_bytes - 2, strip.out,
                                               strip.out_bytes, &produced);
    }
    if (result == LIBDEFLATE_SUCCESS && produced == strip.out_bytes) {
        Fail(status, DIBIO_DAMAGED, "a Deflate strip's zlib header or check value is wrong");
        return strip.out_bytes;
    }
    std::memset(strip.out, 0, strip.out_bytes);
    Fail(status, DIBIO_DAMAGED, "a Deflate strip is damaged or cut short");
    return 0;
}

}  // namespace

DeflateContext::~DeflateContext() {
    if (decompressor) libdeflate_free_decompressor(decompressor);
    std::free(scratch);
}

uint64_t DecodeDeflateStrip(DeflateContext& context, const DeflateStrip& strip, Status& status) {
    if (strip.out_bytes > kMaxDeflateStripBytes || strip.data_bytes > SIZE_MAX || strip.row_bytes == 0) {
        Fail(status, DIBIO_TOO_LARGE, "a Deflate strip of %llu bytes is too large",
             static_cast<unsigned long long>(strip.out_bytes));
        return 0;
    }
    if (!EnsureDecompressor(context, status)) return 0;
    size_t produced = 0;
    libdeflate_result result = libdeflate_zlib_decompress(context.decompressor, strip.data, strip.data_bytes,
                                                          strip.out, strip.out_bytes, &produced);
    switch (result) {
        case LIBDEFLATE_SUCCESS:
            if (produced < strip.out_bytes) {
                std::memset(strip.out + produced, 0, strip.out_bytes - produced);
                Note(status, DIBIO_ENDS_EARLY, "ends early at row %llu of %llu",
                     static_cast<unsigned long long>(produced / strip.row_bytes),
                     static_cast<unsigned long long>(strip.out_bytes / strip.row_bytes));
            }
            return produced;
        case LIBDEFLATE_INSUFFICIENT_SPACE:
            return DecodeLongStream(context, strip, status);
        default:
            return DecodeWithoutCheck(context, strip, status);
    }
}

}  // namespace dibio
