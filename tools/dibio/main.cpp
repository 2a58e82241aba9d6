// dibio: the command-line face of the library. It parses arguments, opens
// files, runs threads and prints messages; the reading and writing is the
// library's (BMP and PNG are the tool's own).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include "atomic_output.h"
#include "convert.h"
#include "dibio.h"
#include "info.h"

namespace {

using namespace dibio_tool;

// Kept in step with man/dibio.1.
const char kInfoUsage[] =
    "usage: dibio info [--json] FILE...\n"
    "\n"
    "Prints, for each file (BMP, GIF, PCX or TIFF; - is standard input), its format,\n"
    "size, depth and colours, its pages or frames, for TIFF the compression, byte\n"
    "order, strips or tiles, photometric, sample format and planar configuration,\n"
    "and whether the library reads it, with the reason when it does not.\n"
    "  --json   one JSON object per line and file\n";

// Convert prints this for --help, and main prints it after kInfoUsage for the general help. Its
// option names and defaults are plain text that nothing checks against the parser, so an option
// changed in Convert has to be changed here and in PrintUsage as well.
const char kConvertUsage[] =
    "usage: dibio convert IN OUT [OPTION...]\n"
    "       dibio convert --to bmp|tif|png [OPTION...] FILE...\n"
    "\n"
    "With IN and OUT, reads IN (BMP, GIF, PCX or TIFF, told by content; - is\n"
    "standard input) and writes OUT by its extension: .bmp, .tif/.tiff or .png\n"
    "(- is standard output, with --to). OUT appears only when complete, and is\n"
    "never IN itself. With --to and FILEs, converts every FILE to that kind, each\n"
    "output named after its input, beside it or in --out-dir DIR (made if missing).\n"
    "  --to bmp|tif|png   the kind of the output(s)\n"
    "  --compression C    none, lzw (the default), packbits or deflate, for TIFF\n"
    "  --page N           page N of a TIFF (0 is the first)\n"
    "  --frame N          frame N of a GIF (0 is the first)\n"
    "  --all              every page or frame, to NAME-0.EXT, NAME-1.EXT, ...\n"
    "  --partial          write what was read of a file that ends early\n"
    "                     (without it such a file fails)\n"
    "  --out-dir DIR      the folder of the outputs\n"
    "  --keep-extension   a.tif becomes a.tif.png, not a.png\n"
    "  -r, --recursive    convert the picture files (.tif .tiff .gif .pcx .bmp)\n"
    "                     below each folder among the FILEs; with --out-dir the\n"
    "                     sub-folders are made there\n"
    "  -j, --jobs N       convert N files at a time (default: one per core)\n"
    "  --force            replace outputs that exist (they are skipped otherwise)\n"
    "  -q, --quiet        no progress bar, notices or summary; failures only\n"
    "A progress bar with the time left shows on a terminal; a summary line ends\n"
    "the run (on Ctrl-C too). Every OPTION VALUE may be written OPTION=VALUE.\n";

// The 2 is what UsageError returns; the 0 and 1 come from the commands, whose result main passes
// on as the exit status.
const char kUsageTail[] =
    "       dibio --help | --version\n"
    "\n"
    "Exit status: 0 success, 1 a file could not be read or written, 2 usage.\n";

// The usage lines; after a usage error, with where to read more.
void PrintUsage(FILE* to) {
    // The tail goes in as an argument to %s, so a percent sign added to it would be printed as it
    // stands.
    std::fprintf(to, "usage: dibio info [--json] FILE...\n"
                     "       dibio convert IN OUT [--to bmp|tif|png] [--compression none|lzw|packbits|deflate]\n"
                     "                     [--page N | --frame N | --all] [--partial]\n"
                     "       dibio convert --to bmp|tif|png [--compression C] [--out-dir DIR] [--keep-extension]\n"
                     "                     [-r] [-j N] [--force] [--quiet] [--all] [--partial] FILE...\n"
                     "%s",
                 kUsageTail);
}

// Returns the exit status, so that a parser can stop with "return UsageError(...)". It writes to
// stderr alone, which keeps the message out of JSON lines or a picture sent to stdout.
int UsageError(const std::string& message) {
    std::fprintf(stderr, "dibio: %s\n", message.c_str());
    PrintUsage(stderr);
    std::fputs("dibio --help, dibio info --help and dibio convert --help say more.\n", stderr);
    return 2;
}

// The command line after the command, option by option: "--opt=value" is
// taken as "--opt value".
struct Arguments {
    // The words after the command name; Info and Convert fill it from args.begin() + 1.
    std::vector<std::string> items;
    // Index of the first word not yet taken. Take and Value both advance it, and the parsers
    // advance it themselves once "--" has been seen.
    size_t next = 0;
    // Holds a meaning only while has_inline_value is true; Take does not empty it for an option
    // without '='.
    std::string inline_value;  // the part after '=' of the option just taken
    // Set by Take and cleared by Value or by the next Take. While it is set after an option that
    // takes no value, the user wrote one, and the parsers refuse it.
    bool has_inline_value = false;

