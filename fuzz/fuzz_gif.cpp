// Any bytes at all handed to the GIF reader: the first image, the count of
// frames, and the last of the first eight frames composed.
#include <unistd.h>

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    dibio_fuzz::ReadAndCheck([](HFILE file, HGLOBAL* out) { return ReadGIFFile(0, file, out); }, data, size);
    dibio_fuzz::ReadAndCheck(
        [](HFILE file, HGLOBAL* out) {
            const int frames = CountGIFFrames(file);
            if (lseek(file, 0, SEEK_SET) != 0) return 0;
            return ReadGIFFrame(0, file, frames > 8 ? 7 : frames > 0 ? frames - 1 : 0, out);
        },
        data, size);
    return 0;
}
