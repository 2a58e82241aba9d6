// The tool in everyday use: batch conversion of folders (mixed files, a bad
// one, existing outputs, clashes, interrupts, a terminal's progress bar),
// `info --json` read back by Python's json and checked against libtiff, and the
// manual page against --help.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <csignal>

#include <dirent.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include "common/test_support.h"

namespace {

using dibio_test::Bytes;
using dibio_test::FixturePath;
using dibio_test::RunCommand;

const std::string kTool = DIBIO_TOOL;
const std::string kPython = DIBIO_PYTHON;
const std::string kScripts = std::string(DIBIO_FIXTURES) + "/../packaging";
const std::string kManual = std::string(DIBIO_FIXTURES) + "/../../man/dibio.1";

std::string Quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

struct ToolRun {
    int status;
    std::string out;
};

// The tool with stdout (not a terminal) and, with merge, stderr too.
ToolRun Tool(const std::string& arguments, bool merge = true) {
    ToolRun r;
    r.status = RunCommand(kTool + " " + arguments + (merge ? " 2>&1" : " 2>/dev/null"), &r.out);
    return r;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::vector<std::string> Split(const std::string& line, char separator) {
    std::vector<std::string> parts;
    std::istringstream in(line);
    for (std::string part; std::getline(in, part, separator);) parts.push_back(part);
    return parts;
}

void WriteBytes(const std::string& path, const Bytes& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

std::string Numbered(const char* prefix, int number, const char* suffix) {
    char name[64];
    std::snprintf(name, sizeof name, "%s%d%s", prefix, number, suffix);
    return name;
}

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

class Batch : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/dibio-batch-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override { RunCommand("rm -rf " + Quote(dir)); }

    // The names in a folder of ours, sorted, temporary files included.
    std::vector<std::string> Entries(const std::string& folder) {
        std::vector<std::string> names;
        if (DIR* d = opendir((dir + "/" + folder).c_str())) {
            while (dirent* e = readdir(d)) {
                std::string n = e->d_name;
                if (n != "." && n != "..") names.push_back(n);
            }
            closedir(d);
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    std::string Path(const std::string& relative) { return dir + "/" + relative; }
    void Copy(const std::string& from, const std::string& to) { WriteBytes(Path(to), dibio_test::ReadFileBytes(from)); }

    // A folder of TIFF and BMP inputs the readers take, named so that no two outputs clash.
    std::vector<std::string> MakeGoodInputs(const std::string& folder) {
        mkdir(Path(folder).c_str(), 0777);
        std::vector<std::string> names;
        for (const std::string& tiff : dibio_test::FixtureFiles("tiff", ".tif")) {
            std::string name = tiff.substr(tiff.rfind('/') + 1);
            Copy(tiff, folder + "/" + name);
            names.push_back(name);
        }
        for (const char* bmp : {"rgb24.bmp", "rgb24-core.bmp", "palette8.bmp", "palette4.bmp", "bilevel.bmp"}) {
            std::string name = std::string("b-") + bmp;
            Copy(FixturePath("bmp/") + bmp, folder + "/" + name);
            names.push_back(name);
        }
        return names;
    }

    std::string dir;
};

std::string Stem(const std::string& name) { return name.substr(0, name.rfind('.')); }

TEST_F(Batch, MixedFolderWithBadFilesConvertsTheRest) {
    std::vector<std::string> good = MakeGoodInputs("in");
    WriteBytes(Path("in/notes.tif"), Bytes{'h', 'e', 'l', 'l', 'o', '\n'});
    Bytes bmp = dibio_test::ReadFileBytes(FixturePath("bmp/rgb24.bmp"));
    WriteBytes(Path("in/cut.bmp"), Bytes(bmp.begin(), bmp.end() - 100));

    ToolRun r = Tool("convert --to bmp --out-dir " + Quote(Path("out")) + " -j 4 " + Quote(Path("in")) + "/*");
    EXPECT_EQ(r.status, 1) << r.out;
    std::vector<std::string> lines = Lines(r.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "converted " + std::to_string(good.size()) + ", skipped 0, failed 2");
    EXPECT_NE(r.out.find("dibio: " + Path("in/notes.tif") + ": not a GIF, PCX or TIFF file\n"), std::string::npos);
    EXPECT_NE(r.out.find("dibio: " + Path("in/cut.bmp") + ": BMP header does not fit the file"), std::string::npos);
    EXPECT_EQ(r.out.find('\r'), std::string::npos) << "a progress bar on a pipe";

    // Exactly the good files' outputs: nothing for the bad ones, no temporary file.
    std::vector<std::string> expected;
    for (const std::string& name : good) expected.push_back(Stem(name) + ".bmp");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Entries("out"), expected);

    // Each output is what the one-file conversion makes, and BMP inputs keep their pixels.
    for (const std::string& name : good) {
        std::string out = Path("out/" + Stem(name) + ".bmp");
        std::string single = Path("single.bmp");
        ASSERT_EQ(Tool("convert " + Quote(Path("in/" + name)) + " " + Quote(single)).status, 0) << name;
        EXPECT_EQ(dibio_test::ReadFileBytes(out), dibio_test::ReadFileBytes(single)) << name;
        if (name.compare(0, 2, "b-") == 0) {
            dibio_test::PeerImage input, output;
            ASSERT_TRUE(dibio_test::PillowDecode(Path("in/" + name), input));
            ASSERT_TRUE(dibio_test::PillowDecode(out, output));
            EXPECT_TRUE(input.width == output.width && input.height == output.height && input.rgb == output.rgb)
                << name;
        }
    }
}

TEST_F(Batch, OutputsGoBesideTheirInputsAndExistingOnesAreKept) {
    MakeGoodInputs("in");
    WriteBytes(Path("in/rgb-ii.bmp"), Bytes{'o', 'l', 'd'});
    ToolRun first = Tool("convert --to bmp " + Quote(Path("in/rgb-ii.tif")) + " " + Quote(Path("in/grey8.tif")));
    EXPECT_EQ(first.status, 0) << first.out;
    EXPECT_EQ(Lines(first.out).back(), "converted 1, skipped 1, failed 0");
    EXPECT_NE(first.out.find(Path("in/rgb-ii.bmp") + ": exists, skipped"), std::string::npos) << first.out;
    EXPECT_EQ(dibio_test::ReadFileBytes(Path("in/rgb-ii.bmp")), (Bytes{'o', 'l', 'd'}));
    EXPECT_TRUE(Exists(Path("in/grey8.bmp")));

    // A file that would be its own output is left alone, even with --force.
    Bytes own = dibio_test::ReadFileBytes(Path("in/b-rgb24.bmp"));
    ToolRun forced = Tool("convert --to bmp --force " + Quote(Path("in/rgb-ii.tif")) + " " + Quote(Path("in/b-rgb24.bmp")));
    EXPECT_EQ(forced.status, 0) << forced.out;
    EXPECT_EQ(Lines(forced.out).back(), "converted 1, skipped 1, failed 0");
    EXPECT_NE(forced.out.find("is its own output"), std::string::npos) << forced.out;
    EXPECT_EQ(dibio_test::ReadFileBytes(Path("in/b-rgb24.bmp")), own);
    dibio_test::PeerImage replaced;
    ASSERT_TRUE(dibio_test::PillowDecode(Path("in/rgb-ii.bmp"), replaced));
    EXPECT_EQ(replaced.width, 37);
}

TEST_F(Batch, TwoInputsWithOneOutputNameConvertOnce) {
    mkdir(Path("a").c_str(), 0777);
    mkdir(Path("b").c_str(), 0777);
    Copy(FixturePath("tiff/rgb-ii.tif"), "a/x.tif");
    Copy(FixturePath("tiff/grey8.tif"), "b/x.tif");
    ToolRun r = Tool("convert --to bmp --out-dir " + Quote(Path("out/deeper")) + " " + Quote(Path("a/x.tif")) + " " +
                 Quote(Path("b/x.tif")));
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(Lines(r.out).back(), "converted 1, skipped 0, failed 1");
    EXPECT_NE(r.out.find(Path("b/x.tif") + ": has the same output as " + Path("a/x.tif")), std::string::npos) << r.out;
    EXPECT_EQ(Entries("out/deeper"), std::vector<std::string>{"x.bmp"});
    ToolRun single = Tool("convert " + Quote(Path("a/x.tif")) + " " + Quote(Path("a.bmp")));
    ASSERT_EQ(single.status, 0);
    EXPECT_EQ(dibio_test::ReadFileBytes(Path("out/deeper/x.bmp")), dibio_test::ReadFileBytes(Path("a.bmp")));
}

TEST_F(Batch, KeptExtensionsAndWalkedFoldersGiveOneOutputEach) {
    // a.tif, a.gif and a.pcx in one folder, and a sub-folder: with -r and
    // --keep-extension every picture has an output of its own, the folders
    // below the walked one are made under --out-dir, and other files are left.
    mkdir(Path("in").c_str(), 0777);
    mkdir(Path("in/sub").c_str(), 0777);
    Copy(FixturePath("tiff/rgb-ii.tif"), "in/a.tif");
    Copy(FixturePath("gif/im-16colours.gif"), "in/a.gif");
    Copy(FixturePath("pcx/im-8bit.pcx"), "in/a.pcx");
    Copy(FixturePath("bmp/palette4.bmp"), "in/sub/b.BMP");
    WriteBytes(Path("in/notes.txt"), Bytes{'h', 'i'});
    ToolRun r = Tool("convert --to=png -r --keep-extension --out-dir=" + Quote(Path("out")) + " " + Quote(Path("in")));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(Lines(r.out).back(), "converted 4, skipped 0, failed 0");
    EXPECT_EQ(Entries("out"), (std::vector<std::string>{"a.gif.png", "a.pcx.png", "a.tif.png", "sub"}));
    EXPECT_EQ(Entries("out/sub"), std::vector<std::string>{"b.BMP.png"});
    for (const char* name : {"a.tif", "a.gif", "a.pcx", "sub/b.BMP"}) {
        dibio_test::PeerImage ours, theirs;
        ASSERT_TRUE(dibio_test::PillowDecode(Path("out/") + name + ".png", ours)) << name;
        ASSERT_TRUE(dibio_test::PillowDecode(Path("in/") + name, theirs)) << name;
        EXPECT_TRUE(ours.width == theirs.width && ours.rgb == theirs.rgb) << name;
    }
    // Without --keep-extension the three clash, and a folder without -r fails.
    ToolRun clash = Tool("convert --to png -r --out-dir " + Quote(Path("out2")) + " " + Quote(Path("in")));
    EXPECT_EQ(clash.status, 1);
    EXPECT_EQ(Lines(clash.out).back(), "converted 2, skipped 0, failed 2") << clash.out;
    ToolRun folder = Tool("convert --to png --out-dir " + Quote(Path("out3")) + " " + Quote(Path("in")));
    EXPECT_EQ(folder.status, 1);
    EXPECT_TRUE(Entries("out3").empty());
}

TEST_F(Batch, QuietPrintsOnlyFailures) {
    MakeGoodInputs("in");
    ToolRun quiet = Tool("convert --to bmp -q -j2 --out-dir " + Quote(Path("out")) + " " + Quote(Path("in")) + "/*");
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.out, "");
    ToolRun again = Tool("convert --to bmp --quiet --jobs 3 --out-dir " + Quote(Path("out")) + " " + Quote(Path("in")) +
                     "/* " + Quote(Path("missing.tif")));
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.out, "dibio: " + Path("missing.tif") + ": No such file or directory\n");
}

TEST_F(Batch, UsageErrorsExitTwo) {
    for (const char* arguments :
         {"convert --to gif a.tif", "convert --to", "convert --to bmp", "convert --to bmp -j 0 a.tif",
          "convert --to bmp -j many a.tif", "convert --to bmp -j", "convert --out-dir d a.tif b.bmp",
          "convert --force a.tif b.bmp", "convert -q a.tif b.bmp", "convert --to bmp --compression zip a.tif",
          "convert --to bmp --bogus a.tif", "info --bogus a.tif", "info --json", "convert --to=gif a.tif",
          "convert --force=yes --to bmp a.tif", "convert --to png -", "convert a.tif - ", "convert a.tif out.png --all --page 1",
          "convert a.tif --to png - --all", "convert --keep-extension a.tif b.png", "convert -r a.tif b.png",
          "convert a.tif b.png --page x", "convert a.tif b.png --frame -1"}) {
        ToolRun r = Tool(arguments);
        EXPECT_EQ(r.status, 2) << arguments;
        EXPECT_NE(r.out.find("usage: dibio"), std::string::npos) << arguments;
    }
}

TEST_F(Batch, InterruptionLeavesNoTemporaryFiles) {
    // The sample converts to a BMP of more than 1 KiB: with a 1 KiB limit on file
    // size the first write past it raises SIGXFSZ on whichever thread makes it,
    // while other threads have outputs of their own open.
    mkdir(Path("in").c_str(), 0777);
    std::string inputs;
    for (int i = 0; i < 16; ++i) {
        std::string name = Numbered("in/s", i, ".tif");
        Copy(std::string(DIBIO_FIXTURES) + "/../../samples/sample.tif", name);
        inputs += " ";
        inputs += Quote(Path(name));
    }
    mkdir(Path("out").c_str(), 0777);
    std::string command = "ulimit -f 1; exec " + kTool + " convert --to bmp -j 4 --out-dir " + Quote(Path("out")) + inputs;
    int status = RunCommand("sh -c " + Quote(command) + " 2>&1");
    EXPECT_NE(status, 0);
    EXPECT_TRUE(Entries("out").empty()) << Entries("out").front();
}

TEST_F(Batch, TerminatedBatchLeavesOnlyCompleteOutputs) {
    // SIGTERM part-way through: the outputs already renamed into place stay, and
    // they are whole; the ones being written are removed.
    mkdir(Path("in").c_str(), 0777);
    for (int i = 0; i < 200; ++i) Copy(std::string(DIBIO_FIXTURES) + "/../../samples/sample.tif", Numbered("in/s", i, ".tif"));
    ASSERT_EQ(Tool("convert " + Quote(Path("in/s0.tif")) + " " + Quote(Path("whole.bmp"))).status, 0);
    const Bytes whole = dibio_test::ReadFileBytes(Path("whole.bmp"));
    std::string command = kTool + " convert --to bmp -j 4 --out-dir " + Quote(Path("out")) + " " + Quote(Path("in")) +
                          "/*.tif & pid=$!; sleep 0.05; kill -TERM $pid; wait $pid";
    std::string printed;
    int status = RunCommand("sh -c " + Quote(command) + " 2>&1", &printed);
    EXPECT_TRUE(status == 128 + SIGTERM || status == 0) << status;
    // The run ends with what was done, interrupted or not (the shell may add a line of its own).
    const std::string summary = status == 0 ? "\nconverted 200, " : "\ninterrupted: converted ";
    const size_t at = ("\n" + printed).rfind(summary);
    ASSERT_NE(at, std::string::npos) << printed;
    if (status != 0) {
        EXPECT_NE(printed.find(" of 200 not done\n", at), std::string::npos) << printed;
    }
    for (const std::string& name : Entries("out")) {
        ASSERT_EQ(name.find(".dibio-"), std::string::npos) << name;
        EXPECT_EQ(dibio_test::ReadFileBytes(Path("out/" + name)), whole) << name;
    }
}

TEST_F(Batch, TiffOutputsInEachCompression) {
    MakeGoodInputs("in");
    const struct {
        const char* option;
        const char* pillow_name;
    } cases[] = {{"none", "raw"}, {"lzw", "tiff_lzw"}, {"packbits", "packbits"}, {"deflate", "tiff_adobe_deflate"}};
    for (const auto& c : cases) {
        std::string out = Path(std::string("out-") + c.option);
        ToolRun r = Tool("convert --to tif --compression " + std::string(c.option) + " --out-dir " + Quote(out) + " " +
                     Quote(Path("in/b-rgb24.bmp")) + " " + Quote(Path("in/b-palette4.bmp")));
        ASSERT_EQ(r.status, 0) << r.out;
        for (const char* name : {"b-rgb24", "b-palette4"}) {
            std::string tiff = out + "/" + name + ".tif";
            std::string compression;
            RunCommand(kPython + " -c " +
                           Quote("import sys; from PIL import Image; print(Image.open(sys.argv[1]).info['compression'])") +
                           " " + Quote(tiff),
                       &compression);
            EXPECT_EQ(compression, std::string(c.pillow_name) + "\n") << tiff;
            dibio_test::PeerImage input, output;
            ASSERT_TRUE(dibio_test::PillowDecode(Path(std::string("in/") + name + ".bmp"), input));
            ASSERT_TRUE(dibio_test::LibtiffDecode(tiff, output)) << tiff;
            EXPECT_TRUE(input.width == output.width && input.height == output.height && input.rgb == output.rgb)
                << tiff;
        }
    }
}

TEST_F(Batch, ProgressBarOnATerminal) {
    mkdir(Path("in").c_str(), 0777);
    std::string inputs;
    for (int i = 0; i < 40; ++i) {
        std::string name = Numbered("in/p", i, ".bmp");
        Copy(FixturePath("bmp/palette8.bmp"), name);
        inputs += " ";
        inputs += Quote(Path(name));
    }
    WriteBytes(Path("in/bad.bmp"), Bytes{'B', 'M', 0, 0});
    std::string convert = "convert --to bmp -j 2 --out-dir " + Quote(Path("out")) + inputs +
                          " " + Quote(Path("in/bad.bmp"));
    std::string screen;
    int status = RunCommand(kPython + " " + Quote(kScripts + "/pty_run.py") + " " + kTool + " " + convert, &screen);
    EXPECT_EQ(status, 1) << screen;
    // The bar is drawn over itself with a carriage return, starts at none done
    // and ends at all done, with the rate.
    EXPECT_NE(screen.find("\r\033[K["), std::string::npos) << screen;
    EXPECT_NE(screen.find("] 0/41 files"), std::string::npos) << screen;
    size_t last = screen.find("] 41/41 files, ");
    ASSERT_NE(last, std::string::npos) << screen;
    std::string rate = screen.substr(last + 15, screen.find(" files/s", last) - last - 15);
    EXPECT_TRUE(!rate.empty() && rate.find_first_not_of("0123456789.") == std::string::npos) << rate;
    EXPECT_NE(screen.find("dibio: " + Path("in/bad.bmp") + ": "), std::string::npos) << screen;
    // The summary stands on a line of its own after the bar is cleared.
    std::string end = screen.substr(screen.rfind("\r\033[K"));
    EXPECT_EQ(end.substr(0, 14), "\r\033[Kconverted ") << screen;
    EXPECT_EQ(end.back(), '\n') << screen;
    EXPECT_EQ(std::count(end.begin(), end.end(), '\n'), 1) << screen;
    // The terminal shows no bar with --quiet.
    std::string quiet;
    RunCommand(kPython + " " + Quote(kScripts + "/pty_run.py") + " " + kTool + " " + convert + " --force --quiet",
               &quiet);
    EXPECT_EQ(quiet.find("files/s"), std::string::npos) << quiet;
    EXPECT_EQ(quiet.find("converted"), std::string::npos) << quiet;
}

// libtiff's reading of the fields `info` reports.
struct LibtiffFields {
    uint32_t width = 0, height = 0, strips = 0;
    uint16_t bits = 0, samples = 0, compression = 0, planar = 0, photometric = 0;
    bool big_endian = false;
};

bool ReadLibtiffFields(const std::string& path, LibtiffFields& f) {
    TIFFSetWarningHandler(nullptr);
    TIFF* tiff = TIFFOpen(path.c_str(), "r");
    if (!tiff) return false;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &f.width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &f.height);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &f.bits);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &f.samples);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &f.compression);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &f.planar);
    TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &f.photometric);
    f.strips = TIFFNumberOfStrips(tiff);
    f.big_endian = TIFFIsBigEndian(tiff);
    TIFFClose(tiff);
    return true;
}

