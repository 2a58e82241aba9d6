// The header: which files are refused and how, and where the colour table of
// each version and depth comes from.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/test_support.h"
#include "image/packed_dib.h"
#include "pcx/pcx_builder.h"
#include "platform/display.h"
#include "platform/memory.h"

namespace {

using dibio_test::Bytes;
using dibio_test::MemFile;
using dibio_test::Picture;
using pcx_test::Layout;
using pcx_test::PcxFile;
using pcx_test::PcxLayout;
using pcx_test::ReadPcxBytes;
using pcx_test::Trailer;

// A value that is no real block and not null either, so a stored null is noticed as well as a
// stored block. It is only compared, and must not be freed or locked.
HGLOBAL const kUntouched = reinterpret_cast<HGLOBAL>(uintptr_t{0x5A5A});

// One file and the result ReadPCXFile must give for it. Some cases expect 1: they sit next to a
// refused neighbour and mark where the limit lies.
struct RefusalCase {
    const char* name;
    // A function rather than the bytes, so the file is built when its test runs and not while the
    // table is being initialised.
    std::function<Bytes()> file;
    int result;
    DIBIO_REASON reason = DIBIO_OK;  // the reason of a refusal; unchecked when DIBIO_OK
};

// Works on its own copy of the layout and returns it, so that a table entry can alter a field
// within a single expression.
PcxLayout With(PcxLayout layout, const std::function<void(PcxLayout&)>& change) {
    change(layout);
    return layout;
}

// The two stride cases stand on either side of the limit: 21844 pixels of 3 bytes make 65532,
// already a multiple of four, while 21845 make 65535, which is padded to 65536 and refused.
// Likewise a right edge of 65535 means 65536 columns, since both edges belong to the picture.
const std::vector<RefusalCase> kRefusals = {
    {"FirstByteNot10", [] { return PcxFile(With(Layout(8, 3, 4, 4), [](PcxLayout& l) { l.manufacturer = 11; }), {}); },
     0, DIBIO_NOT_THIS_FORMAT},
    {"EmptyFile", [] { return Bytes{}; }, 0, DIBIO_NOT_THIS_FORMAT},
    {"ShorterThanHeader",
     [] {
         // Keeps the correct first byte but only 100 of the header's 128 bytes, so the reason is a
         // truncated file and not a foreign format.
         Bytes header = pcx_test::Header(Layout(8, 3, 4, 4));
         header.resize(100);
         return header;
     },
     0, DIBIO_TRUNCATED},
    {"ThreePlanesOf4Bits", [] { return PcxFile(Layout(4, 3, 4, 4), {}); }, -1, DIBIO_LAYOUT_NOT_READ},
    {"ThreePlanesOf2Bits", [] { return PcxFile(Layout(2, 3, 4, 4), {}); }, -1},
    {"ThreePlanesOf1Bit", [] { return PcxFile(Layout(1, 3, 4, 4), Bytes(64, 0x55)); }, 1},
    {"OnePlaneOf2Bits", [] { return PcxFile(Layout(2, 1, 4, 4), Bytes(64, 0x55)); }, 1},
    {"TwoPlanesOf2Bits", [] { return PcxFile(Layout(2, 2, 4, 4), Bytes(64, 0x55)); }, 0},
    {"FourPlanesOf8Bits", [] { return PcxFile(Layout(8, 4, 4, 4), Bytes(64, 0x55)); }, 0, DIBIO_LAYOUT_NOT_READ},
    {"NoPlanes", [] { return PcxFile(Layout(8, 0, 4, 4), Bytes(64, 0x55)); }, 0},
    {"RightEdgeLeftOfLeftEdge",
     [] { return PcxFile(With(Layout(8, 3, 4, 4), [](PcxLayout& l) { l.x_min = 5; }), {}); }, 0, DIBIO_BAD_VALUE},
    {"BottomEdgeAboveTopEdge",
     [] { return PcxFile(With(Layout(8, 3, 4, 4), [](PcxLayout& l) { l.y_min = 5; }), {}); }, 0},
    {"Width65536", [] { return PcxFile(With(Layout(1, 1, 8, 1), [](PcxLayout& l) { l.x_max = 65535; }), {}); }, 0,
     DIBIO_TOO_LARGE},
    {"Height65536", [] { return PcxFile(With(Layout(1, 1, 8, 1), [](PcxLayout& l) { l.y_max = 65535; }), {}); }, 0},
    {"StrideAbove65532", [] { return PcxFile(Layout(8, 3, 21845, 1), {}); }, 0, DIBIO_TOO_LARGE},
    {"Stride65532", [] { return PcxFile(Layout(8, 3, 21844, 1), {}); }, 1},
    {"EightBitsShorterThanTrailer", [] { return PcxFile(Layout(8, 1, 4, 4), Bytes(600, 0)); }, 0, DIBIO_TRUNCATED},
    {"Version3EightBitsShorterThanTrailer",
     [] { return PcxFile(With(Layout(8, 1, 4, 4, 3), [](PcxLayout& l) { l.palette_information = 2; }), Bytes(600, 0)); },
     0},
    // Only the first byte identifies the format.
    {"OtherHeaderBytesTakenAsTheyCome",
     [] {
         Bytes file = PcxFile(With(Layout(8, 3, 4, 4), [](PcxLayout& l) { l.version = 99; }), {});
         file[2] = 0;  // encoding
         // The low byte of the palette information, set to a value with no meaning for a 24-bit
         // picture.
         file[68] = 77;
         return file;
     },
     1},
};

class PcxRefusals : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(PcxRefusals, ResultAndOut) {
    const RefusalCase& c = GetParam();
    MemFile file(c.file());
    // Starts from the marker value so that the last branch can tell whether a refusal wrote to it.
    HGLOBAL out = kUntouched;
    EXPECT_EQ(ReadPCXFile(nullptr, file.fd(), &out), c.result);
    if (c.reason != DIBIO_OK) {
        EXPECT_EQ(DibioLastError(), c.reason) << DibioLastErrorText();
    }
    if (c.result == 1) {
        // Fatal, because GlobalFree must not be handed the marker value or anything else that is
        // not a block.
        ASSERT_TRUE(dibio::IsLiveBlock(out));
        GlobalFree(out);
    } else {
        EXPECT_EQ(out, kUntouched);  // nothing stored, nothing allocated
    }
}

// The case names become test names, so they must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Headers, PcxRefusals, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PcxRefusals, NullOutReadsNothing) {
    // A file that reads well otherwise, so the 0 below can only come from the null pointer.
    MemFile file(PcxFile(Layout(8, 3, 4, 4), {}));
    EXPECT_EQ(ReadPCXFile(nullptr, file.fd(), nullptr), 0);
}

