// Any bytes as one LZW strip, decoded into rows and held equal to the plain
// form: see codec_inputs.h for how they are taken.
#include "codec_inputs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    dibio_fuzz::RunLzw(data, size);
    return 0;
}
