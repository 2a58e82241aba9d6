// What `info` is told of a GIF file: the first image's size and depth, the
// frames, and, for a file ReadGIFFile refuses, its reason.
#include <gtest/gtest.h>

#include "common/test_support.h"
#include "exports/describe.h"
#include "gif/gif_test_support.h"

namespace {

using namespace dibio_test;
using namespace gif_test;

// Each case goes into its own memory file. The return value of DescribeGifFile answers only
// whether the file is a GIF, so a GIF that cannot be read still returns true, with readable false
// and its reason in description.refusal.
TEST(GifDescribe, ReadableAndRefusedFiles) {
    struct Case {
        const char* name;
        Bytes file;
        bool gif;
        bool readable;
        // DIBIO_OK here means there was nothing to refuse.
        DIBIO_REASON refusal;
        uint32_t width, height;
        int bits;
        // The image 0 wide still counts as one frame and keeps its height of 3, while the file
        // ending right after its 13 header bytes has no frame.
        uint32_t frames;
    } cases[] = {
        {"five frames", ReadFileBytes(FixturePath("gif/frames/gs-5frames.gif")), true, true, DIBIO_OK, 24, 16, 8, 5},
        {"16 colours", ReadFileBytes(FixturePath("gif/im-16colours.gif")), true, true, DIBIO_OK, 37, 23, 4, 1},
        {"first image 0 wide", SimpleGif(0, 3, 2, CodeStream(2).Clear().End().Blocks()).File(), true, false,
         DIBIO_NO_PICTURE, 0, 3, 0, 1},
        {"ends before its image", Bytes{'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0}, true, false,
         DIBIO_TRUNCATED, 0, 0, 0, 0},
        {"not GIF", Bytes{'P', 'N', 'G', '8', '9', 'a', 1, 0}, false, false, DIBIO_OK, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        MemFile file(c.file);
        dibio::PictureDescription description;
        dibio::Status status;
        ASSERT_EQ(dibio::DescribeGifFile(file.fd(), description, status), c.gif) << c.name;
        // For a file that is not a GIF the reason comes in status, and the description is not
        // looked at.
        if (!c.gif) {
            EXPECT_EQ(status.reason, DIBIO_NOT_THIS_FORMAT) << c.name;
            continue;
        }
        EXPECT_STREQ(description.format, "GIF");
        EXPECT_EQ(description.readable, c.readable) << c.name;
        EXPECT_EQ(description.refusal.reason, c.refusal) << c.name << ": " << description.refusal.text;
        EXPECT_EQ(description.width, c.width) << c.name;
        EXPECT_EQ(description.height, c.height) << c.name;
        EXPECT_EQ(description.bits, c.bits) << c.name;
        EXPECT_EQ(description.pages, c.frames) << c.name;
    }
}

}  // namespace
