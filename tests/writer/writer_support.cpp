/*
 * Builds test pictures in memory, runs them through WriteTIFFile and reads files back through
 * libtiff. A test can fill a block through PictureAccess, take the file's bytes from WriteToBytes
 * and pass them to SaveTemp when a tool or library needs a path. The Put functions and
 * DirectoryBytes assemble little-endian bytes without using the writer. The temporary folder's
 * name and the last libtiff message are kept per process, so all callers share them.
 */
#include "writer/writer_support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <tiffio.h>
#include <unistd.h>

#include "image/packed_dib.h"

namespace writer_test {

HGLOBAL NewPicture(int width, int height, int depth, uint32_t colours, int stride) {
    size_t row_stride = stride ? static_cast<size_t>(stride) : static_cast<size_t>(dibio::RowStride(width, depth));
    size_t size = sizeof(BITMAPINFOHEADER) + 4 * size_t{colours} + row_stride * static_cast<size_t>(height);
    // GHND zero-fills the block, which is what makes the rows zero and the table black.
    HGLOBAL block = GlobalAlloc(GHND, size);
    auto* header = static_cast<BITMAPINFOHEADER*>(GlobalLock(block));
    header->biSize = sizeof(BITMAPINFOHEADER);
    header->biWidth = width;
    header->biHeight = height;
    header->biPlanes = 1;
    header->biBitCount = static_cast<uint16_t>(depth);
    // This size follows the depth's own stride even when the caller gave another one; only the
    // allocation uses the given stride.
    header->biSizeImage = static_cast<uint32_t>(dibio::RowStride(width, depth) * height);
    header->biClrUsed = header->biClrImportant = colours;
    GlobalUnlock(block);
    return block;
}

// The table and pixel pointers are derived from the locked header, so the lock comes first. A
// nonzero stored_depth replaces the header's depth when the stride is worked out, for rows stored
// at a different depth than the header states.
PictureAccess::PictureAccess(HGLOBAL b, int stored_depth) : block(b) {
    header = static_cast<BITMAPINFOHEADER*>(GlobalLock(block));
    table = dibio::ColourTable(header);
    pixels = dibio::PixelArea(header);
    int depth = stored_depth ? stored_depth : header->biBitCount;
    stride = static_cast<size_t>(dibio::RowStride(header->biWidth, depth));
}

// The lock ends with the object's scope, and the pointers must not be used after that.
PictureAccess::~PictureAccess() { GlobalUnlock(block); }

// Rows are stored bottom first: with a height of 3, Row(0) is two strides into the pixel area and
// Row(2) is its start.
uint8_t* PictureAccess::Row(int y) const { return pixels + static_cast<size_t>(header->biHeight - 1 - y) * stride; }

Bytes BlockBytes(HGLOBAL block) {
    size_t size = GlobalSize(block);
    auto* p = static_cast<uint8_t*>(GlobalLock(block));
    Bytes bytes(p, p + size);
    GlobalUnlock(block);
    return bytes;
}

// The bytes are returned whatever the writer's result was, so a caller that cares must look at
// result.
Bytes WriteToBytes(HGLOBAL picture, int compression, int* result) {
    dibio_test::MemFile file;
    int r = WriteTIFFile(0, file.fd(), picture, compression);
    if (result) *result = r;
    return file.Contents();
}

namespace {
// The test process's own folder, removed when the process ends (a plain array,
// so that it outlives every other static).
char temp_folder[64] = "/tmp/dibio-writer-XXXXXX";

void RemoveTempFolder() { std::filesystem::remove_all(temp_folder); }
}  // namespace

std::string SaveTemp(const Bytes& bytes, const std::string& name) {
    // Runs once, on the first call. mkdtemp fills in the name in place, so the exit handler sees
    // the real folder. The handler is registered only when the folder was made, so the fallback
    // /tmp is never removed.
    static const std::string folder = [] {
        if (!mkdtemp(temp_folder)) return std::string("/tmp");
        std::atexit(RemoveTempFolder);
        return std::string(temp_folder);
    }();
    std::string path = folder + "/" + name;
    // Saving under a name already used replaces the earlier file.
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f) {
        if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    return path;
}

void Put16(Bytes& b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

// Low half first: 0x00010002 becomes 02 00 01 00.
void Put32(Bytes& b, uint32_t v) {
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
}

void PutBytes(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }

// Gives 2 + 12 × entries + 4 bytes, so 30 for two entries. Entries keep the caller's order, and
// TIFF wants tags ascending. A SHORT value lands in the first two bytes of its field, as
// little-endian files need.
Bytes DirectoryBytes(const std::vector<Entry>& entries) {
    Bytes b;
    Put16(b, static_cast<uint32_t>(entries.size()));
    for (const Entry& e : entries) {
        Put16(b, e.tag);
        Put16(b, e.type);
        Put32(b, e.count);
        Put32(b, e.value);
    }
    Put32(b, 0);
    return b;
}

namespace {
std::string last_libtiff_message;
void KeepMessage(const char* module, const char* format, va_list args) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    last_libtiff_message = std::string(module ? module : "") + ": " + text;
}
}  // namespace

// libtiff's handlers are global to the process, so they are swapped in before the open, which may
// itself report, and put back at the end.
bool LibtiffRows(const std::string& path, Bytes& rows, std::string* error) {
    last_libtiff_message.clear();
    TIFFErrorHandler old_error = TIFFSetErrorHandler(KeepMessage);
    TIFFErrorHandler old_warning = TIFFSetWarningHandler(KeepMessage);
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    bool ok = tif != nullptr;
    rows.clear();
    if (tif) {
        uint32_t height = 0;
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
        tmsize_t size = TIFFScanlineSize(tif);
        Bytes line(static_cast<size_t>(size));
        // Stops after the first row that fails, but that row's buffer is still appended, so rows
        // is only meaningful when the result is true.
        for (uint32_t y = 0; ok && y < height; ++y) {
            ok = TIFFReadScanline(tif, line.data(), y, 0) == 1;
            rows.insert(rows.end(), line.begin(), line.end());
        }
        TIFFClose(tif);
    }
    // A warning counts as a failure too: our files must read cleanly.
    if (!last_libtiff_message.empty()) ok = false;
    if (error) *error = last_libtiff_message;
    TIFFSetErrorHandler(old_error);
    TIFFSetWarningHandler(old_warning);
    return ok;
}

// A xorshift generator giving the top byte of each state. The added 1 keeps seed 0 from starting
// at zero, a state xorshift never leaves.
Bytes NoiseBytes(size_t count, uint32_t seed) {
    Bytes b(count);
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < count; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b[i] = static_cast<uint8_t>(x >> 24);
    }
    return b;
}

}  // namespace writer_test
