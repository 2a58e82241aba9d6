/*
 * Gives the tests their input files, a view of the DIB blocks the readers return, and other
 * decoders to hold them against. A reader's block is copied into a Picture, a peer's result goes
 * into a PeerImage, and ComparePixels sets the two side by side through Rgb calls that pack
 * colours alike. Pillow runs as a separate process, while libtiff and giflib are called directly.
 * Blocks are locked only while they are copied and are freed by the function that had the reader
 * make them.
 */
#include "common/test_support.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sstream>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gif_lib.h>
#include <tiffio.h>

#include "platform/memory.h"

namespace dibio_test {

MemFile::MemFile(const Bytes& bytes) {
    fd_ = memfd_create("dibio-test", MFD_CLOEXEC);
    size_t done = 0;
    // write may take fewer bytes than it is offered, so the loop goes on from where the last call
    // stopped.
    while (done < bytes.size()) {
        ssize_t n = write(fd_, bytes.data() + done, bytes.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    // Writing leaves the offset at the end, where a reader would find nothing.
    Rewind();
}

MemFile::~MemFile() {
    if (fd_ >= 0) close(fd_);
}

void MemFile::Rewind() const { lseek(fd_, 0, SEEK_SET); }

Bytes MemFile::Contents() const {
    struct stat st {};
    fstat(fd_, &st);
    Bytes bytes(static_cast<size_t>(st.st_size));
    // pread leaves the file offset alone, so looking at the contents does not disturb a reader's
    // position.
    ssize_t got = pread(fd_, bytes.data(), bytes.size(), 0);
    bytes.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return bytes;
}

std::string FixturePath(const std::string& relative) { return std::string(DIBIO_FIXTURES) + "/" + relative; }

// A file that cannot be opened gives the same empty result as an empty file.
Bytes ReadFileBytes(const std::string& path) {
    Bytes bytes;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return bytes;
    uint8_t buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
    std::fclose(f);
    return bytes;
}

std::vector<std::string> FixtureFiles(const std::string& folder, const std::string& suffix) {
    std::vector<std::string> files;
    std::string dir = FixturePath(folder);
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string name = e->d_name;
            // The length is compared first, because the subtraction would wrap for a name shorter
            // than the suffix.
            if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
                files.push_back(dir + "/" + name);
            }
        }
        closedir(d);
    }
    // readdir promises no order; sorting makes the tests go through the files alike on every
    // machine.
    std::sort(files.begin(), files.end());
    return files;
}

// Rows are padded to a multiple of 4 bytes: 61 pixels of 24 bits are 1464 bits, which round up to
// 46 words or 184 bytes. A depth of 12 is counted as 16 bits a pixel.
size_t Picture::stride() const {
    int64_t bits_per_pixel = header.biBitCount == 12 ? 16 : header.biBitCount;
    return static_cast<size_t>(((bits_per_pixel * header.biWidth + 31) / 32) * 4);
}

// Rows are stored bottom up while y counts from the top, so in a picture 16 high y = 0 is the last
// stored row, 15. y must lie within the height, as nothing here checks it.
const uint8_t* Picture::Row(int y) const {
    return pixels.data() + static_cast<size_t>(header.biHeight - 1 - y) * stride();
}

int Picture::Index(int x, int y) const {
    const uint8_t* row = Row(y);
    switch (header.biBitCount) {
        case 1:
            // The leftmost pixel is the highest bit: x = 10 is in byte 1, shifted down by 5.
            return (row[x / 8] >> (7 - x % 8)) & 1;
        case 4:
            // An even x is in the high half of its byte, an odd x in the low half.
            return (row[x / 2] >> (x % 2 ? 0 : 4)) & 15;
        case 8:
            return row[x];
        default:
            return -1;
    }
}

uint32_t Picture::Rgb(int x, int y) const {
    if (header.biBitCount == 24) {
        const uint8_t* p = Row(y) + 3 * x;
        // Stored as blue, green, red; the result is 0xRRGGBB.
        return uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
    }
    int index = Index(x, y);
    // Colours fill only 24 bits, so 0xFFFFFFFF equals no peer pixel, and ComparePixels reports a
    // bad index or an unhandled depth as a difference.
    if (index < 0 || static_cast<size_t>(index) >= table.size()) return 0xFFFFFFFF;
    const RGBQUAD& q = table[static_cast<size_t>(index)];
    return uint32_t{q.rgbRed} << 16 | uint32_t{q.rgbGreen} << 8 | q.rgbBlue;
}

