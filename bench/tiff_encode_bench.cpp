// TIFF writing: WriteTIFFile beside libtiff's TIFFWriteEncodedStrip, uncompressed,
// LZW, PackBits and Deflate, on every picture of the decode rows.
//
// Each side starts from the picture in memory in the form it takes: dibio a
// packed bitmap (read by ReadTIFFile from the uncompressed file), libtiff the
// rows top first as TIFF stores them (read by libtiff from the same file),
// with its colour map. Both write a whole file through a descriptor into the
// same kind of in-memory file, a new one (memfd_create) for every call: dibio
// by WriteTIFFile, libtiff by TIFFFdOpen, the tags, TIFFWriteEncodedStrip for
// every strip and TIFFClose. libtiff writes the same rows per strip as dibio's
// file has (for Deflate, which dibio may refuse, as its LZW file has), and
// Deflate at libtiff's default level (through libdeflate, as Debian builds
// it). The table shows the size of dibio's file against libtiff's.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"
#include "dibio.h"

namespace dibio_bench {

namespace {

// One picture in both forms.
struct Source {
    std::string path;
    HGLOBAL dib = nullptr;
    uint32_t width = 0, height = 0;
    uint16_t bits = 0, samples = 0, photometric = 0;
    std::vector<uint8_t> rows;  // top first, as TIFF stores them
    std::vector<uint16_t> colour_map;
    bool ok = false;
};

bool LoadWithLibtiff(Source& s) {
    TIFF* tif = TIFFOpen(s.path.c_str(), "r");
    if (!tif) return false;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &s.width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &s.height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &s.bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &s.samples);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &s.photometric);
    const uint64_t bytes = TIFFScanlineSize64(tif) * s.height;
    s.rows.assign(bytes, 0);
    uint64_t at = 0;
    for (uint32_t strip = 0; strip < TIFFNumberOfStrips(tif); ++strip) {
        const tmsize_t got = TIFFReadEncodedStrip(tif, strip, s.rows.data() + at, tmsize_t(bytes - at));
        if (got < 0) break;
        at += uint64_t(got);
    }
    uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
    if (s.photometric == PHOTOMETRIC_PALETTE && TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue)) {
        const size_t n = size_t{1} << s.bits;
        s.colour_map.assign(red, red + n);
        s.colour_map.insert(s.colour_map.end(), green, green + n);
        s.colour_map.insert(s.colour_map.end(), blue, blue + n);
    }
    TIFFClose(tif);
    return at == bytes;
}

// The picture of the rows being measured: they run picture by picture, so
// one is kept at a time.
const Source& SourceFor(const std::string& path) {
    static Source current;
    if (current.path == path) return current;
    if (current.dib) GlobalFree(current.dib);
    current = Source{};
    current.path = path;
    const int fd = open(path.c_str(), O_RDONLY);
    const bool ours = fd >= 0 && ReadTIFFile(0, fd, &current.dib) == 1;
    if (fd >= 0) close(fd);
    current.ok = ours && LoadWithLibtiff(current);
    return current;
}

int64_t FileSize(int fd) {
    struct stat status;
    return fstat(fd, &status) == 0 ? int64_t{status.st_size} : 0;
}

Outcome WriteWithDibio(const Source& source, int compression) {
    const int fd = memfd_create("dibio-bench-write", MFD_CLOEXEC);
    const int result = WriteTIFFile(0, fd, source.dib, compression);
    Outcome outcome = result == 1 ? Outcome{} : Refused("WriteTIFFile", result);
    outcome.file_bytes = FileSize(fd);
    close(fd);
    return outcome;
}

// The rows per strip of dibio's file in `compression`, or 0 when dibio does
// not write it.
uint32_t DibioRowsPerStrip(const Source& source, int compression) {
    const int fd = memfd_create("dibio-bench-layout", MFD_CLOEXEC);
    uint32_t rows = 0;
    if (WriteTIFFile(0, fd, source.dib, compression) == 1) {
        lseek(fd, 0, SEEK_SET);
        if (TIFF* tif = TIFFFdOpen(dup(fd), "layout", "r")) {
            TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rows);
            TIFFClose(tif);
        }
    }
    close(fd);
    return std::min(rows, source.height);
}

