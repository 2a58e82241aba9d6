// TIFF strip decoding: ReadTIFFile beside libtiff's TIFFReadEncodedStrip on the
// same files in the same run, and an uncompressed RGB read beside a memcpy of
// the same pixel bytes. The pictures (about 12 megapixels, RGB and palette;
// LZW with and without the predictor, PackBits, none) are made with
// ImageMagick and tiffcp into /tmp/dibio-tiff-bench/<width>x<height>/ the first
// time they are wanted and kept there. Throughput counts the picture's pixel
// bytes.
//
// Every side gets a new picture block per decode, as ReadTIFFile makes one:
// libtiff decodes into a block from GlobalAlloc, made the same way as the
// reader's picture (zero-filled, large pages asked for), so that both sides
// pay the same for their output's memory; and the memcpy copies the pixel
// bytes, already in memory, into a fresh block. For comparison, libtiff is
// also run into a plain new[] block ("libtiff-new-block"): the allocator then
// hands back the block just freed, neither zeroed nor faulted in again, except
// for pictures too large for its heap.
#include <fcntl.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "bench_support.h"
#include "dibio.h"

namespace {

struct Size {
    int width, height;
};

Size PictureSize() { return Size{dibio_bench::Scaled(4000), dibio_bench::Scaled(3000)}; }

struct BenchFile {
    const char* work;
    const char* picture;
    const char* file;
    int bytes_per_pixel;
};

const BenchFile kFiles[] = {
    {"TiffLzwDecode", "rgb", "rgb-lzw.tif", 3},
    {"TiffLzwDecode", "rgb-predictor", "rgb-lzw-predictor.tif", 3},
    {"TiffLzwDecode", "palette", "palette-lzw.tif", 1},
    {"TiffLzwDecode", "palette-predictor", "palette-lzw-predictor.tif", 1},
    {"TiffPackBitsDecode", "rgb", "rgb-packbits.tif", 3},
    {"TiffPackBitsDecode", "palette", "palette-packbits.tif", 1},
    {"TiffRawDecode", "rgb", "rgb.tif", 3},
};

// Makes the files once for the run's picture size; "" when a tool failed.
const std::string& BenchFolder() {
    static const std::string folder = [] {
        const Size s = PictureSize();
        const std::string size = std::to_string(s.width) + "x" + std::to_string(s.height);
        const std::string dir = "/tmp/dibio-tiff-bench/" + size;
        const std::string small = std::to_string(s.width / 8) + "x" + std::to_string(s.height / 8);
        const std::string commands =
            "mkdir -p " + dir + " && cd " + dir + " && " + "if [ -e done ]; then exit 0; fi && " +
            // A smooth picture with fine detail, scaled up from a small plasma.
            "convert -size " + small + " -seed 3 plasma:fractal -resize " + size +
            "! -depth 8 -compress none rgb-magick.tif && "
            "tiffcp -c none rgb-magick.tif rgb.tif && "
            "tiffcp -c lzw rgb.tif rgb-lzw.tif && tiffcp -c lzw:2 rgb.tif rgb-lzw-predictor.tif && "
            "tiffcp -c packbits rgb.tif rgb-packbits.tif && "
            "convert rgb.tif +dither -colors 256 -type Palette -depth 8 -compress none palette.tif && "
            "tiffcp -c lzw palette.tif palette-lzw.tif && tiffcp -c lzw:2 palette.tif palette-lzw-predictor.tif && "
            "tiffcp -c packbits palette.tif palette-packbits.tif && touch done";
        if (std::system(commands.c_str()) != 0) return std::string();
        return dir;
    }();
    return folder;
}

int64_t PixelBytes(const BenchFile& file) {
    const Size s = PictureSize();
    return int64_t{s.width} * s.height * file.bytes_per_pixel;
}

void Count(benchmark::State& state, const BenchFile& file) {
    state.SetBytesProcessed(int64_t(state.iterations()) * PixelBytes(file));
    state.SetLabel(file.file);
}

void DibioRead(benchmark::State& state, const BenchFile& file) {
    if (BenchFolder().empty()) return state.SkipWithError("could not make the pictures (ImageMagick, tiffcp)");
    const std::string path = BenchFolder() + "/" + file.file;
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return state.SkipWithError("no picture");
    for (auto _ : state) {
        lseek(fd, 0, SEEK_SET);
        HGLOBAL picture = nullptr;
        if (ReadTIFFile(0, fd, &picture) != 1) {
            state.SkipWithError("ReadTIFFile failed");
            break;
        }
        benchmark::DoNotOptimize(GlobalLock(picture));
        GlobalUnlock(picture);
        GlobalFree(picture);
    }
    close(fd);
    Count(state, file);
}

// Where libtiff decodes to: a block made as the reader makes its picture, or a
// plain new[] block.
enum class LibtiffBlock { kGlobalAlloc, kNew };

void LibtiffRead(benchmark::State& state, const BenchFile& file, LibtiffBlock kind) {
    if (BenchFolder().empty()) return state.SkipWithError("could not make the pictures (ImageMagick, tiffcp)");
    const std::string path = BenchFolder() + "/" + file.file;
    TIFFSetWarningHandler(nullptr);
    const size_t picture_bytes = size_t(PixelBytes(file)) + 65536;
    for (auto _ : state) {
        HGLOBAL block = kind == LibtiffBlock::kGlobalAlloc ? GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, picture_bytes)
                                                           : nullptr;
        std::unique_ptr<uint8_t[]> fresh(kind == LibtiffBlock::kNew ? new uint8_t[picture_bytes] : nullptr);
        auto* pixels = block ? static_cast<uint8_t*>(GlobalLock(block)) : fresh.get();
        TIFF* tif = pixels ? TIFFOpen(path.c_str(), "r") : nullptr;
        if (!tif) {
            state.SkipWithError("no block or TIFFOpen failed");
            break;
        }
        const uint32_t strips = TIFFNumberOfStrips(tif);
        const tmsize_t strip_size = TIFFStripSize(tif);
        size_t at = 0;
        for (uint32_t s = 0; s < strips; ++s) {
            const tmsize_t got = TIFFReadEncodedStrip(tif, s, pixels + at, strip_size);
            if (got < 0) state.SkipWithError("TIFFReadEncodedStrip failed");
            at += size_t(got > 0 ? got : 0);
        }
        benchmark::DoNotOptimize(pixels);
        TIFFClose(tif);
        if (block) {
            GlobalUnlock(block);
            GlobalFree(block);
        }
    }
    Count(state, file);
}

