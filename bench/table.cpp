/*
 * Collects the benchmark results and prints them as a comparison of dibio with its peers.
 * Registration fills a shared registry through RememberRow and NoteUnderTable, TableReporter adds
 * the figures as runs finish, and PrintTable reads it all at the end, so it has to be called after
 * the benchmarks have run. The benchmark name is the key that joins a registered row to its
 * measurements. PrintTable pairs a dibio row with its peers, compares median times, judges the
 * ratio by AimFor and keeps a tally for each work and regime.
 */
#include "table.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <tuple>

namespace dibio_bench {

namespace {

struct Measured {
    // In milliseconds, whatever unit the benchmark was run in.
    std::vector<double> ms_per_call;  // one figure per repetition
    std::vector<double> file_bytes;   // for encoders: the size of what they wrote
    // Empty while no repetition has failed; a later failure overwrites the text of an earlier one.
    std::string error;
};

struct Registry {
    std::map<std::string, Row> rows;             // by benchmark name
    // Kept beside the map because the map sorts by name, while the table is to follow the order of
    // registration.
    std::vector<std::string> order;              // benchmark names as registered
    std::map<std::string, Measured> measured;    // by benchmark name
    std::vector<std::string> notes;
};

// Built on the first call, so rows can be registered without any set-up, and registration,
// reporter and table all work on the same object.
Registry& registry() {
    static Registry r;
    return r;
}

// PrintTable rebuilds a memcpy row's name with this to look up its times, so the format has to
// stay equal to the name that row was registered under; otherwise the memcpy comparison silently
// drops out.
std::string NameOf(const std::string& work, const std::string& picture, Regime regime, const std::string& who) {
    return work + "/" + picture + "/" + RegimeName(regime) + "/" + who;
}

// Takes a copy, so sorting leaves the caller's figures in their order. An even count averages the
// middle two: 3, 1, 10, 2 sorts to 1, 2, 3, 10 and gives 2.5. No figures give 0, which PrintTable
// treats as a failed peer.
double Median(std::vector<double> figures) {
    if (figures.empty()) return 0;
    std::sort(figures.begin(), figures.end());
    const size_t n = figures.size();
    return n % 2 ? figures[n / 2] : (figures[n / 2 - 1] + figures[n / 2]) / 2;
}

// The speed-up over a peer that the project aims for (peer time / dibio time,
// at least), and a further aim where the issue gives one; 0 for none.
struct Aim {
    double least = 0;
    double further = 0;
};

// Matches the exact work names used at registration, so renaming a work there drops its aim
// without an error. The memcpy aim is a ratio below 1: with memcpy at 2 ms and dibio at 2.5 ms the
// ratio is 0.80, which meets 1 / 1.5 = 0.67.
Aim AimFor(const Row& row, const std::string& peer) {
    const std::string& w = row.work;
    if (peer == "memcpy") {
        // At most 1.5 times the time of moving the pixels.
        if (w == "TIFF none decode" || (w == "TIFF PackBits decode" && !row.mostly_runs)) return {1 / 1.5, 0};
        return {};
    }
    if (peer == "libtiff") {
        if (w == "TIFF LZW decode" || w == "TIFF LZW+predictor decode") return {2.0, 0};
        // Has to come before the next line, which matches the same work for the other pictures and
        // would give rgb24 the lower aim.
        if (w == "TIFF LZW decode, 8 threads" && row.picture.find("rgb24") != std::string::npos) return {6.0, 0};
        if (w == "TIFF LZW decode, 8 threads" || w == "TIFF LZW+predictor decode, 8 threads") return {2.0, 0};
        if (w == "TIFF PackBits decode") return {row.mostly_runs ? 2.0 : 1.2, 0};
        if (w == "TIFF none decode") return {1.2, 0};
        if (w == "TIFF Deflate decode" || w == "TIFF Group 4 decode") return {1.0, 1.5};
        if (w == "TIFF LZW encode") return {2.5, 0};
        if (w == "TIFF PackBits encode") return {2.0, 0};
        if (w == "TIFF none encode" || w == "TIFF Deflate encode") return {1.0, 0};
        if (w == "TIFF 64x64 read") return {1.0, 0};
    }
    if (w == "GIF decode" && peer == "wuffs") return {1.2, 0};
    if (w == "GIF decode" && peer == "giflib") return {2.5, 0};
    if (w == "GIF 64x64 read" && peer == "giflib") return {1.0, 0};
    if (w == "PCX decode" && peer == "Pillow") return {3.0, 0};
    return {};
}

struct Tally {
    int met = 0, missed = 0, refused = 0;
};

}  // namespace

// A name registered twice keeps its first row and its one place in the order, so the table doesn't
// repeat it.
void RememberRow(const std::string& benchmark_name, const Row& row) {
    Registry& r = registry();
    if (r.rows.emplace(benchmark_name, row).second) r.order.push_back(benchmark_name);
}

void NoteUnderTable(const std::string& line) { registry().notes.push_back(line); }

// Figures are converted by the ratio of the unit multipliers: 2500 in microseconds becomes 2500 *
// 1e3 / 1e6 = 2.5 ms.
void TableReporter::ReportRuns(const std::vector<Run>& runs) {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
        // Aggregates such as the mean over repetitions are skipped, or they would be counted as
        // further repetitions in the median.
        if (run.run_type != Run::RT_Iteration) continue;
        // The function name alone, without the suffixes the library adds for settings such as
        // manual time, so that it equals the registered name.
        Measured& m = registry().measured[run.run_name.function_name];
        if (run.error_occurred) {
            m.error = run.error_message;
            continue;
        }
        // Real time for every implementation: the Pillow rows report theirs
        // as manual time, which the library keeps in the same field.
        m.ms_per_call.push_back(run.GetAdjustedRealTime() * benchmark::GetTimeUnitMultiplier(benchmark::kMillisecond) /
                                benchmark::GetTimeUnitMultiplier(run.time_unit));
        auto bytes = run.counters.find("file_bytes");
        if (bytes != run.counters.end()) m.file_bytes.push_back(bytes->second.value);
    }
}

