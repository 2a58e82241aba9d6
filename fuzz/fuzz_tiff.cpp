// Any bytes at all handed to the TIFF reader: the first page, the second
// (through the directory chain), and the page count.
#include <unistd.h>

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    dibio_fuzz::ReadAndCheck([](HFILE file, HGLOBAL* out) { return ReadTIFFile(0, file, out); }, data, size);
    dibio_fuzz::ReadAndCheck([](HFILE file, HGLOBAL* out) { return ReadTIFFPage(0, file, 1, out); }, data, size);
    const int file = dibio_fuzz::MemoryFile(data, size);
    if (file >= 0) {
        CountTIFFPages(file);
        close(file);
    }
    return 0;
}
