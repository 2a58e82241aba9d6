#include "convert.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "atomic_output.h"
#include "progress.h"

namespace dibio_tool {

namespace {

// More threads than this would only wait on the disk.
constexpr long kMaxThreads = 256;

enum class Outcome { kConverted, kSkipped, kFailed };

struct FileResult {
    Outcome outcome = Outcome::kFailed;
    std::string file;  // the file the reason is about: the input or the output
    std::string reason;
};

FileResult Failure(const std::string& file, const std::string& reason) {
    return FileResult{Outcome::kFailed, file, reason};
}

// Reads `in` and writes `out` whole or not at all. Without replace an existing
// `out` is kept and the file counts as skipped.
FileResult ConvertFile(const std::string& in, const std::string& out, OutputKind kind, int compression,
                       bool replace) {
    int fd = open(in.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Failure(in, std::strerror(errno));
    HGLOBAL picture = nullptr;
    std::string reason;
    bool read_ok = ReadPicture(fd, DetectFormat(fd), picture, reason);
    close(fd);
    if (!read_ok) return Failure(in, reason);

    AtomicOutput output;
    if (!BeginOutput(out, output)) {
        GlobalFree(picture);
        return Failure(out, std::strerror(errno));
    }
    bool written = WritePicture(output.fd, picture, kind, compression, reason);
    GlobalFree(picture);
    if (!written) {
        AbandonOutput(output);
        return Failure(out, reason);
    }
    if (!CommitOutput(output, replace)) {
        if (errno == EEXIST) return FileResult{Outcome::kSkipped, out, "exists, skipped (--force replaces it)"};
        return Failure(out, std::strerror(errno));
    }
    return FileResult{Outcome::kConverted, out, ""};
}

// The output of an input: its name with the kind's extension in place of its
// own, in out_dir or beside the input.
std::string OutputPath(const std::string& in, OutputKind kind, const std::string& out_dir) {
    std::string::size_type slash = in.rfind('/');
    std::string folder = slash == std::string::npos ? "" : in.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? in : in.substr(slash + 1);
    std::string::size_type dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) name.erase(dot);
    if (!out_dir.empty()) folder = out_dir.back() == '/' ? out_dir : out_dir + "/";
    return folder + name + (kind == OutputKind::kBmp ? ".bmp" : ".tif");
}

// Makes the folder and its missing parents.
bool MakeFolders(const std::string& path) {
    for (std::string::size_type at = path.find('/', 1);; at = path.find('/', at + 1)) {
        std::string part = path.substr(0, at);
        if (mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) return false;
        if (at == std::string::npos) break;
    }
    struct stat s;
    if (stat(path.c_str(), &s) != 0) return false;
    if (!S_ISDIR(s.st_mode)) {
        errno = ENOTDIR;
        return false;
    }
    return true;
}

bool SameFile(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

struct Job {
    std::string in;
    std::string out;
    std::string clash;  // an earlier input with the same output, if any
};

void RunJob(const Job& job, const BatchOptions& options, Progress& progress) {
    if (!job.clash.empty()) {
        ReportFailed(progress, job.in, "has the same output as " + job.clash + " (" + job.out + ")");
        return;
    }
    if (SameFile(job.in, job.out)) {
        ReportSkipped(progress, job.in, "is its own output, skipped");
        return;
    }
    if (!options.force && access(job.out.c_str(), F_OK) == 0) {
        ReportSkipped(progress, job.out, "exists, skipped (--force replaces it)");
        return;
    }
    FileResult result = ConvertFile(job.in, job.out, options.to, options.compression, options.force);
    if (result.outcome == Outcome::kConverted) ReportConverted(progress);
    if (result.outcome == Outcome::kSkipped) ReportSkipped(progress, result.file, result.reason);
    if (result.outcome == Outcome::kFailed) ReportFailed(progress, result.file, result.reason);
}

int ThreadCount(const BatchOptions& options, size_t files) {
    long wanted = options.jobs > 0 ? options.jobs : static_cast<long>(std::thread::hardware_concurrency());
    wanted = std::max(1L, std::min({wanted, static_cast<long>(files), kMaxThreads}));
    return static_cast<int>(wanted);
}

}  // namespace

int ConvertOne(const std::string& in, const std::string& out, int compression) {
    FileResult result = ConvertFile(in, out, OutputKindOf(out), compression, true);
    if (result.outcome == Outcome::kConverted) return 0;
    std::fprintf(stderr, "dibio: %s: %s\n", result.file.c_str(), result.reason.c_str());
    return 1;
}

int ConvertMany(const BatchOptions& options) {
    if (!options.out_dir.empty() && !MakeFolders(options.out_dir)) {
        std::fprintf(stderr, "dibio: %s: %s\n", options.out_dir.c_str(), std::strerror(errno));
        return 1;
    }
    // Plan every output first, so that two inputs never race for one name.
    std::vector<Job> jobs;
    std::map<std::string, std::string> claimed;
    for (const std::string& in : options.files) {
        Job job{in, OutputPath(in, options.to, options.out_dir), ""};
        auto [place, fresh] = claimed.emplace(job.out, in);
        if (!fresh) job.clash = place->second;
        jobs.push_back(job);
    }

    Progress progress;
    StartProgress(progress, jobs.size(), !options.quiet && isatty(STDOUT_FILENO), !options.quiet);
    std::atomic<size_t> next{0};
    auto work = [&] {
        for (size_t i = next++; i < jobs.size(); i = next++) RunJob(jobs[i], options, progress);
    };
    std::vector<std::thread> workers;
    for (int i = 1; i < ThreadCount(options, jobs.size()); ++i) {
        try {
            workers.emplace_back(work);
        } catch (const std::system_error&) {
            break;  // fewer threads than asked: the ones there share the files
        }
    }
    work();
    for (std::thread& worker : workers) worker.join();

    BatchCounts counts = FinishProgress(progress);
    if (!options.quiet) {
        std::printf("converted %zu, skipped %zu, failed %zu\n", counts.converted, counts.skipped, counts.failed);
    }
    return counts.failed > 0 ? 1 : 0;
}

}  // namespace dibio_tool