// Copies the block and leaves it unlocked but not freed; that stays with the caller. A block too
// short for its header gives a picture with only block_size set.
Picture TakePicture(HGLOBAL block) {
    Picture picture;
    picture.block_size = GlobalSize(block);
    auto* bytes = static_cast<uint8_t*>(GlobalLock(block));
    if (!bytes || picture.block_size < sizeof(BITMAPINFOHEADER)) {
        if (bytes) GlobalUnlock(block);
        return picture;
    }
    std::memcpy(&picture.header, bytes, sizeof picture.header);
    // Widened to size_t so that a huge biClrUsed cannot wrap and pass the check below. If the
    // table would run past the block, table and pixels both stay empty.
    size_t table_end = picture.header.biSize + 4 * size_t{picture.header.biClrUsed};
    if (table_end <= picture.block_size) {
        picture.table.resize(picture.header.biClrUsed);
        if (!picture.table.empty()) std::memcpy(picture.table.data(), bytes + picture.header.biSize, 4 * picture.table.size());
        size_t rows = picture.stride() * static_cast<size_t>(std::max(0, picture.header.biHeight));
        size_t available = picture.block_size - table_end;
        // Takes no more than the block holds, so a block that is too short gives fewer pixel bytes
        // instead of a read past its end.
        picture.pixels.assign(bytes + table_end, bytes + table_end + std::min(rows, available));
    }
    GlobalUnlock(block);
    return picture;
}

// These three bring the readers to one signature, so that ReadWith and UnwrittenBlockBytes can
// take any of them.
int ReadTiff(HFILE file, HGLOBAL* out) { return ReadTIFFile(0, file, out); }
int ReadGif(HFILE file, HGLOBAL* out) { return ReadGIFFile(0, file, out); }
int ReadPcx(HFILE file, HGLOBAL* out) { return ReadPCXFile(nullptr, file, out); }

namespace {

struct WholeBlock {
    int result = 0;
    Bytes bytes;
};

WholeBlock ReadWholeBlock(ReaderFunction reader, const Bytes& file_bytes, int unfilled_value) {
    dibio::SetUnfilledBlockValue(unfilled_value);
    MemFile file(file_bytes);
    HGLOBAL out = nullptr;
    WholeBlock block;
    block.result = reader(file.fd(), &out);
    // The fill value outlives this call, so it is put back before anything else can allocate with
    // it.
    dibio::SetUnfilledBlockValue(-1);
    // The block is taken only on a result of 1; with any other, bytes stays empty.
    if (block.result == 1) {
        const auto* start = static_cast<const uint8_t*>(GlobalLock(out));
        block.bytes.assign(start, start + GlobalSize(out));
        GlobalUnlock(out);
        GlobalFree(out);
    }
    return block;
}

}  // namespace

// Reads the same file twice over different fills. A byte the reader writes comes out the same both
// times, while one it leaves shows 0x00 against 0xA5. An empty string means no difference, which
// is also the answer when both reads fail with the same result.
std::string UnwrittenBlockBytes(ReaderFunction reader, const Bytes& file_bytes) {
    const WholeBlock zero = ReadWholeBlock(reader, file_bytes, 0x00);
    const WholeBlock marked = ReadWholeBlock(reader, file_bytes, 0xA5);
    if (zero.result != marked.result) return "results differ";
    for (size_t i = 0; i < zero.bytes.size() && i < marked.bytes.size(); ++i) {
        if (zero.bytes[i] != marked.bytes[i]) return "block byte " + std::to_string(i) + " left unwritten";
    }
    return zero.bytes.size() == marked.bytes.size() ? "" : "block sizes differ";
}

int ReadWith(ReaderFunction reader, const std::string& path, Picture* picture) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // -100 tells that the file could not be opened and the reader never ran.
    if (fd < 0) return -100;
    HGLOBAL block = nullptr;
    int result = reader(fd, &block);
    close(fd);
    // The block is freed whatever the result, and also when the caller wants no picture.
    if (block) {
        if (picture) *picture = TakePicture(block);
        GlobalFree(block);
    }
    return result;
}

uint32_t PeerImage::Rgb(int x, int y) const {
    // Peer rows run top down without padding, unlike those of Picture.
    const uint8_t* p = rgb.data() + 3 * (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x));
    return uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
}

