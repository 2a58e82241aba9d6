// dibio: the command-line face of the library. It parses arguments, opens
// files, runs threads and prints messages; the reading and writing is the
// library's.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "atomic_output.h"
#include "convert.h"
#include "dibio.h"
#include "info.h"

namespace {

using namespace dibio_tool;

// Kept in step with man/dibio.1.
const char kUsage[] =
    "usage: dibio info FILE...\n"
    "       dibio info --json FILE...\n"
    "       dibio convert IN OUT [--compression none|lzw|packbits]\n"
    "       dibio convert --to bmp|tif [--compression none|lzw|packbits] [--out-dir DIR]\n"
    "                     [-j N] [--force] [--quiet] FILE...\n"
    "       dibio --help | --version\n"
    "\n"
    "info     prints format, size, depth and colours of each file (BMP, GIF, PCX,\n"
    "         TIFF), and for TIFF the compression, byte order, strips and planar\n"
    "         configuration; --json prints one JSON object per line and file.\n"
    "convert  reads IN (BMP, GIF, PCX or TIFF, told by content) and writes OUT by\n"
    "         its extension: .bmp (Windows BMP) or .tif/.tiff (TIFF, LZW unless\n"
    "         --compression says otherwise). OUT appears only when complete.\n"
    "         With --to, converts every FILE to that kind, each output named after\n"
    "         its input, beside it or in --out-dir DIR (made if missing):\n"
    "  --to bmp|tif     the kind of the outputs\n"
    "  --compression C  none, lzw (the default) or packbits, for TIFF outputs\n"
    "  --out-dir DIR    the folder of the outputs\n"
    "  -j, --jobs N     convert N files at a time (default: one per core)\n"
    "  --force          replace outputs that exist (they are skipped otherwise)\n"
    "  -q, --quiet      no progress bar, notices or summary; failures only\n"
    "         A progress bar shows on a terminal; a summary line ends the run.\n"
    "\n"
    "Exit status: 0 success, 1 a file could not be read or written, 2 usage.\n";

int UsageError(const std::string& message) {
    std::fprintf(stderr, "dibio: %s\n%s", message.c_str(), kUsage);
    return 2;
}

int Info(const std::vector<std::string>& args) {
    bool json = false;
    std::vector<std::string> files;
    bool options_done = false;
    for (size_t i = 1; i < args.size(); ++i) {
        if (!options_done && args[i] == "--json") {
            json = true;
        } else if (!options_done && args[i] == "--") {
            options_done = true;
        } else if (!options_done && args[i].size() > 1 && args[i][0] == '-') {
            return UsageError("unknown option " + args[i]);
        } else {
            files.push_back(args[i]);
        }
    }
    if (files.empty()) return UsageError("info needs at least one FILE");
    int status = 0;
    for (const std::string& file : files) status |= DescribeFile(file, json);
    return status;
}

bool ParseCompression(const std::string& value, int& compression) {
    if (value == "none") {
        compression = 1;
    } else if (value == "lzw") {
        compression = 5;
    } else if (value == "packbits") {
        compression = 32773;
    } else {
        return false;
    }
    return true;
}

bool ParseJobs(const std::string& value, int& jobs) {
    char* end = nullptr;
    long n = std::strtol(value.c_str(), &end, 10);
    if (value.empty() || *end != 0 || n < 1 || n > 4096) return false;
    jobs = static_cast<int>(n);
    return true;
}

int Convert(const std::vector<std::string>& args) {
    BatchOptions options;
    bool batch_only_option = false;  // an option that only --to gives a meaning
    bool options_done = false;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= args.size()) return false;
            out = args[++i];
            return true;
        };
        std::string v;
        if (options_done || a == "-" || a.empty() || a[0] != '-') {
            options.files.push_back(a);
        } else if (a == "--") {
            options_done = true;
        } else if (a == "--compression") {
            if (!value(v)) return UsageError("--compression needs a value");
            if (!ParseCompression(v, options.compression)) return UsageError("--compression is none, lzw or packbits");
        } else if (a == "--to") {
            if (!value(v)) return UsageError("--to needs a value");
            if (v == "bmp") {
                options.to = OutputKind::kBmp;
            } else if (v == "tif" || v == "tiff") {
                options.to = OutputKind::kTiff;
            } else {
                return UsageError("--to is bmp or tif");
            }
        } else if (a == "--out-dir") {
            if (!value(v) || v.empty()) return UsageError("--out-dir needs a folder");
            options.out_dir = v;
            batch_only_option = true;
        } else if (a == "-j" || a == "--jobs" || (a.size() > 2 && a.compare(0, 2, "-j") == 0)) {
            if (a.size() > 2 && a[1] == 'j') {
                v = a.substr(2);
            } else if (!value(v)) {
                return UsageError(a + " needs a number");
            }
            if (!ParseJobs(v, options.jobs)) return UsageError(a + " takes a number of files at a time, 1 or more");
            batch_only_option = true;
        } else if (a == "--force") {
            options.force = batch_only_option = true;
        } else if (a == "--quiet" || a == "-q") {
            options.quiet = batch_only_option = true;
        } else {
            return UsageError("unknown option " + a);
        }
    }
    if (options.to != OutputKind::kNone) {
        if (options.files.empty()) return UsageError("convert --to needs at least one FILE");
        return ConvertMany(options);
    }
    if (batch_only_option) return UsageError("--out-dir, -j, --force and --quiet go with --to");
    if (options.files.size() != 2) return UsageError("convert needs IN and OUT (or --to and FILE...)");
    if (OutputKindOf(options.files[1]) == OutputKind::kNone) return UsageError("OUT must end in .bmp, .tif or .tiff");
    return ConvertOne(options.files[0], options.files[1], options.compression);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) return UsageError("no command given");
    if (args[0] == "--help" || args[0] == "-h") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (args[0] == "--version") {
        std::printf("dibio %s\n", DIBIO_VERSION_STRING);
        return 0;
    }
    if (args[0] == "info") return Info(args);
    if (args[0] == "convert") {
        InstallInterruptCleanup();
        return Convert(args);
    }
    return UsageError("unknown command " + args[0]);
}