// The trailer's marker is missing: the picture is still handed over, with the
// default grey ramp and zero rows, and it is the caller's to free.
TEST(PcxRefusals, MissingTrailerMarkerHandsOverTheDefaultPicture) {
    // The eight data bytes fill the 4 x 2 picture exactly. The trailer gets 11 as its marker where
    // PCX uses 12.
    MemFile file(PcxFile(Layout(8, 1, 4, 2), {1, 2, 3, 4, 5, 6, 7, 8}, Trailer(11)));
    HGLOBAL out = kUntouched;
    // Unlike 0 and -1, this result comes with a block, so a caller that frees only on 1 would leak
    // it.
    ASSERT_EQ(ReadPCXFile(nullptr, file.fd(), &out), -3);
    EXPECT_EQ(DibioLastError(), DIBIO_DAMAGED);
    ASSERT_TRUE(dibio::IsLiveBlock(out));
    EXPECT_EQ(GlobalUnlock(out), 0);  // handed over unlocked
    Picture picture = dibio_test::TakePicture(out);
    EXPECT_EQ(GlobalFree(out), nullptr);
    EXPECT_EQ(picture.width(), 4);
    EXPECT_EQ(picture.bits(), 8);
    ASSERT_EQ(picture.table.size(), 256u);
    // Entry i of the default ramp has the value i; the green component stands for all three here.
    for (int i = 0; i < 256; ++i) EXPECT_EQ(picture.table[i].rgbGreen, i);
    // The file's pixels are 1 to 8, so zeros show that none of them reached the picture.
    for (uint8_t byte : picture.pixels) EXPECT_EQ(byte, 0);
}

