// Any bytes at all handed to the PCX reader.
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    dibio_fuzz::ReadAndCheck([](HFILE file, HGLOBAL* out) { return ReadPCXFile(nullptr, file, out); }, data, size);
    return 0;
}