int PrintTable() {
    Registry& r = registry();
    int peer_failures = 0;
    std::printf("\nratio = peer's time per call / dibio's (above 1: dibio faster); aim = the least ratio aimed for\n");
    std::printf("%-26s %-30s %-5s %-10s %10s %10s %8s %12s\n", "work", "picture", "mem", "peer", "dibio ms",
                "peer ms", "ratio", "aim");
    std::map<std::tuple<std::string, std::string>, Tally> tallies;  // by work and regime
    std::vector<std::string> tally_order;
    for (const std::string& name : r.order) {
        const Row& row = r.rows[name];
        if (row.implementation != "dibio") continue;
        const Measured& ours = r.measured[name];
        if (ours.ms_per_call.empty() && ours.error.empty()) continue;  // filtered out of this run
        std::vector<std::string> peers;
        for (const std::string& other : r.order) {
            const Row& o = r.rows[other];
            // Same work, picture and regime, so the two sides differ only in the implementation.
            if (o.implementation != "dibio" && o.work == row.work && o.picture == row.picture && o.regime == row.regime)
                peers.push_back(other);
        }
        // The memcpy row has a work and picture name of its own, so the loop above can't match it
        // and it is added by name.
        if (!row.memcpy_picture.empty()) peers.push_back(NameOf("memcpy", row.memcpy_picture, row.regime, "memcpy"));
        const std::string regime = RegimeName(row.regime);
        // Must precede the next line, whose lookup creates the entry. The newline joins work and
        // regime into one string that is split again below.
        if (!tallies.count({row.work, regime})) tally_order.push_back(row.work + "\n" + regime);
        Tally& tally = tallies[{row.work, regime}];
        const double our_ms = Median(ours.ms_per_call);
        for (const std::string& peer_name : peers) {
            const auto found = r.measured.find(peer_name);
            // A peer filtered out of this run is left out, not counted as a failure.
            if (found == r.measured.end()) continue;
            const Measured& theirs = found->second;
            const std::string peer = r.rows.count(peer_name) ? r.rows[peer_name].implementation : "memcpy";
            const Aim aim = AimFor(row, peer);
            char aim_text[24] = "-";
            if (aim.further > 0)
                std::snprintf(aim_text, sizeof aim_text, "%.2fx/%.2fx", aim.least, aim.further);
            else if (aim.least > 0)
                std::snprintf(aim_text, sizeof aim_text, "%.2fx", aim.least);
            const double peer_ms = Median(theirs.ms_per_call);
            std::printf("%-26s %-30s %-5s %-10s ", row.work.c_str(), row.picture.c_str(), regime.c_str(), peer.c_str());
            // A refusal counts once for each measured peer with an aim, so one file compared with
            // both libtiff and memcpy can add two.
            if (!ours.error.empty()) {
                std::printf("%10s %10.4f  %s\n", "-", peer_ms, ours.error.c_str());
                if (aim.least > 0) ++tally.refused;
                continue;
            }
            // One failed repetition discards the peer's other times. The test for 0 also catches a
            // peer with no figures.
            if (!theirs.error.empty() || peer_ms <= 0) {
                std::printf("%10.4f %10s  peer failed: %s\n", our_ms, "-", theirs.error.c_str());
                ++peer_failures;
                continue;
            }
            const double ratio = peer_ms / our_ms;
            const bool miss = aim.least > 0 && ratio < aim.least;
            // With aims 1.0 and 1.5, a ratio of 1.2 is noted as short of the further aim but still
            // tallied as met.
            const bool short_of_further = !miss && aim.further > 0 && ratio < aim.further;
            std::string note = miss ? "  MISS" : short_of_further ? "  (short of the further aim)" : "";
            // Only encoders report sizes; the last test keeps the division from a zero peer size.
            if (!ours.file_bytes.empty() && !theirs.file_bytes.empty() && Median(theirs.file_bytes) > 0) {
                char size_text[64];
                std::snprintf(size_text, sizeof size_text, "  file %.2fx the peer's",
                              Median(ours.file_bytes) / Median(theirs.file_bytes));
                note += size_text;
            }
            std::printf("%10.4f %10.4f %7.2fx %12s%s\n", our_ms, peer_ms, ratio, aim_text, note.c_str());
            if (aim.least > 0) ++(miss ? tally.missed : tally.met);
        }
    }
    std::printf("\naims met, missed and refused (dibio does not read the file yet), by work and regime:\n");
    for (const std::string& key : tally_order) {
        const size_t cut = key.find('\n');
        const std::string work = key.substr(0, cut), regime = key.substr(cut + 1);
        const Tally& t = tallies[{work, regime}];
        // Works without an aim have nothing to tally and get no line.
        if (t.met + t.missed + t.refused == 0) continue;
        std::printf("  %-26s %-5s met %3d  missed %3d  refused %3d\n", work.c_str(), regime.c_str(), t.met, t.missed,
                    t.refused);
    }
    for (const std::string& line : r.notes) std::printf("%s\n", line.c_str());
    if (peer_failures > 0) std::printf("%d peer measurements failed: the benchmark is broken\n", peer_failures);
    return peer_failures;
}

}  // namespace dibio_bench
