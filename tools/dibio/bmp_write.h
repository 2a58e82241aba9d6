// Windows BMP output of a picture: the 14-byte file header followed by the
// packed bitmap as it stands. Depths BMP has no form for are converted: 12 and
// 16 (one grey sample) to 8-bit grey from the high bits of each value, 2 to 4
// bits, 32 (blue, green, red, alpha bytes) and 48 (red, green, blue 16-bit
// words) to 24-bit blue, green, red, the alpha dropped.
#pragma once

#include "dibio.h"

namespace dibio {

enum class BmpResult {
    kOk,
    kBadPicture,        // not a live block, or smaller than its header says
    kUnsupportedDepth,  // a depth with no BMP form (3, 5 to 7, 9 to 11, 36, ...)
    kWriteFailed,
};

BmpResult WriteBmpFile(HFILE file, HGLOBAL picture);

// A sentence for a result, for messages.
const char* BmpResultText(BmpResult result);

}  // namespace dibio
