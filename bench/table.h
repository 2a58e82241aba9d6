// The table that ends a run: for every work, picture and memory regime, each
// peer's time per call against dibio's, the ratio (peer time / dibio time: above
// 1, dibio is faster) and the ratio aimed for, misses marked.
#pragma once

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench_support.h"

namespace dibio_bench {

void RememberRow(const std::string& benchmark_name, const Row& row);

// Passes every run on to the console and keeps its time per call.
class TableReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override;
};

// Returns the number of peer measurements that failed (a broken harness).
int PrintTable();

// A line printed under the table (a peer left out, and why).
void NoteUnderTable(const std::string& line);

}  // namespace dibio_bench
