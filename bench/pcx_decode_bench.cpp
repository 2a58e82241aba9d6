// PCX decode speed: dibio's ReadPCXFile beside Pillow's PCX decoder and a plain
// read() of the same file, at about 1 and 12 megapixels, 8 and 24 bits.
//
// The pictures are made at run time by Pillow (a smooth picture with noise, so
// that the scan lines mix runs and literal bytes; the 8-bit one quantised to
// 256 colours) into /tmp/dibio-pcx-bench, and are not committed. Their names
// carry their size, so the small pictures of a smoke run are files of their
// own.
//
// Pillow is timed in the same run through the subprocess harness of
// pillow_timing.h: its C "pcx" decoder (the one Image.load uses) runs
// a batch of times over the file's bytes held in memory, and those times
// are fed to Google Benchmark as manual times. dibio's figure includes reading
// the file through the descriptor; the plain read() shows what that read alone
// costs. Every implementation counts the picture's pixel bytes (3 per pixel at
// 24 bits, 1 at 8), so that the ratios compare times.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_support.h"
#include "dibio.h"
#include "pillow_timing.h"

namespace {

const char* const kFolder = "/tmp/dibio-pcx-bench";

// A picture as registered: its name, its size in a normal run (a smoke run
// scales it down when the measurement runs, after the command line has been
// read) and Pillow's mode: RGB (three 8-bit planes) or P (8 bits, trailer).
struct PictureKind {
    const char* name;
    int width, height;
    const char* mode;
};

struct BenchPicture {
    int width, height;
    std::string mode;
    std::string Path() const {
        return std::string(kFolder) + "/" + (mode == "RGB" ? "rgb-" : "pal-") + std::to_string(width) + "x" +
               std::to_string(height) + ".pcx";
    }
    int64_t PixelBytes() const { return int64_t{width} * height * (mode == "RGB" ? 3 : 1); }
};

const char* const kMakeScript = R"PY(
import os, sys
from PIL import Image, ImageChops
path, width, height, mode = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
red = Image.linear_gradient("L").resize((width, height))
green = Image.radial_gradient("L").resize((width, height))
blue = Image.effect_mandelbrot((width, height), (-2.0, -1.2, 0.8, 1.2), 60)
noise = Image.effect_noise((width, height), 6)
bands = [ImageChops.add(b, noise, 1.0, -128) for b in (red, green, blue)]
picture = Image.merge("RGB", bands)
if mode == "P":
    picture = picture.quantize(256, method=Image.Quantize.FASTOCTREE)
picture.save(path + ".part", format="PCX")
os.replace(path + ".part", path)
)PY";

// Makes the picture unless it is there already; false when Pillow failed.
bool MakePicture(const BenchPicture& p) {
    if (access(p.Path().c_str(), R_OK) == 0) return true;
    std::string mkdir = std::string("mkdir -p ") + kFolder;
    if (std::system(mkdir.c_str()) != 0) return false;
    std::string script = std::string(kFolder) + "/make.py";
    if (FILE* f = std::fopen(script.c_str(), "w")) {
        std::fputs(kMakeScript, f);
        std::fclose(f);
    }
    std::string make = "/usr/bin/python3 " + script + " " + p.Path() + " " + std::to_string(p.width) + " " +
                       std::to_string(p.height) + " " + p.mode;
    return std::system(make.c_str()) == 0;
}

int64_t SizeOf(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return 0;
    int64_t size = lseek(fd, 0, SEEK_END);
    close(fd);
    return size;
}

void DecodeWithDibio(benchmark::State& state, const BenchPicture& p) {
    int fd = open(p.Path().c_str(), O_RDONLY);
    if (fd < 0) return state.SkipWithError("no picture");
    for (auto _ : state) {
        lseek(fd, 0, SEEK_SET);
        HGLOBAL picture = nullptr;
        if (ReadPCXFile(nullptr, fd, &picture) != 1) {
            state.SkipWithError("ReadPCXFile failed");
            break;
        }
        GlobalFree(picture);
    }
    close(fd);
}

void ReadWholeFile(benchmark::State& state, const BenchPicture& p) {
    int64_t size = SizeOf(p.Path());
    std::vector<char> buffer(size_t(size) + 1);
    int fd = open(p.Path().c_str(), O_RDONLY);
    if (fd < 0) return state.SkipWithError("no picture");
    for (auto _ : state) {
        lseek(fd, 0, SEEK_SET);
        int64_t total = 0;
        for (ssize_t n; (n = read(fd, buffer.data() + total, size_t(size - total) + 1)) > 0;) total += n;
        benchmark::DoNotOptimize(buffer.data());
    }
    close(fd);
}

void DecodeWithPillow(benchmark::State& state, const BenchPicture& p) {
    for (auto _ : state) {
        double seconds = dibio_bench::PillowDecodeSeconds(p.Path());
        if (seconds < 0) {
            state.SkipWithError("the Pillow harness failed");
            break;
        }
        state.SetIterationTime(seconds);
    }
}

const bool kRegistered = [] {
    static const PictureKind kinds[] = {
        {"rgb-1mp", 1024, 1024, "RGB"},
        {"pal-1mp", 1024, 1024, "P"},
        {"rgb-12mp", 4000, 3000, "RGB"},
        {"pal-12mp", 4000, 3000, "P"},
    };
    using Measure = void (*)(benchmark::State&, const BenchPicture&);
    struct Implementation {
        const char* name;
        Measure measure;
        bool manual_time;
    };
    static const Implementation implementations[] = {
        {"dibio", DecodeWithDibio, false},
        {"Pillow", DecodeWithPillow, true},
        {"read", ReadWholeFile, false},
    };
    for (const PictureKind& kind : kinds) {
        for (const Implementation& implementation : implementations) {
            dibio_bench::Register(
                "PcxDecode", kind.name, implementation.name,
                [&kind, &implementation](benchmark::State& state) {
                    const BenchPicture p{dibio_bench::Scaled(kind.width), dibio_bench::Scaled(kind.height), kind.mode};
                    if (!MakePicture(p)) return state.SkipWithError("could not make the picture (Pillow)");
                    implementation.measure(state, p);
                    state.SetBytesProcessed(state.iterations() * p.PixelBytes());
                    state.counters["pixels/s"] = benchmark::Counter(double(p.width) * p.height * state.iterations(),
                                                                    benchmark::Counter::kIsRate);
                },
                implementation.manual_time);
        }
    }
    return true;
}();

}  // namespace
