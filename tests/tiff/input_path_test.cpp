// Compressed strips are decoded from the mapped file, from a small regular
// file read whole, or from the bytes read to the end (pipes aside, a
// descriptor that cannot be mapped, or a failed mapping). Both ways must give the same
// result and the same picture, byte for byte, for whole and damaged files.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/file.h"
#include "tiff/tiff_test_support.h"

namespace {

using dibio_test::Bytes;
using tiff_test::ReadResult;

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

}  // namespace
