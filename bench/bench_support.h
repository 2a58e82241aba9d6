// What the benchmark files share: the small-picture smoke mode and the naming
// that lets the entry point print one table of ratios against the peers.
#pragma once

#include <benchmark/benchmark.h>

#include <functional>
#include <string>

namespace dibio_bench {

// True for a smoke run on small pictures (`dibio_bench --small`): every file
// makes its pictures at about 1/64 of their usual size.
bool SmallImages();

// A picture's side scaled for the run: `full` normally, full / 8 (at least 16)
// in a smoke run.
int Scaled(int full);

// Registers one measurement as work/picture/implementation, e.g.
// "TiffLzwDecode/rgb/dibio" beside "TiffLzwDecode/rgb/libtiff". The body must
// call state.SetBytesProcessed with the pixel bytes it produced or consumed,
// so the table compares MB/s of pixel bytes. Implementation "dibio" is ours;
// every other is a peer.
void Register(const std::string& work, const std::string& picture, const std::string& implementation,
              std::function<void(benchmark::State&)> body, bool manual_time = false);

}  // namespace dibio_bench
