// A call's input is the file's bytes from the descriptor's position to its
// end, whichever way they are taken: a small regular file read whole, a larger
// one mapped, or read to the end as from a pipe. A regular file's position is
// left where it was.
#include <gtest/gtest.h>

#include <unistd.h>

#include "common/test_support.h"
#include "image/input.h"
#include "platform/file.h"

namespace {

using dibio_test::Bytes;

enum class Way { kReadWhole, kMapped, kReadToEnd };

TEST(Input, TakesTheBytesFromThePositionEveryWay) {
    Bytes file(5000);
    for (size_t i = 0; i < file.size(); ++i) file[i] = static_cast<uint8_t>(i * 7 + i / 251);
    const int64_t positions[] = {0, 1, 4999, 5000, 6000};
    for (Way way : {Way::kReadWhole, Way::kMapped, Way::kReadToEnd}) {
        for (int64_t position : positions) {
            const std::string what = "way " + std::to_string(int(way)) + ", position " + std::to_string(position);
            dibio_test::MemFile memory(file);
            ASSERT_EQ(lseek(memory.fd(), position, SEEK_SET), position) << what;
            dibio::SetFileMappingEnabled(way != Way::kReadToEnd);
            dibio::SetWholeReadLimit(way == Way::kMapped ? 0 : -1);
            dibio::Status status;
            dibio::Input input;
            const bool opened = input.Open(memory.fd(), status);
            dibio::SetFileMappingEnabled(true);
            dibio::SetWholeReadLimit(-1);
            ASSERT_TRUE(opened) << what << ": " << status.text;
            EXPECT_EQ(input.mapped(), way == Way::kMapped && position < 5000) << what;
            const size_t expected = position < 5000 ? size_t(5000 - position) : 0;
            ASSERT_EQ(input.size(), expected) << what;
            ASSERT_NE(input.data(), nullptr) << what;
            EXPECT_TRUE(std::equal(input.data(), input.data() + input.size(), file.begin() + int64_t(5000 - expected)))
                << what;
            if (way != Way::kReadToEnd) {
                EXPECT_EQ(lseek(memory.fd(), 0, SEEK_CUR), position) << what;
            }
        }
    }
}

}  // namespace
