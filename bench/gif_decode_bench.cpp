// GIF reading: ReadGIFFile beside giflib, wuffs, stb_image and Pillow on the
// same files in the same run.
//
// Each call reads the file from disk through the page cache, the way its
// users call it, and ends with its output freed:
// - dibio: open, ReadGIFFile, close; a packed bitmap of 8 or 4 bits per pixel
//   (rows bottom first, padded to 4 bytes) with its colour table;
// - giflib: DGifOpenFileName, DGifSlurp (the whole file, the image's indices
//   one byte per pixel, rows top first, interlaced rows put in place),
//   DGifCloseFile;
// - wuffs: the file read whole into a new[] buffer (open, fstat, read), then
//   the first frame decoded into an 8-bit indexed buffer, rows top first;
// - stb_image: stbi_load, which gives 4 bytes (red, green, blue, alpha) per
//   pixel: more output than the others, so its row has no aim;
// - Pillow: its C "gif" decoder into a new image of mode P, in a subprocess
//   that reads the file into memory for each decode (pillow_timing.h).
#include <fcntl.h>
#include <gif_lib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "bench_support.h"
#include "dibio.h"
#include "pillow_timing.h"
#include "table.h"
#include "wuffs_peer.h"

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_GIF
#include <stb/stb_image.h>

namespace dibio_bench {

namespace {

int ReadGif(int fd, HGLOBAL* out) { return ReadGIFFile(0, fd, out); }

Outcome ReadWithGiflib(const std::string& path) {
    int error = 0;
    GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
    const bool read = gif != nullptr && DGifSlurp(gif) == GIF_OK && gif->ImageCount > 0;
    if (read) benchmark::DoNotOptimize(gif->SavedImages[0].RasterBits);
    if (gif) DGifCloseFile(gif, &error);
    return read ? Outcome{} : Failed("DGifSlurp failed");
}

// One wuffs call as its users make it: the file read whole, then decoded.
// Returns the pixels (malloc'd) or null with `error` set.
uint8_t* DecodeWithWuffs(const std::string& path, uint32_t* width, uint32_t* height, const char** error) {
    const int fd = open(path.c_str(), O_RDONLY);
    struct stat status;
    if (fd < 0 || fstat(fd, &status) != 0) {
        if (fd >= 0) close(fd);
        *error = "no file";
        return nullptr;
    }
    const size_t size = size_t(status.st_size);
    auto* bytes = new uint8_t[size];
    size_t done = 0;
    for (ssize_t n; done < size && (n = read(fd, bytes + done, size - done)) > 0;) done += size_t(n);
    close(fd);
    *error = "short read";
    uint8_t* pixels = done == size ? WuffsPeerDecodeGif(bytes, size, width, height, error) : nullptr;
    delete[] bytes;
    return pixels;
}

// Whether wuffs gives the indices giflib gives for the file (every picture
// here is one frame covering the whole screen): a check, before timing,
// that the wuffs row does the whole work.
bool WuffsMatchesGiflib(const std::string& path) {
    uint32_t width = 0, height = 0;
    const char* error = nullptr;
    uint8_t* pixels = DecodeWithWuffs(path, &width, &height, &error);
    int gif_error = 0;
    GifFileType* gif = DGifOpenFileName(path.c_str(), &gif_error);
    bool same = pixels && gif && DGifSlurp(gif) == GIF_OK && gif->ImageCount == 1 &&
                uint32_t(gif->SavedImages[0].ImageDesc.Width) == width &&
                uint32_t(gif->SavedImages[0].ImageDesc.Height) == height &&
                std::memcmp(gif->SavedImages[0].RasterBits, pixels, size_t(width) * height) == 0;
    if (gif) DGifCloseFile(gif, &gif_error);
    std::free(pixels);
    return same;
}

Outcome ReadWithWuffs(const std::string& path) {
    uint32_t width = 0, height = 0;
    const char* error = nullptr;
    uint8_t* pixels = DecodeWithWuffs(path, &width, &height, &error);
    if (!pixels) return Failed(error);
    benchmark::DoNotOptimize(pixels);
    std::free(pixels);
    return {};
}

Outcome ReadWithStbImage(const std::string& path) {
    int width = 0, height = 0, channels = 0;
    stbi_uc* pixels = stbi_load(path.c_str(), &width, &height, &channels, 0);
    if (!pixels) return Failed("stbi_load failed");
    benchmark::DoNotOptimize(pixels);
    stbi_image_free(pixels);
    return {};
}

const Regime kRegimes[] = {Regime::kWarm, Regime::kCold};

void RegisterFile(Row row, const std::string& path, bool with_slow_peers) {
    for (Regime regime : kRegimes) {
        row.regime = regime;
        row.implementation = "dibio";
        Register(row, [path] { return ReadWithDibio(path, "ReadGIFFile", ReadGif); });
        row.implementation = "giflib";
        Register(row, [path] { return ReadWithGiflib(path); });
        if (WuffsPeerBuiltIn()) {
            row.implementation = "wuffs";
            Register(row, [path] { return ReadWithWuffs(path); },
                     [path] { return WuffsMatchesGiflib(path) ? "" : "wuffs's indices differ from giflib's"; });
        }
        if (!with_slow_peers) continue;
        row.implementation = "stb_image";
        Register(row, [path] { return ReadWithStbImage(path); });
        row.implementation = "Pillow";
        Register(row, [path, regime] { return DecodeWithPillow(path, regime); }, nullptr, true);
    }
}

}  // namespace

void RegisterGifDecode() {
    if (!WuffsPeerBuiltIn())
        NoteUnderTable("wuffs: not built (no file at DIBIO_WUFFS_SOURCE when the build was configured): its rows "
                       "are left out");
    for (const PictureSize& size : Sizes()) {
        const std::string folder = PictureFolder(size) + "/";
        for (const char* content : kContents) {
            for (const char* kind : {"pal8", "pal4"}) {
                for (const char* order : {"plain", "interlaced"}) {
                    Row row;
                    row.work = "GIF decode";
                    row.picture = std::string(size.name) + " " + content + " " + kind + " " + order;
                    RegisterFile(row, folder + content + "-" + kind + "-" + order + ".gif", true);
                }
            }
        }
    }
    Row row;
    row.work = "GIF 64x64 read";
    row.picture = "pal8 plain";
    RegisterFile(row, SmallPictureFolder() + "/small-pal8.gif", false);
}

}  // namespace dibio_bench
