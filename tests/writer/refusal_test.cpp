// Pictures and calls the writer refuses, and writes that fail: the result is
// 0 with a reason and its text, and a refused call leaves both the file and the
// caller's block untouched. A call that succeeds sets DIBIO_OK.
#include <cstring>
#include <functional>
#include <string>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "image/packed_dib.h"
#include "platform/file.h"
#include "platform/memory.h"
#include "writer/writer_support.h"

namespace {

using namespace writer_test;

// A good 12-bit picture (which the writer would convert in place) or another
// depth, as the readers make them.
HGLOBAL GoodPicture(int depth = 8) {
    HGLOBAL picture = dibio::CreatePackedDib(9, 4, depth);
    // Depth 12 comes as 16-bit words, so its rows are addressed at 16 bits. The loop fills the
    // rows' padding as well, so a change there shows too.
    PictureAccess p(picture, depth == 12 ? 16 : depth);
    for (size_t i = 0; i < p.stride * 4; ++i) p.pixels[i] = uint8_t(i * 13 + 1);
    return picture;
}

// Returns a new block and leaves the old one to the caller to free. Shrinking cuts off the end;
// growing leaves zeros behind the copy, because GHND asks for zeroed memory.
HGLOBAL Resized(HGLOBAL picture, size_t size) {
    HGLOBAL copy = GlobalAlloc(GHND, size);
    size_t keep = std::min(size, GlobalSize(picture));
    std::memcpy(GlobalLock(copy), GlobalLock(picture), keep);
    GlobalUnlock(copy);
    GlobalUnlock(picture);
    return copy;
}

struct BadPicture {
    const char* what;
    std::function<HGLOBAL()> make;
    int compression;
    DIBIO_REASON reason;
    const char* text;  // a part of the reason's text
};

// Changes the header alone: the block keeps the size it had for 9 × 4 pixels. The temporary access
// object lives until change has returned.
HGLOBAL WithHeader(int depth, std::function<void(BITMAPINFOHEADER&)> change) {
    HGLOBAL picture = GoodPicture(depth);
    change(*PictureAccess(picture).header);
    return picture;
}

TEST(Refusals, BadPicturesLeaveFileAndBlockUntouched) {
    // Several cases sit near a limit. 300 colours need 40 + 1200 + 48 = 1288 bytes, while a block
    // for 256 colours has 1112. 131073 one-bit pixels take 16385 bytes, one more than a strip
    // holds. 32773 + 65536 would pass for 32773 if it were cut to 16 bits.
    const BadPicture cases[] = {
        {"width 0", [] { return WithHeader(8, [](BITMAPINFOHEADER& h) { h.biWidth = 0; }); }, 5, DIBIO_BAD_ARGUMENT, "0 x 4 pixels"},
        {"negative width", [] { return WithHeader(8, [](BITMAPINFOHEADER& h) { h.biWidth = -9; }); }, 5, DIBIO_BAD_ARGUMENT, "-9 x 4 pixels"},
        {"height 0", [] { return WithHeader(8, [](BITMAPINFOHEADER& h) { h.biHeight = 0; }); }, 5, DIBIO_BAD_ARGUMENT, "9 x 0 pixels"},
        {"top-down rows", [] { return WithHeader(8, [](BITMAPINFOHEADER& h) { h.biHeight = -4; }); }, 1, DIBIO_BAD_ARGUMENT, "top-down"},
        {"depth 0", [] { return WithHeader(8, [](BITMAPINFOHEADER& h) { h.biBitCount = 0; }); }, 1, DIBIO_BAD_ARGUMENT, "0 bits"},
        {"depth 36", [] { return WithHeader(8, [](BITMAPINFOHEADER& h) { h.biBitCount = 36; }); }, 1, DIBIO_BAD_ARGUMENT, "36 bits"},
        {"depth 20", [] { return WithHeader(8, [](BITMAPINFOHEADER& h) { h.biBitCount = 20; }); }, 1, DIBIO_BAD_ARGUMENT, "20 bits"},
        {"bit fields", [] { return WithHeader(8, [](BITMAPINFOHEADER& h) { h.biCompression = 3; }); }, 1, DIBIO_BAD_ARGUMENT, "compression 3 is not BI_RGB"},
        {"header size 12", [] { return WithHeader(8, [](BITMAPINFOHEADER& h) { h.biSize = 12; }); }, 1, DIBIO_BAD_ARGUMENT, "header size 12"},
        {"table beyond the block", [] { return WithHeader(8, [](BITMAPINFOHEADER& h) { h.biClrUsed = 300; }); }, 1, DIBIO_BAD_ARGUMENT, "smaller than"},
        {"more than 65535 colours",
         [] {
             HGLOBAL good = GoodPicture(24);
             // Large enough for 70000 table entries and four rows of 28 bytes, so the block's size
             // gives no cause to refuse and the number of colours has to.
             HGLOBAL big = Resized(good, 40 + 4 * 70000 + 4 * 28);
             GlobalFree(good);
             PictureAccess(big).header->biClrUsed = 70000;
             return big;
         },
         1, DIBIO_BAD_ARGUMENT, "70000 colours"},
        {"block one byte short",
         [] {
             HGLOBAL good = GoodPicture(8);
             HGLOBAL short_block = Resized(good, GlobalSize(good) - 1);
             GlobalFree(good);
             return short_block;
         },
         1, DIBIO_BAD_ARGUMENT, "smaller than"},
        {"12-bit block without room for words",
         [] {
             HGLOBAL good = GoodPicture(12);
             // Nine pixels need rows of 20 bytes as 16-bit words but 16 bytes when packed at 12
             // bits. The block has room for four packed rows, 64 bytes, where the words need 80.
             HGLOBAL short_block = Resized(good, size_t(40 + 4 * 4096 + 4 * dibio::RowStride(9, 12)));
             GlobalFree(good);
             return short_block;
         },
         1, DIBIO_BAD_ARGUMENT, "smaller than"},
        {"rows of 16385 bytes", [] { return dibio::CreatePackedDib(16385, 1, 8); }, 1, DIBIO_TOO_LARGE, "16385 bytes"},
        {"rows of 16385 bytes at depth 1", [] { return NewPicture(131073, 1, 1, 2); }, 1, DIBIO_TOO_LARGE, "16385 bytes"},
        {"compression 0", [] { return GoodPicture(); }, 0, DIBIO_BAD_ARGUMENT, "compression 0 is not written"},
        {"compression 2", [] { return GoodPicture(); }, 2, DIBIO_BAD_ARGUMENT, "compression 2 is not written"},
        {"compression 7", [] { return GoodPicture(12); }, 7, DIBIO_BAD_ARGUMENT, "compression 7 is not written"},
        {"compression -1", [] { return GoodPicture(12); }, -1, DIBIO_BAD_ARGUMENT, "compression -1 is not written"},
        {"compression 32773 + 65536", [] { return GoodPicture(); }, 32773 + 65536, DIBIO_BAD_ARGUMENT, "compression 98309 is not written"},
    };
    for (const BadPicture& c : cases) {
        SCOPED_TRACE(c.what);
        HGLOBAL picture = c.make();
        ASSERT_NE(picture, nullptr);
        // Two of the bad compression codes come with a 12-bit picture, so a conversion made before
        // the code is checked would show in the comparison with this copy.
        Bytes before = BlockBytes(picture);
        dibio_test::MemFile file;
        EXPECT_EQ(WriteTIFFile(0, file.fd(), picture, c.compression), 0);
        EXPECT_EQ(DibioLastError(), c.reason);
        EXPECT_NE(std::string(DibioLastErrorText()).find(c.text), std::string::npos) << DibioLastErrorText();
        EXPECT_TRUE(file.Contents().empty());
        EXPECT_TRUE(BlockBytes(picture) == before);
        GlobalFree(picture);
    }
}

TEST(Refusals, HandlesThatAreNotPictures) {
    HGLOBAL freed = GoodPicture();
    GlobalFree(freed);
    int not_a_block = 0;
    // No handle, one already freed, and the address of a local variable that GlobalAlloc never
    // returned.
    for (HGLOBAL handle : {HGLOBAL(nullptr), freed, HGLOBAL(&not_a_block)}) {
        dibio_test::MemFile file;
        EXPECT_EQ(WriteTIFFile(0, file.fd(), handle, 5), 0);
        EXPECT_EQ(DibioLastError(), DIBIO_BAD_ARGUMENT);
        EXPECT_TRUE(file.Contents().empty());
    }
}

TEST(Refusals, MoreThan16383StripsAreRefused) {
    // Rows of 8193 bytes give one row per strip: 16384 rows are one strip too
    // many. The block is large but never touched.
    HGLOBAL picture = dibio::CreatePackedDib(8193, 16384, 8);
    ASSERT_NE(picture, nullptr);
    Bytes header_before = BlockBytes(picture);
    // Keeps the header and the 256 table entries; the pixels are left out of the comparison below.
    header_before.resize(40 + 1024);
    dibio_test::MemFile file;
    EXPECT_EQ(WriteTIFFile(0, file.fd(), picture, 5), 0);
    EXPECT_EQ(DibioLastError(), DIBIO_TOO_LARGE);
    EXPECT_STREQ(DibioLastErrorText(), "the picture needs 16384 strips, more than the 16383 written");
    EXPECT_TRUE(file.Contents().empty());
    {
        PictureAccess p(picture);
        EXPECT_EQ(std::memcmp(p.header, header_before.data(), header_before.size()), 0);
    }
    GlobalFree(picture);
    // One row fewer is taken.
    picture = dibio::CreatePackedDib(8193, 16383, 8);
    // The same descriptor serves again: the refused call wrote nothing, so it still stands at the
    // file's start, where a write has to begin.
    EXPECT_EQ(WriteTIFFile(0, file.fd(), picture, 1), 1);
    GlobalFree(picture);
}

TEST(Refusals, DescriptorsThatCannotTakeTheFile) {
    // At 12 bits a write that went ahead would convert the block, so the comparison in the loop
    // shows whether the descriptor was checked first.
    HGLOBAL picture = GoodPicture(12);
    Bytes before = BlockBytes(picture);
    // Writing to /dev/full fails with "No space left on device". The pipe opened next has no file
    // position, so asking for it gives "Illegal seek".
    int full = open("/dev/full", O_WRONLY);
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    dibio_test::MemFile moved(Bytes(10, 0x55));
    lseek(moved.fd(), 3, SEEK_SET);  // offsets would not count from the file's start
    int closed = open("/dev/null", O_WRONLY);  // last, so that no descriptor opened after takes its number
    close(closed);
    const struct {
        int fd;
        DIBIO_REASON reason;
        const char* text;
    } cases[] = {{closed, DIBIO_WRITE_ERROR, "Bad file descriptor"},
                 {full, DIBIO_WRITE_ERROR, "No space left on device"},
                 {pipe_ends[1], DIBIO_WRITE_ERROR, "Illegal seek"},
                 {moved.fd(), DIBIO_BAD_ARGUMENT, "stands at byte 3, not at the file's start"}};
    for (const auto& c : cases) {
        for (int compression : {1, 5, 8, 32773}) {
            SCOPED_TRACE(testing::Message() << c.text << ", compression " << compression);
            EXPECT_EQ(WriteTIFFile(0, c.fd, picture, compression), 0);
            EXPECT_EQ(DibioLastError(), c.reason);
            EXPECT_STREQ(DibioLastErrorText(), c.fd == moved.fd() ? "the descriptor stands at byte 3, not at the file's start" : c.text);
            EXPECT_TRUE(BlockBytes(picture) == before);  // nothing converted either
        }
    }
    EXPECT_EQ(moved.Contents(), Bytes(10, 0x55));
    // The writing end has to be closed before the read: while it is open, reading an empty pipe
    // waits instead of returning 0.
    close(pipe_ends[1]);
    char byte;
    EXPECT_EQ(read(pipe_ends[0], &byte, 1), 0);  // nothing went down the pipe
    close(pipe_ends[0]);
    close(full);
    GlobalFree(picture);
}

// A picture of three strips with strip arrays, so that every part of the file
// is written by a write of its own.
HGLOBAL ThreeStripPicture() {
    // 16384 / 64 gives 256 rows per strip, so 600 rows make strips of 256, 256 and 88.
    HGLOBAL picture = dibio::CreatePackedDib(64, 600, 8);
    PictureAccess p(picture);
    Bytes noise = NoiseBytes(p.stride * 600, 9);
    std::memcpy(p.pixels, noise.data(), noise.size());
    return picture;
}

TEST(Refusals, AWriteThatFailsAnywhereGivesZero) {
    HGLOBAL picture = ThreeStripPicture();
    for (int compression : {1, 5, 8, 32773}) {
        SCOPED_TRACE(compression);
        Bytes whole = WriteToBytes(picture, compression);
        ASSERT_GT(whole.size(), 1722u);
        // Tries every byte of the first 40, then steps of 7 through the map, directory and values,
        // then steps of 211 through the strips. The budget stays below the file's size, so each of
        // these writes must run out.
        for (size_t budget = 0; budget < whole.size(); budget += budget < 40 ? 1 : budget < 1800 ? 7 : 211) {
            dibio::SetWriteFailureAfter(int64_t(budget));
            int result = 0;
            WriteToBytes(picture, compression, &result);
            // Switched off before the assertions: a failing ASSERT leaves the test at once, and
            // the limit would stay set for the tests after it.
            dibio::SetWriteFailureAfter(-1);
            ASSERT_EQ(result, 0) << "the write failed after " << budget << " bytes";
            ASSERT_EQ(DibioLastError(), DIBIO_WRITE_ERROR);
            ASSERT_STREQ(DibioLastErrorText(), "No space left on device");
        }
        // The steps above can jump over the last byte, so both sides of the limit are tried here:
        // one byte too few must fail, exactly enough must succeed.
        dibio::SetWriteFailureAfter(int64_t(whole.size() - 1));
        int result = 0;
        WriteToBytes(picture, compression, &result);
        dibio::SetWriteFailureAfter(int64_t(whole.size()));
        int exact = 0;
        Bytes again = WriteToBytes(picture, compression, &exact);
        dibio::SetWriteFailureAfter(-1);
        EXPECT_EQ(result, 0);
        EXPECT_EQ(exact, 1);
        // The write before the last one failed and left a reason, which the successful one must
        // have cleared.
        EXPECT_EQ(DibioLastError(), DIBIO_OK);
        EXPECT_STREQ(DibioLastErrorText(), "");
        EXPECT_EQ(again, whole);
    }
    GlobalFree(picture);
}

TEST(Refusals, FailedAllocationsWriteNothingAndChangeNothing) {
    HGLOBAL picture = GoodPicture(12);
    Bytes before = BlockBytes(picture);
    int64_t needed = -1;
    // Lets 0, then 1, then 2 allocations succeed before one fails, and so on until a write goes
    // through. The bound of 20 ends the loop if none does.
    for (int64_t allowed = 0; allowed < 20 && needed < 0; ++allowed) {
        dibio_test::MemFile file;
        dibio::SetAllocationFailureAfter(allowed);
        int result = WriteTIFFile(0, file.fd(), picture, 5);
        dibio::SetAllocationFailureAfter(-1);
        if (result == 1) {
            // Leaves before the comparisons below, since a write that succeeds fills the file and
            // converts the 12-bit block.
            needed = allowed;
            break;
        }
        EXPECT_TRUE(file.Contents().empty()) << allowed;
        EXPECT_TRUE(BlockBytes(picture) == before) << allowed;
        EXPECT_EQ(DibioLastError(), DIBIO_NO_MEMORY) << allowed;
    }
    // Fails at -1, when no round succeeded, and at 0, when the first round did and so no failed
    // allocation was tested.
    EXPECT_GT(needed, 0);
    GlobalFree(picture);
}

}  // namespace
