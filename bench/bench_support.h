// What the benchmark files share: the pictures and where they are cached, the
// two memory regimes, and the registration that lets the entry point print one
// table of dibio against every peer.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "dibio.h"

namespace dibio_bench {

// ---- Pictures

// The two sizes measured: 1 MP (1152 x 864) and 12 MP (4000 x 3000); a smoke
// run (`--small`) makes each side an eighth as long.
struct PictureSize {
    const char* name;  // "1mp", "12mp"
    int width, height;
};
const std::vector<PictureSize>& Sizes();

extern const char* const kContents[3];  // "photo", "plasma", "flat"

// The folder holding every picture of one size, made by make_pictures.sh the
// first time (or when the script changed) and kept; "" when a tool failed.
const std::string& PictureFolder(const PictureSize& size);

// The folder of the 64 x 64 pictures that measure the fixed cost of a call.
const std::string& SmallPictureFolder();

int64_t FileBytes(const std::string& path);

// ---- Memory regimes

// warm: memory freed by one call is kept by the allocator and handed to the
//   next (no block is ever given back to the system), as in a long-running
//   host that reads picture after picture;
// cold: every block of 128 KiB or more is fresh memory from the system, mapped
//   when it is asked for and unmapped when it is freed, so each call pays for
//   new pages, as a program that reads one picture does.
// Both are the allocator's settings (glibc's mallopt in this process, the same
// settings through GLIBC_TUNABLES for the Pillow subprocess), so they apply to
// dibio and to every peer alike.
enum class Regime { kWarm, kCold };
const char* RegimeName(Regime regime);
void UseRegime(Regime regime);
// The environment setting that gives a subprocess the same regime.
const char* RegimeTunables(Regime regime);

// ---- Registration

// One measurement: `implementation` ("dibio" or a peer's name) doing `work`
// on `picture` in `regime`. The table compares every peer's time per call
// with dibio's for the same work, picture and regime.
struct Row {
    std::string work;     // "TIFF LZW decode"
    std::string picture;  // "12mp photo rgb24 strips"
    Regime regime;
    std::string implementation;
    // For work measured against the time of moving the pixels: the picture
    // key of the memcpy row (work "memcpy") to compare with; "" for none.
    std::string memcpy_picture;
    // For PackBits: the file is mostly runs (its data under half the pixel
    // bytes), which sets the aim.
    bool mostly_runs = false;
};

// What one timed call did: whether it succeeded (and if not, why), and, for
// the Pillow rows, the seconds the subprocess measured (manual time), for
// encoders the size of the file written.
struct Outcome {
    bool ok = true;
    std::string error;
    double manual_seconds = -1;
    int64_t file_bytes = -1;
};
using Call = std::function<Outcome()>;

// Registers one measurement. Before timing, `check` (if given) must return ""
// (a reason otherwise) and the call is made once untimed, so that the page
// cache, the allocator's heap and the code are in the regime's steady state
// for every side alike; then each iteration is one call. With `manual_time`
// the iteration's time is the call's manual_seconds.
void Register(const Row& row, Call call, std::function<std::string()> check = nullptr, bool manual_time = false);

// The outcome of a dibio call that failed: the table prints "dibio refuses:"
// and the library's reason text (or, without one, the call's result) instead
// of a ratio.
Outcome Refused(const char* call, int result);

// The outcome of a peer's failure.
Outcome Failed(const std::string& why);

// One dibio read as a host makes it: open the file, `read` it (ReadTIFFile,
// ReadGIFFile or ReadPCXFile, named `name`), close it, free the picture.
using DibioReader = int (*)(int fd, HGLOBAL* out);
Outcome ReadWithDibio(const std::string& path, const char* name, DibioReader read);

// Each benchmark file's registrations, called by the entry point once the
// command line is read and the pictures are made.
void RegisterTiffDecode();
void RegisterTiffEncode();
void RegisterGifDecode();
void RegisterPcxDecode();
void RegisterHostile();

}  // namespace dibio_bench
