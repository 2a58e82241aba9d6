// TIFF writing, LZW and PackBits, against libtiff's TIFFWriteEncodedStrip at
// the same strip size, on a 12-megapixel RGB picture and a 12-megapixel
// palette picture. Both sides write into memory: ours into an in-memory file
// through WriteTIFFile, libtiff through a client whose writes are kept in a
// buffer. Throughput counts the picture's raw row bytes.
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>
#include <sys/mman.h>
#include <tiffio.h>
#include <unistd.h>

#include "dibio.h"
#include "image/packed_dib.h"

namespace {

constexpr int kWidth = 4000;
constexpr int kHeight = 3000;

uint32_t Noise(uint32_t& x) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
}

// A photograph-like picture: smooth gradients and shapes with a little noise
// in the low bits (the way sensor noise keeps LZW from long matches).
struct Pictures {
    HGLOBAL rgb = nullptr;
    HGLOBAL palette = nullptr;
    std::vector<uint8_t> rgb_rows;      // red, green, blue, top row first, for libtiff
    std::vector<uint8_t> palette_rows;  // indices, top row first

    Pictures() {
        rgb = dibio::CreatePackedDib(kWidth, kHeight, 24);
        palette = dibio::CreatePackedDib(kWidth, kHeight, 8);
        auto* rh = static_cast<BITMAPINFOHEADER*>(GlobalLock(rgb));
        auto* ph = static_cast<BITMAPINFOHEADER*>(GlobalLock(palette));
        const size_t rgb_stride = size_t(dibio::RowStride(kWidth, 24));
        const size_t palette_stride = size_t(dibio::RowStride(kWidth, 8));
        rgb_rows.resize(size_t(kWidth) * kHeight * 3);
        palette_rows.resize(size_t(kWidth) * kHeight);
        RGBQUAD* table = dibio::ColourTable(ph);
        for (int i = 0; i < 216; ++i) table[i] = RGBQUAD{uint8_t(i % 6 * 51), uint8_t(i / 6 % 6 * 51), uint8_t(i / 36 * 51), 0};
        uint32_t seed = 12345;
        for (int y = 0; y < kHeight; ++y) {
            uint8_t* bgr = dibio::PixelArea(rh) + size_t(kHeight - 1 - y) * rgb_stride;
            uint8_t* index = dibio::PixelArea(ph) + size_t(kHeight - 1 - y) * palette_stride;
            for (int x = 0; x < kWidth; ++x) {
                int dx = x - 2000, dy = y - 1500;
                bool disc = dx * dx + dy * dy < 900 * 900;
                uint32_t n = Noise(seed);
                int red = (x * 255 / kWidth + (disc ? 60 : 0) + int(n & 3)) & 255;
                int green = (y * 255 / kHeight + int(n >> 8 & 3)) & 255;
                int blue = ((x + y) / 28 + (disc ? 0 : 90) + int(n >> 16 & 3)) & 255;
                bgr[3 * x] = uint8_t(blue);
                bgr[3 * x + 1] = uint8_t(green);
                bgr[3 * x + 2] = uint8_t(red);
                uint8_t* rgb_out = &rgb_rows[(size_t(y) * kWidth + size_t(x)) * 3];
                rgb_out[0] = uint8_t(red);
                rgb_out[1] = uint8_t(green);
                rgb_out[2] = uint8_t(blue);
                // Ordered dither into the 6 × 6 × 6 cube: short runs, some noise.
                int d = ((x & 1) ^ (y & 1)) * 25 + int(n >> 24 & 7);
                uint8_t i = uint8_t((red + d) / 51 % 6 + (green + d) / 51 % 6 * 6 + (blue + d) / 51 % 6 * 36);
                index[x] = i;
                palette_rows[size_t(y) * kWidth + size_t(x)] = i;
            }
        }
        GlobalUnlock(rgb);
        GlobalUnlock(palette);
    }
};

Pictures& TestPictures() {
    static Pictures pictures;
    return pictures;
}

// An in-memory file, rewound and reused by every iteration.
struct MemoryFile {
    int fd = memfd_create("tiff-encode-bench", 0);
    ~MemoryFile() { close(fd); }
};

