#include "convert.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "atomic_output.h"
#include "file_copy.h"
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

bool SameFile(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Standard output gets the file only once it is complete: it is written to an
// anonymous file first (the TIFF writer needs to seek, and a failed write must
// not leave half a picture in a pipe).
FileResult WriteToStandardOutput(HGLOBAL picture, OutputKind kind, int compression) {
    int staging = memfd_create("dibio-stdout", MFD_CLOEXEC);
    if (staging < 0) return Failure("-", std::strerror(errno));
    std::string reason;
    bool ok = WritePicture(staging, picture, kind, compression, reason);
    if (ok && (lseek(staging, 0, SEEK_SET) != 0 || !CopyToEnd(staging, STDOUT_FILENO))) {
        ok = false;
        reason = std::strerror(errno);
    }
    close(staging);
    return ok ? FileResult{Outcome::kConverted, "-", ""} : Failure("-", reason);
}

// Writes `out` whole or not at all. Without replace an existing `out` is kept
// and the output counts as skipped.
FileResult WriteOutput(HGLOBAL picture, const std::string& out, OutputKind kind, int compression, bool replace) {
    if (out == "-") return WriteToStandardOutput(picture, kind, compression);
    AtomicOutput output;
    if (!BeginOutput(out, output)) return Failure(out, std::strerror(errno));
    std::string reason;
    if (!WritePicture(output.fd, picture, kind, compression, reason)) {
        AbandonOutput(output);
        return Failure(out, reason);
    }
    if (!CommitOutput(output, replace)) {
        if (errno == EEXIST) return FileResult{Outcome::kSkipped, out, "exists, skipped (--force replaces it)"};
        return Failure(out, std::strerror(errno));
    }
    return FileResult{Outcome::kConverted, out, ""};
}

// Reads page `page` of `in` and writes it to `out`.
FileResult ConvertPage(int fd, Format format, int page, const std::string& in, const std::string& out,
                       OutputKind kind, const ConvertOptions& options, bool replace) {
    if (out != "-" && in != "-" && SameFile(in, out)) return Failure(out, "is the input file itself: not replaced");
    if (!replace && access(out.c_str(), F_OK) == 0) {
        return FileResult{Outcome::kSkipped, out, "exists, skipped (--force replaces it)"};
    }
    HGLOBAL picture = nullptr;
    std::string reason;
    ReadOutcome read = ReadPicture(fd, format, page, picture, reason);
    const std::string named = options.all_pages ? in + " (page " + std::to_string(page) + ")" : in;
    if (read == ReadOutcome::kFailed) return Failure(named, reason);
    if (read == ReadOutcome::kPartial && !options.partial) {
        GlobalFree(picture);
        return Failure(named, reason);
    }
    FileResult result = WriteOutput(picture, out, kind, options.compression, replace);
    GlobalFree(picture);
    return result;
}

// Converts one input: its first page (or --page), or with --all every page to
// an output of its own. The first failure ends it; outputs already made stay.
FileResult ConvertInput(const std::string& in, const std::string& out, OutputKind kind,
                        const ConvertOptions& options, bool replace) {
    std::string reason;
    int fd = OpenInput(in, reason);
    if (fd < 0) return Failure(in, reason);
    const Format format = DetectFormat(fd);
    FileResult result;
    if (!options.all_pages) {
        result = ConvertPage(fd, format, options.page, in, out, kind, options, replace);
    } else {
        const int pages = CountPages(fd, format, reason);
        if (pages < 1) {
            result = Failure(in, reason);
        } else {
            size_t skipped = 0;
            result = FileResult{Outcome::kConverted, out, ""};
            for (int page = 0; page < pages; ++page) {
                FileResult one = ConvertPage(fd, format, page, in, PageOutputPath(out, page), kind, options, replace);
                if (one.outcome == Outcome::kFailed) {
                    result = one;
                    break;
                }
                if (one.outcome == Outcome::kSkipped) {
                    ++skipped;
                    result = one;
                }
            }
            if (result.outcome == Outcome::kSkipped && skipped < static_cast<size_t>(pages)) {
                result = FileResult{Outcome::kConverted, out, ""};
            }
        }
    }
    close(fd);
    return result;
}

// An input of the batch and the folder its output goes to, relative to
// --out-dir (the folders walked under a -r argument).
struct Input {
    std::string path;
    std::string sub_folder;  // "" or "a/b/"
};

bool IsPictureName(const std::string& path) {
    for (const char* extension : {".tif", ".tiff", ".gif", ".pcx", ".bmp"}) {
        if (path.size() > std::strlen(extension)) {
            std::string tail = path.substr(path.size() - std::strlen(extension));
            std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) { return std::tolower(c); });
            if (tail == extension) return true;
        }
    }
    return false;
}

// The batch's inputs: every FILE, and with -r every picture file (by extension:
// .tif, .tiff, .gif, .pcx, .bmp) below a folder, in name order. A folder
// without -r is kept as an input, which then fails with its reason.
std::vector<Input> ExpandInputs(const ConvertOptions& options, std::vector<std::string>& walk_failures) {
    namespace fs = std::filesystem;
    std::vector<Input> inputs;
    for (const std::string& file : options.files) {
        std::error_code error;
        if (!options.recursive || !fs::is_directory(file, error)) {
            inputs.push_back(Input{file, ""});
            continue;
        }
        std::vector<Input> found;
        fs::recursive_directory_iterator walk(file, fs::directory_options::none, error);
        for (; !error && walk != fs::recursive_directory_iterator(); walk.increment(error)) {
            std::error_code type_error;
            if (!walk->is_regular_file(type_error) || !IsPictureName(walk->path().string())) continue;
            std::string relative = walk->path().parent_path().lexically_relative(file).string();
            found.push_back(Input{walk->path().string(), relative.empty() || relative == "." ? "" : relative + "/"});
        }
        if (error) walk_failures.push_back(file + ": " + error.message());
        std::sort(found.begin(), found.end(), [](const Input& a, const Input& b) { return a.path < b.path; });
        inputs.insert(inputs.end(), found.begin(), found.end());
    }
    return inputs;
}

