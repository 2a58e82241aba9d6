/*
 * Drives the file functions over pipes, device files and memory files, and the Global* block
 * functions over live, freed and foreign handles. The pipe tests need a second thread, because the
 * reader blocks until the writer has sent its bytes and closed its end. Failures that are hard to
 * cause for real are injected through process-wide settings. A test that sets one puts it back to
 * -1 before it ends, or later writes and allocations would fail too.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include "common/test_support.h"
#include "platform/file.h"
#include "platform/memory.h"

namespace {

TEST(PlatformFile, ReadLoopsOverShortPipeReads) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // Ten pieces of 3 bytes come with pauses between them, so a single read tends to return far
    // fewer than the 40 bytes asked for. ReadFile must keep reading and append each piece after
    // the last.
    std::thread writer([&] {
        for (int i = 0; i < 10; ++i) {
            uint8_t piece[3] = {uint8_t(3 * i), uint8_t(3 * i + 1), uint8_t(3 * i + 2)};
            ASSERT_EQ(write(fds[1], piece, 3), 3);
            usleep(2000);
        }
        // The buffer has room for 10 bytes more than are sent, so only this close lets ReadFile
        // return: with the write end open it would wait for them forever.
        close(fds[1]);
    });
    uint8_t buffer[40] = {};
    EXPECT_EQ(dibio::ReadFile(fds[0], buffer, 40), 30u);  // the whole stream, then its end
    for (int i = 0; i < 30; ++i) EXPECT_EQ(buffer[i], i);
    writer.join();
    close(fds[0]);
}

// The handler does nothing but must exist: SIGUSR1's default action ends the process, and an
// ignored signal would not interrupt the read.
void IgnoreSignal(int) {}

TEST(PlatformFile, ReadContinuesAfterEintr) {
    struct sigaction action {};
    action.sa_handler = IgnoreSignal;  // no SA_RESTART: read returns EINTR
    struct sigaction old {};
    ASSERT_EQ(sigaction(SIGUSR1, &action, &old), 0);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // Taken before the writer starts, so that the signal goes to the thread that blocks in
    // ReadFile and not to the writer itself.
    pthread_t reader_thread = pthread_self();
    std::thread writer([&] {
        // The first pause lets the reader block on the empty pipe, so the signal finds it with no
        // bytes read. The second keeps the data back until the interruption is over.
        usleep(20000);
        pthread_kill(reader_thread, SIGUSR1);
        usleep(20000);
        uint8_t bytes[4] = {1, 2, 3, 4};
        ASSERT_EQ(write(fds[1], bytes, 4), 4);
        close(fds[1]);
    });
    uint8_t buffer[4] = {};
    EXPECT_EQ(dibio::ReadFile(fds[0], buffer, 4), 4u);
    EXPECT_EQ(buffer[3], 4);
    writer.join();
    close(fds[0]);
    // Put back only after the writer is joined, when its signal can no longer meet the default
    // action.
    sigaction(SIGUSR1, &old, nullptr);
}

TEST(PlatformFile, ErrorsReadAsNothing) {
    uint8_t buffer[8];
    // A failed read gives 0, the same as the end of a file, so callers cannot tell the two apart
    // by the count. SeekFile can report failure as -1 because no position is negative.
    EXPECT_EQ(dibio::ReadFile(-1, buffer, 8), 0u);
    int write_only = open("/dev/null", O_WRONLY);
    EXPECT_EQ(dibio::ReadFile(write_only, buffer, 8), 0u);
    close(write_only);
    EXPECT_EQ(dibio::SeekFile(-1, 0, dibio::kFromStart), -1);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    EXPECT_EQ(dibio::SeekFile(fds[0], 0, dibio::kFromStart), -1);  // pipes cannot seek
    close(fds[0]);
    close(fds[1]);
    // Linux refuses each write to this device as if the disk were full.
    int full = open("/dev/full", O_WRONLY);
    EXPECT_EQ(dibio::WriteFile(full, buffer, 8), 0u);
    close(full);
}

TEST(PlatformFile, SeekAndSize) {
    dibio_test::MemFile file(dibio_test::Bytes(1000, 7));
    EXPECT_EQ(dibio::SeekFile(file.fd(), 10, dibio::kFromStart), 10);
    EXPECT_EQ(dibio::SeekFile(file.fd(), 5, dibio::kFromCurrent), 15);
    EXPECT_EQ(dibio::FileSize(file.fd()), 1000);
    EXPECT_EQ(dibio::SeekFile(file.fd(), 0, dibio::kFromCurrent), 15);  // left where it was
    EXPECT_EQ(dibio::SeekFile(file.fd(), -10, dibio::kFromEnd), 990);
    // From 990 this would lead to -1010, before the file's start.
    EXPECT_EQ(dibio::SeekFile(file.fd(), -2000, dibio::kFromCurrent), -1);
}

TEST(PlatformFile, InjectedWriteFailureCutsTheWrite) {
    dibio_test::MemFile file;
    uint8_t bytes[10] = {};
    // The 6 bytes are one allowance for all calls together: the first write takes 4, the second
    // gets the remaining 2, the third none.
    dibio::SetWriteFailureAfter(6);
    EXPECT_EQ(dibio::WriteFile(file.fd(), bytes, 4), 4u);
    EXPECT_EQ(dibio::WriteFile(file.fd(), bytes, 4), 2u);
    EXPECT_EQ(dibio::WriteFile(file.fd(), bytes, 4), 0u);
    dibio::SetWriteFailureAfter(-1);
    EXPECT_EQ(dibio::WriteFile(file.fd(), bytes, 4), 4u);
}

// Scattered reads: more pieces than one call takes, pieces of no bytes, the
// file's end inside a piece, and the position left where it was.
TEST(PlatformFile, ScatteredReadFillsPiecesInOrder) {
    dibio_test::Bytes bytes(5000);
    // The i / 251 term keeps the pattern from repeating every 256 bytes, so a read from a wrong
    // offset shows.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 7 + i / 251);
    dibio_test::MemFile file(bytes);
    ASSERT_EQ(dibio::SeekFile(file.fd(), 3, dibio::kFromStart), 3);
    // At least three calls' worth of pieces, the last call only partly filled.
    const uint32_t count = dibio::kMostReadPieces * 2 + 5;
    std::vector<uint8_t> out(count * 2, 0xEE);
    std::vector<dibio::ReadPiece> pieces;
    // Each piece has its own two-byte slot, and every third one asks for nothing. Its slot must
    // keep the 0xEE fill.
    for (uint32_t i = 0; i < count; ++i) pieces.push_back({out.data() + 2 * i, i % 3 == 2 ? 0u : 2u});
    // Three pieces in a row ask for 2 + 2 + 0 bytes, and one or two left over ask for 2 each. A
    // count of 8 would give 2 * 4 + 2 + 2 = 12.
    const uint64_t asked = uint64_t{count / 3} * 4 + (count % 3 > 0 ? 2 : 0) + (count % 3 > 1 ? 2 : 0);
    ASSERT_EQ(dibio::ReadFilePiecesAt(file.fd(), pieces.data(), count, 10), asked);
    uint64_t from = 10;
    for (uint32_t i = 0; i < count; ++i) {
        for (uint32_t b = 0; b < pieces[i].count; ++b) {
            ASSERT_EQ(out[2 * i + b], bytes[from++]) << i;
        }
        if (pieces[i].count == 0) {
            EXPECT_EQ(out[2 * i], 0xEE) << i;
        }
    }
    EXPECT_EQ(dibio::SeekFile(file.fd(), 0, dibio::kFromCurrent), 3);
    // From 4990 on the file has 10 bytes: the second piece of 8 gets 2, the third none.
    uint8_t tail[24] = {};
    const dibio::ReadPiece three[] = {{tail, 8}, {tail + 8, 8}, {tail + 16, 8}};
    EXPECT_EQ(dibio::ReadFilePiecesAt(file.fd(), three, 3, 4990), 10u);
    EXPECT_EQ(tail[9], bytes[4999]);
    EXPECT_EQ(dibio::ReadFilePiecesAt(-1, three, 3, 0), 0u);
}

TEST(PlatformMemory, BlocksAreZeroedSizedAndLockCounted) {
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 1000);  // zero-filled even without GMEM_ZEROINIT
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(GlobalSize(block), 1000u);
    auto* bytes = static_cast<uint8_t*>(GlobalLock(block));
    ASSERT_NE(bytes, nullptr);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(bytes[i], 0);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(bytes) % 16, 0u);
    std::memset(bytes, 0xAB, 1000);
    EXPECT_EQ(GlobalLock(block), bytes);  // locks nest at the same address
    EXPECT_NE(GlobalUnlock(block), 0);    // still locked once
    EXPECT_EQ(GlobalUnlock(block), 0);
    EXPECT_EQ(GlobalUnlock(block), 0);  // an extra unlock is harmless
    EXPECT_EQ(GlobalFree(block), nullptr);
}

TEST(PlatformMemory, NullFreedAndForeignHandlesAreRefused) {
    EXPECT_EQ(GlobalFree(nullptr), nullptr);
    HGLOBAL block = GlobalAlloc(GHND, 16);
    ASSERT_TRUE(dibio::IsLiveBlock(block));
    GlobalFree(block);
    // The freed handle is no longer a block: every call refuses it.
    EXPECT_FALSE(dibio::IsLiveBlock(block));
    EXPECT_EQ(GlobalLock(block), nullptr);
    EXPECT_EQ(GlobalSize(block), 0u);
    // GlobalFree returns null on success and the handle itself on refusal.
    EXPECT_EQ(GlobalFree(block), block);
    int local = 0;
    // A readable address that was never allocated as a block.
    HGLOBAL foreign = &local;
    EXPECT_EQ(GlobalLock(foreign), nullptr);
    EXPECT_EQ(GlobalSize(foreign), 0u);
    EXPECT_EQ(GlobalFree(foreign), foreign);
}

TEST(PlatformMemory, ManyBlocksStayDistinct) {
    std::vector<HGLOBAL> blocks;
    // Each block has a size of its own, so a handle mixed up with another shows in GlobalSize
    // after every second block is freed.
    for (int i = 0; i < 2000; ++i) {
        blocks.push_back(GlobalAlloc(GHND, static_cast<size_t>(i + 1)));
        ASSERT_NE(blocks.back(), nullptr);
    }
    for (int i = 0; i < 2000; i += 2) GlobalFree(blocks[static_cast<size_t>(i)]);
    for (int i = 1; i < 2000; i += 2) ASSERT_EQ(GlobalSize(blocks[static_cast<size_t>(i)]), static_cast<size_t>(i + 1));
    for (int i = 1; i < 2000; i += 2) GlobalFree(blocks[static_cast<size_t>(i)]);
    EXPECT_EQ(GlobalAlloc(GHND, dibio::kMaxBlockBytes + 1), nullptr);
}

TEST(PlatformMemory, WorkBufferFreesItself) {
    {
        dibio::WorkBuffer buffer(64);
        ASSERT_TRUE(buffer.ok());
        EXPECT_EQ(buffer.size(), 64u);
        EXPECT_EQ(buffer.data()[63], 0);
    }
    // The constructor cannot return a failure, so the buffer reports it through ok() and a size of
    // 0.
    dibio::SetAllocationFailureAfter(0);
    dibio::WorkBuffer failed(64);
    dibio::SetAllocationFailureAfter(-1);
    EXPECT_FALSE(failed.ok());
    EXPECT_EQ(failed.size(), 0u);
}

}  // namespace
