// TIFF strip decoding: ReadTIFFile against libtiff's TIFFReadEncodedStrip on
// the same files in the same run. The pictures (about 12 megapixels, RGB and
// palette, LZW with and without the predictor, PackBits) are made with
// ImageMagick and tiffcp into a temporary folder when the benchmark starts.
// Throughput counts the picture's pixel bytes.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include <tiffio.h>

#include "dibio.h"

namespace {

constexpr int kWidth = 4000;
constexpr int kHeight = 3000;

struct BenchFile {
    const char* name;
    int bytes_per_pixel;
};

const BenchFile kFiles[] = {
    {"rgb-lzw.tif", 3},      {"rgb-lzw-predictor.tif", 3}, {"rgb-packbits.tif", 3},
    {"palette-lzw.tif", 1},  {"palette-packbits.tif", 1},
};

// Makes the files once into /tmp/dibio-tiff-bench (kept for the next run; a
// run that finds them all there uses them); "" when a tool failed.
const std::string& BenchFolder() {
    static const std::string folder = [] {
        const std::string dir = "/tmp/dibio-tiff-bench";
        const std::string size = std::to_string(kWidth) + "x" + std::to_string(kHeight);
        const std::string commands =
            "mkdir -p " + dir + " && cd " + dir + " && " +
            "if [ -s palette-packbits.tif ]; then exit 0; fi && " +
            // A smooth picture with fine detail, scaled up from a small plasma.
            "convert -size 500x375 -seed 3 plasma:fractal -resize " + size +
            "! -depth 8 -compress none rgb.tif && "
            "tiffcp -c lzw rgb.tif rgb-lzw.tif && tiffcp -c lzw:2 rgb.tif rgb-lzw-predictor.tif && "
            "tiffcp -c packbits rgb.tif rgb-packbits.tif && "
            "convert rgb.tif +dither -colors 256 -type Palette -depth 8 -compress none palette.tif && "
            "tiffcp -c lzw palette.tif palette-lzw.tif && tiffcp -c packbits palette.tif palette-packbits.tif";
        if (std::system(commands.c_str()) != 0) return std::string();
        return dir;
    }();
    return folder;
}

void SetUpCounters(benchmark::State& state, const BenchFile& file) {
    state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * file.bytes_per_pixel);
    state.SetLabel(file.name);
}

void BM_DibioReadTiff(benchmark::State& state) {
    const BenchFile& file = kFiles[state.range(0)];
    if (BenchFolder().empty()) {
        state.SkipWithError("could not make the pictures (ImageMagick, tiffcp)");
        return;
    }
    const std::string path = BenchFolder() + "/" + file.name;
    const int fd = open(path.c_str(), O_RDONLY);
    for (auto _ : state) {
        lseek(fd, 0, SEEK_SET);
        HGLOBAL picture = nullptr;
        if (ReadTIFFile(0, fd, &picture) != 1) state.SkipWithError("ReadTIFFile failed");
        benchmark::DoNotOptimize(picture);
        GlobalFree(picture);
    }
    close(fd);
    SetUpCounters(state, file);
}

void BM_LibtiffReadEncodedStrip(benchmark::State& state) {
    const BenchFile& file = kFiles[state.range(0)];
    if (BenchFolder().empty()) {
        state.SkipWithError("could not make the pictures (ImageMagick, tiffcp)");
        return;
    }
    const std::string path = BenchFolder() + "/" + file.name;
    TIFFSetWarningHandler(nullptr);
    const size_t picture_bytes = size_t{kWidth} * kHeight * size_t(file.bytes_per_pixel) + 65536;
    for (auto _ : state) {
        // A new picture for every decode, as ReadTIFFile makes one.
        std::unique_ptr<uint8_t[]> pixels(new uint8_t[picture_bytes]);
        TIFF* tif = TIFFOpen(path.c_str(), "r");
        if (!tif) {
            state.SkipWithError("TIFFOpen failed");
            break;
        }
        const uint32_t strips = TIFFNumberOfStrips(tif);
        const tmsize_t strip_size = TIFFStripSize(tif);
        size_t at = 0;
        for (uint32_t s = 0; s < strips; ++s) {
            tmsize_t got = TIFFReadEncodedStrip(tif, s, pixels.get() + at, strip_size);
            if (got < 0) state.SkipWithError("TIFFReadEncodedStrip failed");
            at += size_t(got > 0 ? got : 0);
        }
        benchmark::DoNotOptimize(pixels.get());
        TIFFClose(tif);
    }
    SetUpCounters(state, file);
}

BENCHMARK(BM_DibioReadTiff)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibtiffReadEncodedStrip)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

}  // namespace
