// Replays every input kept for the codec fuzz targets through its codec, as
// the target takes it: each must return without a sanitizer report or a
// broken promise (codec_inputs.h aborts on one). A folder that is missing or
// empty fails: a replay of nothing proves nothing.
#include <gtest/gtest.h>

#include "../../fuzz/codec_inputs.h"
#include "common/test_support.h"

namespace {

std::vector<std::string> InputsOf(const std::string& codec) {
    std::vector<std::string> files;
    for (const std::string& path : dibio_test::FixtureFiles("../../fuzz/regressions/" + codec, "")) {
        if (path[path.rfind('/') + 1] != '.') files.push_back(path);
    }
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
        {"lzw", dibio_fuzz::RunLzw},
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
