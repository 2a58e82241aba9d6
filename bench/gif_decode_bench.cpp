// GIF decoding: dibio's ReadGIFFile beside giflib's DGifSlurp and stb_image,
// on the same files in the same run. The files (about 1 and 12 megapixels,
// 256 colours, plain and interlaced) are made with ImageMagick in /tmp at the
// first run and kept there. Throughput counts the pixel bytes decoded (one per
// pixel).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <gif_lib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>

#include "dibio.h"

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_GIF
#include <stb/stb_image.h>

namespace {

struct BenchImage {
    const char* name;
    int width;
    int height;
    bool interlaced;
};

const BenchImage kImages[] = {
    {"1mp-plain", 1024, 1024, false},
    {"1mp-interlaced", 1024, 1024, true},
    {"12mp-plain", 4000, 3000, false},
    {"12mp-interlaced", 4000, 3000, true},
};

bool Exists(const std::string& path) {
    struct stat status;
    return stat(path.c_str(), &status) == 0 && status.st_size > 0;
}

// A photo-like picture: a fractal plasma with noise, quantised to 256 colours.
std::string ImagePath(int which) {
    const BenchImage& image = kImages[which];
    std::string size = std::to_string(image.width) + "x" + std::to_string(image.height);
    std::string plain = "/tmp/dibio-gif-bench-" + size + "-plain.gif";
    std::string path = image.interlaced ? "/tmp/dibio-gif-bench-" + size + "-interlaced.gif" : plain;
    if (!Exists(plain)) {
        std::string command = "convert -size " + std::to_string(image.width / 4) + "x" + std::to_string(image.height / 4) +
                              " -seed 1 plasma:fractal -resize " + size +
                              "! -attenuate 0.4 +noise Gaussian -colors 256 " + plain + ".tmp.gif && mv " + plain +
                              ".tmp.gif " + plain;
        if (std::system(command.c_str()) != 0) return "";
    }
    if (image.interlaced && !Exists(path)) {
        std::string command = "convert " + plain + " -interlace GIF " + path + ".tmp.gif && mv " + path + ".tmp.gif " + path;
        if (std::system(command.c_str()) != 0) return "";
    }
    return path;
}

void SetUp(benchmark::State& state, const BenchImage& image) {
    state.SetLabel(image.name);
    state.SetBytesProcessed(int64_t(state.iterations()) * image.width * image.height);
}

void BM_Dibio(benchmark::State& state) {
    int which = int(state.range(0));
    std::string path = ImagePath(which);
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) {
        state.SkipWithError("no image");
        return;
    }
    for (auto _ : state) {
        lseek(fd, 0, SEEK_SET);
        HGLOBAL picture = nullptr;
        if (ReadGIFFile(0, fd, &picture) != 1) {
            state.SkipWithError("ReadGIFFile failed");
            break;
        }
        benchmark::DoNotOptimize(GlobalLock(picture));
        GlobalUnlock(picture);
        GlobalFree(picture);
    }
    close(fd);
    SetUp(state, kImages[which]);
}

void BM_Giflib(benchmark::State& state) {
    int which = int(state.range(0));
    std::string path = ImagePath(which);
    for (auto _ : state) {
        int error = 0;
        GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
        if (gif == nullptr || DGifSlurp(gif) != GIF_OK) {
            if (gif) DGifCloseFile(gif, &error);
            state.SkipWithError("DGifSlurp failed");
            break;
        }
        benchmark::DoNotOptimize(gif->SavedImages[0].RasterBits);
        DGifCloseFile(gif, &error);
    }
    SetUp(state, kImages[which]);
}

// stb_image also expands the indices to 8-bit RGB(A), one more pass.
void BM_StbImage(benchmark::State& state) {
    int which = int(state.range(0));
    std::string path = ImagePath(which);
    for (auto _ : state) {
        int width = 0, height = 0, channels = 0;
        stbi_uc* pixels = stbi_load(path.c_str(), &width, &height, &channels, 0);
        if (pixels == nullptr) {
            state.SkipWithError("stbi_load failed");
            break;
        }
        benchmark::DoNotOptimize(pixels);
        stbi_image_free(pixels);
    }
    SetUp(state, kImages[which]);
}

BENCHMARK(BM_Dibio)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Giflib)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StbImage)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

}  // namespace