// The output of an input: its name with the kind's extension in place of its
// own (or after it, with --keep-extension), in out_dir or beside the input.
std::string OutputPath(const Input& in, const ConvertOptions& options) {
    std::string::size_type slash = in.path.rfind('/');
    std::string folder = slash == std::string::npos ? "" : in.path.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? in.path : in.path.substr(slash + 1);
    std::string::size_type dot = name.rfind('.');
    if (!options.keep_extension && dot != std::string::npos && dot > 0) name.erase(dot);
    if (!options.out_dir.empty()) {
        folder = (options.out_dir.back() == '/' ? options.out_dir : options.out_dir + "/") + in.sub_folder;
    }
    return folder + name + ExtensionOf(options.to);
}

// Makes the folder and its missing parents.
bool MakeFolders(const std::string& path) {
    for (std::string::size_type at = path.find('/', 1);; at = path.find('/', at + 1)) {
        std::string part = path.substr(0, at);
        if (!part.empty() && mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) return false;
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

struct Job {
    std::string in;
    std::string out;
    std::string clash;  // an earlier input with the same output, if any
};

void RunJob(const Job& job, const ConvertOptions& options, Progress& progress) {
    if (!job.clash.empty()) {
        ReportFailed(progress, job.in, "has the same output as " + job.clash + " (" + job.out + ")");
        return;
    }
    if (!options.all_pages && SameFile(job.in, job.out)) {
        ReportSkipped(progress, job.in, "is its own output, skipped");
        return;
    }
    FileResult result = ConvertInput(job.in, job.out, options.to, options, options.force);
    if (result.outcome == Outcome::kConverted) ReportConverted(progress);
    if (result.outcome == Outcome::kSkipped) ReportSkipped(progress, result.file, result.reason);
    if (result.outcome == Outcome::kFailed) ReportFailed(progress, result.file, result.reason);
}

int ThreadCount(const ConvertOptions& options, size_t files) {
    long wanted = options.jobs > 0 ? options.jobs : static_cast<long>(std::thread::hardware_concurrency());
    wanted = std::max(1L, std::min({wanted, static_cast<long>(files), kMaxThreads}));
    return static_cast<int>(wanted);
}

void ReportInterruption(void* progress) { InterruptProgress(*static_cast<Progress*>(progress)); }

}  // namespace

std::string PageOutputPath(const std::string& out, int page) {
    std::string::size_type slash = out.rfind('/');
    std::string::size_type dot = out.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot == slash + 1) {
        dot = out.size();
    }
    return out.substr(0, dot) + "-" + std::to_string(page) + out.substr(dot);
}

int ConvertOne(const std::string& in, const std::string& out, const ConvertOptions& options) {
    DibioSetThreads(0);  // one picture: the library may use every core on it
    const OutputKind kind = options.to != OutputKind::kNone ? options.to : OutputKindOf(out);
    FileResult result = ConvertInput(in, out, kind, options, true);
    if (result.outcome == Outcome::kConverted) return 0;
    std::fprintf(stderr, "dibio: %s: %s\n", result.file.c_str(), result.reason.c_str());
    return 1;
}

int ConvertMany(const ConvertOptions& options) {
    if (!options.out_dir.empty() && !MakeFolders(options.out_dir)) {
        std::fprintf(stderr, "dibio: %s: %s\n", options.out_dir.c_str(), std::strerror(errno));
        return 1;
    }
    std::vector<std::string> walk_failures;
    const std::vector<Input> inputs = ExpandInputs(options, walk_failures);
    for (const std::string& failure : walk_failures) std::fprintf(stderr, "dibio: %s\n", failure.c_str());

    // Plan every output first, so that two inputs never race for one name.
    std::vector<Job> jobs;
    std::map<std::string, std::string> claimed;
    for (const Input& in : inputs) {
        Job job{in.path, OutputPath(in, options), ""};
        auto [place, fresh] = claimed.emplace(job.out, in.path);
        if (!fresh) job.clash = place->second;
        // A folder that cannot be made fails its files' writes, with the reason.
        if (!in.sub_folder.empty()) MakeFolders(options.out_dir + "/" + in.sub_folder);
        jobs.push_back(job);
    }

    Progress progress;
    StartProgress(progress, jobs.size(), !options.quiet && isatty(STDOUT_FILENO), !options.quiet);
    SetInterruptReport(ReportInterruption, &progress);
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
    SetInterruptReport(nullptr, nullptr);

    BatchCounts counts = FinishProgress(progress);
    if (!options.quiet) {
        std::printf("converted %zu, skipped %zu, failed %zu\n", counts.converted, counts.skipped, counts.failed);
    }
    return counts.failed > 0 || !walk_failures.empty() ? 1 : 0;
}

}  // namespace dibio_tool
