// Any bytes at all handed to the GIF reader.
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    dibio_fuzz::ReadAndCheck([](HFILE file, HGLOBAL* out) { return ReadGIFFile(0, file, out); }, data, size);
    return 0;
}
