// PCX reading: ReadPCXFile beside Pillow's PCX decoder, at 8 bits (one plane
// and the 256-colour trailer) and 24 bits (three planes), on the same files.
//
// dibio's call opens the file, reads it into a packed bitmap (rows bottom
// first, blue-green-red) and closes it; Pillow's C "pcx" decoder, timed in a
// subprocess (pillow_timing.h), reads the file into memory and decodes it into
// a new image of mode P or RGB (Pillow keeps RGB pixels in 4 bytes, one more
// than dibio's 3). The pictures are made by ImageMagick (make_pictures.sh).
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "bench_support.h"
#include "dibio.h"
#include "pillow_timing.h"

namespace dibio_bench {

namespace {

void ReadWithDibio(benchmark::State& state, const std::string& path) {
    for (auto _ : state) {
        const int fd = open(path.c_str(), O_RDONLY);
        HGLOBAL picture = nullptr;
        const int result = ReadPCXFile(nullptr, fd, &picture);
        close(fd);
        if (result != 1) {
            RefuseWith(state, "ReadPCXFile", result);
            if (picture) GlobalFree(picture);
            break;
        }
        benchmark::DoNotOptimize(GlobalLock(picture));
        GlobalUnlock(picture);
        GlobalFree(picture);
    }
    state.SetItemsProcessed(state.iterations());
}

void ReadWithPillow(benchmark::State& state, const std::string& path, Regime regime) {
    for (auto _ : state) {
        const double seconds = PillowDecodeSeconds(path, regime);
        if (seconds < 0) {
            state.SkipWithError("the Pillow harness failed");
            break;
        }
        state.SetIterationTime(seconds);
    }
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

void RegisterPcxDecode() {
    for (const PictureSize& size : Sizes()) {
        for (const char* content : kContents) {
            for (const char* kind : {"pal8", "rgb24"}) {
                const std::string path = PictureFolder(size) + "/" + content + "-" + kind + ".pcx";
                Row row;
                row.work = "PCX decode";
                row.picture = std::string(size.name) + " " + content + " " + kind;
                for (Regime regime : {Regime::kWarm, Regime::kCold}) {
                    row.regime = regime;
                    row.implementation = "dibio";
                    Register(row, [path](benchmark::State& state) { ReadWithDibio(state, path); });
                    row.implementation = "Pillow";
                    Register(
                        row, [path, regime](benchmark::State& state) { ReadWithPillow(state, path, regime); },
                        true);
                }
            }
        }
    }
}

}  // namespace dibio_bench