TEST_F(Batch, InfoJsonParsesAndAgreesWithLibtiff) {
    std::vector<std::string> tiffs = dibio_test::FixtureFiles("tiff", ".tif");
    // Names JSON must escape: a quote, a backslash, a tab; and a byte that is not UTF-8.
    Copy(FixturePath("tiff/rgb-ii.tif"), "odd \"name\" \\ \t é.tif");
    Copy(FixturePath("tiff/rgb-ii.tif"), "bad-\xff.tif");
    Copy(FixturePath("bmp/palette4.bmp"), "palette4.bmp");
    Copy(FixturePath("bmp/rle8.bmp"), "rle8.bmp");
    WriteBytes(Path("notes.txt"), Bytes{'h', 'i'});
    std::string files;
    for (const std::string& t : tiffs) files += " " + Quote(t);
    for (const char* name : {"odd \"name\" \\ \t é.tif", "bad-\xff.tif", "palette4.bmp", "rle8.bmp", "notes.txt"}) {
        files += " " + Quote(Path(name));
    }
    std::string table;
    int status = RunCommand(kTool + " info --json" + files + " 2>/dev/null | " + kPython + " " +
                                Quote(kScripts + "/json_fields.py"),
                            &table);
    ASSERT_EQ(status, 0) << "Python's json refused the output:\n" << table;
    std::vector<std::string> rows = Lines(table);
    ASSERT_EQ(rows.size(), tiffs.size() + 5);
    auto quoted = [](const std::string& s) { return "\"" + s + "\""; };

    for (size_t i = 0; i < tiffs.size(); ++i) {
        std::vector<std::string> m = Split(rows[i], '\t');
        ASSERT_EQ(m.size(), 27u) << rows[i];
        LibtiffFields f;
        ASSERT_TRUE(ReadLibtiffFields(tiffs[i], f)) << tiffs[i];
        EXPECT_EQ(m[0], quoted(tiffs[i]));
        EXPECT_EQ(m[1], quoted("TIFF"));
        EXPECT_EQ(m[2], std::to_string(f.width)) << tiffs[i];
        EXPECT_EQ(m[3], std::to_string(f.height)) << tiffs[i];
        // bits is the picture's depth as the reader makes it (grey with alpha
        // becomes 32 bits); the file's own samples and bits follow below.
        dibio_test::Picture picture;
        ASSERT_EQ(dibio_test::ReadWith(dibio_test::ReadTiff, tiffs[i], &picture), 1) << tiffs[i];
        EXPECT_EQ(m[4], std::to_string(picture.bits())) << tiffs[i];
        EXPECT_EQ(m[7], std::to_string(f.compression)) << tiffs[i];
        EXPECT_EQ(m[8], quoted(f.big_endian ? "MM" : "II")) << tiffs[i];
        EXPECT_EQ(m[9], std::to_string(f.strips)) << tiffs[i];
        EXPECT_EQ(m[10], std::to_string(f.planar)) << tiffs[i];
        EXPECT_EQ(m[12], std::to_string(f.photometric)) << tiffs[i];
        EXPECT_EQ(m[14], "-") << tiffs[i];
        EXPECT_EQ(m[15], "false") << tiffs[i];  // no fixture here is tiled
        EXPECT_EQ(m[20], std::to_string(f.samples)) << tiffs[i];
        EXPECT_EQ(m[21], std::to_string(f.bits)) << tiffs[i];
        EXPECT_EQ(m[24], "true") << tiffs[i];  // every fixture here reads whole
        EXPECT_EQ(m[25], "false") << tiffs[i];
        EXPECT_EQ(m[26], "-") << tiffs[i];
    }
    std::vector<std::string> odd = Split(rows[tiffs.size()], '\t');
    EXPECT_EQ(odd[0], quoted(Path("odd \\\"name\\\" \\\\ \\t \\u00e9.tif")));
    EXPECT_EQ(odd[2], "37");
    std::vector<std::string> stray = Split(rows[tiffs.size() + 1], '\t');
    EXPECT_EQ(stray[0], quoted(Path("bad-\\ufffd.tif")));
    std::vector<std::string> bmp = Split(rows[tiffs.size() + 2], '\t');
    EXPECT_EQ(bmp[1], quoted("BMP"));
    EXPECT_EQ(bmp[2] + " " + bmp[3] + " " + bmp[4] + " " + bmp[5], "37 23 4 16");
    EXPECT_EQ(bmp[6], quoted("none"));
    EXPECT_EQ(bmp[13], "false");
    std::vector<std::string> rle = Split(rows[tiffs.size() + 3], '\t');
    EXPECT_EQ(rle[6], quoted("RLE8"));  // described, though not converted
    std::vector<std::string> text = Split(rows[tiffs.size() + 4], '\t');
    EXPECT_EQ(text[1], "-");
    EXPECT_EQ(text[14], quoted("not a GIF, PCX or TIFF file"));
}

