// The benchmark's entry point: makes (or finds) the pictures, registers every
// measurement, runs them, then prints the table of dibio against each peer.
// With --benchmark_repetitions, each figure in the table is the median of the
// repetitions.
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench_support.h"
#include "table.h"

namespace dibio_bench {
extern bool small_run;
}

int main(int argc, char** argv) {
    // Each measurement runs for at least 0.2 s unless the command line says
    // otherwise (a later --benchmark_min_time wins): the whole matrix, both
    // regimes, then takes about ten minutes.
    char default_min_time[] = "--benchmark_min_time=0.2";
    std::vector<char*> args = {argv[0], default_min_time};
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--small") == 0) {
            dibio_bench::small_run = true;
        } else {
            args.push_back(argv[i]);
        }
    }
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
    for (const dibio_bench::PictureSize& size : dibio_bench::Sizes()) {
        if (dibio_bench::PictureFolder(size).empty()) return 1;
    }
    dibio_bench::RegisterTiffDecode();
    dibio_bench::RegisterGifDecode();
    dibio_bench::RegisterPcxDecode();
    dibio_bench::RegisterTiffEncode();
    dibio_bench::RegisterHostile();
    dibio_bench::TableReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const int peer_failures = dibio_bench::PrintTable();
    benchmark::Shutdown();
    return peer_failures == 0 ? 0 : 1;
}
