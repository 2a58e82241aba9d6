// GIF decoding: dibio's ReadGIFFile beside giflib's DGifSlurp, stb_image and
// Pillow, on the same files in the same run.
//
// The files (about 1 and 12 megapixels, 256 colours, plain and interlaced) are
// made with ImageMagick in /tmp at the first run and kept there; their names
// carry their size, so the small pictures of a smoke run are files of their
// own. Throughput counts the pixel bytes decoded: one per pixel, for every
// implementation (stb_image also expands the indices to RGB, one more pass).
//
// Pillow is timed through the subprocess harness of pillow_timing.h: its C
// "gif" decoder (the one Image.load uses) runs a batch of times over the
// file's bytes held in memory; those times are fed to Google Benchmark as
// manual times. dibio, giflib and stb_image read the file through the page
// cache each time.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <gif_lib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "bench_support.h"
#include "dibio.h"
#include "pillow_timing.h"

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_GIF
#include <stb/stb_image.h>

namespace {


// A picture as registered: its name, and its size in a normal run (a smoke run
// scales it down when the measurement runs, which is after the command line
// has been read).
struct PictureKind {
    const char* name;
    int width;
    int height;
    bool interlaced;
};

struct BenchPicture {
    int width;
    int height;
    bool interlaced;
    std::string Path() const {
        return "/tmp/dibio-gif-bench-" + std::to_string(width) + "x" + std::to_string(height) +
               (interlaced ? "-interlaced" : "-plain") + ".gif";
    }
    int64_t PixelBytes() const { return int64_t{width} * height; }
};

bool Exists(const std::string& path) {
    struct stat status;
    return stat(path.c_str(), &status) == 0 && status.st_size > 0;
}

// A photo-like picture: a fractal plasma with noise, quantised to 256 colours;
// the interlaced one is the plain one written again with -interlace GIF.
// False when ImageMagick failed.
bool MakePicture(const BenchPicture& picture) {
    const BenchPicture plain{picture.width, picture.height, false};
    const std::string size = std::to_string(picture.width) + "x" + std::to_string(picture.height);
    if (!Exists(plain.Path())) {
        std::string command = "convert -size " + std::to_string(picture.width / 4) + "x" +
                              std::to_string(picture.height / 4) + " -seed 1 plasma:fractal -resize " + size +
                              "! -attenuate 0.4 +noise Gaussian -colors 256 " + plain.Path() + ".tmp.gif && mv " +
                              plain.Path() + ".tmp.gif " + plain.Path();
        if (std::system(command.c_str()) != 0) return false;
    }
    if (picture.interlaced && !Exists(picture.Path())) {
        std::string command = "convert " + plain.Path() + " -interlace GIF " + picture.Path() + ".tmp.gif && mv " +
                              picture.Path() + ".tmp.gif " + picture.Path();
        if (std::system(command.c_str()) != 0) return false;
    }
    return true;
}

void DecodeWithDibio(benchmark::State& state, const BenchPicture& picture) {
    int fd = open(picture.Path().c_str(), O_RDONLY);
    if (fd < 0) return state.SkipWithError("no picture");
    for (auto _ : state) {
        lseek(fd, 0, SEEK_SET);
        HGLOBAL dib = nullptr;
        if (ReadGIFFile(0, fd, &dib) != 1) {
            state.SkipWithError("ReadGIFFile failed");
            break;
        }
        benchmark::DoNotOptimize(GlobalLock(dib));
        GlobalUnlock(dib);
        GlobalFree(dib);
    }
    close(fd);
    state.SetBytesProcessed(state.iterations() * picture.PixelBytes());
}

void DecodeWithGiflib(benchmark::State& state, const BenchPicture& picture) {
    for (auto _ : state) {
        int error = 0;
        GifFileType* gif = DGifOpenFileName(picture.Path().c_str(), &error);
        if (gif == nullptr || DGifSlurp(gif) != GIF_OK) {
            if (gif) DGifCloseFile(gif, &error);
            state.SkipWithError("DGifSlurp failed");
            break;
        }
        benchmark::DoNotOptimize(gif->SavedImages[0].RasterBits);
        DGifCloseFile(gif, &error);
    }
    state.SetBytesProcessed(state.iterations() * picture.PixelBytes());
}

void DecodeWithStbImage(benchmark::State& state, const BenchPicture& picture) {
    for (auto _ : state) {
        int width = 0, height = 0, channels = 0;
        stbi_uc* pixels = stbi_load(picture.Path().c_str(), &width, &height, &channels, 0);
        if (pixels == nullptr) {
            state.SkipWithError("stbi_load failed");
            break;
        }
        benchmark::DoNotOptimize(pixels);
        stbi_image_free(pixels);
    }
    state.SetBytesProcessed(state.iterations() * picture.PixelBytes());
}

void DecodeWithPillow(benchmark::State& state, const BenchPicture& picture) {
    for (auto _ : state) {
        double seconds = dibio_bench::PillowDecodeSeconds(picture.Path());
        if (seconds < 0) {
            state.SkipWithError("the Pillow harness failed");
            break;
        }
        state.SetIterationTime(seconds);
    }
    state.SetBytesProcessed(state.iterations() * picture.PixelBytes());
}

// Every implementation on every picture; a picture ImageMagick could not make
// reports an error in each of its rows.
const bool kRegistered = [] {
    static const PictureKind kinds[] = {
        {"1mp-plain", 1024, 1024, false},
        {"1mp-interlaced", 1024, 1024, true},
        {"12mp-plain", 4000, 3000, false},
        {"12mp-interlaced", 4000, 3000, true},
    };
    using Decode = void (*)(benchmark::State&, const BenchPicture&);
    struct Implementation {
        const char* name;
        Decode decode;
        bool manual_time;
    };
    static const Implementation implementations[] = {
        {"dibio", DecodeWithDibio, false},
        {"giflib", DecodeWithGiflib, false},
        {"stb_image", DecodeWithStbImage, false},
        {"Pillow", DecodeWithPillow, true},
    };
    for (const PictureKind& kind : kinds) {
        for (const Implementation& implementation : implementations) {
            dibio_bench::Register(
                "GifDecode", kind.name, implementation.name,
                [&kind, &implementation](benchmark::State& state) {
                    const BenchPicture picture{dibio_bench::Scaled(kind.width), dibio_bench::Scaled(kind.height),
                                               kind.interlaced};
                    if (!MakePicture(picture)) return state.SkipWithError("could not make the picture (ImageMagick)");
                    implementation.decode(state, picture);
                },
                implementation.manual_time);
        }
    }
    return true;
}();

}  // namespace
