// Any bytes as one Deflate strip: see codec_inputs.h for how they are taken.
#include "codec_inputs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    dibio_fuzz::RunDeflate(data, size);
    return 0;
}
