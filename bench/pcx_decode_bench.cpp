// PCX decode speed: dibio's ReadPCXFile beside Pillow's PCX decoder and a plain
// read() of the same file, at about 1 and 12 megapixels, 8 and 24 bits.
//
// The pictures are made at run time by Pillow (a smooth picture with noise, so
// that the scan lines mix runs and literal bytes; the 8-bit one quantised to
// 256 colours) into /tmp/dibio-pcx-bench, and are not committed.
//
// Pillow is timed in the same run through a subprocess harness: one
// /usr/bin/python3 process per picture reads the file into memory once, then
// decodes it kPillowDecodes times with Pillow's C decoder ("pcx", the same one
// Image.load uses) into a fresh core image, timing each decode alone with
// time.perf_counter. Its times are fed to Google Benchmark as manual times, so
// the interpreter's start-up and the file read are not counted. dibio's figure
// includes reading the file through the descriptor; the plain read() shows
// what that read alone costs.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "dibio.h"

namespace {

const char* const kFolder = "/tmp/dibio-pcx-bench";
constexpr int kPillowDecodes = 10;

struct BenchPicture {
    const char* name;
    int width, height;
    const char* mode;  // Pillow's: RGB (three 8-bit planes) or P (8 bits, trailer)
};

const BenchPicture kPictures[] = {
    {"rgb-1mp", 1024, 1024, "RGB"},
    {"pal-1mp", 1024, 1024, "P"},
    {"rgb-12mp", 4000, 3000, "RGB"},
    {"pal-12mp", 4000, 3000, "P"},
};

std::string PathOf(const BenchPicture& p) { return std::string(kFolder) + "/" + p.name + ".pcx"; }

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

const char* const kPillowScript = R"PY(
import sys, time
from PIL import Image
path, count = sys.argv[1], int(sys.argv[2])
with open(path, "rb") as f:
    data = f.read()
image = Image.open(path)
codec, box, offset, args = image.tile[0]
for _ in range(count):
    target = Image.core.new(image.mode, image.size)
    start = time.perf_counter()
    decoder = Image._getdecoder(image.mode, codec, args)
    decoder.setimage(target, box)
    consumed, error = decoder.decode(data[offset:])
    elapsed = time.perf_counter() - start
    if error < 0 and error != -1:
        sys.exit("decode error %d" % error)
    print(elapsed)
)PY";

std::string WriteScript(const char* name, const char* text) {
    std::string path = std::string(kFolder) + "/" + name;
    if (FILE* f = std::fopen(path.c_str(), "w")) {
        std::fputs(text, f);
        std::fclose(f);
    }
    return path;
}

bool MakePictures() {
    static const bool made = [] {
        std::string command = std::string("mkdir -p ") + kFolder;
        if (std::system(command.c_str()) != 0) return false;
        std::string script = WriteScript("make.py", kMakeScript);
        for (const BenchPicture& p : kPictures) {
            if (access(PathOf(p).c_str(), R_OK) == 0) continue;
            std::string make = "/usr/bin/python3 " + script + " " + PathOf(p) + " " + std::to_string(p.width) + " " +
                               std::to_string(p.height) + " " + p.mode;
            if (std::system(make.c_str()) != 0) return false;
        }
        return true;
    }();
    return made;
}

int64_t SizeOf(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return 0;
    int64_t size = lseek(fd, 0, SEEK_END);
    close(fd);
    return size;
}

void BM_PcxDibio(benchmark::State& state) {
    const BenchPicture& p = kPictures[state.range(0)];
    if (!MakePictures()) return state.SkipWithError("could not make the pictures");
    int fd = open(PathOf(p).c_str(), O_RDONLY);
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
    state.SetLabel(p.name);
    state.SetBytesProcessed(state.iterations() * SizeOf(PathOf(p)));
    state.counters["Mpixel/s"] = benchmark::Counter(double(p.width) * p.height * state.iterations() / 1e6,
                                                    benchmark::Counter::kIsRate);
}

void BM_PcxPlainRead(benchmark::State& state) {
    const BenchPicture& p = kPictures[state.range(0)];
    if (!MakePictures()) return state.SkipWithError("could not make the pictures");
    int64_t size = SizeOf(PathOf(p));
    std::vector<char> buffer(size_t(size) + 1);
    int fd = open(PathOf(p).c_str(), O_RDONLY);
    for (auto _ : state) {
        lseek(fd, 0, SEEK_SET);
        int64_t total = 0;
        for (ssize_t n; (n = read(fd, buffer.data() + total, size_t(size - total) + 1)) > 0;) total += n;
        benchmark::DoNotOptimize(buffer.data());
    }
    close(fd);
    state.SetLabel(p.name);
    state.SetBytesProcessed(state.iterations() * size);
}

void BM_PcxPillow(benchmark::State& state) {
    const BenchPicture& p = kPictures[state.range(0)];
    if (!MakePictures()) return state.SkipWithError("could not make the pictures");
    std::string script = WriteScript("pillow_decode.py", kPillowScript);
    std::string command = "/usr/bin/python3 " + script + " " + PathOf(p) + " " + std::to_string(kPillowDecodes);
    std::vector<double> seconds;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        double t;
        while (std::fscanf(pipe, "%lf", &t) == 1) seconds.push_back(t);
        pclose(pipe);
    }
    if (seconds.size() != size_t(kPillowDecodes)) return state.SkipWithError("the Pillow harness failed");
    size_t next = 0;
    for (auto _ : state) state.SetIterationTime(seconds[next++ % seconds.size()]);
    state.SetLabel(p.name);
    state.SetBytesProcessed(state.iterations() * SizeOf(PathOf(p)));
    state.counters["Mpixel/s"] = benchmark::Counter(double(p.width) * p.height * state.iterations() / 1e6,
                                                    benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_PcxDibio)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PcxPillow)->DenseRange(0, 3)->Iterations(kPillowDecodes)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PcxPlainRead)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
