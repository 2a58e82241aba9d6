#include <gtest/gtest.h>

#include <vector>

#include "common/test_support.h"
#include "image/chunk_window.h"
#include "platform/file.h"
#include "platform/memory.h"

namespace {

using dibio_test::Bytes;
using dibio_test::MemFile;

// The reads that reached the platform: (asked, delivered).
std::vector<std::pair<uint32_t, uint32_t>> reads;
void Observe(uint32_t asked, uint32_t delivered) { reads.emplace_back(asked, delivered); }

Bytes Counting(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + 1);
    return b;
}

// Takes every byte of the data through the window by the eager rule, with the
// refill each user names, and returns them.
Bytes TakeAll(MemFile& file, size_t data_length, uint16_t chunk_size, bool clamped, std::vector<uint8_t>& buffer) {
    dibio::ChunkWindow w;
    w.buffer = buffer.data();
    w.bytes_remaining = static_cast<uint32_t>(data_length);
    w.chunk_size = chunk_size;
    clamped ? dibio::RefillWindowClamped(file.fd(), w) : dibio::RefillWindow(file.fd(), w);
    Bytes taken;
    while (!dibio::WindowExhausted(w)) {
        if (w.cursor == w.end) break;  // a read came up short with more expected
        taken.push_back(*w.cursor++);
        if (w.cursor == w.end && !w.end_of_data) {
            clamped ? dibio::RefillWindowClamped(file.fd(), w) : dibio::RefillWindow(file.fd(), w);
        }
    }
    return taken;
}

struct WindowCase {
    const char* name;
    size_t data_length;
    size_t file_length;  // bytes after the data stand for a file's other contents
    uint16_t chunk_size;
    bool clamped;
    std::vector<std::pair<uint32_t, uint32_t>> expected_reads;
    size_t expected_taken;
};

class ChunkWindowCases : public ::testing::TestWithParam<WindowCase> {};

TEST_P(ChunkWindowCases, ReadsAndBytesTaken) {
    const WindowCase& c = GetParam();
    Bytes contents = Counting(c.file_length);
    MemFile file(contents);
    std::vector<uint8_t> buffer(c.chunk_size ? c.chunk_size : 1);
    reads.clear();
    dibio::SetReadObserver(Observe);
    Bytes taken = TakeAll(file, c.data_length, c.chunk_size, c.clamped, buffer);
    dibio::SetReadObserver(nullptr);
    EXPECT_EQ(reads, c.expected_reads);
    ASSERT_EQ(taken.size(), c.expected_taken);
    EXPECT_TRUE(std::equal(taken.begin(), taken.end(), contents.begin()));
}

INSTANTIATE_TEST_SUITE_P(
    RefillRules, ChunkWindowCases,
    ::testing::Values(
        // The set-up refill is already the last: no second read.
        WindowCase{"exact_chunk", 100, 100, 100, false, {{100, 100}}, 100},
        WindowCase{"exact_chunk_clamped", 100, 100, 100, true, {{100, 100}}, 100},
        // n chunks: n reads, then exhausted.
        WindowCase{"three_chunks", 300, 300, 100, false, {{100, 100}, {100, 100}, {100, 100}}, 300},
        // One byte over: the clamped refill asks for 1 byte; the plain one asks
        // for a whole chunk and takes what follows the data in the file.
        WindowCase{"one_over_clamped", 101, 150, 100, true, {{100, 100}, {1, 1}}, 101},
        WindowCase{"one_over_plain", 101, 150, 100, false, {{100, 100}, {100, 50}}, 150},
        // A short last chunk takes only the bytes delivered, never stale ones.
        WindowCase{"short_last_chunk", 250, 250, 100, false, {{100, 100}, {100, 100}, {100, 50}}, 250},
        // Empty data: nothing to take.
        WindowCase{"empty_plain", 0, 0, 0, false, {{0, 0}}, 0},
        WindowCase{"empty_clamped", 0, 10, 100, true, {{0, 0}}, 0},
        // A file shorter than the data it claims: the window ends where the file does.
        WindowCase{"file_ends_early", 500, 120, 100, false, {{100, 100}, {100, 20}, {100, 0}}, 120}),
    [](const ::testing::TestParamInfo<WindowCase>& info) { return info.param.name; });

TEST(ChunkWindow, RefillKeepsBytesRemainingAtTheLastChunk) {
    MemFile file(Counting(64));
    uint8_t buffer[64];
    uint16_t chunk = 64;
    uint32_t remaining = 64;
    int32_t end = 0;
    EXPECT_EQ(dibio::RefillChunk(file.fd(), chunk, remaining, buffer, end), 64u);
    EXPECT_EQ(end, 1);
    EXPECT_EQ(remaining, 64u);  // not set to 0
    EXPECT_EQ(chunk, 64);

    file.Rewind();
    remaining = 65;
    chunk = 64;
    end = 0;
    dibio::RefillChunkClamped(file.fd(), chunk, remaining, buffer, end);
    EXPECT_EQ(remaining, 1u);
    EXPECT_EQ(end, 0);
    dibio::RefillChunkClamped(file.fd(), chunk, remaining, buffer, end);
    EXPECT_EQ(chunk, 1);
    EXPECT_EQ(end, 1);
}

}  // namespace
