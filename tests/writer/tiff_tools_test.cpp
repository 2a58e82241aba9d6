// libtiff's own tools on our files: tiffinfo reads every strip without a
// warning, and tiffdump lists the directory's tags with their values.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "image/packed_dib.h"
#include "writer/writer_support.h"

namespace {

using namespace writer_test;

// One picture shape with the tiffdump lines expected of it at each compression tried. In a line
// such as "1<129>" the number before the bracket is the count and the one inside is the value. A
// line cut off after "3<" pins only the count, because strip offsets and sizes change with the
// compression.
struct ToolCase {
    const char* name;
    int width, height, depth;
    uint32_t colours;
    std::vector<std::string> tags;  // lines tiffdump must print
};

TEST(TiffTools, TiffinfoIsQuietAndTiffdumpListsTheTags) {
    // Tags expected in each file, joined by bars and split again further down. No resolution is
    // set on these pictures, so 96 per inch is expected.
    const std::string common = "XResolution (282) RATIONAL (5) 1<96>|YResolution (283) RATIONAL (5) 1<96>|"
                               "ResolutionUnit (296) SHORT (3) 1<2>";
    // The sizes exercise the strip split: 127 rows of 129 bytes make 16383 bytes and 18 rows of
    // 900 bytes make 16200, and one more row would pass 16384 in both. The 300 palette rows thus
    // need 3 strips (127 + 127 + 46). A Colormap holds three values per colour: 768 for 256
    // colours, 48 for 16.
    const ToolCase cases[] = {
        {"palette", 129, 300, 8, 256,
         {"ImageWidth (256) LONG (4) 1<129>", "ImageLength (257) LONG (4) 1<300>", "BitsPerSample (258) SHORT (3) 1<8>",
          "Photometric (262) SHORT (3) 1<3>", "SamplesPerPixel (277) SHORT (3) 1<1>",
          "RowsPerStrip (278) LONG (4) 1<127>", "StripOffsets (273) LONG (4) 3<", "StripByteCounts (279) LONG (4) 3<",
          "Colormap (320) SHORT (3) 768<"}},
        {"rgb", 300, 20, 24, 0,
         {"BitsPerSample (258) SHORT (3) 3<8 8 8>", "Photometric (262) SHORT (3) 1<2>",
          "SamplesPerPixel (277) SHORT (3) 1<3>", "RowsPerStrip (278) LONG (4) 1<18>"}},
        {"bilevel", 37, 23, 1, 2, {"BitsPerSample (258) SHORT (3) 1<1>", "Photometric (262) SHORT (3) 1<1>"}},
        {"sixteen", 37, 23, 4, 16,
         {"BitsPerSample (258) SHORT (3) 1<4>", "Photometric (262) SHORT (3) 1<3>", "Colormap (320) SHORT (3) 48<"}},
        {"rgbx", 11, 7, 32, 0,
         {"BitsPerSample (258) SHORT (3) 4<8 8 8 8>", "SamplesPerPixel (277) SHORT (3) 1<4>",
          "ExtraSamples (338) SHORT (3) 1<0>"}},
        {"sixteen-bit", 11, 7, 16, 0, {"BitsPerSample (258) SHORT (3) 1<16>", "Photometric (262) SHORT (3) 1<1>"}},
    };
    for (const ToolCase& c : cases) {
        for (int compression : {1, 5, 8, 32773}) {
            SCOPED_TRACE(std::string(c.name) + " at compression " + std::to_string(compression));
            HGLOBAL picture = dibio::CreatePackedDib(c.width, c.height, c.depth);
            {
                // The inner scope ends the lock before the picture is handed to the writer.
                PictureAccess p(picture);
                // Seeding with the depth gives each depth its own noise, the same on every run.
                // The noise fills whole strides, including any padding at the row ends.
                Bytes noise = NoiseBytes(p.stride * size_t(c.height), uint32_t(c.depth));
                std::memcpy(p.pixels, noise.data(), noise.size());
                // Index 1 must be white for the bilevel case to match its expected Photometric 1,
                // where zero means black.
                if (c.depth == 1) p.table[1] = RGBQUAD{255, 255, 255, 0};
            }
            int result = 0;
            std::string path = SaveTemp(WriteToBytes(picture, compression, &result),
                                        std::string(c.name) + "-" + std::to_string(compression) + ".tif");
            ASSERT_EQ(result, 1);
            std::string warnings;
            // The order of the redirections matters: stderr goes to the captured output first, and
            // only then is stdout discarded, so the string holds warnings alone.
            EXPECT_EQ(dibio_test::RunCommand("tiffinfo -D '" + path + "' 2>&1 >/dev/null", &warnings), 0);
            EXPECT_EQ(warnings, "");
            std::string dump;
            EXPECT_EQ(dibio_test::RunCommand("tiffdump '" + path + "'", &dump), 0);
            EXPECT_NE(dump.find("Compression (259) SHORT (3) 1<" + std::to_string(compression) + ">"), std::string::npos);
            std::vector<std::string> tags = c.tags;
            // At the last tag find returns npos; substr then clamps the huge length to the end of
            // the string, and start is set to the size to end the loop.
            for (size_t start = 0; start < common.size();) {
                size_t bar = common.find('|', start);
                tags.push_back(common.substr(start, bar - start));
                start = bar == std::string::npos ? common.size() : bar + 1;
            }
            for (const std::string& tag : tags) EXPECT_NE(dump.find(tag), std::string::npos) << tag << "\n" << dump;
            // 24-bit PackBits files alone carry PlanarConfiguration.
            const bool planar = c.depth == 24 && compression == 32773;
            // Comparing with the flag checks both directions: the tag must be present in that one
            // combination and absent in the others.
            EXPECT_EQ(dump.find("PlanarConfig (284) SHORT (3) 1<1>") != std::string::npos, planar) << dump;
            GlobalFree(picture);
        }
    }
}

}  // namespace
