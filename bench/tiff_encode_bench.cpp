// TIFF writing, LZW and PackBits, beside libtiff's TIFFWriteEncodedStrip at the
// same strip size, on a 12-megapixel RGB picture and its 256-colour palette
// version. The pictures are made with ImageMagick the first time they are
// wanted (a smooth plasma with a little noise, the way a photograph's sensor
// noise keeps LZW from long matches, then reduced to 256 colours, dithered) into
// /tmp/dibio-tiff-encode-bench/<width>x<height>/, read in by our reader, and
// handed to both sides from memory. Ours writes through WriteTIFFile into an
// in-memory file; libtiff writes through a client whose writes are kept in a
// buffer. Throughput counts the picture's pixel bytes.
#include <sys/mman.h>
#include <tiffio.h>
#include <unistd.h>
#include <fcntl.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_support.h"
#include "dibio.h"
#include "image/packed_dib.h"

namespace {

struct Size {
    int width, height;
};

Size PictureSize() { return Size{dibio_bench::Scaled(4000), dibio_bench::Scaled(3000)}; }

// Makes the pictures once for the run's size; "" when a tool failed.
const std::string& BenchFolder() {
    static const std::string folder = [] {
        const Size s = PictureSize();
        const std::string size = std::to_string(s.width) + "x" + std::to_string(s.height);
        const std::string dir = "/tmp/dibio-tiff-encode-bench/" + size;
        const std::string small = std::to_string(std::max(s.width / 32, 2)) + "x" + std::to_string(std::max(s.height / 32, 2));
        const std::string commands =
            "mkdir -p " + dir + " && cd " + dir + " && if [ -e done ]; then exit 0; fi && " +
            "convert -size " + small + " -seed 7 plasma:fractal -resize " + size +
            "! -seed 7 -attenuate 0.05 +noise Gaussian -depth 8 -compress none rgb.tif && "
            "convert rgb.tif -colors 256 -type Palette -depth 8 -compress none palette.tif && touch done";
        if (std::system(commands.c_str()) != 0) return std::string();
        return dir;
    }();
    return folder;
}

// One picture as our writer takes it (a packed bitmap) and as libtiff takes it
// (rows top first, red, green, blue; a 768-value colour map).
struct BenchPicture {
    HGLOBAL dib = nullptr;
    int width = 0, height = 0, samples = 0;
    std::vector<uint8_t> rows;
    std::vector<uint16_t> colour_map;
    bool ok = false;
};

BenchPicture LoadPicture(const char* file, int samples) {
    BenchPicture p;
    if (BenchFolder().empty()) return p;
    const std::string path = BenchFolder() + "/" + file;
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return p;
    const int read = ReadTIFFile(0, fd, &p.dib);
    close(fd);
    if (read != 1) return p;
    auto* header = static_cast<BITMAPINFOHEADER*>(GlobalLock(p.dib));
    if (header->biBitCount != samples * 8) {
        GlobalUnlock(p.dib);
        return p;
    }
    p.width = header->biWidth;
    p.height = header->biHeight;
    p.samples = samples;
    const size_t row_bytes = size_t(p.width) * size_t(samples);
    const size_t stride = size_t(dibio::RowStride(p.width, samples * 8));
    p.rows.resize(row_bytes * size_t(p.height));
    for (int y = 0; y < p.height; ++y) {
        const uint8_t* in = dibio::PixelArea(header) + size_t(p.height - 1 - y) * stride;
        uint8_t* out = p.rows.data() + size_t(y) * row_bytes;
        std::memcpy(out, in, row_bytes);
        if (samples == 3)
            for (size_t x = 0; x < row_bytes; x += 3) std::swap(out[x], out[x + 2]);
    }
    if (samples == 1) {
        const RGBQUAD* table = dibio::ColourTable(header);
        p.colour_map.assign(768, 0);
        for (uint32_t i = 0; i < 256 && i < header->biClrUsed; ++i) {
            p.colour_map[i] = uint16_t(table[i].rgbRed << 8);
            p.colour_map[256 + i] = uint16_t(table[i].rgbGreen << 8);
            p.colour_map[512 + i] = uint16_t(table[i].rgbBlue << 8);
        }
    }
    GlobalUnlock(p.dib);
    p.ok = true;
    return p;
}

const BenchPicture& RgbPicture() {
    static const BenchPicture picture = LoadPicture("rgb.tif", 3);
    return picture;
}

const BenchPicture& PalettePicture() {
    static const BenchPicture picture = LoadPicture("palette.tif", 1);
    return picture;
}

void Count(benchmark::State& state, const BenchPicture& picture, size_t file_bytes) {
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(picture.rows.size()));
    if (file_bytes != 0) state.counters["ratio"] = double(picture.rows.size()) / double(file_bytes);
}

