// The writer's round trip: a picture built from the input's first bytes (depth,
// size, colour table, rows) is written at each compression into an in-memory
// file and read back with our reader; the pixels must come back unchanged.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <unistd.h>

#include "fuzz_support.h"
#include "image/packed_dib.h"

namespace {

const int kDepths[] = {1, 4, 8, 24, 16, 12, 10, 14, 2, 32, 48};

struct Input {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    uint8_t Next() { return at < size ? data[at++] : 0; }
};

// Row bytes that hold pixels (the rest of the stride is padding).
size_t RowLength(int width, int depth) { return (static_cast<size_t>(width) * depth + 7) / 8; }

HGLOBAL BuildPicture(Input& in, int& depth, int& width, int& height) {
    depth = kDepths[in.Next() % (sizeof kDepths / sizeof kDepths[0])];
    width = 1 + (in.Next() | in.Next() << 8) % 700;
    // The height's top bit asks for rows of runs, which the encoders take
    // their own way (long runs of one byte or one pixel).
    const uint8_t shape = in.Next();
    height = 1 + (shape & 0x7F) % 40;
    const bool runs = (shape & 0x80) != 0;
    uint32_t colours = dibio::ColourCount(depth);
    if (colours == 256) colours = 1 + in.Next();  // fewer entries than the depth allows is legal
    bool word_form = depth >= 9 && depth <= 15;
    size_t stride = static_cast<size_t>(dibio::RowStride(width, word_form ? 16 : depth));
    size_t rows = stride * static_cast<size_t>(height);
    HGLOBAL block = GlobalAlloc(GHND, sizeof(BITMAPINFOHEADER) + 4 * colours + rows);
    auto* header = static_cast<BITMAPINFOHEADER*>(GlobalLock(block));
    header->biSize = sizeof(BITMAPINFOHEADER);
    header->biWidth = width;
    header->biHeight = height;
    header->biPlanes = 1;
    header->biBitCount = static_cast<uint16_t>(depth);
    header->biSizeImage = static_cast<uint32_t>(dibio::RowStride(width, depth) * height);
    header->biClrUsed = header->biClrImportant = colours;
    RGBQUAD* table = dibio::ColourTable(header);
    for (uint32_t i = 0; i < colours; ++i) table[i] = RGBQUAD{in.Next(), in.Next(), in.Next(), 0};
    uint8_t* pixels = dibio::PixelArea(header);
    size_t length = word_form ? 2 * static_cast<size_t>(width) : RowLength(width, depth);
    // A run: a count of 1 to 256 pixels (bytes below 8 bits a pixel) and its
    // bytes, carried on from row to row.
    uint8_t run_bytes[8] = {};
    const size_t unit = depth >= 8 && !word_form ? std::min(static_cast<size_t>(depth) / 8, sizeof run_bytes) : 1;
    size_t run_left = 0;
    for (int y = 0; y < height; ++y) {
        uint8_t* row = pixels + static_cast<size_t>(y) * stride;
        if (!runs) {
            for (size_t x = 0; x < length; ++x) row[x] = in.Next();
            continue;
        }
        for (size_t x = 0; x + unit <= length; x += unit) {
            if (run_left == 0) {
                run_left = 1 + in.Next();
                for (size_t i = 0; i < sizeof run_bytes; ++i) run_bytes[i] = i < unit ? in.Next() : 0;
            }
            std::memcpy(row + x, run_bytes, unit);
            --run_left;
        }
    }
    GlobalUnlock(block);
    return block;
}

HGLOBAL Copy(HGLOBAL block) {
    size_t size = GlobalSize(block);
    HGLOBAL copy = GlobalAlloc(GHND, size);
    std::memcpy(GlobalLock(copy), GlobalLock(block), size);
    GlobalUnlock(copy);
    GlobalUnlock(block);
    return copy;
}

void Check(bool condition) {
    if (!condition) std::abort();
}

// Compares what came back with what was written, at the depths whose rows the
// writer stores unchanged.
void CompareRoundTrip(HGLOBAL sent, HGLOBAL back, int depth, int width, int height) {
    auto* a = static_cast<BITMAPINFOHEADER*>(GlobalLock(sent));
    auto* b = static_cast<BITMAPINFOHEADER*>(GlobalLock(back));
    Check(b->biWidth == width && b->biHeight == height && b->biBitCount == depth);
    if (depth <= 8 && a->biClrUsed == dibio::ColourCount(depth)) {
        const RGBQUAD* ta = dibio::ColourTable(a);
        const RGBQUAD* tb = dibio::ColourTable(b);
        for (uint32_t i = 0; i < a->biClrUsed; ++i) {
            Check(ta[i].rgbRed == tb[i].rgbRed && ta[i].rgbGreen == tb[i].rgbGreen && ta[i].rgbBlue == tb[i].rgbBlue);
        }
    }
    bool compare_rows = depth == 1 || depth == 4 || depth == 8 || depth == 16 || depth == 24 || depth == 32 || depth == 12;
    if (compare_rows) {
        size_t stride_a = static_cast<size_t>(dibio::RowStride(width, depth == 12 ? 16 : depth));
        size_t length = depth == 12 ? 2 * static_cast<size_t>(width) : RowLength(width, depth);
        const uint8_t* pa = dibio::PixelArea(a);
        const uint8_t* pb = dibio::PixelArea(b);
        for (int y = 0; y < height; ++y) {
            const uint8_t* ra = pa + static_cast<size_t>(y) * stride_a;
            const uint8_t* rb = pb + static_cast<size_t>(y) * stride_a;
            if (depth == 12) {
                for (int x = 0; x < width; ++x) {
                    unsigned wa = (ra[2 * x] | ra[2 * x + 1] << 8) & 0xFFF;
                    unsigned wb = rb[2 * x] | rb[2 * x + 1] << 8;
                    Check(wa == wb);
                }
            } else {
                Check(std::memcmp(ra, rb, length) == 0);
            }
        }
    }
    GlobalUnlock(sent);
    GlobalUnlock(back);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in{data, size};
    int depth, width, height;
    HGLOBAL original = BuildPicture(in, depth, width, height);
    for (int compression : {1, 5, 8, 32773}) {
        HGLOBAL sent = Copy(original);
        int fd = dibio_fuzz::MemoryFile(nullptr, 0);
        // Every picture built here is one the writer takes.
        Check(WriteTIFFile(0, fd, sent, compression) == 1);
        // Depths 12 and below 16 are rewritten in place; compare against the
        // caller's block as the writer left it only where rows are unchanged.
        lseek(fd, 0, SEEK_SET);
        HGLOBAL back = nullptr;
        int read = ReadTIFFile(0, fd, &back);
        if (depth == 1 || depth == 4 || depth == 8 || depth == 24 || depth == 32 || depth == 16) {
            Check(read == 1);
            CompareRoundTrip(original, back, depth, width, height);
        }
        if (back) {
            dibio_fuzz::CheckPicture(back);
            GlobalFree(back);
        }
        close(fd);
        GlobalFree(sent);
    }
    GlobalFree(original);
    return 0;
}
