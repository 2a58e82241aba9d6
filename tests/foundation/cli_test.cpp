#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <dirent.h>
#include <unistd.h>

#include "common/test_support.h"

namespace {

using dibio_test::RunCommand;

struct ToolRun {
    int status;
    std::string out;
};

// Runs the tool with the given arguments; stdout and stderr together.
ToolRun Tool(const std::string& arguments) {
    ToolRun r;
    r.status = RunCommand(std::string(DIBIO_TOOL) + " " + arguments + " 2>&1", &r.out);
    return r;
}

class Cli : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/dibio-cli-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override { RunCommand("rm -rf '" + dir + "'"); }
    // Names in the folder, the temporary files included.
    std::vector<std::string> Entries() {
        std::vector<std::string> names;
        if (DIR* d = opendir(dir.c_str())) {
            while (dirent* e = readdir(d)) {
                std::string n = e->d_name;
                if (n != "." && n != "..") names.push_back(n);
            }
            closedir(d);
        }
        return names;
    }
    std::string dir;
};

TEST_F(Cli, UsageErrorsExitTwo) {
    for (const char* arguments : {"", "frobnicate", "info", "convert only-one", "convert a b c",
                                  "convert a.tif b.png", "convert a.tif b.tif --compression zip",
                                  "convert a.tif b.tif --bogus"}) {
        ToolRun r = Tool(arguments);
        EXPECT_EQ(r.status, 2) << arguments;
        EXPECT_NE(r.out.find("usage: dibio"), std::string::npos) << arguments;
    }
    ToolRun help = Tool("--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("usage: dibio info FILE..."), std::string::npos);
    ToolRun version = Tool("--version");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "dibio " DIBIO_VERSION_STRING "\n");
}

TEST_F(Cli, UnreadableFilesExitOneNamingTheFile) {
    std::string text = dir + "/notes.txt";
    RunCommand("printf 'hello, world\\n' > '" + text + "'");
    ToolRun missing = Tool(dir + "/missing.tif");
    EXPECT_EQ(missing.status, 2);  // not a command at all
    missing = Tool("info " + dir + "/missing.tif");
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, "dibio: " + dir + "/missing.tif: No such file or directory\n");
    ToolRun not_image = Tool("info " + text);
    EXPECT_EQ(not_image.status, 1);
    EXPECT_EQ(not_image.out, "dibio: " + text + ": not a GIF, PCX or TIFF file\n");
    ToolRun convert = Tool("convert " + text + " " + dir + "/out.bmp");
    EXPECT_EQ(convert.status, 1);
    EXPECT_EQ(Entries(), std::vector<std::string>{"notes.txt"});
}

TEST_F(Cli, InfoReportsTiffDirectories) {
    ToolRun r = Tool("info " + dibio_test::FixturePath("tiff/rgb-ii.tif") + " " + dibio_test::FixturePath("tiff/rgb-mm.tif"));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("rgb-ii.tif: TIFF 37x23, 24 bits per pixel, 0 colours, compression none (1), byte order II, "
                         "1 strips, planar configuration 1\n"),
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
    RunCommand("printf 'old' > '" + out + "'");
    ToolRun r = Tool("convert " + dir + "/missing.gif " + out);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(dibio_test::ReadFileBytes(out), (dibio_test::Bytes{'o', 'l', 'd'}));
}

TEST_F(Cli, InterruptedConvertLeavesNoOutput) {
    // A 1 KiB file-size limit stops the write part-way with SIGXFSZ.
    std::string out = dir + "/big.bmp";
    std::string command = "ulimit -f 1; exec " + std::string(DIBIO_TOOL) + " convert " + std::string(DIBIO_FIXTURES) +
                          "/../../samples/sample.tif " + out;
    int status = RunCommand("sh -c '" + command + "' 2>&1");
    EXPECT_NE(status, 0);
    EXPECT_TRUE(Entries().empty());
}

}  // namespace