Outcome WriteWithLibtiff(const Source& source, int compression, uint32_t rows_per_strip) {
    const uint64_t row_bytes = source.rows.size() / source.height;
    const int fd = memfd_create("dibio-bench-write", MFD_CLOEXEC);
    TIFF* tif = TIFFFdOpen(fd, "bench.tif", "w");
    if (!tif) {
        close(fd);
        return Failed("TIFFFdOpen failed");
    }
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, source.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, source.height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, source.bits);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, source.samples);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, source.photometric);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rows_per_strip);
    if (!source.colour_map.empty()) {
        uint16_t* map = const_cast<uint16_t*>(source.colour_map.data());
        const size_t n = source.colour_map.size() / 3;
        TIFFSetField(tif, TIFFTAG_COLORMAP, map, map + n, map + 2 * n);
    }
    bool written = true;
    uint32_t strip = 0;
    for (uint32_t y = 0; y < source.height && written; y += rows_per_strip, ++strip) {
        const uint32_t rows = std::min(rows_per_strip, source.height - y);
        written = TIFFWriteEncodedStrip(tif, strip, const_cast<uint8_t*>(source.rows.data()) + y * row_bytes,
                                        tmsize_t(rows * row_bytes)) >= 0;
    }
    TIFFFlush(tif);
    Outcome outcome = written ? Outcome{} : Failed("TIFFWriteEncodedStrip failed");
    outcome.file_bytes = FileSize(fd);
    TIFFClose(tif);  // closes fd
    return outcome;
}

struct Compression {
    const char* work;
    int code;
};

const Compression kCompressions[] = {
    {"TIFF none encode", COMPRESSION_NONE},
    {"TIFF LZW encode", COMPRESSION_LZW},
    {"TIFF PackBits encode", COMPRESSION_PACKBITS},
    {"TIFF Deflate encode", COMPRESSION_ADOBE_DEFLATE},
};

}  // namespace

void RegisterTiffEncode() {
    for (const PictureSize& size : Sizes()) {
        for (const char* content : kContents) {
            for (const char* kind : {"grey8", "pal8", "pal4", "rgb24"}) {
                const std::string path = PictureFolder(size) + "/" + content + "-" + kind + "-none-strips.tif";
                for (const Compression& c : kCompressions) {
                    Row row;
                    row.work = c.work;
                    row.picture = std::string(size.name) + " " + content + " " + kind;
                    const int code = c.code;
                    auto loaded = [path] { return SourceFor(path).ok ? "" : "could not load the picture"; };
                    for (Regime regime : {Regime::kWarm, Regime::kCold}) {
                        row.regime = regime;
                        row.implementation = "dibio";
                        Register(row, [path, code] { return WriteWithDibio(SourceFor(path), code); }, loaded);
                        row.implementation = "libtiff";
                        // The rows per strip, worked out once by the check.
                        auto rows_per_strip = std::make_shared<uint32_t>(0);
                        Register(
                            row,
                            [path, code, rows_per_strip] {
                                return WriteWithLibtiff(SourceFor(path), code, *rows_per_strip);
                            },
                            [path, code, rows_per_strip]() -> std::string {
                                const Source& source = SourceFor(path);
                                if (!source.ok) return "could not load the picture";
                                *rows_per_strip = DibioRowsPerStrip(source, code);
                                if (*rows_per_strip == 0) *rows_per_strip = DibioRowsPerStrip(source, COMPRESSION_LZW);
                                return *rows_per_strip == 0 ? "no layout to copy from dibio's files" : "";
                            });
                    }
                }
            }
        }
    }
}

}  // namespace dibio_bench
