// What `info` is told of a PCX file: size, planes, the picture's depth, and,
// for a file ReadPCXFile refuses, its reason.
#include <gtest/gtest.h>

#include "common/test_support.h"
#include "exports/describe.h"
#include "pcx/pcx_builder.h"

namespace {

using dibio_test::Bytes;

// Mixes files of real tools, which are readable, with built ones that are refused or not
// recognised at all.
TEST(PcxDescribe, ReadableAndRefusedFiles) {
    struct Case {
        const char* name;
        Bytes file;
        // The expected return value: whether the file is recognised as PCX, even if its picture
        // cannot be read.
        bool pcx;
        bool readable;
        // Stays DIBIO_OK for readable files, and for the file that is not PCX, where it is not
        // compared.
        DIBIO_REASON refusal;
        // The depth of the resulting picture, not of the file: 2 bits in one plane and 1 bit in
        // three both become 4. A refused file has 0.
        int bits;
        // Taken from the file's header, so it is expected for refused files as well.
        int planes;
    } cases[] = {
        {"two bits", dibio_test::ReadFileBytes(dibio_test::FixturePath("pcx/nb-packed2.pcx")), true, true, DIBIO_OK,
         4, 1},
        {"three planes of 1 bit", dibio_test::ReadFileBytes(dibio_test::FixturePath("pcx/nb-3planes.pcx")), true,
         true, DIBIO_OK, 4, 3},
        {"24 bits", dibio_test::ReadFileBytes(dibio_test::FixturePath("pcx/pil-24bit.pcx")), true, true, DIBIO_OK,
         24, 3},
        {"three planes of 4 bits", pcx_test::PcxFile(pcx_test::Layout(4, 3, 4, 4), {}), true, false,
         DIBIO_LAYOUT_NOT_READ, 0, 3},
        {"trailer marker missing", pcx_test::PcxFile(pcx_test::Layout(8, 1, 4, 2), Bytes(8, 1), pcx_test::Trailer(11)),
         true, false, DIBIO_DAMAGED, 0, 1},
        {"not PCX", Bytes(200, 11), false, false, DIBIO_OK, 0, 0},
    };
    for (const Case& c : cases) {
        dibio_test::MemFile file(c.file);
        dibio::PictureDescription description;
        dibio::Status status;
        ASSERT_EQ(dibio::DescribePcxFile(file.fd(), description, status), c.pcx) << c.name;
        if (!c.pcx) {
            // An unrecognised file reports through status, while a recognised but refused one
            // carries its reason in description.refusal.
            EXPECT_EQ(status.reason, DIBIO_NOT_THIS_FORMAT) << c.name;
            continue;
        }
        EXPECT_STREQ(description.format, "PCX");
        EXPECT_EQ(description.readable, c.readable) << c.name;
        EXPECT_EQ(description.refusal.reason, c.refusal) << c.name << ": " << description.refusal.text;
        EXPECT_EQ(description.bits, c.bits) << c.name;
        EXPECT_EQ(description.samples_per_pixel, c.planes) << c.name;
        // All three readable fixtures are 37 x 23; the built files have other sizes.
        if (c.readable) {
            EXPECT_EQ(description.width, 37u) << c.name;
            EXPECT_EQ(description.height, 23u) << c.name;
        }
    }
}

}  // namespace
