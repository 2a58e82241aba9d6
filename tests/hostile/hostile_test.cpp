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
    // Runs of nothing never fill a row: the whole picture is handed over
    // empty, ending early at its first row.
    EXPECT_EQ(ReadBytes(dibio_test::ReadPcx, dibio_hostile::PcxOfEmptyRuns(kSize)), 1);
    EXPECT_EQ(DibioLastError(), DIBIO_ENDS_EARLY);
    EXPECT_STREQ(DibioLastErrorText(), "PCX image ends early at row 0 of 1000");
    // The one image after the junk is found; its two data bytes do not fill it.
    EXPECT_EQ(ReadBytes(dibio_test::ReadGif, dibio_hostile::GifAfterJunk(kSize)), 1);
    EXPECT_EQ(DibioLastError(), DIBIO_ENDS_EARLY) << DibioLastErrorText();
    MemFile gif(dibio_hostile::GifAfterJunk(kSize));
    EXPECT_EQ(CountGIFFrames(gif.fd()), 1);
}

}  // namespace