// No block the call needs can be had: the call fails with nothing stored and
// nothing left allocated, at whichever allocation it fails, until enough are
// allowed for the whole picture.
TEST(PcxRefusals, AllocationFailures) {
    // Three planes of 4 bytes on 2 lines: the 24 data bytes are complete, so only memory can make
    // the read fail.
    Bytes bytes = PcxFile(Layout(8, 3, 4, 2), Bytes(24, 7));
    bool succeeded = false;
    // Each round allows one allocation more than the last, which moves the failure through the
    // call one allocation at a time. The limit of 10 ends the loop if the read never succeeds.
    for (int64_t allowed = 0; allowed < 10 && !succeeded; ++allowed) {
        MemFile file(bytes);
        HGLOBAL out = kUntouched;
        // Set just before the call and lifted right after it, so that allocations made by the test
        // itself are not counted.
        dibio::SetAllocationFailureAfter(allowed);
        int result = ReadPCXFile(nullptr, file.fd(), &out);
        dibio::SetAllocationFailureAfter(-1);
        if (result == 1) {
            succeeded = true;
            GlobalFree(out);
            continue;
        }
        EXPECT_EQ(result, 0) << allowed;
        EXPECT_EQ(out, kUntouched) << allowed;
        EXPECT_EQ(DibioLastError(), DIBIO_NO_MEMORY) << allowed;
    }
    // Without this, a reader that failed in every round would pass.
    EXPECT_TRUE(succeeded);
}

// The header is read where the descriptor stands; the image data still begin
// at offset 128.
TEST(PcxRefusals, HeaderReadElsewhereDataFromOffset128) {
    // One line of two pixels: three planes of 2 bytes each, which the six data bytes fill.
    PcxLayout layout = Layout(8, 3, 2, 1);
    Bytes data = {1, 2, 3, 4, 5, 6};
    Bytes file = PcxFile(layout, data);
    Picture expected;
    ASSERT_EQ(ReadPcxBytes(file, &expected), 1);

    Bytes moved = file;
    // A reader that went back to the start for its header would now refuse the file.
    moved[0] = 0;  // the copy at offset 0 is not a PCX header
    Bytes header = pcx_test::Header(layout);
    // The valid header goes after the old content, so the image data keep their place at offset
    // 128 and nothing follows the new header.
    moved.insert(moved.end(), header.begin(), header.end());
    MemFile memory(moved);
    // The old file's size is the offset at which the appended header begins. Reading on from
    // behind that header would find no data, so equal pixels prove that the reader went to offset
    // 128.
    ASSERT_EQ(lseek(memory.fd(), static_cast<off_t>(file.size()), SEEK_SET), static_cast<off_t>(file.size()));
    HGLOBAL out = nullptr;
    ASSERT_EQ(ReadPCXFile(nullptr, memory.fd(), &out), 1);
    Picture picture = dibio_test::TakePicture(out);
    GlobalFree(out);
    EXPECT_EQ(picture.pixels, expected.pixels);
}

// ---- Colour tables -------------------------------------------------------

using Colour = std::array<uint8_t, 3>;
using Colours = std::vector<Colour>;

// The count may be at most 16: the header's palette holds 48 bytes, and entry 15 takes bytes 45 to
// 47.
Colours HeaderTriples(const PcxLayout& layout, int count) {
    Colours colours;
    for (int i = 0; i < count; ++i) colours.push_back({layout.palette[3 * i], layout.palette[3 * i + 1], layout.palette[3 * i + 2]});
    return colours;
}

Colours TrailerTriples() {
    Bytes t = Trailer();
    Colours colours;
    // Byte 0 is the marker, so entry i starts at 1 + 3 * i and entry 255 ends at byte 768.
    for (int i = 0; i < 256; ++i) colours.push_back({t[1 + 3 * i], t[2 + 3 * i], t[3 + 3 * i]});
    return colours;
}

// An even ramp from black to white. It needs at least two levels, as it divides by levels - 1; 16
// levels step by 17 and 256 levels by 1.
Colours Greys(int levels) {
    Colours colours;
    for (int i = 0; i < levels; ++i) {
        auto v = static_cast<uint8_t>(i * 255 / (levels - 1));
        colours.push_back({v, v, v});
    }
    return colours;
}

Colours Standard16() {
    Colours colours;
    for (const auto& c : dibio::kStandardColours16) colours.push_back({c[0], c[1], c[2]});
    return colours;
}

// The pointer must lead to 256 entries. Their flags are dropped, since only the colours are
// compared.
Colours FromEntries(const PALETTEENTRY* entries) {
    Colours colours;
    for (int i = 0; i < 256; ++i) colours.push_back({entries[i].peRed, entries[i].peGreen, entries[i].peBlue});
    return colours;
}

