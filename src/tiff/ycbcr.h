// YCbCr pixels stored without JPEG (Photometric 6, Compression 1 or any
// compression that gives the data units back as bytes): TIFF 6.0 section 21.
//
// Reads: 8-bit samples, contiguous (PlanarConfiguration 1), the chroma
// subsampled by YCbCrSubSampling 1, 2 or 4 across and down. The samples come
// in data units: for each block of h × v pixels (h across, v down), its h × v
// luma samples row by row, then one Cb and one Cr. A strip holds
// ceil(width / h) units across and ceil(rows / v) down; the pixels of the
// edge units that lie past the picture are read and dropped. Each chroma pair
// is used for every pixel of its block (no filtering), as libtiff's RGBA
// interface does; YCbCrPositioning therefore changes nothing.
// Converts with YCbCrCoefficients (LumaRed, LumaGreen, LumaBlue) and
// ReferenceBlackWhite, rounding to the nearest value: libtiff truncates the
// scaled samples first, so the two may differ by one.
// Refuses: a subsampling other than 1, 2, 4; a LumaGreen of zero or any
// coefficient or reference value that is not finite; a reference range of
// zero width.
#pragma once

#include <cstdint>

#include "image/status.h"

namespace dibio {

// The conversion as tables over the 256 sample values, in 1/65536ths.
struct YCbCrConversion {
    int32_t luma[256];
    int32_t cr_red[256];
    int32_t cr_green[256];
    int32_t cb_green[256];
    int32_t cb_blue[256];
};

// TIFF 6.0's defaults: the coefficients of CCIR 601-1 and the reference
// values of 8-bit samples with chroma centred on 128.
inline constexpr double kDefaultLuma[3] = {0.299, 0.587, 0.114};
inline constexpr double kDefaultReferenceBlackWhite[6] = {0, 255, 128, 255, 128, 255};

// Fills the tables from the coefficients (red, green, blue) and the reference
// values (black and white of Y, Cb, Cr); false with the reason if one is unusable.
bool PrepareYCbCrConversion(const double luma[3], const double reference[6], YCbCrConversion& conversion,
                            Status& status);

struct YCbCrStrip {
    const uint8_t* data = nullptr;  // the strip's data units
    uint64_t data_bytes = 0;
    uint32_t width = 0;             // pixels of a row
    uint32_t rows = 0;              // rows of the strip: nothing is written past them
    uint8_t horizontal = 2;         // YCbCrSubSampling
    uint8_t vertical = 2;
    uint8_t* first_row = nullptr;   // 3 bytes a pixel
    int64_t row_step = 0;           // from one row's start to the next
    bool blue_first = true;         // blue, green, red (a DIB's order) or red, green, blue
};

// Converts the strip into its rows; returns the rows set. When the data end
// before the last data unit, the rows of the unfinished units are zero and
// the status says DIBIO_ENDS_EARLY.
uint32_t DecodeYCbCrStrip(const YCbCrConversion& conversion, const YCbCrStrip& strip, Status& status);

}  // namespace dibio
