// Reading a regular PCX file costs a small fixed number of system calls,
// however many rows it has: the file is taken once (read whole when small,
// else mapped), never read row by row.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "common/test_support.h"
#include "pcx/pcx_builder.h"
#include "platform/file.h"

namespace {

using dibio_test::Bytes;

// The platform calls one ReadPCXFile of the bytes, as a file on disk, makes.
uint64_t CallsToRead(const Bytes& bytes) {
    char path[] = "/tmp/dibio-pcx-calls-XXXXXX";
    const int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    lseek(fd, 0, SEEK_SET);
    HGLOBAL picture = nullptr;
    const uint64_t before = dibio::PlatformCallCount();
    const int result = ReadPCXFile(nullptr, fd, &picture);
    const uint64_t calls = dibio::PlatformCallCount() - before;
    EXPECT_EQ(result, 1);
    GlobalFree(picture);
    close(fd);
    unlink(path);
    return calls;
}

TEST(PcxSystemCalls, FixedWhateverTheRows) {
    // One literal byte per scan line: 4 rows, then 60000 rows of 24 bits.
    const Bytes small = pcx_test::PcxFile(pcx_test::Layout(1, 1, 8, 4), Bytes(4, 0x5A));
    const Bytes tall = pcx_test::PcxFile(pcx_test::Layout(8, 3, 2, 60000), Bytes(60000 * 6, 0x17));
    const uint64_t few = CallsToRead(small);
    const uint64_t many = CallsToRead(tall);
    // The small file is read whole, the tall one mapped (and unmapped).
    EXPECT_LE(few, many);
    EXPECT_LE(many, 8u);
    std::printf("platform calls to read a PCX file: %llu (4 rows), %llu (60000 rows)\n",
                static_cast<unsigned long long>(few), static_cast<unsigned long long>(many));
}

}  // namespace