// A host's display with a palette of its own, unlike the default table.
DIBIO_DISPLAY HostDisplay() {
    DIBIO_DISPLAY display{};
    for (int i = 0; i < 256; ++i) {
        // Each component follows a different rule, so swapped components or a shifted index would
        // show. The cast keeps the low byte: entry 100 has 300 - 256 = 44 for blue.
        display.palette[i] = PALETTEENTRY{static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i ^ 0x5A),
                                          static_cast<uint8_t>(i * 3), 0x04};
    }
    return display;
}
// Its address serves as the window in the table cases below and as the argument of GetDC in the
// last test. It stays at file scope so that the address remains valid for as long as the tests
// run.
DIBIO_DISPLAY host_display = HostDisplay();

// A header palette of 16 different colours.
PcxLayout Coloured(PcxLayout layout) {
    // Wraps past 255 (byte 15 is 258, stored as 2), yet all 48 bytes differ, because 17 is odd and
    // so no two indices below 256 give the same low byte.
    for (int i = 0; i < 48; ++i) layout.palette[i] = static_cast<uint8_t>(17 * i + 3);
    return layout;
}

// A layout, where its picture is read, and the colours its table must begin with.
struct TableCase {
    const char* name;
    PcxLayout layout;
    // Whether a trailer is appended. Some version 3 cases set it to show that the trailer is
    // passed over.
    bool trailer;
    // The display a version 3 file of 8 bits takes its colours from; null means the default table.
    HWND window;
    std::function<Colours()> expected;
};

// Nearly every layout carries the coloured header palette, so a reader that takes it where it
// should not is caught. Version 3 cases must ignore it in favour of built-in colours, greys or the
// display; version 5 uses it up to 4 bits and the trailer at 8 bits. The case with equal entries
// leaves the palette plain on purpose and expects black and white.
const std::vector<TableCase> kTables = {
    {"V3OneBitBlackAndWhite", Coloured(Layout(1, 1, 8, 1, 3)), false, nullptr,
     [] { return Colours{{0, 0, 0}, {255, 255, 255}}; }},
    {"V3FourPlanesBuiltIn16", Coloured(Layout(1, 4, 8, 1, 3)), false, nullptr, Standard16},
    {"V3FourPlanesGrey", With(Coloured(Layout(1, 4, 8, 1, 3)), [](PcxLayout& l) { l.palette_information = 2; }),
     false, nullptr, [] { return Greys(16); }},
    {"V3OnePlaneOf4BitsGrey", With(Coloured(Layout(4, 1, 8, 1, 3)), [](PcxLayout& l) { l.palette_information = 2; }),
     false, nullptr, [] { return Greys(16); }},
    {"V3EightBitsGreyIgnoresTrailer",
     With(Coloured(Layout(8, 1, 8, 1, 3)), [](PcxLayout& l) { l.palette_information = 2; }), true, nullptr,
     [] { return Greys(256); }},
    {"V3EightBitsHostDisplay", Coloured(Layout(8, 1, 8, 1, 3)), true, &host_display,
     [] { return FromEntries(host_display.palette); }},
    {"V3EightBitsNoWindowDefaultTable", Coloured(Layout(8, 1, 8, 1, 3)), true, nullptr,
     [] { return FromEntries(dibio::DefaultDisplayPalette()); }},
    {"V5OneBitHeaderPalette", Coloured(Layout(1, 1, 8, 1)), false, nullptr,
     [] { return HeaderTriples(Coloured(Layout(1, 1, 8, 1)), 2); }},
    {"V5OneBitEqualEntriesBlackAndWhite", Layout(1, 1, 8, 1), false, nullptr,
     [] { return Colours{{0, 0, 0}, {255, 255, 255}}; }},
    {"V5FourPlanesHeaderPalette", Coloured(Layout(1, 4, 8, 1)), false, nullptr,
     [] { return HeaderTriples(Coloured(Layout(1, 4, 8, 1)), 16); }},
    {"V5TwoPlanesHeaderPalette", Coloured(Layout(1, 2, 8, 1)), false, nullptr,
     [] { return HeaderTriples(Coloured(Layout(1, 2, 8, 1)), 16); }},
    {"V5OnePlaneOf4BitsHeaderPalette", Coloured(Layout(4, 1, 8, 1)), false, nullptr,
     [] { return HeaderTriples(Coloured(Layout(4, 1, 8, 1)), 16); }},
    {"V5EightBitsTrailer", Coloured(Layout(8, 1, 8, 1)), true, &host_display, TrailerTriples},
    {"V5EightBitsGreyInformationIgnored",
     With(Coloured(Layout(8, 1, 8, 1)), [](PcxLayout& l) { l.palette_information = 2; }), true, nullptr,
     TrailerTriples},
};

