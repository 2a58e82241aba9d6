// Helpers shared by every test folder: in-memory files, fixture paths, a copy
// of a picture block with pixel access, and the peer decoders (libtiff, giflib,
// Pillow) that our pixels are compared against.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dibio.h"

namespace dibio_test {

using Bytes = std::vector<uint8_t>;

// An anonymous in-memory file holding the given bytes, positioned at 0.
class MemFile {
public:
    explicit MemFile(const Bytes& bytes = {});
    ~MemFile();
    MemFile(const MemFile&) = delete;
    MemFile& operator=(const MemFile&) = delete;
    int fd() const { return fd_; }
    Bytes Contents() const;  // the whole file, position left alone
    void Rewind() const;

private:
    int fd_ = -1;
};

// tests/fixtures/<relative>.
std::string FixturePath(const std::string& relative);
Bytes ReadFileBytes(const std::string& path);
// Every regular file of a fixture folder whose name ends in `suffix`, sorted.
std::vector<std::string> FixtureFiles(const std::string& folder, const std::string& suffix);

// A copy of a picture block, taken while it was locked.
struct Picture {
    BITMAPINFOHEADER header{};
    std::vector<RGBQUAD> table;
    Bytes pixels;  // the pixel area as stored, bottom row first
    size_t block_size = 0;

    int width() const { return header.biWidth; }
    int height() const { return header.biHeight; }
    int bits() const { return header.biBitCount; }
    // Bytes between rows as stored (the word form's at depth 12).
    size_t stride() const;
    // Row y counted from the top of the image.
    const uint8_t* Row(int y) const;
    // The colour index of a pixel at depths 1, 4 and 8.
    int Index(int x, int y) const;
    // 0xRRGGBB of a pixel at depths 1, 4, 8 (through the table) and 24.
    uint32_t Rgb(int x, int y) const;
};

// Copies the picture; the block is left as it was.
Picture TakePicture(HGLOBAL block);

// Reads a file with one of our readers; returns its result and, on 1 (or -3),
// the picture (the block itself is freed).
using ReaderFunction = int (*)(HFILE, HGLOBAL*);
int ReadWith(ReaderFunction reader, const std::string& path, Picture* picture);
int ReadTiff(HFILE file, HGLOBAL* out);
int ReadGif(HFILE file, HGLOBAL* out);
int ReadPcx(HFILE file, HGLOBAL* out);  // with no display record

// "" when a reader's picture is the same whatever the allocator left in its
// block: the file is read once with unfilled blocks filled with 0x00 and once
// with 0xA5 (as leftover bytes of an earlier block would be), and the two
// blocks must be identical; otherwise what differs (the first byte the reader
// left unwritten).
std::string UnwrittenBlockBytes(ReaderFunction reader, const Bytes& file_bytes);

// A peer's decode: width, height and 3 bytes (red, green, blue) per pixel, top
// row first.
struct PeerImage {
    int width = 0;
    int height = 0;
    Bytes rgb;
    uint32_t Rgb(int x, int y) const;
};

// Pillow's decode of a file converted to RGB. False (with a message) on failure.
bool PillowDecode(const std::string& path, PeerImage& image, std::string* error = nullptr);
// Pillow's single-band values as stored: palette indices, grey levels, 16-bit words.
// `values` gets one value per pixel, top row first.
bool PillowValues(const std::string& path, int& width, int& height, std::vector<uint32_t>& values,
                  std::string* error = nullptr);
// libtiff's TIFFReadRGBAImageOriented of the first image.
bool LibtiffDecode(const std::string& path, PeerImage& image);
// giflib's DGifSlurp of the first image (which it returns deinterlaced), through its colour table
// (local over global).
bool GiflibDecode(const std::string& path, PeerImage& image);

// "" when every pixel of the picture matches the peer's, else a description of
// the first difference.
std::string ComparePixels(const Picture& picture, const PeerImage& peer);

// Runs a shell command; returns its exit status and, optionally, its output.
int RunCommand(const std::string& command, std::string* output = nullptr);

}  // namespace dibio_test
