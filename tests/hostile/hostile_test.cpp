// Hostile inputs of about 10 MB: each reader returns (how fast is measured in
// bench/, not here), and gives what the input holds.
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

// An LZW strip of nothing but clear codes holds no pixel: the whole picture,
// every row zero, and no fault reported, since the file does not end early.
TEST(Hostile, TiffOfClearCodesGivesAZeroPicture) {
    MemFile file(dibio_hostile::TiffOfClearCodes(10 << 20));
    HGLOBAL out = nullptr;
    ASSERT_EQ(ReadTIFFile(0, file.fd(), &out), 1);
    EXPECT_EQ(DibioLastError(), DIBIO_OK);
    const dibio_test::Picture picture = dibio_test::TakePicture(out);
    GlobalFree(out);
    EXPECT_EQ(picture.width(), 1000);
    EXPECT_EQ(picture.height(), 1000);
    EXPECT_EQ(picture.bits(), 8);
    ASSERT_EQ(picture.pixels.size(), picture.stride() * 1000);
    for (uint8_t v : picture.pixels) ASSERT_EQ(v, 0);
}

}  // namespace
