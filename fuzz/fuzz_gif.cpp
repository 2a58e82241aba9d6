// Any bytes at all handed to the GIF reader: the first image, the count of
// frames, and the last of the first eight frames composed. Frames are
// composed only on logical screens of up to 4 megapixels: composing costs
// the whole screen (a 23-byte file may claim 2 GB of it), and the fuzzer
// would spend its time filling such screens instead of trying new bytes.
#include <unistd.h>

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    dibio_fuzz::ReadAndCheck([](HFILE file, HGLOBAL* out) { return ReadGIFFile(0, file, out); }, data, size);
    const uint64_t screen = size < 10 ? 0 : uint64_t(data[6] | data[7] << 8) * uint64_t(data[8] | data[9] << 8);
    if (screen > (uint64_t{1} << 22)) return 0;
    dibio_fuzz::ReadAndCheck(
        [](HFILE file, HGLOBAL* out) {
            const int frames = CountGIFFrames(file);
            if (lseek(file, 0, SEEK_SET) != 0) return 0;
            return ReadGIFFrame(0, file, frames > 8 ? 7 : frames > 0 ? frames - 1 : 0, out);
        },
        data, size);
    return 0;
}
