// The GIF calls of dibio.h: each takes the descriptor's bytes through one
// Input, hands them to the GIF reader and stores the outcome as the calling
// thread's last error.
#include <cstring>

#include "exports/describe.h"
#include "exports/last_error.h"
#include "gif/reader.h"
#include "image/input.h"

using namespace dibio;

namespace {

// Hands a picture over: 1, or 0 when there is none.
int HandOver(HGLOBAL picture, HGLOBAL* out, const Status& status) {
    StoreLastError(status);
    if (picture == nullptr) return 0;
    *out = picture;
    return 1;
}

}  // namespace

extern "C" int ReadGIFFile(int /*ignored*/, HFILE file, HGLOBAL* out) {
    Status status;
    HGLOBAL picture = nullptr;
    Input input;
    if (out == nullptr) {
        Fail(status, DIBIO_BAD_ARGUMENT, "out is NULL");
    } else if (input.Open(file, status)) {
        picture = ReadGifFirstImage(input.data(), input.size(), status);
    }
    return HandOver(picture, out, status);
}

extern "C" int ReadGIFFrame(int /*ignored*/, HFILE file, int frame, HGLOBAL* out) {
    Status status;
    HGLOBAL picture = nullptr;
    Input input;
    if (out == nullptr) {
        Fail(status, DIBIO_BAD_ARGUMENT, "out is NULL");
    } else if (frame < 0) {
        Fail(status, DIBIO_BAD_ARGUMENT, "frame %d is negative", frame);
    } else if (input.Open(file, status)) {
        picture = ReadGifFrame(input.data(), input.size(), static_cast<uint32_t>(frame), status);
    }
    return HandOver(picture, out, status);
}

extern "C" int CountGIFFrames(HFILE file) {
    Status status;
    Input input;
    int64_t frames = -1;
    if (input.Open(file, status)) frames = CountGifFrames(input.data(), input.size(), status);
    if (frames > INT32_MAX) frames = INT32_MAX;  // not reached: each frame takes at least 11 bytes of a 4 GiB input
    StoreLastError(status);
    return static_cast<int>(frames);
}

namespace dibio {

bool DescribeGifFile(HFILE file, PictureDescription& description, Status& status) {
    Input input;
    if (!input.Open(file, status)) return false;
    GifSummary summary;
    bool readable = false;
    Status refusal;
    if (!SummariseGif(input.data(), input.size(), summary, readable, refusal, status)) return false;
    description.format = "GIF";
    description.width = summary.width;
    description.height = summary.height;
    description.bits = readable ? static_cast<int>(summary.depth) : 0;
    description.colours = summary.colours;
    std::strncpy(description.compression, "LZW", sizeof description.compression - 1);
    description.pages = summary.frames;
    description.readable = readable;
    description.refusal = refusal;
    return true;
}

}  // namespace dibio
