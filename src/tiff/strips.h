// Assembles the strips or tiles of a TIFF image into the picture's colour
// table and rows, in the picture's form.
#pragma once

#include <cstdint>

#include "dibio.h"
#include "image/input.h"
#include "image/status.h"
#include "tiff/directory.h"

namespace dibio {

// Photometric interpretations (TIFF 6.0).
inline constexpr uint32_t kWhiteIsZero = 0;
inline constexpr uint32_t kBlackIsZero = 1;
inline constexpr uint32_t kRgb = 2;
inline constexpr uint32_t kPalette = 3;
inline constexpr uint32_t kSeparated = 5;
inline constexpr uint32_t kYCbCr = 6;

// Everything one read of one image works with: the input, its header, the
// directory being read and the call's Status.
struct TiffContext {
    Input& input;
    Status& status;
    TiffHeader header;
    TiffDirectory directory;
    // The first row the input's end kept the data from; the height or more: none.
    uint64_t ends_early_at = UINT64_MAX;
    // The first complaint of a codec about a strip's or tile's data (a
    // damaged Deflate, JPEG or fax stream): the picture is still handed
    // over, with the rows the data gave, and the call says so.
    Status damage;
    // Set for a thread that decodes strips beside others: the input's pages
    // are then dropped by the calling thread alone.
    bool shares_input = false;
    // Strips read from the file into memory of the call's own, when they
    // are (see StripWindow in strips.cpp); NULL: every strip is taken from
    // the input's bytes.
    struct StripWindow* window = nullptr;
};

// How decoded samples become the picture's pixels.
enum class SamplePlacing {
    kAsStored,            // grey, palette, bit planes, RGB (24 bits: red and blue exchanged), 48-bit RGB
    kRgbaToBgra,          // 4 x 8-bit red, green, blue, extra: blue, green, red, extra
    kCmykToBgr,           // 4 x 8-bit inks (InkSet 1): 24-bit blue, green, red
    kYCbCrToBgr,          // YCbCr data units (without JPEG): 24-bit blue, green, red
    kGreyAlphaToBgra,     // 2 x 8-bit grey and extra: the grey in each colour, extra last
    kPaletteAlphaToBgra,  // 2 x 8-bit index and extra: the index's colour, extra last
};

// The picture a directory makes and how its data are put into it.
struct TiffLayout {
    int32_t depth = 0;  // the picture's bits per pixel
    uint32_t samples = 1;
    uint32_t bits = 1;  // per sample
    SamplePlacing placing = SamplePlacing::kAsStored;
    bool exchange_red_blue = false;
    bool separate_planes = false;
    bool into_rows = false;  // strips decoded straight into the picture's rows
    uint32_t block_width = 0;   // a tile's, or the picture's for strips
    uint32_t block_length = 0;  // a tile's, or RowsPerStrip
};

// Chooses the picture for the context's directory. False, with the reason,
// for a compression, sample format, photometric or sample layout this reader
// does not read: no picture is made for such a file.
bool ChooseTiffLayout(const TiffContext& context, TiffLayout& layout, Status& status);

// True when DecodeTiffImage writes or zeroes every row of the picture itself,
// so that the picture may be made with PictureRows::kLeftToReader.
bool TiffRowsLeftToReader(const TiffLayout& layout);

// Fills the colour table and the rows of a picture just made for the layout.
// Rows the data do not reach are zero; when the input's end cut the data,
// the status notes DIBIO_ENDS_EARLY and the row. False, with the reason,
// when the work blocks cannot be had.
bool DecodeTiffImage(TiffContext& context, const TiffLayout& layout, HGLOBAL picture);

}  // namespace dibio
