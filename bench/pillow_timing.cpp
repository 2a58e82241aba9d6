#include "pillow_timing.h"

#include <unistd.h>

#include <cstdio>
#include <deque>
#include <map>

namespace dibio_bench {

namespace {

// Decodes per subprocess: the first batch of a file is small; later ones are
// sized to about a second of decoding, so that small pictures do not start an
// interpreter for every few milliseconds measured.
constexpr int kFirstBatch = 10;
constexpr double kBatchSeconds = 1.0;
constexpr int kLargestBatch = 2000;

const char* const kScript = R"PY(
import sys, time
from PIL import Image
path, count = sys.argv[1], int(sys.argv[2])
image = Image.open(path)
codec, box, offset, args = image.tile[0]
# One decode first, untimed, so that the batch's memory is in the state the
# regime gives (a warm heap already holds a picture's blocks).
for i in range(count + 1):
    # Timed like dibio's side: the file read, the new picture and the decode.
    start = time.perf_counter()
    with open(path, "rb") as f:
        f.seek(offset)
        data = f.read()
    target = Image.core.new(image.mode, image.size)
    decoder = Image._getdecoder(image.mode, codec, args)
    decoder.setimage(target, box)
    consumed, error = decoder.decode(data)
    elapsed = time.perf_counter() - start
    if error < 0 and error != -1:
        sys.exit("decode error %d" % error)
    if i:
        print(elapsed)
)PY";

// The script, written once per process into /tmp (through a file of its own
// and a rename, so that two runs at once never read a half-written script).
const std::string& ScriptPath() {
    static const std::string path = [] {
        const std::string name = "/tmp/dibio-bench-pillow-decode.py";
        const std::string part = name + "." + std::to_string(getpid());
        FILE* f = std::fopen(part.c_str(), "w");
        if (f == nullptr) return std::string();
        bool written = std::fputs(kScript, f) >= 0;
        written = std::fclose(f) == 0 && written;
        if (!written || std::rename(part.c_str(), name.c_str()) != 0) return std::string();
        return name;
    }();
    return path;
}

// Runs one batch of `count` decodes; empty when the harness failed.
std::deque<double> RunBatch(const std::string& path, Regime regime, int count) {
    std::deque<double> seconds;
    if (ScriptPath().empty()) return seconds;
    std::string command = std::string("env ") + RegimeTunables(regime) + " /usr/bin/python3 " + ScriptPath() + " " + path + " " + std::to_string(count);
    if (FILE* pipe = popen(command.c_str(), "r")) {
        double t;
        while (std::fscanf(pipe, "%lf", &t) == 1) seconds.push_back(t);
        if (pclose(pipe) != 0) seconds.clear();
    }
    if (seconds.size() != static_cast<size_t>(count)) seconds.clear();
    return seconds;
}

}  // namespace

double PillowDecodeSeconds(const std::string& path, Regime regime) {
    struct Batches {
        std::deque<double> left;  // times of the last batch not yet taken
        int next_count = kFirstBatch;
    };
    static std::map<std::pair<std::string, Regime>, Batches> by_file;
    Batches& batches = by_file[{path, regime}];
    if (batches.left.empty()) {
        batches.left = RunBatch(path, regime, batches.next_count);
        if (batches.left.empty()) return -1;
        double total = 0;
        for (double t : batches.left) total += t;
        double each = total / static_cast<double>(batches.left.size());
        batches.next_count = each * kLargestBatch <= kBatchSeconds ? kLargestBatch
                             : each * kFirstBatch >= kBatchSeconds ? kFirstBatch
                                                                   : static_cast<int>(kBatchSeconds / each);
    }
    double seconds = batches.left.front();
    batches.left.pop_front();
    return seconds;
}

Outcome DecodeWithPillow(const std::string& path, Regime regime) {
    Outcome outcome;
    outcome.manual_seconds = PillowDecodeSeconds(path, regime);
    if (outcome.manual_seconds < 0) return Failed("the Pillow harness failed");
    return outcome;
}

}  // namespace dibio_bench
