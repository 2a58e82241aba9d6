// Bad arguments across the C interface: each gives a clean refusal, never a
// crash, and a reader that refuses leaves *out as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "common/test_support.h"
#include "image/packed_dib.h"
#include "platform/memory.h"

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

namespace {

// A descriptor that does not stand at the file's start: GIF reads from where
// it stands (a GIF inside a larger file reads as it would alone); TIFF needs
// the file's first byte and refuses anything else that is not a TIFF header;
// PCX reads its header where the descriptor stands and its data from 128.
TEST(Arguments, DescriptorsPositionedMidFile) {
    auto gifs = dibio_test::FixtureFiles("gif", ".gif");
    ASSERT_FALSE(gifs.empty());
    Bytes gif = dibio_test::ReadFileBytes(gifs.front());
    Bytes prefixed(100 + gif.size(), 0x3B);  // trailer bytes, then the GIF
    std::copy(gif.begin(), gif.end(), prefixed.begin() + 100);
    dibio_test::Picture alone, inside;
    {
        MemFile file(gif);
        HGLOBAL out = nullptr;
        ASSERT_EQ(ReadGIFFile(0, file.fd(), &out), 1);
        alone = dibio_test::TakePicture(out);
        GlobalFree(out);
    }
    {
        MemFile file(prefixed);
        lseek(file.fd(), 100, SEEK_SET);
        HGLOBAL out = nullptr;
        ASSERT_EQ(ReadGIFFile(0, file.fd(), &out), 1);
        inside = dibio_test::TakePicture(out);
        GlobalFree(out);
    }
    EXPECT_EQ(alone.pixels, inside.pixels);

    Bytes tiff = dibio_test::ReadFileBytes(dibio_test::FixturePath("tiff/rgb-ii.tif"));
    MemFile tiff_file(tiff);
    lseek(tiff_file.fd(), 100, SEEK_SET);
    HGLOBAL out = reinterpret_cast<HGLOBAL>(uintptr_t{0xD1B10});
    EXPECT_EQ(ReadTIFFile(0, tiff_file.fd(), &out), 0);
    EXPECT_EQ(out, reinterpret_cast<HGLOBAL>(uintptr_t{0xD1B10}));

    // A PCX header read at 128 of a file of two headers: the data still come
    // from 128, so the second header is taken as data; the call returns cleanly.
    auto pcxs = dibio_test::FixtureFiles("pcx", ".pcx");
    ASSERT_FALSE(pcxs.empty());
    Bytes pcx = dibio_test::ReadFileBytes(pcxs.front());
    Bytes twice(128 + pcx.size());
    std::copy(pcx.begin(), pcx.begin() + 128, twice.begin());
    std::copy(pcx.begin(), pcx.end(), twice.begin() + 128);
    MemFile pcx_file(twice);
    lseek(pcx_file.fd(), 128, SEEK_SET);
    HGLOBAL picture = nullptr;
    int result = ReadPCXFile(nullptr, pcx_file.fd(), &picture);
    EXPECT_TRUE(result == 1 || result == 0 || result == -1 || result == -3);
    if (picture) GlobalFree(picture);
}

// The writer needs the file's first byte too: offsets in a TIFF count from it.
TEST(Arguments, WriterRefusesADescriptorNotAtTheStart) {
    HGLOBAL picture = SmallPicture();
    MemFile file(Bytes(10, 0));
    lseek(file.fd(), 10, SEEK_SET);
    EXPECT_EQ(WriteTIFFile(0, file.fd(), picture, 5), 0);
    EXPECT_EQ(file.Contents(), Bytes(10, 0));
    GlobalFree(picture);
}

}  // namespace

namespace {

// Every allocation a reader makes may fail: the result is then either the whole
// picture, the same as with memory to spare, or a refusal that stores nothing
// (and, under the leak checker, leaves nothing behind). Never a picture of
// zero rows passed off as the file.
TEST(Arguments, AllocationFailuresNeverGiveAPartialPicture) {
    struct Case {
        dibio_test::ReaderFunction reader;
        std::string path;
    };
    std::vector<Case> cases = {{dibio_test::ReadTiff, dibio_test::FixturePath("tiff/rgb-ii.tif")}};
    for (const char* name : {"rgb-lzw.tif", "rgb-planes-lzw.tif", "rgb-packbits.tif"}) {
        std::string path = dibio_test::FixturePath(std::string("tiff/") + name);
        if (!dibio_test::ReadFileBytes(path).empty()) cases.push_back({dibio_test::ReadTiff, path});
    }
    for (const std::string& path : dibio_test::FixtureFiles("gif", ".gif")) cases.push_back({dibio_test::ReadGif, path});
    for (const std::string& path : dibio_test::FixtureFiles("pcx", ".pcx")) cases.push_back({dibio_test::ReadPcx, path});
    for (const Case& c : cases) {
        dibio_test::Picture whole;
        int expected = dibio_test::ReadWith(c.reader, c.path, &whole);
        if (expected != 1) continue;
        for (int budget = 0; budget < 6; ++budget) {
            MemFile file(dibio_test::ReadFileBytes(c.path));
            HGLOBAL out = reinterpret_cast<HGLOBAL>(uintptr_t{0xD1B10});
            dibio::SetAllocationFailureAfter(budget);
            int result = c.reader(file.fd(), &out);
            dibio::SetAllocationFailureAfter(-1);
            if (result == 1) {
                dibio_test::Picture picture = dibio_test::TakePicture(out);
                GlobalFree(out);
                EXPECT_EQ(picture.pixels, whole.pixels) << c.path << " with " << budget << " allocations";
            } else {
                EXPECT_EQ(result, 0) << c.path;
                EXPECT_EQ(out, reinterpret_cast<HGLOBAL>(uintptr_t{0xD1B10})) << c.path << " with " << budget;
            }
        }
    }
}

}  // namespace
