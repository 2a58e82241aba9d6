// The PCX reader with a host's display record, so that version-3 256-colour
// files take their palette from it.
#include "fuzz_support.h"

namespace {
DIBIO_DISPLAY MakeDisplay() {
    DIBIO_DISPLAY display{};
    for (int i = 0; i < 256; ++i) {
        display.palette[i] = PALETTEENTRY{uint8_t(i), uint8_t(255 - i), uint8_t(i * 7), 0};
    }
    return display;
}
DIBIO_DISPLAY display = MakeDisplay();
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    dibio_fuzz::ReadAndCheck([](HFILE file, HGLOBAL* out) { return ReadPCXFile(&display, file, out); }, data, size);
    return 0;
}