int RunCommand(const std::string& command, std::string* output) {
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return -1;
    std::string text;
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
    // The output has been read to its end by now, so the command cannot be stuck on a full pipe
    // while pclose waits for it. A command ended by a signal gives -1, like one that could not be
    // started.
    int status = pclose(pipe);
    if (output) *output = std::move(text);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

namespace {
std::string Quote(const std::string& s) {
    std::string q = "'";
    // A single quote cannot stand inside single quotes in the shell, so it closes them, adds an
    // escaped quote and opens them again: it's becomes 'it'\''s'.
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

bool RunPillow(const std::string& path, const char* mode, std::string& out, std::string* error) {
    // Standard error is joined to the output, so that a failing script's message is there for the
    // error text.
    std::string command = std::string(DIBIO_PYTHON) + " " + Quote(std::string(DIBIO_TEST_SCRIPTS) + "/pillow_dump.py") +
                          " " + Quote(path) + " " + Quote(mode) + " 2>&1";
    int status = RunCommand(command, &out);
    if (status != 0) {
        if (error) *error = "Pillow failed: " + out.substr(0, 300);
        return false;
    }
    return true;
}
}  // namespace

bool PillowDecode(const std::string& path, PeerImage& image, std::string* error) {
    std::string out;
    if (!RunPillow(path, "RGB", out, error)) return false;
    size_t newline = out.find('\n');
    // The size comes as text on the first line, and the pixels follow the newline as raw bytes:
    // after "61 16" there must be 61 * 16 * 3 = 2928 of them.
    if (newline == std::string::npos || std::sscanf(out.c_str(), "%d %d", &image.width, &image.height) != 2) {
        if (error) *error = "Pillow gave no size";
        return false;
    }
    image.rgb.assign(out.begin() + static_cast<long>(newline) + 1, out.end());
    return image.rgb.size() == size_t(image.width) * size_t(image.height) * 3;
}

bool PillowValues(const std::string& path, int& width, int& height, std::vector<uint32_t>& values,
                  std::string* error) {
    std::string out;
    if (!RunPillow(path, "raw", out, error)) return false;
    std::istringstream in(out);
    if (!(in >> width >> height)) return false;
    values.clear();
    uint32_t v;
    while (in >> v) values.push_back(v);
    // Reading stops at the end or at the first thing that is not a number, and the count then
    // shows whether there was one value for each pixel.
    return values.size() == size_t(width) * size_t(height);
}

bool LibtiffDecode(const std::string& path, PeerImage& image) {
    TIFFSetWarningHandler(nullptr);
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif) return false;
    uint32_t w = 0, h = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    std::vector<uint32_t> raster(size_t{w} * h);
    // The top-left orientation puts the top row first, as PeerImage has it. The final 0 asks
    // libtiff to go on after errors in the data where it can.
    bool ok = TIFFReadRGBAImageOriented(tif, w, h, raster.data(), ORIENTATION_TOPLEFT, 0) == 1;
    TIFFClose(tif);
    if (!ok) return false;
    image.width = static_cast<int>(w);
    image.height = static_cast<int>(h);
    image.rgb.resize(raster.size() * 3);
    for (size_t i = 0; i < raster.size(); ++i) {
        image.rgb[3 * i] = static_cast<uint8_t>(TIFFGetR(raster[i]));
        image.rgb[3 * i + 1] = static_cast<uint8_t>(TIFFGetG(raster[i]));
        image.rgb[3 * i + 2] = static_cast<uint8_t>(TIFFGetB(raster[i]));
    }
    return true;
}

bool GiflibDecode(const std::string& path, PeerImage& image) {
    int error = 0;
    GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
    if (!gif) return false;
    if (DGifSlurp(gif) != GIF_OK || gif->ImageCount < 1) {
        DGifCloseFile(gif, &error);
        return false;
    }
    const SavedImage& frame = gif->SavedImages[0];
    // A frame's own colour map goes before the one shared by the whole file. Only the first frame
    // is decoded, at its own size and not the screen's.
    const ColorMapObject* map = frame.ImageDesc.ColorMap ? frame.ImageDesc.ColorMap : gif->SColorMap;
    int w = frame.ImageDesc.Width, h = frame.ImageDesc.Height;
    image.width = w;
    image.height = h;
    image.rgb.assign(size_t(w) * size_t(h) * 3, 0);
    for (int r = 0; r < h; ++r) {
        for (int x = 0; x < w; ++x) {
            int index = frame.RasterBits[size_t(r) * size_t(w) + size_t(x)];
            uint8_t* p = image.rgb.data() + 3 * (size_t(r) * size_t(w) + size_t(x));
            // An index beyond the map, or a missing map, leaves the pixel black from the fill
            // above.
            if (map && index < map->ColorCount) {
                p[0] = map->Colors[index].Red;
                p[1] = map->Colors[index].Green;
                p[2] = map->Colors[index].Blue;
            }
        }
    }
    // frame and map point into memory that giflib owns, so the file is closed only after the last
    // pixel is copied.
    DGifCloseFile(gif, &error);
    return true;
}

// Returns an empty string when all is equal, otherwise the first difference, going row by row from
// the top. Sizes are compared first because the loops use the peer's size to index both pictures.
std::string ComparePixels(const Picture& picture, const PeerImage& peer) {
    std::ostringstream out;
    if (picture.width() != peer.width || picture.height() != peer.height) {
        out << "size " << picture.width() << "x" << picture.height() << " against the peer's " << peer.width << "x"
            << peer.height;
        return out.str();
    }
    for (int y = 0; y < peer.height; ++y) {
        for (int x = 0; x < peer.width; ++x) {
            uint32_t ours = picture.Rgb(x, y), theirs = peer.Rgb(x, y);
            if (ours != theirs) {
                out << std::hex << "pixel (" << std::dec << x << ", " << y << "): ours 0x" << std::hex << ours
                    << ", the peer's 0x" << theirs;
                return out.str();
            }
        }
    }
    return "";
}

}  // namespace dibio_test
