// Frames of animated GIFs as a viewer shows them: ReadGIFFrame against
// Pillow's ImageSequence view of each frame (converted to RGBA), every
// channel of every pixel; CountGIFFrames against Pillow's count; frames
// beyond the last refused.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>

#include "common/test_support.h"
#include "gif/gif_test_support.h"

namespace {

using namespace dibio_test;
using namespace gif_test;

struct PillowFrame {
    int width = 0;
    int height = 0;
    Bytes rgba;  // top row first
};

// Pillow's frames of the file; fails the test when Pillow cannot give them.
std::vector<PillowFrame> PillowFrames(const std::string& path) {
    // The script's output is read as a line with the number of frames, then for each frame a line
    // "width height" followed directly by width x height x 4 raw bytes.
    const std::string script = std::string(DIBIO_FIXTURES) + "/../gif/pillow_frames.py";
    std::string out;
    const int status = RunCommand(std::string(DIBIO_PYTHON) + " '" + script + "' '" + path + "' 2>&1", &out);
    EXPECT_EQ(status, 0) << out.substr(0, 300);
    std::vector<PillowFrame> frames;
    size_t at = 0;
    // Takes the text up to the next newline and moves `at` behind it, so that after a size line
    // `at` stands on the first pixel byte. Without a newline it takes all that is left.
    auto line = [&] {
        const size_t end = out.find('\n', at);
        std::string text = out.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? out.size() : end + 1;
        return text;
    };
    // Output that does not start with a number, such as an error message, counts as 0 frames; the
    // empty list is then caught by the caller.
    const int count = std::atoi(line().c_str());
    for (int i = 0; i < count; ++i) {
        PillowFrame frame;
        if (std::sscanf(line().c_str(), "%d %d", &frame.width, &frame.height) != 2) break;
        const size_t bytes = size_t(frame.width) * size_t(frame.height) * 4;
        // Checked before the copy, which would otherwise run past the end of the output. Stopping
        // early leaves fewer frames than announced, and the count check below reports it.
        if (out.size() - at < bytes) break;
        frame.rgba.assign(out.begin() + long(at), out.begin() + long(at + bytes));
        at += bytes;
        frames.push_back(frame);
    }
    EXPECT_EQ(int(frames.size()), count) << path;
    return frames;
}

// The first difference between our frame and Pillow's, or "".
std::string CompareFrame(const Picture& picture, const PillowFrame& peer) {
    // Differences come back as text instead of failing here, so that the caller can add the
    // frame's number.
    if (picture.bits() != 32) return "depth " + std::to_string(picture.bits());
    if (picture.width() != peer.width || picture.height() != peer.height) {
        return "size " + std::to_string(picture.width()) + "x" + std::to_string(picture.height()) + " against " +
               std::to_string(peer.width) + "x" + std::to_string(peer.height);
    }
    for (int y = 0; y < peer.height; ++y) {
        const uint8_t* row = picture.Row(y);
        for (int x = 0; x < peer.width; ++x) {
            const uint8_t* ours = row + 4 * x;  // blue, green, red, alpha
            // Pillow's rows follow each other without padding: in a frame 4 wide, pixel (1, 2)
            // starts at byte (2 * 4 + 1) * 4 = 36. Our rows are reached through Row, which allows
            // for the stride.
            const uint8_t* theirs = &peer.rgba[(size_t(y) * size_t(peer.width) + size_t(x)) * 4];
            // The colour order is reversed between the two, so byte 0 is held against byte 2;
            // green and alpha have the same place in both.
            if (ours[0] != theirs[2] || ours[1] != theirs[1] || ours[2] != theirs[0] || ours[3] != theirs[3]) {
                char text[160];
                std::snprintf(text, sizeof text, "pixel (%d, %d): ours RGBA %u %u %u %u, Pillow's %u %u %u %u", x, y,
                              ours[2], ours[1], ours[0], ours[3], theirs[0], theirs[1], theirs[2], theirs[3]);
                return text;
            }
        }
    }
    return "";
}

// Returns the result of ReadGIFFrame unchanged. The block belongs to the caller of that function,
// so it is freed here once its picture has been taken; `picture` may be null when only the result
// matters.
int ReadFrame(const std::string& path, int frame, Picture* picture) {
    MemFile file(ReadFileBytes(path));
    HGLOBAL block = nullptr;
    const int result = ReadGIFFrame(0, file.fd(), frame, &block);
    if (block != nullptr) {
        if (picture) *picture = TakePicture(block);
        GlobalFree(block);
    }
    return result;
}

class GifFrames : public ::testing::TestWithParam<std::string> {};

TEST_P(GifFrames, EqualPillowsView) {
    const std::string path = FixturePath(GetParam());
    const std::vector<PillowFrame> peer = PillowFrames(path);
    ASSERT_FALSE(peer.empty());
    MemFile file(ReadFileBytes(path));
    EXPECT_EQ(CountGIFFrames(file.fd()), int(peer.size()));
    EXPECT_EQ(DibioLastError(), DIBIO_OK);
    for (size_t k = 0; k < peer.size(); ++k) {
        Picture picture;
        ASSERT_EQ(ReadFrame(path, int(k), &picture), 1) << "frame " << k << ": " << DibioLastErrorText();
        // A result of 1 is not enough: a frame whose data end early is also returned with 1, and
        // only the last error tells it apart.
        EXPECT_EQ(DibioLastError(), DIBIO_OK) << "frame " << k << ": " << DibioLastErrorText();
        EXPECT_EQ(CompareFrame(picture, peer[k]), "") << "frame " << k;
    }
    // A made-up handle, never used as one: a refused call must leave the caller's variable as it
    // was. Frames are numbered from 0, so the number of frames is itself the first number beyond
    // the last.
    HGLOBAL untouched = reinterpret_cast<HGLOBAL>(0x5A5A);
    MemFile again(ReadFileBytes(path));
    EXPECT_EQ(ReadGIFFrame(0, again.fd(), int(peer.size()), &untouched), 0);
    EXPECT_EQ(DibioLastError(), DIBIO_NO_SUCH_PAGE) << DibioLastErrorText();
    EXPECT_EQ(untouched, reinterpret_cast<HGLOBAL>(0x5A5A));
}

INSTANTIATE_TEST_SUITE_P(Fixtures, GifFrames,
                         ::testing::Values("gif/frames/gs-5frames.gif", "gif/frames/gs-small-first.gif",
                                           "gif/frames/gs-previous-first.gif", "gif/frames/im-4frames.gif",
                                           "gif/gs-3frames.gif", "gif/im-2frames.gif", "gif/gs-transparent.gif",
                                           "gif/im-interlaced-13x5.gif"),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             // The directory is dropped as well, so gif/frames/gs-5frames.gif
                             // becomes gs_5frames_gif; files from different directories must not
                             // share a name.
                             std::string name = info.param.substr(info.param.find_last_of('/') + 1);
                             for (char& c : name)
                                 if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

}  // namespace

namespace {

// Two 4 x 2 frames on a 4 x 2 screen, the second all index 3; `after`
// follows the second frame's data.
Bytes TwoFrames(const Bytes& after = {0x3B}) {
    GifParts parts = SimpleGif(4, 2, 2, CodeStream(2).Clear().Codes({0, 1, 2, 3, 0, 1, 2, 3}).End().Blocks());
    Bytes file = parts.File();
    // The second frame has to come before the trailer, since a reader stops there. The default
    // `after` puts the trailer back.
    file.pop_back();  // the trailer
    const Bytes second = Descriptor(4, 2, 0, false);
    const Bytes data = CodeStream(2).Clear().Codes({3, 3, 3, 3, 3, 3, 3, 3}).End().Blocks();
    file.insert(file.end(), second.begin(), second.end());
    file.insert(file.end(), data.begin(), data.end());
    file.insert(file.end(), after.begin(), after.end());
    return file;
}

// What a file must give: the number of frames counted, and the result and last error of reading
// frame 1, the second one.
struct Outcome {
    int count;
    int result_of_frame_1;
    DIBIO_REASON reason_of_frame_1;
};

// The end of the frames: the trailer, the end of the file, a cut inside a
// frame's blocks or data.
TEST(GifFrameEnds, CountAndRefusals) {
    const Bytes whole = TwoFrames();
    // A further descriptor behind the trailer: a reader that went on past 0x3B would find more
    // than two frames.
    const Bytes trailer_then_image = [] {
        Bytes more = {0x3B};
        const Bytes third = Descriptor(4, 2, 0, false);
        more.insert(more.end(), third.begin(), third.end());
        return TwoFrames(more);
    }();
    // Counted back from the end of the file: the trailer byte, the second frame's data, then the
    // 10 bytes of its descriptor. The case below keeps 5 of those 10.
    const size_t second_descriptor = whole.size() - 1 - CodeStream(2).Clear().Codes({3, 3, 3, 3, 3, 3, 3, 3}).End().Blocks().size() - 10;
    // A cut inside the descriptor loses the frame, so one is counted and reading it is refused. A
    // cut of 4 bytes at the end (the trailer and 3 bytes of data) keeps it: two are counted, and
    // it reads with DIBIO_ENDS_EARLY.
    struct Case {
        const char* name;
        Bytes file;
        Outcome expected;
    } cases[] = {
        {"two frames", whole, {2, 1, DIBIO_OK}},
        {"no trailer", Bytes(whole.begin(), whole.end() - 1), {2, 1, DIBIO_OK}},
        {"the trailer ends the frames", trailer_then_image, {2, 1, DIBIO_OK}},
        {"cut inside the second descriptor", Bytes(whole.begin(), whole.begin() + long(second_descriptor) + 5),
         {1, 0, DIBIO_TRUNCATED}},
        {"cut inside the second frame's data", Bytes(whole.begin(), whole.end() - 4), {2, 1, DIBIO_ENDS_EARLY}},
    };
    for (const Case& c : cases) {
        // Each call gets a fresh file, so none depends on where an earlier one left the read
        // position.
        MemFile counted(c.file);
        EXPECT_EQ(CountGIFFrames(counted.fd()), c.expected.count) << c.name;
        MemFile read(c.file);
        HGLOBAL block = nullptr;
        EXPECT_EQ(ReadGIFFrame(0, read.fd(), 1, &block), c.expected.result_of_frame_1) << c.name;
        EXPECT_EQ(DibioLastError(), c.expected.reason_of_frame_1) << c.name << ": " << DibioLastErrorText();
        GlobalFree(block);
        MemFile beyond(c.file);
        // Cleared because it may still hold the handle just freed, which would spoil the null
        // check below.
        block = nullptr;
        EXPECT_EQ(ReadGIFFrame(0, beyond.fd(), 2, &block), 0) << c.name;
        EXPECT_EQ(block, nullptr);
        // Frame 2 is beyond the last in every case, but a file that is cut may be refused for the
        // cut instead.
        EXPECT_TRUE(DibioLastError() == DIBIO_NO_SUCH_PAGE || DibioLastError() == DIBIO_TRUNCATED) << c.name;
    }
}

// The last error is read straight after each call, before the next one can replace it. Failure is
// 0 from ReadGIFFrame but -1 from CountGIFFrames.
TEST(GifFrameEnds, BadArgumentsAndNoGif) {
    MemFile file(TwoFrames());
    HGLOBAL block = nullptr;
    EXPECT_EQ(ReadGIFFrame(0, file.fd(), -1, &block), 0);
    EXPECT_EQ(DibioLastError(), DIBIO_BAD_ARGUMENT);
    EXPECT_EQ(ReadGIFFrame(0, file.fd(), 0, nullptr), 0);
    EXPECT_EQ(DibioLastError(), DIBIO_BAD_ARGUMENT);
    // An empty file can be read but is no GIF, while descriptor -1 cannot be read at all; the two
    // must give different reasons.
    MemFile empty(Bytes{});
    EXPECT_EQ(CountGIFFrames(empty.fd()), -1);
    EXPECT_EQ(DibioLastError(), DIBIO_NOT_THIS_FORMAT);
    EXPECT_EQ(CountGIFFrames(-1), -1);
    EXPECT_EQ(DibioLastError(), DIBIO_READ_ERROR);
}

// Frame 0 of an image covering the screen is its first image in colour,
// opaque: the same pixels ReadGIFFile gives through its table.
TEST(GifFrameEnds, FirstFrameIsTheFirstImage) {
    const std::string path = FixturePath("gif/im-256colours.gif");
    Picture image, frame;
    ASSERT_EQ(ReadWith(ReadGif, path, &image), 1);
    ASSERT_EQ(ReadFrame(path, 0, &frame), 1);
    ASSERT_EQ(frame.width(), image.width());
    ASSERT_EQ(frame.height(), image.height());
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const uint8_t* p = frame.Row(y) + 4 * x;
            // The frame's bytes are blue, green, red, alpha, and are packed as red, green, blue
            // from the high end to match Rgb: red 0x12, green 0x34 and blue 0x56 give 0x123456.
            ASSERT_EQ(uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0], image.Rgb(x, y)) << x << ", " << y;
            ASSERT_EQ(p[3], 255);
        }
}

}  // namespace
