/*
 * Drives the built command-line tool through the shell and checks its exit status, its messages
 * and the files it leaves behind. Cli gives a test its own temporary folder, Tool runs the program
 * with both output streams merged, and Entries then shows whether stray output or temporary files
 * remain. Converted pictures are judged by Pillow: the output and the input are decoded the same
 * way and compared. A few tests call the tool's own functions or the library's readers directly,
 * to check the PNG writer, page file names, time texts and shared error texts. Those that go
 * through the shell need Python with Pillow, and one needs tiffcp.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include "common/test_support.h"
#include "image/packed_dib.h"
#include "convert.h"
#include "png_write.h"
#include "progress.h"

namespace {

using dibio_test::Bytes;

using dibio_test::RunCommand;

// With stdout and stderr merged, a test that compares `out` for equality also proves that nothing
// else was printed on either stream.
struct ToolRun {
    int status;
    std::string out;
};

// Runs the tool with the given arguments; stdout and stderr together.
ToolRun Tool(const std::string& arguments) {
    ToolRun r;
    // The arguments reach the shell unquoted, so it splits them into words: "" runs the tool with
    // no argument at all, and a path with a space would become two arguments.
    r.status = RunCommand(std::string(DIBIO_TOOL) + " " + arguments + " 2>&1", &r.out);
    return r;
}

// Googletest makes a new object for each test, so each test starts with an empty folder and can
// compare the whole folder listing without seeing another test's files.
class Cli : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the generated name over the X characters, so the pattern has to be a
        // writable array and not a pointer to a literal. If it fails, the fatal assertion in SetUp
        // keeps the test body from running.
        char pattern[] = "/tmp/dibio-cli-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override { RunCommand("rm -rf '" + dir + "'"); }
    // Names in the folder, the temporary files included.
    std::vector<std::string> Entries() {
        // readdir gives names in no set order and nothing is sorted here, so comparing the result
        // with a list is reliable only for one name or none, as the tests below do.
        std::vector<std::string> names;
        if (DIR* d = opendir(dir.c_str())) {
            while (dirent* e = readdir(d)) {
                std::string n = e->d_name;
                // Only the two folder entries are dropped. Other names that begin with a dot are
                // kept, so a hidden temporary file would be noticed too.
                if (n != "." && n != "..") names.push_back(n);
            }
            closedir(d);
        }
        return names;
    }
    std::string dir;
};

// Status 2 means the command line itself was wrong, while status 1, tested further down, means a
// file could not be handled.
TEST_F(Cli, UsageErrorsExitTwo) {
    // The cases cover a missing or unknown command, too few and too many names, an output kind
    // that is not written, a bad option value in both spellings, an unknown option, a value given
    // to a plain switch, and standard output with no --to to name its kind.
    for (const char* arguments : {"", "frobnicate", "info", "convert only-one", "convert a b c",
                                  "convert a.tif b.gif", "convert a.tif b.tif --compression zip",
                                  "convert a.tif b.tif --bogus", "convert a.tif b.tif --compression=zip",
                                  "convert a.tif b.tif --all=yes", "convert - -"}) {
        ToolRun r = Tool(arguments);
        EXPECT_EQ(r.status, 2) << arguments;
        EXPECT_NE(r.out.find("usage: dibio"), std::string::npos) << arguments;
    }
    ToolRun help = Tool("--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("usage: dibio info [--json] FILE..."), std::string::npos);
    // Each command has its own help, on standard output with status 0.
    for (const char* command : {"info", "convert"}) {
        ToolRun own = Tool(std::string(command) + " --help");
        EXPECT_EQ(own.status, 0) << command;
        // rfind with position 0 can match only at the very start, so this is a "starts with" test:
        // text before the usage line would fail it.
        EXPECT_EQ(own.out.rfind(std::string("usage: dibio ") + command, 0), 0u) << own.out;
    }
    ToolRun version = Tool("--version");
    EXPECT_EQ(version.status, 0);
    // The literals are joined by the compiler, so DIBIO_VERSION_STRING has to be a string literal
    // macro.
    EXPECT_EQ(version.out, "dibio " DIBIO_VERSION_STRING "\n");
}

TEST_F(Cli, UnreadableFilesExitOneNamingTheFile) {
    std::string text = dir + "/notes.txt";
    RunCommand("printf 'hello, world\\n' > '" + text + "'");
    ToolRun missing = Tool(dir + "/missing.tif");
    EXPECT_EQ(missing.status, 2);  // not a command at all
    missing = Tool("info " + dir + "/missing.tif");
    EXPECT_EQ(missing.status, 1);
    // The message takes the form "dibio: FILE: reason", with the path exactly as it was given on
    // the command line.
    EXPECT_EQ(missing.out, "dibio: " + dir + "/missing.tif: No such file or directory\n");
    ToolRun not_image = Tool("info " + text);
    EXPECT_EQ(not_image.status, 1);
    EXPECT_EQ(not_image.out, "dibio: " + text + ": not a GIF, PCX or TIFF file\n");
    ToolRun convert = Tool("convert " + text + " " + dir + "/out.bmp");
    EXPECT_EQ(convert.status, 1);
    // The failed conversion must leave neither out.bmp nor a temporary file beside the input.
    EXPECT_EQ(Entries(), std::vector<std::string>{"notes.txt"});
}

TEST_F(Cli, InfoReportsTiffDirectories) {
    ToolRun r = Tool("info " + dibio_test::FixturePath("tiff/rgb-ii.tif") + " " + dibio_test::FixturePath("tiff/rgb-mm.tif"));
    EXPECT_EQ(r.status, 0) << r.out;
    // The search text runs from the file name to the newline, so every field after the name is
    // fixed, while the folder in front may vary. The check for the second file stops at the byte
    // order, the field in which it is meant to differ.
    EXPECT_NE(r.out.find("rgb-ii.tif: TIFF 37x23, 24 bits per pixel, 0 colours, compression none (1), byte order II, "
                         "1 strips, planar configuration 1, photometric RGB, sample format unsigned, 3 x 8 bits, 1 page\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("rgb-mm.tif: TIFF 37x23, 24 bits per pixel, 0 colours, compression none (1), byte order MM"),
              std::string::npos)
        << r.out;
}

TEST_F(Cli, ConvertWritesABmpPillowReads) {
    std::string out = dir + "/sample.bmp";
    ToolRun r = Tool("convert " + std::string(DIBIO_FIXTURES) + "/../../samples/sample.tif " + out);
    ASSERT_EQ(r.status, 0) << r.out;
    dibio_test::PeerImage image;
    std::string error;
    ASSERT_TRUE(dibio_test::PillowDecode(out, image, &error)) << error;
    EXPECT_EQ(image.width, 160);
    EXPECT_EQ(image.height, 120);
    EXPECT_EQ(Entries(), std::vector<std::string>{"sample.bmp"});  // no temporary file left
}

TEST_F(Cli, FailedConvertLeavesAnExistingOutputAlone) {
    std::string out = dir + "/out.bmp";
    // The old content has no newline, so the file is exactly three bytes. It would be lost if the
    // output were opened for writing before the input proved readable.
    RunCommand("printf 'old' > '" + out + "'");
    ToolRun r = Tool("convert " + dir + "/missing.gif " + out);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(dibio_test::ReadFileBytes(out), (dibio_test::Bytes{'o', 'l', 'd'}));
}

TEST_F(Cli, InterruptedConvertLeavesNoOutput) {
    // A 1 KiB file-size limit stops the write part-way with SIGXFSZ.
    std::string out = dir + "/big.bmp";
    // The limit is set in a shell of its own so that it does not touch the test process, and exec
    // puts the tool in that shell's place, so the status that comes back is the tool's.
    std::string command = "ulimit -f 1; exec " + std::string(DIBIO_TOOL) + " convert " + std::string(DIBIO_FIXTURES) +
                          "/../../samples/sample.tif " + out;
    int status = RunCommand("sh -c '" + command + "' 2>&1");
    // Any failing status will do here; the exact status and message under such a limit are checked
    // in FailedWritesGiveTheSystemsReason.
    EXPECT_NE(status, 0);
    EXPECT_TRUE(Entries().empty());
}

// The text as one shell word.
std::string Quote(const std::string& s) {
    std::string quoted = "'";
    // A single quote cannot appear inside a single-quoted shell word, so it closes the word, adds
    // an escaped quote and opens the word again: it's becomes 'it'\''s'.
    for (char c : s) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Pillow's values of a file: the single band as stored, or the RGB bytes
// (whichever `raw` says), and the mode it opens the file in.
struct PillowView {
    std::string mode;
    int width = 0, height = 0;
    // Only one of `values` and `rgb` is filled, depending on `raw`; the other stays empty. Callers
    // can therefore compare both fields without asking which one was used.
    std::vector<uint32_t> values;
    Bytes rgb;
};

// Starts Pillow twice, once for the mode and once for the pixels. The checks are EXPECT because
// ASSERT needs a function returning void; after a failed decode the failure is recorded and a view
// with no pixels is returned.
PillowView ViewWithPillow(const std::string& path, bool raw) {
    PillowView view;
    std::string mode;
    RunCommand(std::string(DIBIO_PYTHON) + " -c " +
                   Quote("import sys; from PIL import Image; print(Image.open(sys.argv[1]).mode, end='')") + " " +
                   Quote(path),
               &view.mode);
    std::string error;
    if (raw) {
        EXPECT_TRUE(dibio_test::PillowValues(path, view.width, view.height, view.values, &error)) << path << error;
    } else {
        dibio_test::PeerImage image;
        EXPECT_TRUE(dibio_test::PillowDecode(path, image, &error)) << path << error;
        view.width = image.width;
        view.height = image.height;
        view.rgb = image.rgb;
    }
    return view;
}

// Pillow's view of every page or frame of `source` (ImageSequence, as RGBA)
// against the PNGs given, in order; prints what differs, or "same".
const char kComparePages[] =
    "import sys\n"
    "from PIL import Image, ImageSequence\n"
    "source, pngs = sys.argv[1], sys.argv[2:]\n"
    "frames = [f.convert('RGBA').tobytes() for f in ImageSequence.Iterator(Image.open(source))]\n"
    "ours = [Image.open(p).convert('RGBA').tobytes() for p in pngs]\n"
    "print('same' if frames == ours else '%d frames, %d of ours differ' % (len(frames),\n"
    "      sum(a != b for a, b in zip(frames, ours)) + abs(len(frames) - len(ours))))\n";

TEST_F(Cli, PngOutputShowsWhatPillowShowsOfTheInput) {
    // One row per picture form the readers make; the PNG's mode is what the
    // form becomes (palette, grey of the same depth, RGB, 16-bit grey or RGB).
    const struct {
        const char* input;
        const char* png_mode;
        // PeerImage holds 8 bits per channel, too few to compare 16-bit grey, so those rows use
        // the stored values. The rgb16 row is compared at 8 bits per channel.
        bool raw;  // compare the stored values (16-bit grey), not RGB
    } cases[] = {
        {"tiff/bilevel.tif", "1", false},        {"tiff/grey2.tif", "L", false},
        {"tiff/grey4.tif", "L", false},          {"tiff/grey8.tif", "L", false},
        {"tiff/grey8-white-is-zero.tif", "L", false},
        {"tiff/palette4.tif", "P", false},       {"tiff/palette8-lzw-rows1.tif", "P", false},
        {"tiff/rgb-lzw.tif", "RGB", false},      {"tiff/rgb-planes-lzw.tif", "RGB", false},
        {"tiff/rgb-packbits.tif", "RGB", false},  {"tiff/rgba.tif", "RGBA", false},
        {"tiff/rgba-planes-lzw.tif", "RGBA", false}, {"tiff/grey-alpha-pillow-packbits.tif", "RGBA", false},
        {"tiff/rgb16.tif", "RGB", false},        {"tiff/grey16.tif", "I", true},
        {"tiff/grey16-mm.tif", "I", true},    {"gif/im-256colours.gif", "P", false},
        {"gif/gs-3colours.gif", "P", false},     {"pcx/im-24bit.pcx", "RGB", false},
        {"pcx/nb-4planes.pcx", "P", false},      {"bmp/palette4.bmp", "P", false},
    };
    for (const auto& c : cases) {
        std::string input = dibio_test::FixturePath(c.input);
        // The same name is used for each case, so from the second one on the tool must also
        // replace an existing output.
        std::string png = dir + "/out.png";
        ToolRun r = Tool("convert " + input + " " + png);
        ASSERT_EQ(r.status, 0) << c.input << ": " << r.out;
        PillowView ours = ViewWithPillow(png, c.raw), theirs = ViewWithPillow(input, c.raw);
        EXPECT_EQ(ours.mode, c.png_mode) << c.input;
        EXPECT_EQ(ours.width, theirs.width) << c.input;
        EXPECT_EQ(ours.height, theirs.height) << c.input;
        EXPECT_TRUE(ours.rgb == theirs.rgb && ours.values == theirs.values) << c.input;
    }
    // Pictures with alpha keep it: every channel as Pillow shows the input.
    for (const char* input : {"tiff/rgba.tif", "tiff/rgba-planes-lzw.tif", "tiff/grey-alpha-pillow-packbits.tif"}) {
        const std::string png = dir + "/alpha.png";
        ASSERT_EQ(Tool("convert " + dibio_test::FixturePath(input) + " " + png).status, 0) << input;
        std::string verdict;
        // The comparison above went through RGB and so ignored alpha; this one goes through RGBA.
        // The script also compares the number of pages, so an input with a second page would not
        // give "same".
        RunCommand(std::string(DIBIO_PYTHON) + " -c " + Quote(kComparePages) + " " + dibio_test::FixturePath(input) +
                       " " + png,
                   &verdict);
        EXPECT_EQ(verdict, "same\n") << input;
    }
    // 12-bit grey becomes 16-bit grey, scaled so that 4095 is 65535.
    std::string png = dir + "/grey12.png";
    ASSERT_EQ(Tool("convert " + dibio_test::FixturePath("tiff/grey12.tif") + " " + png).status, 0);
    PillowView ours = ViewWithPillow(png, true), theirs = ViewWithPillow(dibio_test::FixturePath("tiff/grey12.tif"), true);
    EXPECT_EQ(ours.mode, "I");
    // Equal sizes are required before the loop indexes both lists.
    ASSERT_EQ(ours.values.size(), theirs.values.size());
    for (size_t i = 0; i < ours.values.size(); ++i) {
        // Adding 2047, just under half of 4095, rounds to the nearest value: 4095 gives 65535, 1
        // gives 16 (from 16.004) and 2048 gives 32776 (from 32775.502). The largest product,
        // 268365825, fits in 32 bits.
        ASSERT_EQ(ours.values[i], (theirs.values[i] * 65535 + 2047) / 4095) << i;
    }
}

// A picture made here, for the forms no fixture reads into yet: 32-bit blue,
// green, red, alpha, a palette whose table carries alpha, and a resolution.
HGLOBAL MadePicture(int bits, int width, int height) {
    // The block is returned unlocked and belongs to the caller, who frees it.
    HGLOBAL block = dibio::CreatePackedDib(width, height, bits);
    auto* header = static_cast<BITMAPINFOHEADER*>(GlobalLock(block));
    uint8_t* pixels = dibio::PixelArea(header);
    // The fill covers the row padding as well, so a writer that took padding for pixels would show
    // wrong values. As 37 is odd, the byte values repeat only after 256 steps.
    for (uint32_t i = 0; i < header->biSizeImage; ++i) pixels[i] = static_cast<uint8_t>(i * 37 + 11);
    // The two resolutions differ so that swapping them would be noticed. 300 / 0.0254 is 11811.02
    // and 150 / 0.0254 is 5905.5, both rounded to whole pixels per metre.
    header->biXPelsPerMeter = 11811;  // 300 per inch
    header->biYPelsPerMeter = 5906;   // 150 per inch
    RGBQUAD* table = dibio::ColourTable(header);
    for (uint32_t i = 0; i < header->biClrUsed; ++i) {
        // The order is blue, green, red, alpha. Entry 3 is 9, 252, 21 with alpha 0, and entry 4 is
        // 12, 251, 28 with alpha 130. The alpha reaches 255 at entry 254, so it still fits in a
        // byte.
        table[i] = RGBQUAD{uint8_t(i * 3), uint8_t(255 - i), uint8_t(i * 7), uint8_t(i % 3 == 0 ? 0 : 128 + i / 2)};
    }
    GlobalUnlock(block);
    return block;
}

TEST_F(Cli, PngWriterKeepsAlphaAndResolution) {
    const std::string png = dir + "/made.png";
    for (int bits : {32, 8}) {
        HGLOBAL picture = MadePicture(bits, 5, 3);
        int fd = open(png.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::string reason;
        ASSERT_TRUE(dibio_tool::WritePngFile(fd, picture, reason)) << reason;
        // The test keeps both the descriptor and the picture: it closes one here and, after
        // working out the expected pixels, frees the other.
        close(fd);
        // What each pixel should show, as RGBA, top row first.
        auto* header = static_cast<BITMAPINFOHEADER*>(GlobalLock(picture));
        std::string expected;
        const int64_t stride = dibio::RowStride(5, bits);
        // Rows are stored bottom first, so counting down from 2 gives the top row first, the order
        // in which Pillow lists pixels.
        for (int y = 2; y >= 0; --y) {
            const uint8_t* row = dibio::PixelArea(header) + y * stride;
            for (int x = 0; x < 5; ++x) {
                // A 32-bit pixel has its bytes in the same order as an RGBQUAD, while an 8-bit
                // pixel is an index into the table. The first stored 32-bit pixel, bytes 11, 48,
                // 85, 122, is expected as "85,48,11,122 ".
                RGBQUAD q = bits == 32 ? RGBQUAD{row[4 * x], row[4 * x + 1], row[4 * x + 2], row[4 * x + 3]}
                                       : dibio::ColourTable(header)[row[x]];
                expected += std::to_string(q.rgbRed) + "," + std::to_string(q.rgbGreen) + "," +
                            std::to_string(q.rgbBlue) + "," + std::to_string(q.rgbReserved) + " ";
            }
        }
        GlobalUnlock(picture);
        GlobalFree(picture);
        std::string seen;
        ASSERT_EQ(RunCommand(std::string(DIBIO_PYTHON) + " -c " +
                                 Quote("import sys; from PIL import Image\n"
                                       "i = Image.open(sys.argv[1]); print(i.mode, [round(d) for d in i.info['dpi']])\n"
                                       "print(''.join('%d,%d,%d,%d ' % p for p in i.convert('RGBA').getdata()), end='')") +
                                 " " + Quote(png),
                             &seen),
                  0)
            << seen;
        // Mode P for the 8-bit picture shows that the palette was kept although its entries carry
        // alpha. The resolution is rounded because whole pixels per metre give back only about 300
        // and 150.
        EXPECT_EQ(seen, std::string(bits == 32 ? "RGBA" : "P") + " [300, 150]\n" + expected) << bits;
    }
}

TEST_F(Cli, ConvertRefusesToWriteOverItsInput) {
    const std::string tif = dir + "/x.tif";
    // The hard link is a second name for the same file, which comparing path texts cannot reveal;
    // the tool has to recognise the file itself.
    RunCommand("cp " + dibio_test::FixturePath("tiff/rgb-ii.tif") + " " + Quote(tif) + " && ln " + Quote(tif) + " " +
               Quote(dir + "/hard.tif"));
    const Bytes before = dibio_test::ReadFileBytes(tif);
    for (const std::string& out : {tif, dir + "/./x.tif", dir + "/hard.tif"}) {
        ToolRun r = Tool("convert " + tif + " " + out + " --compression packbits");
        EXPECT_EQ(r.status, 1) << out;
        EXPECT_EQ(r.out, "dibio: " + out + ": is the input file itself: not replaced\n");
        // Reading through the first name is enough for all three, since they lead to the same
        // bytes.
        EXPECT_EQ(dibio_test::ReadFileBytes(tif), before) << out;
    }
}

TEST_F(Cli, StandardInputAndOutput) {
    const std::string tif = dibio_test::FixturePath("tiff/palette8-pillow-lzw.tif");
    const std::string gif = dibio_test::FixturePath("gif/im-noise-256.gif");
    // From a pipe to a pipe, and from a file to standard output, in each kind.
    const struct {
        std::string command;
        std::string input;
    } cases[] = {
        {"cat " + tif + " | " DIBIO_TOOL " convert - --to png - | cat > " + dir + "/out", tif},
        {"cat " + gif + " | " DIBIO_TOOL " convert - --to=tif - --compression=deflate | cat > " + dir + "/out", gif},
        {"cat " + gif + " | " DIBIO_TOOL " convert - --to=tif - | cat > " + dir + "/out", gif},
        {DIBIO_TOOL " convert " + gif + " - --to bmp > " + dir + "/out", gif},
        {DIBIO_TOOL " convert - " + dir + "/out.png < " + tif + " && mv " + dir + "/out.png " + dir + "/out", tif},
    };
    for (const auto& c : cases) {
        std::string messages;
        // Removes the previous case's result, so that a case which writes nothing cannot pass with
        // it.
        RunCommand("rm -f " + dir + "/out");
        // The parentheses make the redirection cover every command of the pipeline. Where the last
        // command is cat, the status is cat's, so a failure of the tool shows up in the messages
        // or when Pillow decodes the result.
        int status = RunCommand("(" + c.command + ") 2>&1", &messages);
        ASSERT_EQ(status, 0) << c.command << ": " << messages;
        // The result has no extension, so Pillow tells its kind from the content alone.
        PillowView ours = ViewWithPillow(dir + "/out", false), theirs = ViewWithPillow(c.input, false);
        // Equal widths and equal byte counts also mean equal heights.
        EXPECT_TRUE(ours.width == theirs.width && ours.rgb == theirs.rgb) << c.command;
    }
    // A picture is not sent to a terminal.
    std::string screen;
    EXPECT_EQ(RunCommand(std::string(DIBIO_PYTHON) + " " + DIBIO_TEST_SCRIPTS + "/../packaging/pty_run.py " DIBIO_TOOL
                         " convert " + tif + " - --to png",
                         &screen),
              1);
    // A terminal turns a newline into carriage return and newline on output, hence the \r\n that
    // the other messages do not have.
    EXPECT_EQ(screen, "dibio: standard output is a terminal: send it to a file or a pipe\r\n");
    // A file that does not read leaves standard output empty.
    std::string out;
    // The tool is the last command of the pipeline, so the status is its own. Its message is
    // thrown away so that `out` holds standard output alone.
    EXPECT_EQ(RunCommand("printf 'not a picture' | " DIBIO_TOOL " convert - --to png - 2>/dev/null", &out), 1);
    EXPECT_EQ(out, "");
}

TEST_F(Cli, FailedWritesGiveTheSystemsReason) {
    // A 1 KiB file-size limit: the write fails with EFBIG, and the tool says so.
    std::string out = dir + "/big.png";
    std::string messages;
    int status = RunCommand("sh -c " + Quote("ulimit -f 1; exec " DIBIO_TOOL " convert " +
                                             dibio_test::FixturePath("tiff/noise-lzw.tif") + " " + out) +
                                " 2>&1",
                            &messages);
    // Writing past the limit raises SIGXFSZ, which by default kills the process. An ordinary exit
    // with the EFBIG text is possible only when the signal does not end the tool first.
    EXPECT_EQ(status, 1);
    EXPECT_EQ(messages, "dibio: " + out + ": " + std::strerror(EFBIG) + "\n");
    EXPECT_TRUE(Entries().empty());
}

TEST_F(Cli, EveryPageToItsOwnFile) {
    // One output per page, NAME-N.EXT; a page the file does not have is refused
    // with nothing written.
    const std::string gif = dibio_test::FixturePath("gif/im-2colours.gif");
    ToolRun all = Tool("convert " + gif + " " + dir + "/frame.png --all");
    ASSERT_EQ(all.status, 0) << all.out;
    // Pages are numbered from 0, and the number is added even when there is a single frame.
    PillowView first = ViewWithPillow(dir + "/frame-0.png", false), theirs = ViewWithPillow(gif, false);
    EXPECT_TRUE(first.rgb == theirs.rgb);
    ToolRun beyond = Tool("convert " + dibio_test::FixturePath("tiff/rgb-ii.tif") + " " + dir + "/p.png --page=7");
    EXPECT_EQ(beyond.status, 1);
    ToolRun pcx = Tool("convert " + dibio_test::FixturePath("pcx/im-8bit.pcx") + " " + dir + "/p.png --frame 1");
    EXPECT_EQ(pcx.status, 1);
    EXPECT_NE(pcx.out.find("has one picture"), std::string::npos) << pcx.out;
    // The listing is compared after both refusals, so it shows at once that neither left a p.png
    // or a temporary file.
    EXPECT_EQ(Entries(), std::vector<std::string>{"frame-0.png"});
    // The number goes before the extension of the last path part only. A dot in a folder name does
    // not start an extension, nor does the leading dot of a hidden name, so in those cases the
    // number goes at the end.
    EXPECT_EQ(dibio_tool::PageOutputPath("a/b.c/name.png", 3), "a/b.c/name-3.png");
    EXPECT_EQ(dibio_tool::PageOutputPath("a.b/name", 0), "a.b/name-0");
    EXPECT_EQ(dibio_tool::PageOutputPath(".hidden", 1), ".hidden-1");
}

TEST_F(Cli, EveryPageAndFrameAsPillowShowsIt) {
    // A 3-page TIFF made by tiffcp, and GIFs whose frames use transparency and
    // each disposal method: --all and --page/--frame give Pillow's view of each.
    const std::string tiff = dir + "/three.tif";
    ASSERT_EQ(RunCommand("tiffcp " + dibio_test::FixturePath("tiff/rgb-ii.tif") + " " +
                         dibio_test::FixturePath("tiff/grey8.tif") + " " + dibio_test::FixturePath("tiff/palette4.tif") +
                         " " + tiff),
              0);
    const struct {
        std::string source;
        int pages;
    } cases[] = {{tiff, 3},
                 {dibio_test::FixturePath("gif/frames/gs-5frames.gif"), 5},
                 {dibio_test::FixturePath("gif/frames/im-4frames.gif"), 4},
                 {dibio_test::FixturePath("gif/gs-transparent.gif"), 1}};
    for (const auto& c : cases) {
        // Without this, the absence check below could meet an older file: the 5-frame GIF leaves
        // page-4.png, which the 4-frame GIF must not produce.
        RunCommand("rm -f " + dir + "/page*.png");
        ToolRun all = Tool("convert " + c.source + " " + dir + "/page.png --all");
        ASSERT_EQ(all.status, 0) << c.source << ": " << all.out;
        std::string pngs;
        for (int n = 0; n < c.pages; ++n) pngs += " " + dir + "/page-" + std::to_string(n) + ".png";
        std::string verdict;
        RunCommand(std::string(DIBIO_PYTHON) + " -c " + Quote(kComparePages) + " " + c.source + pngs, &verdict);
        EXPECT_EQ(verdict, "same\n") << c.source;
        EXPECT_EQ(access((dir + "/page-" + std::to_string(c.pages) + ".png").c_str(), F_OK), -1) << c.source;
        // One page alone is the same as its page of --all.
        const int last = c.pages - 1;
        // Besides using the word that suits the format, this tries both spellings of an option's
        // value, after a space and after an equals sign.
        const char* option = c.source == tiff ? " --page " : " --frame=";
        ASSERT_EQ(Tool("convert " + c.source + " " + dir + "/one.png" + option + std::to_string(last)).status, 0);
        // The files must match byte for byte, not just look the same, so the two ways of choosing
        // a page must write identical PNGs.
        EXPECT_EQ(dibio_test::ReadFileBytes(dir + "/one.png"),
                  dibio_test::ReadFileBytes(dir + "/page-" + std::to_string(last) + ".png"))
            << c.source;
        // info counts them; a page past the last is refused with the library's reason.
        ToolRun info = Tool("info " + c.source);
        const std::string unit = c.source == tiff ? " page" : " frame";
        EXPECT_NE(info.out.find(", " + std::to_string(c.pages) + unit + (c.pages == 1 ? "" : "s")), std::string::npos)
            << info.out;
        // As numbering starts at 0, the page count is itself the first number that does not exist:
        // 3 for the 3-page TIFF.
        ToolRun beyond = Tool("convert " + c.source + " " + dir + "/none.png" + option + std::to_string(c.pages));
        EXPECT_EQ(beyond.status, 1) << c.source;
        EXPECT_EQ(access((dir + "/none.png").c_str(), F_OK), -1) << c.source;
    }
}

TEST_F(Cli, ToolSaysWhatTheLibrarySays) {
    // The tool's message for a refused or partial file is the library's own
    // text; a file that ends early fails unless --partial is given, and info
    // says it ends early.
    const std::string zstd = dibio_test::FixturePath("tiff/refused/rgb-zstd.tif"), cut = dir + "/cut.gif";
    ASSERT_EQ(RunCommand("head -c 1500 " + dibio_test::FixturePath("gif/im-noise-256.gif") + " > " + cut), 0);
    const struct {
        std::string file;
        int (*reader)(HFILE, HGLOBAL*);
        bool partial;  // the library hands over what it read
    } cases[] = {{zstd, dibio_test::ReadTiff, false}, {cut, dibio_test::ReadGif, true}};
    for (const auto& c : cases) {
        int fd = open(c.file.c_str(), O_RDONLY);
        HGLOBAL picture = nullptr;
        const int result = c.reader(fd, &picture);
        // The reason and its text are taken straight after the read, before the block is freed or
        // the tool is run.
        const int reason = DibioLastError();
        const std::string text = DibioLastErrorText();
        close(fd);
        GlobalFree(picture);
        if (c.partial) {
            // A cut file still gives result 1 and a picture; only the last error tells it from a
            // complete one.
            ASSERT_EQ(result, 1) << c.file;
            ASSERT_EQ(reason, DIBIO_ENDS_EARLY) << c.file;
        } else {
            ASSERT_EQ(result, 0) << c.file;
            ASSERT_EQ(reason, DIBIO_COMPRESSION_NOT_READ) << c.file;
        }
        ASSERT_FALSE(text.empty()) << c.file;
        ToolRun r = Tool("convert " + c.file + " " + dir + "/out.bmp");
        EXPECT_EQ(r.status, 1) << c.file;
        EXPECT_EQ(r.out, "dibio: " + c.file + ": " + text + "\n");
        EXPECT_EQ(access((dir + "/out.bmp").c_str(), F_OK), -1) << c.file;
        ToolRun info = Tool("info " + c.file);
        // info succeeds even for a file whose picture cannot be read, since it still has a line to
        // print about it. The reason stands at the end of that line, after "not read:" when there
        // is no picture at all.
        EXPECT_EQ(info.status, 0) << c.file;
        EXPECT_NE(info.out.find(c.partial ? ", " + text + "\n" : ", not read: " + text + "\n"), std::string::npos)
            << info.out;
        if (c.partial) {
            ToolRun kept = Tool("convert " + c.file + " " + dir + "/out.png --partial");
            EXPECT_EQ(kept.status, 0) << kept.out;
            dibio_test::PeerImage ours;
            ASSERT_TRUE(dibio_test::PillowDecode(dir + "/out.png", ours));
            // The partial picture keeps the full width of the original, not a size cut down to the
            // data that was there.
            EXPECT_EQ(ours.width, 96);
        }
    }
}

TEST(Progress, TimeLeftReadsAtAGlance) {
    const struct {
        double seconds;
        // Below a minute only seconds are shown, and 59.4 gives 59. From 60 on, minutes come with
        // two-digit seconds, so 185 is 3 min 05 s. With hours the seconds are dropped: 7800 is 2 ×
        // 3600 + 10 × 60.
        const char* text;
    } cases[] = {{0.2, "0 s"}, {59.4, "59 s"}, {60, "1 min 00 s"}, {185, "3 min 05 s"}, {7800, "2 h 10 min"}};
    for (const auto& c : cases) EXPECT_EQ(dibio_tool::TimeLeftText(c.seconds), c.text) << c.seconds;
}

}  // namespace
