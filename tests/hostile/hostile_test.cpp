// Hostile inputs of about 10 MB: each reader returns (how fast is measured in
// bench/, not here).
#include <gtest/gtest.h>

#include "../../bench/hostile_inputs.h"
#include "common/test_support.h"

namespace {

using dibio_test::MemFile;

int ReadBytes(dibio_test::ReaderFunction reader, const dibio_hostile::Bytes& bytes) {
    MemFile file(bytes);
    HGLOBAL picture = nullptr;
    int result = reader(file.fd(), &picture);
    if (picture) GlobalFree(picture);
    return result;
}

TEST(Hostile, TenMegabyteInputsReturn) {
    const size_t kSize = 10 << 20;
    EXPECT_GE(ReadBytes(dibio_test::ReadTiff, dibio_hostile::TiffOfClearCodes(kSize)), 0);
    EXPECT_GE(ReadBytes(dibio_test::ReadPcx, dibio_hostile::PcxOfEmptyRuns(kSize)), 0);
    EXPECT_GE(ReadBytes(dibio_test::ReadGif, dibio_hostile::GifAfterJunk(kSize)), 0);
}

}  // namespace
