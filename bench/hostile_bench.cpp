// How long the readers take over hostile inputs of about 10 MB: the work must be
// linear in the input, well under a second each.
#include <benchmark/benchmark.h>

#include <sys/mman.h>
#include <unistd.h>

#include "bench_support.h"
#include "dibio.h"
#include "hostile_inputs.h"

namespace dibio_bench {

namespace {

// Copies the bytes into an anonymous in-memory file, so that no disk read is timed. The caller
// owns the descriptor, whose offset is left at the end of the data.
int MemoryFile(const dibio_hostile::Bytes& bytes) {
    int fd = memfd_create("dibio-hostile", MFD_CLOEXEC);
    size_t done = 0;
    while (done < bytes.size()) {
        // One write may take fewer bytes than asked, so each pass goes on from `done`.
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    return fd;
}

template <typename Read>
void RunHostile(benchmark::State& state, const dibio_hostile::Bytes& bytes, Read read) {
    int fd = MemoryFile(bytes);
    for (auto _ : state) {
        // The copying in MemoryFile and each earlier read move the shared offset; without the
        // rewind, a reader starting at the current offset would find no data.
        lseek(fd, 0, SEEK_SET);
        HGLOBAL picture = nullptr;
        // The result is not checked, so a refusal is timed just as a successful read is.
        benchmark::DoNotOptimize(read(fd, &picture));
        if (picture) GlobalFree(picture);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
    close(fd);
}

// 10,485,760 bytes of hostile data, not the exact file size: the PCX input adds a 128-byte header
// and a 769-byte palette trailer.
const size_t kHostileSize = 10 << 20;

void BM_Hostile_TiffClearCodes(benchmark::State& state) {
    // Static because the library may call this function several times; the input is built once,
    // outside the timed loop.
    static const auto bytes = dibio_hostile::TiffOfClearCodes(kHostileSize);
    RunHostile(state, bytes, [](int fd, HGLOBAL* out) { return ReadTIFFile(0, fd, out); });
}
void BM_Hostile_PcxEmptyRuns(benchmark::State& state) {
    static const auto bytes = dibio_hostile::PcxOfEmptyRuns(kHostileSize);
    RunHostile(state, bytes, [](int fd, HGLOBAL* out) { return ReadPCXFile(nullptr, fd, out); });
}
void BM_Hostile_GifJunk(benchmark::State& state) {
    static const auto bytes = dibio_hostile::GifAfterJunk(kHostileSize);
    RunHostile(state, bytes, [](int fd, HGLOBAL* out) { return ReadGIFFile(0, fd, out); });
}

}  // namespace

// Registered directly, not through Register, so these have no Row and set no memory regime
// themselves.
void RegisterHostile() {
    benchmark::RegisterBenchmark("Hostile_TiffClearCodes", BM_Hostile_TiffClearCodes)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Hostile_PcxEmptyRuns", BM_Hostile_PcxEmptyRuns)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Hostile_GifJunk", BM_Hostile_GifJunk)->Unit(benchmark::kMillisecond);
}

}  // namespace dibio_bench
