// Replays every input kept for the codec fuzz targets through its codec, as
// the target takes it: each must return without a sanitizer report or a
// broken promise (codec_inputs.h aborts on one). A folder that is missing or
// empty fails: a replay of nothing proves nothing.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>

#include "../../fuzz/codec_inputs.h"
#include "common/test_support.h"

namespace {

std::vector<std::string> InputsOf(const std::string& codec) {
    std::vector<std::string> files;
    const std::string folder = std::string(DIBIO_FIXTURES) + "/../../fuzz/regressions/" + codec;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] != '.') files.push_back(folder + "/" + e->d_name);
        }
        closedir(d);
    }
    std::sort(files.begin(), files.end());
    return files;
}

TEST(FuzzRegressions, EveryCodecInputThroughItsCodec) {
    const struct {
        const char* codec;
        void (*run)(const uint8_t*, size_t);
    } targets[] = {
        {"deflate", dibio_fuzz::RunDeflate},
        {"jpeg", dibio_fuzz::RunJpeg},
        {"ccitt", dibio_fuzz::RunCcitt},
    };
    for (const auto& target : targets) {
        const std::vector<std::string> inputs = InputsOf(target.codec);
        ASSERT_FALSE(inputs.empty()) << "fuzz/regressions/" << target.codec << " is missing or empty";
        for (const std::string& path : inputs) {
            SCOPED_TRACE(path);
            const dibio_test::Bytes bytes = dibio_test::ReadFileBytes(path);
            ASSERT_FALSE(bytes.empty());
            target.run(bytes.data(), bytes.size());
        }
    }
}

}  // namespace
