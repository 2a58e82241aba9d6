// Any bytes as one CCITT fax strip: see codec_inputs.h for how they are taken.
#include "codec_inputs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    dibio_fuzz::RunCcitt(data, size);
    return 0;
}