// The options a text names: --long ones and -x short ones at word starts.
std::set<std::string> OptionsIn(const std::string& text) {
    std::set<std::string> options;
    const std::string starts = " \t\n[|,(";
    for (size_t i = 0; i + 1 < text.size(); ++i) {
        bool at_word_start = i == 0 || starts.find(text[i - 1]) != std::string::npos;
        if (!at_word_start || text[i] != '-') continue;
        size_t end = i + 1;
        if (text[end] == '-') ++end;
        if (end >= text.size() || text[end] < 'a' || text[end] > 'z') continue;
        while (end < text.size() && ((text[end] >= 'a' && text[end] <= 'z') || text[end] == '-')) ++end;
        options.insert(text.substr(i, end - i));
        i = end;
    }
    return options;
}

TEST(Manual, RendersCleanlyAndNamesWhatHelpNames) {
    std::string warnings;
    int status = RunCommand("groff -man -Tutf8 -ww -z " + Quote(kManual) + " 2>&1", &warnings);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(warnings, "");
    // man -l shows it (where man is installed), and groff gives the plain text the checks read.
    if (RunCommand("command -v man >/dev/null") == 0) {
        EXPECT_EQ(RunCommand("MANWIDTH=80 man -P cat -l " + Quote(kManual) + " >/dev/null 2>&1"), 0);
    }
    std::string rendered;
    ASSERT_EQ(RunCommand("groff -man -Tutf8 -rLL=80n -P-cbou " + Quote(kManual) + " 2>&1", &rendered), 0);
    EXPECT_NE(rendered.find("dibio convert --to bmp|tif|png [--compression"), std::string::npos) << rendered;
    EXPECT_NE(rendered.find("none|lzw|packbits|deflate]"), std::string::npos) << rendered;

    std::string help;
    ASSERT_EQ(RunCommand(kTool + " --help", &help), 0);
    // The examples use other programs' options.
    std::set<std::string> in_help = OptionsIn(help), in_manual = OptionsIn(rendered.substr(0, rendered.find("EXAMPLES")));
    EXPECT_EQ(in_help, in_manual);
    for (const char* expected : {"--json", "--to", "--compression", "--out-dir", "-j", "--jobs", "--force", "--quiet",
                                 "-q", "--help", "--version", "--page", "--frame", "--all", "--partial",
                                 "--keep-extension", "-r", "--recursive"}) {
        EXPECT_TRUE(in_help.count(expected)) << expected;
    }
    // Every command of the usage has its own section in the manual.
    for (const char* command : {"info", "convert IN OUT", "convert --to"}) {
        EXPECT_NE(rendered.find("\n   " + std::string(command)), std::string::npos) << command;
    }
}

}  // namespace
