// Replays every input the fuzzers ever found trouble with through all three
// readers: each must return without a sanitizer report, and a refusal must
// leave nothing behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <dirent.h>

#include "common/test_support.h"

namespace {

std::vector<std::string> RegressionInputs() {
    std::vector<std::string> files;
    const std::string root = std::string(DIBIO_FIXTURES) + "/../../fuzz/regressions";
    for (const char* format : {"tiff", "gif", "pcx", "write"}) {
        std::string folder = root + "/" + format;
        if (DIR* d = opendir(folder.c_str())) {
            while (dirent* e = readdir(d)) {
                if (e->d_name[0] != '.') files.push_back(folder + "/" + e->d_name);
            }
            closedir(d);
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

// The GIF and PCX inputs are there: a replay of an empty folder would pass
// without reading anything.
TEST(FuzzRegressions, GifAndPcxInputsArePresent) {
    const std::string root = std::string(DIBIO_FIXTURES) + "/../../fuzz/regressions/";
    for (const char* format : {"gif", "pcx"}) {
        size_t inputs = 0;
        for (const std::string& path : RegressionInputs()) inputs += path.find(root + format + "/") == 0;
        EXPECT_GT(inputs, 0u) << "no inputs in " << root << format;
    }
}

TEST(FuzzRegressions, EveryInputThroughEveryReader) {
    DIBIO_DISPLAY display{};
    const std::vector<std::string> inputs = RegressionInputs();
    // A missing or empty folder would make the replay pass without replaying.
    ASSERT_TRUE(std::any_of(inputs.begin(), inputs.end(),
                            [](const std::string& p) { return p.find("/regressions/tiff/") != std::string::npos; }))
        << "no TIFF inputs in fuzz/regressions/tiff";
    for (const std::string& path : inputs) {
        dibio_test::Bytes bytes = dibio_test::ReadFileBytes(path);
        for (int reader = 0; reader < 5; ++reader) {
            dibio_test::MemFile file(bytes);
            HGLOBAL picture = nullptr;
            int result = reader == 0   ? ReadTIFFile(0, file.fd(), &picture)
                         : reader == 1 ? ReadGIFFile(0, file.fd(), &picture)
                         : reader == 2 ? ReadPCXFile(nullptr, file.fd(), &picture)
                         : reader == 3 ? ReadPCXFile(&display, file.fd(), &picture)
                                       : ReadGIFFrame(0, file.fd(), 3, &picture);
            if (result != 1 && result != -3) {
                EXPECT_EQ(picture, nullptr) << path << " reader " << reader;
            }
            if (picture) {
                size_t block = GlobalSize(picture);
                auto* header = static_cast<BITMAPINFOHEADER*>(GlobalLock(picture));
                ASSERT_NE(header, nullptr) << path;
                EXPECT_LE(uint64_t{header->biSize} + 4 * uint64_t{header->biClrUsed} + header->biSizeImage, block)
                    << path;
                GlobalUnlock(picture);
                GlobalFree(picture);
            }
        }
    }
}

}  // namespace