    // Has to be false before Take is called, which indexes items without a check of its own.
    bool Done() const { return next >= items.size(); }
    // "--page=3" returns "--page" and leaves "3" for Value. The cut is at the first '=', so
    // "--out-dir=a=b" gives the value "a=b". Only words with two dashes are split: a file named
    // a=b.tif comes back whole, and so does "-j=4".
    std::string Take() {
        std::string a = items[next++];
        has_inline_value = false;
        if (a.size() > 2 && a.compare(0, 2, "--") == 0) {
            std::string::size_type equals = a.find('=');
            if (equals != std::string::npos) {
                inline_value = a.substr(equals + 1);
                has_inline_value = true;
                a.erase(equals);
            }
        }
        return a;
    }
    // Prefers the part after '=', and otherwise uses up the next word, whatever it looks like:
    // "--to --all" takes "--all" as the value. "--out-dir=" succeeds with an empty string, so a
    // caller that needs text must test for that. False means the command line has ended.
    bool Value(std::string& out) {
        if (has_inline_value) {
            out = inline_value;
            has_inline_value = false;
            return true;
        }
        if (Done()) return false;
        out = items[next++];
        return true;
    }
};

// A lone "-" is not an option, since it names standard input or output, and neither is an empty
// word; both end up in the file list.
bool IsOption(const std::string& a) { return a.size() > 1 && a[0] == '-'; }

// Takes in the whole command line before it describes a file, so a wrong option anywhere gives a
// usage error and no output for the files named before it.
int Info(const std::vector<std::string>& args) {
    bool json = false;
    std::vector<std::string> files;
    Arguments arguments;
    arguments.items.assign(args.begin() + 1, args.end());
    bool options_done = false;
    while (!arguments.Done()) {
        // After "--" the words bypass Take, which would cut a file name such as "--a=b.tif" at its
        // '='.
        std::string a = options_done ? arguments.items[arguments.next++] : arguments.Take();
        if (options_done || !IsOption(a)) {
            files.push_back(a);
        } else if (a == "--") {
            options_done = true;
        } else if (a == "--help" || a == "-h") {
            std::fputs(kInfoUsage, stdout);
            // "--json=1" fails this test and falls to the unknown-option case, rather than having
            // its value dropped unnoticed.
            return 0;
        } else if (a == "--json" && !arguments.has_inline_value) {
            json = true;
        } else {
            return UsageError("unknown option " + a);
        }
    }
    if (files.empty()) return UsageError("info needs at least one FILE");
    int status = 0;
    // The |= calls DescribeFile for every file, even after a failure. As it returns 0 or 1, the
    // result is 1 if at least one file failed.
    for (const std::string& file : files) status |= DescribeFile(file, json);
    return status;
}

// Turns the name into the TIFF compression code that WritePicture hands to the library's writer.
// Names are matched exactly, in lower case, and compression is left as it was when the name is not
// known.
bool ParseCompression(const std::string& value, int& compression) {
    if (value == "none") {
        compression = 1;
    } else if (value == "lzw") {
        compression = 5;
    } else if (value == "packbits") {
        compression = 32773;
    } else if (value == "deflate") {
        compression = 8;
    } else {
        return false;
    }
    return true;
}

// Accepts a decimal number only if it fills the whole value and lies within lowest and highest,
// both included: "12x" stops at the x and is refused. highest must fit an int, because of the cast
// below. out is written only on success.
bool ParseCount(const std::string& value, long lowest, long highest, int& out) {
    char* end = nullptr;
    long n = std::strtol(value.c_str(), &end, 10);
    // strtol turns an empty string into 0 with end on the terminator, which would pass as page 0
    // without the test for empty.
    if (value.empty() || *end != 0 || n < lowest || n > highest) return false;
    out = static_cast<int>(n);
    return true;
}

// Works in three steps: gather options and files in whatever order they come, check the
// combinations, then hand over to ConvertMany or ConvertOne. Checks that involve two options wait
// until the loop is over, since either may come first.
int Convert(const std::vector<std::string>& args) {
    ConvertOptions options;
    bool batch_only_option = false;  // an option that only --to FILE... gives a meaning
    // --page and --frame fill the same options.page, so this one flag catches a second use of
    // either, and a clash with --all.
    bool page_given = false;
    bool options_done = false;
    // The options that take no value: where each goes, and whether only a
    // batch (--to FILE...) gives it a meaning.
    const struct {
        const char* name;
        // Null where there is no short form; the search below tests for that before comparing.
        const char* short_name;
        // Points into options above, so a match sets the option directly.
        bool* field;
        bool batch_only;
    } flags[] = {
        {"--all", nullptr, &options.all_pages, false},
        {"--partial", nullptr, &options.partial, false},
        {"--force", nullptr, &options.force, true},
        {"--quiet", "-q", &options.quiet, true},
        {"--keep-extension", nullptr, &options.keep_extension, true},
        {"--recursive", "-r", &options.recursive, true},
    };
    Arguments arguments;
    arguments.items.assign(args.begin() + 1, args.end());
    while (!arguments.Done()) {
        std::string a = options_done ? arguments.items[arguments.next++] : arguments.Take();
        std::string v;
        // The search runs for every word, even a file name after "--" that equals a flag; the
        // branch for files comes first and then ignores the match.
        auto flag = std::find_if(std::begin(flags), std::end(flags), [&](const auto& f) {
            return a == f.name || (f.short_name && a == f.short_name);
        });
        if (options_done || !IsOption(a)) {
            options.files.push_back(a);
        } else if (flag != std::end(flags)) {
            // Without this, "--force=no" would switch force on.
            if (arguments.has_inline_value) return UsageError(std::string(flag->name) + " takes no value");
            *flag->field = true;
            batch_only_option = batch_only_option || flag->batch_only;
        } else if (a == "--") {
            options_done = true;
        } else if (a == "--help" || a == "-h") {
            std::fputs(kConvertUsage, stdout);
            return 0;
        } else if (a == "--compression") {
            if (!arguments.Value(v)) return UsageError("--compression needs a value");
            if (!ParseCompression(v, options.compression)) {
                return UsageError("--compression is none, lzw, packbits or deflate");
            }
        } else if (a == "--to") {
            if (!arguments.Value(v)) return UsageError("--to needs a value");
            // kNone serves both as "no such kind" here and as "no --to given" in the checks after
            // the loop.
            options.to = OutputKindNamed(v);
            if (options.to == OutputKind::kNone) return UsageError("--to is bmp, tif or png");
        } else if (a == "--page" || a == "--frame") {
            // The lowest value is 0, so kFirstPicture (-1) cannot be asked for by number.
            if (!arguments.Value(v) || !ParseCount(v, 0, 0x7FFFFFFF, options.page)) {
                return UsageError(a + " takes a number, 0 for the first");
            }
            if (page_given) return UsageError("--page or --frame once");
            page_given = true;
        } else if (a == "--out-dir") {
            // The test for empty catches "--out-dir=", for which Value reports success.
            if (!arguments.Value(v) || v.empty()) return UsageError("--out-dir needs a folder");
            options.out_dir = v;
            batch_only_option = true;
        } else if (a == "-j" || a == "--jobs" || (a.size() > 2 && a.compare(0, 2, "-j") == 0)) {
            // The number may be joined on: "-j8" gives "8". "--jobs" has a dash as its second
            // character and a bare "-j" is too short, so those two go through Value. "-j=8" gives
            // "=8", which ParseCount refuses.
            if (a.size() > 2 && a[1] == 'j') {
                v = a.substr(2);
            } else if (!arguments.Value(v)) {
                return UsageError(a + " needs a number");
            }
            if (!ParseCount(v, 1, 4096, options.jobs)) {
                return UsageError(a + " takes a number of files at a time, 1 or more");
            }
            batch_only_option = true;
        } else {
            return UsageError("unknown option " + a);
        }
    }
    if (page_given && options.all_pages) return UsageError("--all converts every page: no --page or --frame with it");
    // IN OUT, or with --to the files to convert; "IN -" writes to standard output.
    const bool to_standard_output = options.files.size() == 2 && options.files[1] == "-";
    // Two names with "-" as the second mean one conversion to standard output even with --to:
    // "--to png a.tif -" goes on below, while "--to png a.tif b.tif" converts both files here.
    if (options.to != OutputKind::kNone && !to_standard_output) {
        if (options.files.empty()) return UsageError("convert --to needs at least one FILE");
        for (const std::string& file : options.files) {
            if (file == "-") return UsageError("standard input (-) is converted as IN OUT, one at a time");
        }
        return ConvertMany(options);
    }
    // Reached without --to, or with "-" as OUT. Either way a single file is converted, and options
    // for a batch are refused instead of being ignored.
    if (batch_only_option) {
        return UsageError("--out-dir, --keep-extension, -r, -j, --force and --quiet go with --to FILE...");
    }
    // The lines below rely on this check when they use files[0] and files[1].
    if (options.files.size() != 2) return UsageError("convert needs IN and OUT (or --to and FILE...)");
    const std::string& out = options.files[1];
    // "-" has no extension to tell the kind by.
    if (to_standard_output && options.to == OutputKind::kNone) {
        return UsageError("standard output (-) needs --to bmp, tif or png");
    }
    if (to_standard_output && options.all_pages) return UsageError("--all writes files: OUT cannot be -");
    // Picture bytes would garble a terminal. The status is 1 and not 2, as the command line itself
    // is well formed.
    if (to_standard_output && isatty(STDOUT_FILENO)) {
        std::fprintf(stderr, "dibio: standard output is a terminal: send it to a file or a pipe\n");
        return 1;
    }
    // For a named OUT, --to was not given, or the batch branch would have returned; the extension
    // alone decides, and it is checked before ConvertOne is called.
    if (!to_standard_output && OutputKindOf(out) == OutputKind::kNone) {
        return UsageError("OUT must end in .bmp, .tif, .tiff or .png");
    }
    return ConvertOne(options.files[0], out, options);
}

}  // namespace

// The first word alone picks the command, so an option placed before it, as in "dibio --json
// info", is reported as an unknown command.
int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) return UsageError("no command given");
    if (args[0] == "--help" || args[0] == "-h") {
        PrintUsage(stdout);
        std::printf("\n%s\n%s", kInfoUsage, kConvertUsage);
        return 0;
    }
    if (args[0] == "--version") {
        std::printf("dibio %s\n", DIBIO_VERSION_STRING);
        return 0;
    }
    if (args[0] == "info") return Info(args);
    if (args[0] == "convert") {
        // Comes before Convert so that it is in place before the first output is begun; info runs
        // without it.
        InstallInterruptCleanup();
        return Convert(args);
    }
    return UsageError("unknown command " + args[0]);
}
