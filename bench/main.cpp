// The benchmark's entry point: runs every registered measurement, then prints
// the ratio of dibio's throughput to each peer's for the same work and picture,
// beside the ratio the project aims for. With --benchmark_repetitions, each
// figure in the table is the median of the repetitions.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

#include "bench_support.h"

namespace dibio_bench {

namespace {
bool small_images = false;

struct Key {
    std::string work, picture;
    bool operator<(const Key& o) const { return work != o.work ? work < o.work : picture < o.picture; }
};

// MB/s of each implementation, by work and picture: one figure per
// repetition; the table shows their median.
std::map<Key, std::map<std::string, std::vector<double>>> throughput;

double Median(std::vector<double> figures) {
    std::sort(figures.begin(), figures.end());
    const size_t n = figures.size();
    return n % 2 ? figures[n / 2] : (figures[n / 2 - 1] + figures[n / 2]) / 2;
}

// The ratios aimed for: dibio's MB/s over the peer's, at least.
double Target(const std::string& work, const std::string& peer) {
    struct Aim {
        const char* work;
        const char* peer;
        double ratio;
    };
    static const Aim kAims[] = {
        {"TiffLzwDecode", "libtiff", 2.0},     {"TiffPackBitsDecode", "libtiff", 2.0},
        {"GifDecode", "giflib", 2.5},          {"GifDecode", "Pillow", 2.0},
        {"GifDecode", "stb_image", 2.0},       {"PcxDecode", "Pillow", 3.0},
        {"TiffLzwEncode", "libtiff", 2.5},     {"TiffPackBitsEncode", "libtiff", 2.0},
        {"TiffRawDecode", "memcpy", 0.5},
    };
    for (const Aim& aim : kAims) {
        if (work == aim.work && peer == aim.peer) return aim.ratio;
    }
    return 0;
}

class TableReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
            std::string name = run.run_name.function_name;
            size_t a = name.find('/'), b = name.rfind('/');
            if (a == std::string::npos || a == b) continue;
            auto it = run.counters.find("bytes_per_second");
            if (it == run.counters.end()) continue;
            throughput[Key{name.substr(0, a), name.substr(a + 1, b - a - 1)}][name.substr(b + 1)].push_back(
                it->second.value / 1e6);
        }
    }
};

void PrintTable() {
    std::printf("\n%-20s %-22s %-10s %10s %10s %8s %8s\n", "work", "picture", "peer", "dibio MB/s", "peer MB/s",
                "ratio", "aim");
    for (const auto& [key, impls] : throughput) {
        auto ours = impls.find("dibio");
        if (ours == impls.end()) continue;
        const double our_mbps = Median(ours->second);
        for (const auto& [peer, figures] : impls) {
            const double mbps = Median(figures);
            if (peer == "dibio" || mbps <= 0) continue;
            double ratio = our_mbps / mbps, aim = Target(key.work, peer);
            char aim_text[16] = "-";
            if (aim > 0) std::snprintf(aim_text, sizeof aim_text, "%.2fx", aim);
            std::printf("%-20s %-22s %-10s %10.1f %10.1f %7.2fx %8s%s\n", key.work.c_str(), key.picture.c_str(),
                        peer.c_str(), our_mbps, mbps, ratio, aim_text, aim > 0 && ratio < aim ? "  below" : "");
        }
    }
}
}  // namespace

bool SmallImages() { return small_images; }

int Scaled(int full) {
    if (!small_images) return full;
    return full / 8 < 16 ? 16 : full / 8;
}

void Register(const std::string& work, const std::string& picture, const std::string& implementation,
              std::function<void(benchmark::State&)> body, bool manual_time) {
    auto* b = benchmark::RegisterBenchmark((work + "/" + picture + "/" + implementation).c_str(),
                                           [body](benchmark::State& state) { body(state); });
    b->Unit(benchmark::kMillisecond);
    if (manual_time) b->UseManualTime();
}

}  // namespace dibio_bench

int main(int argc, char** argv) {
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--small") == 0) {
            dibio_bench::small_images = true;
        } else {
            args.push_back(argv[i]);
        }
    }
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
    dibio_bench::TableReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    dibio_bench::PrintTable();
    benchmark::Shutdown();
    return 0;
}
