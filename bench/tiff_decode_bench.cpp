// TIFF reading: ReadTIFFile beside libtiff on the same files in the same run,
// and a memcpy of the pixel bytes as the physical reference for the rows whose
// data are stored as they are (uncompressed, PackBits of literal runs).
//
// Each call reads the file from disk through the page cache (warm: every
// file was just written or read), the way its users call it:
// - dibio: open, ReadTIFFile, close, GlobalFree; its picture is a packed
//   bitmap (rows bottom first, padded to 4 bytes, blue-green-red at 24 bits,
//   with the colour table);
// - libtiff: TIFFOpen, TIFFReadEncodedStrip for every strip into one plain
//   new[] buffer of the picture's rows (top first, unpadded, red-green-blue,
//   no colour table), TIFFClose, delete[];
// - memcpy: the picture's pixel bytes, already in memory, copied into a new[]
//   buffer of the same size, which is then freed.
// So libtiff does no more work than dibio: dibio also turns the rows over,
// swaps red and blue and builds a colour table.
#include <fcntl.h>
#include <sys/mman.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"
#include "dibio.h"

namespace dibio_bench {

namespace {

int ReadTiff(int fd, HGLOBAL* out) { return ReadTIFFile(0, fd, out); }

// The threaded rows: ReadTIFFile after DibioSetThreads(kThreads), as a host
// that asks for threads calls it; libtiff beside it reads on one thread, as
// its users call it.
constexpr int kThreads = 8;

int ReadTiffOnThreads(int fd, HGLOBAL* out) {
    DibioSetThreads(kThreads);
    const int result = ReadTIFFile(0, fd, out);
    DibioSetThreads(1);
    return result;
}

Outcome ReadWithLibtiff(const std::string& path) {
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif) return Failed("TIFFOpen failed");
    uint32_t height = 0;
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    const uint64_t bytes = TIFFScanlineSize64(tif) * height;
    auto* pixels = new uint8_t[bytes];
    const uint32_t strips = TIFFNumberOfStrips(tif);
    uint64_t at = 0;
    bool read = true;
    for (uint32_t s = 0; s < strips && read; ++s) {
        const tmsize_t got = TIFFReadEncodedStrip(tif, s, pixels + at, tmsize_t(bytes - at));
        read = got >= 0;
        if (read) at += uint64_t(got);
    }
    benchmark::DoNotOptimize(pixels);
    benchmark::ClobberMemory();
    delete[] pixels;
    TIFFClose(tif);
    if (!read || at != bytes) return Failed("TIFFReadEncodedStrip failed or fell short");
    return {};
}

// Fresh memory is asked for large pages as dibio asks for its picture's
// (every whole 2 MiB span of a block of 8 MiB or more), so that the copy is
// the least that moving the pixels into a new block costs, not a figure any
// reader could beat by faulting its pages in fewer steps.
void PreferLargePages(uint8_t* start, uint64_t bytes) {
    constexpr uintptr_t kLargePage = uintptr_t{1} << 21;
    if (bytes < 4 * kLargePage) return;
    const uintptr_t first = (reinterpret_cast<uintptr_t>(start) + kLargePage - 1) & ~(kLargePage - 1);
    const uintptr_t last = (reinterpret_cast<uintptr_t>(start) + bytes) & ~(kLargePage - 1);
    if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

Outcome CopyPixels(const std::vector<uint8_t>& source) {
    auto* pixels = new uint8_t[source.size()];
    PreferLargePages(pixels, source.size());
    std::memcpy(pixels, source.data(), source.size());
    benchmark::DoNotOptimize(pixels);
    benchmark::ClobberMemory();
    delete[] pixels;
    return {};
}

struct Kind {
    const char* name;
    int bits_per_pixel;
    bool predictor;  // also written with LZW and the horizontal predictor
};

const Kind kKinds[] = {{"grey8", 8, true}, {"pal8", 8, false}, {"pal4", 4, false}, {"rgb24", 24, true}};

struct Compression {
    const char* file_name;  // as make_pictures.sh names it
    const char* work;
    bool compared_with_memcpy;
};

const Compression kCompressions[] = {
    {"none", "TIFF none decode", true},
    {"lzw", "TIFF LZW decode", false},
    {"lzw-predictor", "TIFF LZW+predictor decode", false},
    {"packbits", "TIFF PackBits decode", true},
    {"deflate", "TIFF Deflate decode", false},
};

const Regime kRegimes[] = {Regime::kWarm, Regime::kCold};
const char* const kLayouts[] = {"strips", "onestrip"};

// dibio and libtiff on one file, in both regimes.
void RegisterFile(Row row, const std::string& path, DibioReader read = ReadTiff) {
    for (Regime regime : kRegimes) {
        row.regime = regime;
        row.implementation = "dibio";
        Register(row, [path, read] { return ReadWithDibio(path, "ReadTIFFile", read); });
        row.implementation = "libtiff";
        Register(row, [path] { return ReadWithLibtiff(path); });
    }
}

}  // namespace

void RegisterTiffDecode() {
    TIFFSetWarningHandler(nullptr);
    for (const PictureSize& size : Sizes()) {
        const std::string folder = PictureFolder(size) + "/";
        for (const Kind& kind : kKinds) {
            const std::string memcpy_picture = std::string(size.name) + " " + kind.name;
            const uint64_t pixel_bytes =
                (uint64_t(size.width) * uint64_t(kind.bits_per_pixel) + 7) / 8 * uint64_t(size.height);
            auto source = std::make_shared<std::vector<uint8_t>>(pixel_bytes, 0x5A);
            for (Regime regime : kRegimes) {
                Register(Row{"memcpy", memcpy_picture, regime, "memcpy", ""}, [source] { return CopyPixels(*source); });
            }
            for (const char* content : kContents) {
                for (const Compression& compression : kCompressions) {
                    if (std::strcmp(compression.file_name, "lzw-predictor") == 0 && !kind.predictor) continue;
                    for (const char* layout : kLayouts) {
                        const std::string file = std::string(content) + "-" + kind.name + "-" +
                                                 compression.file_name + "-" + layout + ".tif";
                        Row row;
                        row.work = compression.work;
                        row.picture = std::string(size.name) + " " + content + " " + kind.name + " " + layout;
                        if (compression.compared_with_memcpy) row.memcpy_picture = memcpy_picture;
                        // Mostly runs: the strips hold under half the pixel bytes.
                        row.mostly_runs = FileBytes(folder + file) * 2 < int64_t(pixel_bytes);
                        RegisterFile(row, folder + file);
                        // Several strips of a large picture: the same file read on threads.
                        const bool lzw = std::strncmp(compression.file_name, "lzw", 3) == 0;
                        if (lzw && std::strcmp(layout, "strips") == 0 && std::strcmp(size.name, "12mp") == 0) {
                            row.work = std::string(compression.work) + ", 8 threads";
                            RegisterFile(row, folder + file, ReadTiffOnThreads);
                        }
                    }
                }
            }
        }
        for (const char* content : kContents) {
            for (const char* layout : kLayouts) {
                Row row;
                row.work = "TIFF Group 4 decode";
                row.picture = std::string(size.name) + " " + content + " bilevel " + layout;
                RegisterFile(row, folder + content + "-bilevel-g4-" + layout + ".tif");
            }
        }
    }
    for (const char* compression : {"none", "lzw"}) {
        Row row;
        row.work = "TIFF 64x64 read";
        row.picture = std::string("grey8 ") + compression;
        RegisterFile(row, SmallPictureFolder() + "/small-grey8-" + compression + ".tif");
    }
}

}  // namespace dibio_bench