void WriteOurs(benchmark::State& state, const BenchPicture& picture, int compression) {
    if (!picture.ok) return state.SkipWithError("could not make the pictures (ImageMagick)");
    const int fd = memfd_create("tiff-encode-bench", 0);
    off_t size = 0;
    for (auto _ : state) {
        lseek(fd, 0, SEEK_SET);
        if (WriteTIFFile(0, fd, picture.dib, compression) != 1) {
            state.SkipWithError("WriteTIFFile failed");
            break;
        }
        size = lseek(fd, 0, SEEK_END);
    }
    close(fd);
    Count(state, picture, size_t(size));
}

// libtiff writing into a growing buffer.
struct Sink {
    std::vector<uint8_t> bytes;
    uint64_t position = 0;
};

tsize_t SinkRead(thandle_t, tdata_t, tsize_t) { return 0; }
tsize_t SinkWrite(thandle_t h, tdata_t data, tsize_t size) {
    auto* sink = static_cast<Sink*>(h);
    if (sink->position + uint64_t(size) > sink->bytes.size()) sink->bytes.resize(sink->position + uint64_t(size));
    std::memcpy(sink->bytes.data() + sink->position, data, size_t(size));
    sink->position += uint64_t(size);
    return size;
}
toff_t SinkSeek(thandle_t h, toff_t offset, int whence) {
    auto* sink = static_cast<Sink*>(h);
    uint64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? sink->position : sink->bytes.size();
    sink->position = base + offset;
    return sink->position;
}
int SinkClose(thandle_t) { return 0; }
toff_t SinkSize(thandle_t h) { return static_cast<Sink*>(h)->bytes.size(); }
int SinkMap(thandle_t, tdata_t*, toff_t*) { return 0; }
void SinkUnmap(thandle_t, tdata_t, toff_t) {}

void WriteLibtiff(benchmark::State& state, const BenchPicture& picture, int compression) {
    if (!picture.ok) return state.SkipWithError("could not make the pictures (ImageMagick)");
    const uint32_t row_bytes = uint32_t(picture.width) * uint32_t(picture.samples);
    const uint32_t rows_per_strip = 16384 / row_bytes;  // the same strips as ours
    const uint32_t height = uint32_t(picture.height);
    Sink sink;
    sink.bytes.reserve(picture.rows.size() * 2);
    size_t size = 0;
    for (auto _ : state) {
        sink.bytes.clear();
        sink.position = 0;
        TIFF* tif = TIFFClientOpen("bench", "w", &sink, SinkRead, SinkWrite, SinkSeek, SinkClose, SinkSize, SinkMap,
                                   SinkUnmap);
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(picture.width));
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, picture.samples);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, picture.samples == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_PALETTE);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rows_per_strip);
        if (picture.samples == 1) {
            uint16_t* map = const_cast<uint16_t*>(picture.colour_map.data());
            TIFFSetField(tif, TIFFTAG_COLORMAP, map, map + 256, map + 512);
        }
        uint32_t strip = 0;
        for (uint32_t y = 0; y < height; y += rows_per_strip, ++strip) {
            const uint32_t n = std::min(rows_per_strip, height - y);
            TIFFWriteEncodedStrip(tif, strip, const_cast<uint8_t*>(picture.rows.data()) + size_t(y) * row_bytes,
                                  tmsize_t(n) * row_bytes);
        }
        TIFFClose(tif);
        size = sink.bytes.size();
    }
    Count(state, picture, size);
}

struct Case {
    const char* work;
    const char* picture;
    const BenchPicture& (*source)();
    int ours;
    int theirs;
};

const Case kCases[] = {
    {"TiffLzwEncode", "rgb", RgbPicture, 5, COMPRESSION_LZW},
    {"TiffLzwEncode", "palette", PalettePicture, 5, COMPRESSION_LZW},
    {"TiffPackBitsEncode", "rgb", RgbPicture, 32773, COMPRESSION_PACKBITS},
    {"TiffPackBitsEncode", "palette", PalettePicture, 32773, COMPRESSION_PACKBITS},
};

const bool registered = [] {
    for (const Case& c : kCases) {
        dibio_bench::Register(c.work, c.picture, "dibio",
                              [&c](benchmark::State& state) { WriteOurs(state, c.source(), c.ours); });
        dibio_bench::Register(c.work, c.picture, "libtiff",
                              [&c](benchmark::State& state) { WriteLibtiff(state, c.source(), c.theirs); });
    }
    return true;
}();

}  // namespace
