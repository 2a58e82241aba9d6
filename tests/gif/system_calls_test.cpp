// Reading a regular GIF file costs a small fixed number of system calls,
// however many rows and sub-blocks it has: the file is taken once, read whole
// when small, else mapped.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include "common/test_support.h"
#include "gif/gif_test_support.h"
#include "platform/file.h"

namespace {

using namespace dibio_test;
using namespace gif_test;

enum class Call { kFirstImage, kLastFrame, kCount };

// The platform calls one call on the bytes, as a file on disk, makes.
uint64_t CallsToRead(const Bytes& bytes, Call call) {
    char path[] = "/tmp/dibio-gif-calls-XXXXXX";
    const int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    lseek(fd, 0, SEEK_SET);
    HGLOBAL picture = nullptr;
    const uint64_t before = dibio::PlatformCallCount();
    const int result = call == Call::kFirstImage ? ReadGIFFile(0, fd, &picture)
                       : call == Call::kLastFrame ? ReadGIFFrame(0, fd, 1, &picture)
                                                  : CountGIFFrames(fd);
    const uint64_t calls = dibio::PlatformCallCount() - before;
    EXPECT_EQ(result, call == Call::kCount ? 2 : 1) << DibioLastErrorText();
    GlobalFree(picture);
    close(fd);
    unlink(path);
    return calls;
}

// Two frames of width x height, of codes at 9 bits with clears (about
// 1.1 bytes per pixel), in sub-blocks of 255 bytes.
Bytes TwoFrameGif(int width, int height) {
    CodeStream stream(8);
    for (int i = 0; i < width * height; ++i) {
        if (i % 200 == 0) stream.Clear();
        stream.Code(i % 251);
    }
    GifParts parts = SimpleGif(width, height, 8, stream.End().Blocks());
    Bytes file = parts.File();
    file.pop_back();
    file.insert(file.end(), parts.descriptor.begin(), parts.descriptor.end());
    file.insert(file.end(), parts.data.begin(), parts.data.end());
    file.push_back(0x3B);
    return file;
}

TEST(GifSystemCalls, FixedWhateverTheRows) {
    const Bytes small = TwoFrameGif(4, 4);
    const Bytes tall = TwoFrameGif(4, 30000);
    ASSERT_GT(tall.size(), 200000u);
    for (Call call : {Call::kFirstImage, Call::kLastFrame, Call::kCount}) {
        const uint64_t few = CallsToRead(small, call);
        const uint64_t many = CallsToRead(tall, call);
        // The small file is read whole, the tall one mapped (and unmapped).
        EXPECT_LE(few, many) << int(call);
        EXPECT_LE(many, 6u) << int(call);
        std::printf("platform calls of call %d: %llu (4 rows), %llu (30000 rows)\n", int(call),
                    static_cast<unsigned long long>(few), static_cast<unsigned long long>(many));
    }
}

}  // namespace
