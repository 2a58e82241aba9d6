#include "bench_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

#include "dibio.h"
#include "table.h"

namespace dibio_bench {

bool small_run = false;

const std::vector<PictureSize>& Sizes() {
    static const std::vector<PictureSize> sizes = [] {
        std::vector<PictureSize> s = {{"1mp", 1152, 864}, {"12mp", 4000, 3000}};
        if (small_run)
            for (PictureSize& size : s) size.width /= 8, size.height /= 8;
        return s;
    }();
    return sizes;
}

const char* const kContents[3] = {"photo", "plasma", "flat"};

namespace {

std::string CacheRoot() {
    const char* root = std::getenv("DIBIO_BENCH_CACHE");
    return root && *root ? root : "/tmp/dibio-bench";
}

std::string MakeFolder(int width, int height) {
    const std::string dir = CacheRoot() + "/" + std::to_string(width) + "x" + std::to_string(height);
    std::fprintf(stderr, "dibio_bench: pictures of %dx%d in %s (made once)\n", width, height, dir.c_str());
    const std::string command =
        "sh '" DIBIO_BENCH_SCRIPT "' " + std::to_string(width) + " " + std::to_string(height) + " '" + dir + "'";
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "dibio_bench: could not make the pictures (ImageMagick, tiffcp)\n");
        return std::string();
    }
    return dir;
}

// Every file of the folder mapped and locked in memory for the whole run, so
// that every call of every side reads it from the page cache: this machine's
// memory manager pages out files left unread for a while (the 1 MP pictures
// were found wholly out of memory between two runs), and a row whose file
// went out between its repetitions would otherwise time a disk read. Each
// reader still maps or reads the file itself; the pages are only kept.
void KeepFilesInMemory(const std::string& dir) {
    DIR* folder = opendir(dir.c_str());
    if (folder == nullptr) return;
    struct rlimit unlimited = {RLIM_INFINITY, RLIM_INFINITY};
    setrlimit(RLIMIT_MEMLOCK, &unlimited);  // as root; otherwise the locks below may be refused
    bool refused = false;
    while (const dirent* entry = readdir(folder)) {
        const std::string path = dir + "/" + entry->d_name;
        struct stat status;
        if (stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_size == 0) continue;
        const int fd = open(path.c_str(), O_RDONLY);
        if (fd < 0) continue;
        void* pages = mmap(nullptr, static_cast<size_t>(status.st_size), PROT_READ, MAP_SHARED, fd, 0);
        close(fd);
        if (pages != MAP_FAILED && mlock(pages, static_cast<size_t>(status.st_size)) != 0) refused = true;
    }
    closedir(folder);
    if (refused) std::fprintf(stderr, "dibio_bench: some pictures could not be locked in memory\n");
}

}  // namespace

const std::string& PictureFolder(const PictureSize& size) {
    static std::map<std::string, std::string> folders;
    auto it = folders.find(size.name);
    if (it == folders.end()) {
        it = folders.emplace(size.name, MakeFolder(size.width, size.height)).first;
        KeepFilesInMemory(it->second);
    }
    return it->second;
}

// The 64 x 64 pictures are made with every size; the 1 MP folder's are used
// (in a smoke run that size is still larger than 64 x 64).
const std::string& SmallPictureFolder() { return PictureFolder(Sizes()[0]); }

int64_t FileBytes(const std::string& path) {
    struct stat status;
    return stat(path.c_str(), &status) == 0 ? int64_t{status.st_size} : -1;
}

const char* RegimeName(Regime regime) { return regime == Regime::kWarm ? "warm" : "cold"; }

