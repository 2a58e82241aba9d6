// Compressed strips are decoded from the mapped file where it can be mapped,
// and through the chunk buffer otherwise (pipes aside, a descriptor that
// cannot be mapped, or a failed mapping). Both ways must give the same
// result and the same picture, byte for byte, for whole and damaged files.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/file.h"
#include "tiff/tiff_test_support.h"

namespace {

using dibio_test::Bytes;
using tiff_test::ReadResult;

ReadResult ReadWithMapping(const Bytes& bytes, bool mapped) {
    dibio::SetFileMappingEnabled(mapped);
    ReadResult r = tiff_test::ReadTiffBytes(bytes);
    dibio::SetFileMappingEnabled(true);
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
        const ReadResult mapped = ReadWithMapping(whole, true);
        EXPECT_EQ(mapped.result, 1) << path;
        EXPECT_EQ(Difference(mapped, ReadWithMapping(whole, false)), "") << path;
        int copy_index = 0;
        for (const Bytes& copy : tiff_test::DamagedCopies(whole)) {
            EXPECT_EQ(Difference(ReadWithMapping(copy, true), ReadWithMapping(copy, false)), "")
                << path << " damaged copy " << copy_index;
            ++copy_index;
        }
    }
}

}  // namespace
