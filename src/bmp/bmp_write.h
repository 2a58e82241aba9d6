// Windows BMP output of a picture: the 14-byte file header followed by the
// packed bitmap as it stands. Depths 12 and 16 have no BMP form of their own
// and are written as 8-bit grey from the high bits of each value.
#pragma once

#include "dibio.h"

namespace dibio {

enum class BmpResult {
    kOk,
    kBadPicture,        // not a live block, or smaller than its header says
    kUnsupportedDepth,  // a depth BMP cannot hold (2, 3, 32 and the rest)
    kWriteFailed,
};

BmpResult WriteBmpFile(HFILE file, HGLOBAL picture);

// A sentence for a result, for messages.
const char* BmpResultText(BmpResult result);

}  // namespace dibio