namespace {

constexpr size_t kColdBlockBytes = 128 * 1024;

// The heap's free memory held while the cold rows run (see UseRegime).
std::vector<void*>& Ballast() {
    static std::vector<void*> blocks;
    return blocks;
}

void ReleaseBallast() {
    for (void* block : Ballast()) std::free(block);
    Ballast().clear();
}

// Takes every free piece of the heap of a cold block's size or more: glibc
// serves a request from a free piece of its heap before it maps fresh memory,
// whatever its mapping threshold, so a cold row that follows warm ones would
// otherwise get the warm rows' pages (and any large pages their blocks were
// given) instead of fresh ones. The pieces were given back to the system by
// malloc_trim and are not touched, so holding them costs no memory.
void TakeBallast() {
    mallopt(M_MMAP_MAX, 0);
    for (;;) {
        void* top = sbrk(0);
        void* block = std::malloc(kColdBlockBytes);
        if (block == nullptr) break;
        if (sbrk(0) != top) {  // no free piece was left: the heap grew for it
            std::free(block);
            break;
        }
        Ballast().push_back(block);
    }
}

}  // namespace

void UseRegime(Regime regime) {
    ReleaseBallast();
    if (regime == Regime::kWarm) {
        // Everything from the heap, and the heap never trimmed: glibc would
        // otherwise map every block above 32 MiB afresh whatever its
        // thresholds, and a 12 MP RGB picture is 36 MB.
        mallopt(M_MMAP_MAX, 0);
        mallopt(M_TRIM_THRESHOLD, INT_MAX);
    } else {
        mallopt(M_MMAP_THRESHOLD, kColdBlockBytes);
        mallopt(M_TRIM_THRESHOLD, kColdBlockBytes);
        // What the warm rows left free in the heap goes back to the system,
        // and is held, so that no large block is served from it.
        malloc_trim(0);
        Ballast().reserve(1 << 16);
        TakeBallast();
        malloc_trim(0);
        mallopt(M_MMAP_MAX, 1 << 20);
    }
}

const char* RegimeTunables(Regime regime) {
    return regime == Regime::kWarm
               ? "GLIBC_TUNABLES=glibc.malloc.mmap_max=0:glibc.malloc.trim_threshold=2147483647"
               : "GLIBC_TUNABLES=glibc.malloc.mmap_threshold=131072:glibc.malloc.trim_threshold=131072";
}

void Register(const Row& row, Call call, std::function<std::string()> check, bool manual_time) {
    const std::string name = row.work + "/" + row.picture + "/" + RegimeName(row.regime) + "/" + row.implementation;
    RememberRow(name, row);
    const Regime regime = row.regime;
    auto* b = benchmark::RegisterBenchmark(name.c_str(), [call, check, regime, manual_time](benchmark::State& state) {
        UseRegime(regime);
        const std::string refused = check ? check() : std::string();
        if (!refused.empty()) return state.SkipWithError(refused.c_str());
        Outcome outcome = call();
        if (!outcome.ok) return state.SkipWithError(outcome.error.c_str());
        for (auto _ : state) {
            outcome = call();
            if (!outcome.ok) {
                state.SkipWithError(outcome.error.c_str());
                break;
            }
            if (manual_time) state.SetIterationTime(outcome.manual_seconds);
        }
        if (outcome.file_bytes >= 0) state.counters["file_bytes"] = double(outcome.file_bytes);
        state.SetItemsProcessed(state.iterations());
    });
    b->Unit(benchmark::kMillisecond);
    if (manual_time) b->UseManualTime();
}

Outcome Refused(const char* call, int result) {
    Outcome outcome{false, std::string("dibio refuses: ") + DibioLastErrorText()};
    if (*DibioLastErrorText() == '\0')
        outcome.error += std::string(call) + " returned " + std::to_string(result) + " (reason " +
                         std::to_string(DibioLastError()) + ", no text)";
    return outcome;
}

Outcome Failed(const std::string& why) { return Outcome{false, why}; }

Outcome ReadWithDibio(const std::string& path, const char* name, DibioReader read) {
    const int fd = open(path.c_str(), O_RDONLY);
    HGLOBAL picture = nullptr;
    const int result = read(fd, &picture);
    close(fd);
    if (result != 1) {
        Outcome refused = Refused(name, result);
        if (picture) GlobalFree(picture);
        return refused;
    }
    benchmark::DoNotOptimize(GlobalLock(picture));
    GlobalUnlock(picture);
    GlobalFree(picture);
    return {};
}

}  // namespace dibio_bench