// What moving the pixel bytes costs: a copy from memory into a new block (as
// the reader's picture is new), or, for comparison, into the same block again
// (its pages already mapped, which no reader making a new picture can have).
void MemcpyPixels(benchmark::State& state, const BenchFile& file, bool same_block) {
    const size_t bytes = size_t(PixelBytes(file));
    std::vector<uint8_t> source(bytes, 0x5A);
    std::vector<uint8_t> reused(same_block ? bytes : 0, 0);
    for (auto _ : state) {
        std::unique_ptr<uint8_t[]> fresh(same_block ? nullptr : new uint8_t[bytes]);
        uint8_t* pixels = same_block ? reused.data() : fresh.get();
        std::memcpy(pixels, source.data(), bytes);
        benchmark::DoNotOptimize(pixels);
        benchmark::ClobberMemory();
    }
    Count(state, file);
}

const bool registered = [] {
    for (const BenchFile& file : kFiles) {
        dibio_bench::Register(file.work, file.picture, "dibio",
                              [&file](benchmark::State& state) { DibioRead(state, file); });
        if (std::strcmp(file.work, "TiffRawDecode") == 0) {
            dibio_bench::Register(file.work, file.picture, "memcpy",
                                  [&file](benchmark::State& state) { MemcpyPixels(state, file, false); });
            dibio_bench::Register(file.work, file.picture, "memcpy-same-block",
                                  [&file](benchmark::State& state) { MemcpyPixels(state, file, true); });
        } else {
            dibio_bench::Register(file.work, file.picture, "libtiff", [&file](benchmark::State& state) {
                LibtiffRead(state, file, LibtiffBlock::kGlobalAlloc);
            });
            dibio_bench::Register(file.work, file.picture, "libtiff-new-block", [&file](benchmark::State& state) {
                LibtiffRead(state, file, LibtiffBlock::kNew);
            });
        }
    }
    return true;
}();

}  // namespace