class PcxColourTables : public ::testing::TestWithParam<TableCase> {};

TEST_P(PcxColourTables, Entries) {
    const TableCase& c = GetParam();
    Picture picture;
    Bytes data(64, 0);  // more than any of these pictures needs
    ASSERT_EQ(ReadPcxBytes(PcxFile(c.layout, data, c.trailer ? Trailer() : Bytes{}), &picture, c.window), 1);
    Colours expected = c.expected();
    // Guards the indexing below. The table may be longer than the expected list, in which case the
    // entries beyond it are not checked.
    ASSERT_LE(expected.size(), picture.table.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        const RGBQUAD& e = picture.table[i];
        // RGBQUAD stores blue first, so the triple is put together by member name in the order
        // red, green, blue.
        EXPECT_EQ((Colour{e.rgbRed, e.rgbGreen, e.rgbBlue}), expected[i]) << "entry " << i;
        EXPECT_EQ(e.rgbReserved, 0) << "entry " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Versions, PcxColourTables, ::testing::ValuesIn(kTables),
                         [](const auto& info) { return std::string(info.param.name); });

// The default display table as documented: the reserved colours at both ends,
// the 6x6x6 cube from entry 10 and 20 greys the cube lacks before entry 246.
TEST(PcxDisplayPalette, DefaultTable) {
    const PALETTEENTRY* p = dibio::DefaultDisplayPalette();
    auto rgb = [p](int i) { return Colour{p[i].peRed, p[i].peGreen, p[i].peBlue}; };
    EXPECT_EQ(rgb(0), (Colour{0, 0, 0}));
    EXPECT_EQ(rgb(7), (Colour{192, 192, 192}));
    EXPECT_EQ(rgb(8), (Colour{192, 220, 192}));
    EXPECT_EQ(rgb(248), (Colour{128, 128, 128}));
    EXPECT_EQ(rgb(249), (Colour{255, 0, 0}));
    EXPECT_EQ(rgb(255), (Colour{255, 255, 255}));
    for (int r = 0; r < 6; ++r) {
        for (int g = 0; g < 6; ++g) {
            for (int b = 0; b < 6; ++b) {
                // Blue runs fastest, then green, then red: r = 1, g = 2, b = 3 is entry 10 + 36 +
                // 12 + 3 = 61 with the colour 51, 102, 153. The last cube entry is 225.
                EXPECT_EQ(rgb(10 + 36 * r + 6 * g + b), (Colour{uint8_t(51 * r), uint8_t(51 * g), uint8_t(51 * b)}));
            }
        }
    }
    for (int i = 226; i < 246; ++i) {
        Colour c = rgb(i);
        // The cube's own greys are the multiples of 51, so a remainder other than zero means that
        // this grey is not already there.
        EXPECT_TRUE(c[0] == c[1] && c[1] == c[2] && c[0] % 51 != 0) << i;
        // Entry 225 before the first grey is the cube's white, which would break the rising order.
        if (i > 226) {
            EXPECT_GT(c[0], rgb(i - 1)[0]);
        }
    }
}

// The system palette read: a host's record gives its entries, a range past
// entry 255 is cut short.
TEST(PcxDisplayPalette, ReadThroughDeviceContext) {
    dibio::DeviceContext context = dibio::GetDC(&host_display);
    PALETTEENTRY entries[256] = {};
    // Ten entries are asked for from 250 on, but only 250 to 255 exist, so six are returned.
    EXPECT_EQ(dibio::GetSystemPaletteEntries(context, 250, 10, entries), 6u);
    // The output is filled from its own start, not at the palette's index.
    EXPECT_EQ(entries[0].peRed, host_display.palette[250].peRed);
    // 256 is the first index outside the table, so nothing is left to copy.
    EXPECT_EQ(dibio::GetSystemPaletteEntries(context, 256, 1, entries), 0u);
    dibio::ReleaseDC(&host_display, context);
    EXPECT_EQ(dibio::GetSystemPaletteEntries(context, 0, 256, entries), 0u);  // released
}

}  // namespace