void WriteOurs(benchmark::State& state, HGLOBAL picture, int compression, int64_t raw_bytes) {
    MemoryFile file;
    off_t size = 0;
    for (auto _ : state) {
        lseek(file.fd, 0, SEEK_SET);
        if (WriteTIFFile(0, file.fd, picture, compression) != 1) state.SkipWithError("WriteTIFFile failed");
        size = lseek(file.fd, 0, SEEK_END);
    }
    state.SetBytesProcessed(state.iterations() * raw_bytes);
    state.counters["ratio"] = double(raw_bytes) / double(size);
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

void WriteLibtiff(benchmark::State& state, const std::vector<uint8_t>& rows, int samples, int compression,
                  const RGBQUAD* table) {
    const uint32_t row_bytes = uint32_t(kWidth) * uint32_t(samples);
    const uint32_t rows_per_strip = 16384 / row_bytes;  // the same strips as ours
    std::vector<uint16_t> map(3 * 256);
    if (table)
        for (int i = 0; i < 256; ++i) {
            map[size_t(i)] = uint16_t(table[i].rgbRed << 8);
            map[size_t(256 + i)] = uint16_t(table[i].rgbGreen << 8);
            map[size_t(512 + i)] = uint16_t(table[i].rgbBlue << 8);
        }
    Sink sink;
    sink.bytes.reserve(rows.size() * 2);
    size_t size = 0;
    for (auto _ : state) {
        sink.bytes.clear();
        sink.position = 0;
        TIFF* tif = TIFFClientOpen("bench", "w", &sink, SinkRead, SinkWrite, SinkSeek, SinkClose, SinkSize, SinkMap,
                                   SinkUnmap);
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(kWidth));
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(kHeight));
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, samples == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_PALETTE);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rows_per_strip);
        if (table) TIFFSetField(tif, TIFFTAG_COLORMAP, map.data(), map.data() + 256, map.data() + 512);
        uint32_t strip = 0;
        for (uint32_t y = 0; y < uint32_t(kHeight); y += rows_per_strip, ++strip) {
            uint32_t n = std::min(rows_per_strip, uint32_t(kHeight) - y);
            TIFFWriteEncodedStrip(tif, strip, const_cast<uint8_t*>(rows.data()) + size_t(y) * row_bytes,
                                  tmsize_t(n) * row_bytes);
        }
        TIFFClose(tif);
        size = sink.bytes.size();
    }
    state.SetBytesProcessed(state.iterations() * int64_t(rows.size()));
    state.counters["ratio"] = double(rows.size()) / double(size);
}

void BM_TiffWrite_Rgb_Lzw_Dibio(benchmark::State& state) {
    WriteOurs(state, TestPictures().rgb, 5, int64_t(kWidth) * kHeight * 3);
}
void BM_TiffWrite_Rgb_Lzw_Libtiff(benchmark::State& state) {
    WriteLibtiff(state, TestPictures().rgb_rows, 3, COMPRESSION_LZW, nullptr);
}
void BM_TiffWrite_Rgb_PackBits_Dibio(benchmark::State& state) {
    WriteOurs(state, TestPictures().rgb, 32773, int64_t(kWidth) * kHeight * 3);
}
void BM_TiffWrite_Rgb_PackBits_Libtiff(benchmark::State& state) {
    WriteLibtiff(state, TestPictures().rgb_rows, 3, COMPRESSION_PACKBITS, nullptr);
}

const RGBQUAD* PaletteTable() {
    auto* header = static_cast<BITMAPINFOHEADER*>(GlobalLock(TestPictures().palette));
    const RGBQUAD* table = dibio::ColourTable(header);
    GlobalUnlock(TestPictures().palette);
    return table;
}

void BM_TiffWrite_Palette_Lzw_Dibio(benchmark::State& state) {
    WriteOurs(state, TestPictures().palette, 5, int64_t(kWidth) * kHeight);
}
void BM_TiffWrite_Palette_Lzw_Libtiff(benchmark::State& state) {
    WriteLibtiff(state, TestPictures().palette_rows, 1, COMPRESSION_LZW, PaletteTable());
}
void BM_TiffWrite_Palette_PackBits_Dibio(benchmark::State& state) {
    WriteOurs(state, TestPictures().palette, 32773, int64_t(kWidth) * kHeight);
}
void BM_TiffWrite_Palette_PackBits_Libtiff(benchmark::State& state) {
    WriteLibtiff(state, TestPictures().palette_rows, 1, COMPRESSION_PACKBITS, PaletteTable());
}

}  // namespace

BENCHMARK(BM_TiffWrite_Rgb_Lzw_Dibio)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TiffWrite_Rgb_Lzw_Libtiff)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TiffWrite_Rgb_PackBits_Dibio)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TiffWrite_Rgb_PackBits_Libtiff)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TiffWrite_Palette_Lzw_Dibio)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TiffWrite_Palette_Lzw_Libtiff)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TiffWrite_Palette_PackBits_Dibio)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TiffWrite_Palette_PackBits_Libtiff)->Unit(benchmark::kMillisecond);
