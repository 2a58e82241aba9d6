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
    // Unless the command line says otherwise (a later flag wins): three
    // repetitions of every measurement, of at least 0.07 s each, run in a
    // random order over the whole run, so that a peer and dibio are measured
    // at many moments of a shared machine's load, not at two; the table takes
    // each median. The whole matrix, both regimes, takes about 15 minutes.
    char min_time[] = "--benchmark_min_time=0.07";
    char repetitions[] = "--benchmark_repetitions=3";
    char interleaving[] = "--benchmark_enable_random_interleaving=true";
    std::vector<char*> args = {argv[0], min_time, repetitions, interleaving};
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
