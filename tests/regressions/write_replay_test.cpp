// Replays the writer fuzzer's regression inputs through the fuzzer's own round
// trip (picture from the input, written at each compression, read back and
// compared): a mismatch or a sanitizer report fails the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <dirent.h>

#include "common/test_support.h"

#include "../../fuzz/fuzz_support.cpp"
#include "../../fuzz/fuzz_write.cpp"

namespace {

TEST(FuzzRegressions, WriterRoundTrips) {
    const std::string folder = std::string(DIBIO_FIXTURES) + "/../../fuzz/regressions/write";
    std::vector<std::string> files;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] != '.') files.push_back(folder + "/" + e->d_name);
        }
        closedir(d);
    }
    ASSERT_FALSE(files.empty()) << "no regression inputs in " << folder;
    std::sort(files.begin(), files.end());
    for (const std::string& path : files) {
        dibio_test::Bytes bytes = dibio_test::ReadFileBytes(path);
        SCOPED_TRACE(path);
        LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    }
}

}  // namespace
