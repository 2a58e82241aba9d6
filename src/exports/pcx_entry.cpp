// The PCX call of dibio.h: the whole file's bytes through one Input (the
// header stands at the descriptor's position, the image data at offset 128),
// handed to the PCX reader; the outcome is stored as the last error.
#include <cstring>

#include "exports/describe.h"
#include "exports/last_error.h"
#include "image/input.h"
#include "pcx/reader.h"
#include "platform/file.h"

using namespace dibio;

namespace {

// Opens the whole file when the descriptor can seek (the position is put
// back), else the rest of the stream, whose first byte is then the file's.
bool OpenWholeFile(HFILE file, Input& input, PcxBytes& bytes, Status& status) {
    const int64_t position = SeekFile(file, 0, kFromCurrent);
    const bool seekable = position >= 0 && SeekFile(file, 0, kFromStart) == 0;
    const bool opened = input.Open(file, status);
    if (seekable) SeekFile(file, position, kFromStart);
    if (!opened) return false;
    bytes.bytes = input.data();
    bytes.size = input.size();
    bytes.header = seekable ? static_cast<uint64_t>(position) : 0;
    return true;
}

}  // namespace

extern "C" int ReadPCXFile(HWND window, HFILE file, HGLOBAL* out) {
    Status status;
    int result = 0;
    Input input;
    PcxBytes bytes;
    if (out == nullptr) {
        Fail(status, DIBIO_BAD_ARGUMENT, "out is NULL");
    } else if (OpenWholeFile(file, input, bytes, status)) {
        result = ReadPcx(bytes, window, out, status);
    }
    StoreLastError(status);
    return result;
}

namespace dibio {

bool DescribePcxFile(HFILE file, PictureDescription& description, Status& status) {
    Input input;
    PcxBytes bytes;
    if (!OpenWholeFile(file, input, bytes, status)) return false;
    PcxSummary summary;
    bool readable = false;
    Status refusal;
    if (!SummarisePcx(bytes, summary, readable, refusal, status)) return false;
    description.format = "PCX";
    description.width = summary.width;
    description.height = summary.height;
    description.bits = readable ? static_cast<int>(summary.depth) : 0;
    description.colours = summary.colours;
    std::strncpy(description.compression, "run-length", sizeof description.compression - 1);
    description.bits_per_sample = static_cast<int>(summary.bits_per_plane);
    description.samples_per_pixel = static_cast<int>(summary.planes);
    description.readable = readable;
    description.refusal = refusal;
    return true;
}

}  // namespace dibio
