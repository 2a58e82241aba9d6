// Bad arguments across the C interface: each gives a clean refusal, never a
// crash, and a reader that refuses leaves *out as it was.
#include <gtest/gtest.h>

#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "common/test_support.h"
#include "image/packed_dib.h"

namespace {

using dibio_test::Bytes;
using dibio_test::MemFile;

using Reader = int (*)(HFILE, HGLOBAL*);
const Reader kReaders[] = {dibio_test::ReadTiff, dibio_test::ReadGif, dibio_test::ReadPcx};

// A real file of each format (whatever the fixtures hold) so that a refusal is
// down to the argument, not the bytes.
std::vector<std::string> SampleFiles() {
    std::vector<std::string> files = {dibio_test::FixturePath("tiff/rgb-ii.tif")};
    for (const char* folder : {"gif", "pcx"}) {
        auto found = dibio_test::FixtureFiles(folder, std::string(".") + folder);
        if (!found.empty()) files.push_back(found.front());
    }
    return files;
}

TEST(Arguments, ReadersRefuseANullOut) {
    for (const std::string& path : SampleFiles()) {
        for (Reader reader : kReaders) {
            int fd = open(path.c_str(), O_RDONLY);
            EXPECT_EQ(reader(fd, nullptr), 0) << path;
            close(fd);
        }
    }
}

TEST(Arguments, ReadersRefuseDescriptorsTheyCannotRead) {
    int closed = open("/dev/null", O_RDONLY);
    close(closed);
    int write_only = open(dibio_test::FixturePath("tiff/rgb-ii.tif").c_str(), O_WRONLY | O_APPEND);
    for (int fd : {-1, closed, 1 << 20, write_only}) {
        for (Reader reader : kReaders) {
            HGLOBAL out = reinterpret_cast<HGLOBAL>(uintptr_t{0xD1B10});
            EXPECT_EQ(reader(fd, &out), 0) << fd;
            EXPECT_EQ(out, reinterpret_cast<HGLOBAL>(uintptr_t{0xD1B10})) << fd;
        }
    }
    if (write_only >= 0) close(write_only);
}

HGLOBAL SmallPicture() {
    HGLOBAL picture = dibio::CreatePackedDib(9, 4, 8);
    auto* header = static_cast<BITMAPINFOHEADER*>(GlobalLock(picture));
    uint8_t* pixels = dibio::PixelArea(header);
    for (uint32_t i = 0; i < header->biSizeImage; ++i) pixels[i] = static_cast<uint8_t>(i * 13);
    GlobalUnlock(picture);
    return picture;
}

TEST(Arguments, WriterRefusesHandlesThatAreNotPictures) {
    MemFile file;
    EXPECT_EQ(WriteTIFFile(0, file.fd(), nullptr, 5), 0);
    HGLOBAL freed = SmallPicture();
    GlobalFree(freed);
    EXPECT_EQ(WriteTIFFile(0, file.fd(), freed, 5), 0);
    BITMAPINFOHEADER foreign{};
    EXPECT_EQ(WriteTIFFile(0, file.fd(), &foreign, 5), 0);
    // A block too small for the header it claims, or for its table and rows.
    HGLOBAL tiny = GlobalAlloc(GHND, 20);
    EXPECT_EQ(WriteTIFFile(0, file.fd(), tiny, 5), 0);
    GlobalFree(tiny);
    HGLOBAL picture = SmallPicture();
    HGLOBAL short_block = GlobalAlloc(GHND, GlobalSize(picture) - 1);
    std::memcpy(GlobalLock(short_block), GlobalLock(picture), GlobalSize(short_block));
    GlobalUnlock(short_block);
    GlobalUnlock(picture);
    EXPECT_EQ(WriteTIFFile(0, file.fd(), short_block, 1), 0);
    GlobalFree(short_block);
    GlobalFree(picture);
    EXPECT_TRUE(file.Contents().empty());  // nothing was written for any of them
}

TEST(Arguments, WriterRefusesDescriptorsItCannotWrite) {
    HGLOBAL picture = SmallPicture();
    int read_only = open(dibio_test::FixturePath("tiff/rgb-ii.tif").c_str(), O_RDONLY);
    int closed = open("/dev/null", O_WRONLY);
    close(closed);
    int full = open("/dev/full", O_WRONLY);
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    for (int fd : {-1, closed, read_only, full, pipe_ends[1]}) {
        for (int compression : {1, 5, 32773}) EXPECT_EQ(WriteTIFFile(0, fd, picture, compression), 0) << fd;
    }
    close(read_only);
    close(full);
    close(pipe_ends[0]);
    close(pipe_ends[1]);
    GlobalFree(picture);
}

}  // namespace
