// Compressed strips are decoded from the mapped file, from a small regular
// file read whole, or from the bytes read to the end (pipes aside, a
// descriptor that cannot be mapped, or a failed mapping). Both ways must give the same
// result and the same picture, byte for byte, for whole and damaged files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "platform/file.h"
#include "tiff/tiff_test_support.h"

namespace {

using dibio_test::Bytes;
using tiff_test::ReadResult;
using tiff_test::TiffPlan;

// The three ways a file's bytes are taken: mapped, read whole at the
// position (a small regular file), and read to the end as from a pipe.
enum class Way { kMapped, kReadWhole, kReadToEnd };

ReadResult ReadThrough(const Bytes& bytes, Way way) {
    dibio::SetFileMappingEnabled(way != Way::kReadToEnd);
    dibio::SetWholeReadLimit(way == Way::kMapped ? 0 : int64_t{1} << 30);
    ReadResult r = tiff_test::ReadTiffBytes(bytes);
    dibio::SetFileMappingEnabled(true);
    dibio::SetWholeReadLimit(-1);
    return r;
}

// "" when both reads agree, else what differs.
std::string Difference(const ReadResult& a, const ReadResult& b) {
    if (a.result != b.result) return "result " + std::to_string(a.result) + " / " + std::to_string(b.result);
    if (a.stored != b.stored) return "stored";
    if (std::memcmp(&a.picture.header, &b.picture.header, sizeof a.picture.header) != 0) return "header";
    if (a.picture.block_size != b.picture.block_size) return "block size";
    const auto& ta = a.picture.table;
    const auto& tb = b.picture.table;
    if (ta.size() != tb.size() || (!ta.empty() && std::memcmp(ta.data(), tb.data(), ta.size() * sizeof(RGBQUAD)) != 0)) {
        return "colour table";
    }
    if (a.picture.pixels != b.picture.pixels) return "pixels";
    return "";
}

TEST(TiffInputPath, MappedAndReadStripsDecodeAlike) {
    for (const std::string& path : tiff_test::ReadableFixtures()) {
        const Bytes whole = dibio_test::ReadFileBytes(path);
        const ReadResult mapped = ReadThrough(whole, Way::kMapped);
        EXPECT_EQ(mapped.result, 1) << path;
        EXPECT_EQ(Difference(mapped, ReadThrough(whole, Way::kReadWhole)), "") << path << " read whole";
        EXPECT_EQ(Difference(mapped, ReadThrough(whole, Way::kReadToEnd)), "") << path << " read to the end";
        int copy_index = 0;
        for (const Bytes& copy : tiff_test::DamagedCopies(whole)) {
            const ReadResult copy_mapped = ReadThrough(copy, Way::kMapped);
            EXPECT_EQ(Difference(copy_mapped, ReadThrough(copy, Way::kReadWhole)), "")
                << path << " damaged copy " << copy_index << " read whole";
            EXPECT_EQ(Difference(copy_mapped, ReadThrough(copy, Way::kReadToEnd)), "")
                << path << " damaged copy " << copy_index << " read to the end";
            ++copy_index;
        }
    }
}

// PackBits strips of a picture large enough that a mapped file's strips
// are read into the reader's window: strips that follow one another
// (several to a window), strips with a byte of padding between them (the
// window is not used), strips of a window each, strips larger than the
// window and one strip of the picture (each read through it a piece at a
// time), once with a row of more no-op codes than the window holds. Each must read as from bytes in memory,
// whole and damaged.
TEST(TiffInputPath, WindowedStripsDecodeAsFromMemory) {
    static constexpr uint32_t kWidth = 1100, kHeight = 1000;
    auto plan_of = [](uint32_t rows_per_strip, uint32_t flood = 0) {
        TiffPlan p;
        p.width = kWidth;
        p.height = kHeight;
        p.rows_per_strip = rows_per_strip;
        p.compression = 32773;
        for (uint32_t first = 0; first < kHeight; first += rows_per_strip) {
            Bytes strip;
            for (uint32_t r = first; r < std::min(first + rows_per_strip, kHeight); ++r) {
                if (r == kHeight / 2) strip.insert(strip.end(), flood, uint8_t(0x80));  // no-op codes
                for (uint32_t x = 0; x < kWidth; x += 128) {  // literal runs of up to 128 bytes
                    const uint32_t run = std::min(128u, kWidth - x);
                    strip.push_back(uint8_t(run - 1));
                    for (uint32_t i = 0; i < run; ++i) strip.push_back(uint8_t(r * 7 + (x + i) * 3));
                }
            }
            p.strips.push_back(strip);
        }
        return p;
    };
    struct Case {
        const char* name;
        uint32_t rows_per_strip;
        uint32_t flood;  // no-op codes before the middle row
    };
    const Case cases[] = {
        {"strips of 8 rows, one after another", 8, 0},   // 8872 bytes each
        {"strips of 1 row, a byte apart", 1, 0},         // 1109 bytes and a byte of padding
        {"strips of 100 rows, a window each", 100, 0},  // 110900 bytes: a window (120 KiB) each
        {"strips of 200 rows, each read through the window", 200, 0},  // 221800 bytes
        {"one strip larger than the window, read through it", kHeight, 0},
        {"one strip with a row of more no-op codes than the window holds", kHeight, 300000},
    };
    for (const Case& c : cases) {
        const Bytes whole = tiff_test::BuildTiff(plan_of(c.rows_per_strip, c.flood));
        ASSERT_GT(whole.size(), size_t{1} << 20) << c.name;
        const uint64_t before = dibio::PlatformCallCount();
        const ReadResult mapped = ReadThrough(whole, Way::kMapped);
        const uint64_t calls = dibio::PlatformCallCount() - before;
        EXPECT_EQ(mapped.result, 1) << c.name;
        EXPECT_EQ(Difference(mapped, ReadThrough(whole, Way::kReadWhole)), "") << c.name;
        EXPECT_LE(calls, 20u) << c.name;
        int copy_index = 0;
        for (const Bytes& copy : tiff_test::DamagedCopies(whole)) {
            EXPECT_EQ(Difference(ReadThrough(copy, Way::kMapped), ReadThrough(copy, Way::kReadWhole)), "")
                << c.name << ", damaged copy " << copy_index;
            ++copy_index;
        }
    }
}

}  // namespace
