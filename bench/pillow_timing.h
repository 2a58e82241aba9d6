// Pillow as a peer in the same run: its C decoder for a file, timed in a
// /usr/bin/python3 subprocess (Debian's interpreter, which has PIL).
#pragma once

#include <string>

#include "bench_support.h"

namespace dibio_bench {

// The seconds of one decode of the file with the decoder Pillow's Image.load
// would use (Image._getdecoder for the first tile, into a fresh core image),
// timed with time.perf_counter around the decoder's set-up and its decode
// call. The interpreter's start-up, Image.open and the file read are not
// counted: a subprocess reads the file into memory once and decodes it a batch
// of times; the next calls take the batch's times one by one, and a new batch
// runs when they are used up. Negative when the harness failed (no
// interpreter, no PIL, a decode error). The subprocess's allocator is set to
// the regime's settings, as this process's is.
double PillowDecodeSeconds(const std::string& path, Regime regime);

// One Pillow decode as a timed call: its seconds as manual time.
Outcome DecodeWithPillow(const std::string& path, Regime regime);

}  // namespace dibio_bench
