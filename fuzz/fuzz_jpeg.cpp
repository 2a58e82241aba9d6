// Any bytes as one JPEG strip: see codec_inputs.h for how they are taken.
#include "codec_inputs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    dibio_fuzz::RunJpeg(data, size);
    return 0;
}
