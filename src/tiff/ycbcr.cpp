/*
 * Turns strips of subsampled YCbCr data units into 3-byte pixels through lookup tables in 16.16
 * fixed point. The tables must be filled first by PrepareYCbCrConversion, which does the
 * floating-point work and refuses values it could not divide by; one set then serves any number of
 * strips. DecodeYCbCrStrip walks the data one row of units at a time, hands each complete one to
 * ConvertUnitRow, and zeroes the rows the data do not reach.
 */
#include "tiff/ycbcr.h"

#include <cmath>
#include <cstring>

namespace dibio {

namespace {

constexpr double kOne = 65536.0;

bool IsSubsampling(uint8_t factor) { return factor == 1 || factor == 2 || factor == 4; }

// Adding half of 65536 before the shift rounds to nearest: 1.5 is 98304, plus 32768 gives 131072,
// which shifts to 2. Sums below 0 or above 255 are normal for saturated chroma, hence the clamp.
uint8_t ClampToByte(int32_t fixed) {
    int32_t value = (fixed + (1 << 15)) >> 16;
    return value < 0 ? 0 : value > 255 ? 255 : static_cast<uint8_t>(value);
}

// The tables hold values in a range a 32-bit sum of three never leaves.
int32_t Fixed(double value) {
    // 4096 * 65536 is 2^28, so three entries add up to at most 805306368, well inside int32_t even
    // with the rounding half added.
    if (value > 4096.0) value = 4096.0;
    if (value < -4096.0) value = -4096.0;
    return static_cast<int32_t>(std::lround(value * kOne));
}

struct UnitGrid {
    uint64_t across = 0;      // data units in a row of units
    uint64_t unit_bytes = 0;  // h × v luma samples, Cb, Cr
};

// The caller must have checked that a full row of units is present, since every unit is read
// whole. Only rows_here rows and the columns inside the width are written.
void ConvertUnitRow(const YCbCrConversion& c, const YCbCrStrip& strip, const uint8_t* units, uint32_t first_row,
                    uint32_t rows_here) {
    const uint32_t h = strip.horizontal;
    const int red = strip.blue_first ? 2 : 0;
    const int blue = 2 - red;
    for (uint32_t x = 0; x < strip.width; x += h) {
        const uint8_t* unit = units + (x / h) * (uint64_t{h} * strip.vertical + 2);
        const uint8_t* chroma = unit + uint64_t{h} * strip.vertical;
        const int32_t to_red = c.cr_red[chroma[1]];
        const int32_t to_green = c.cb_green[chroma[0]] + c.cr_green[chroma[1]];
        const int32_t to_blue = c.cb_blue[chroma[0]];
        // With width 5 and h 2, the unit at x = 4 writes one column and its second luma sample is
        // dropped.
        const uint32_t columns = strip.width - x < h ? strip.width - x : h;
        for (uint32_t dy = 0; dy < rows_here; ++dy) {
            // The product is signed 64-bit, so a negative row_step can address rows stored
            // bottom-up.
            uint8_t* out = strip.first_row + int64_t{first_row + dy} * strip.row_step + uint64_t{x} * 3;
            for (uint32_t dx = 0; dx < columns; ++dx) {
                const int32_t luma = c.luma[unit[dy * h + dx]];
                out[dx * 3 + red] = ClampToByte(luma + to_red);
                out[dx * 3 + 1] = ClampToByte(luma + to_green);
                out[dx * 3 + blue] = ClampToByte(luma + to_blue);
            }
        }
    }
}

}  // namespace

bool PrepareYCbCrConversion(const double luma[3], const double reference[6], YCbCrConversion& conversion,
                            Status& status) {
    for (int i = 0; i < 3; ++i) {
        if (!std::isfinite(luma[i])) return Fail(status, DIBIO_BAD_VALUE, "TIFF YCbCrCoefficients are not numbers");
    }
    for (int i = 0; i < 6; ++i) {
        if (!std::isfinite(reference[i])) {
            return Fail(status, DIBIO_BAD_VALUE, "TIFF ReferenceBlackWhite values are not numbers");
        }
    }
    if (luma[1] == 0) return Fail(status, DIBIO_BAD_VALUE, "TIFF YCbCrCoefficients give LumaGreen 0");
    for (int i = 0; i < 6; i += 2) {
        if (reference[i + 1] == reference[i]) {
            return Fail(status, DIBIO_BAD_VALUE, "TIFF ReferenceBlackWhite gives a range of zero width");
        }
    }
    // TIFF 6.0 section 21: Y is scaled to 0-255 and Cb, Cr to -127-127 by the
    // reference values; then R = Y + (2 - 2 LumaRed) Cr, B = Y + (2 - 2 LumaBlue) Cb
    // and G = (Y - LumaBlue B - LumaRed R) / LumaGreen.
    const double red_from_cr = 2 - 2 * luma[0];
    const double blue_from_cb = 2 - 2 * luma[2];
    for (int v = 0; v < 256; ++v) {
        const double y = (v - reference[0]) * 255.0 / (reference[1] - reference[0]);
        const double cb = (v - reference[2]) * 127.0 / (reference[3] - reference[2]);
        const double cr = (v - reference[4]) * 127.0 / (reference[5] - reference[4]);
        conversion.luma[v] = Fixed(y);
        conversion.cr_red[v] = Fixed(red_from_cr * cr);
        conversion.cb_blue[v] = Fixed(blue_from_cb * cb);
        // Putting R and B into the formula for G leaves Y with weight 1 when the coefficients sum
        // to 1, so green needs just these two chroma terms added to luma.
        conversion.cr_green[v] = Fixed(-luma[0] * red_from_cr * cr / luma[1]);
        conversion.cb_green[v] = Fixed(-luma[2] * blue_from_cb * cb / luma[1]);
    }
    return true;
}

uint32_t DecodeYCbCrStrip(const YCbCrConversion& conversion, const YCbCrStrip& strip, Status& status) {
    // This check also keeps a factor of 0 away from the division below; on refusal no row is
    // touched.
    if (!IsSubsampling(strip.horizontal) || !IsSubsampling(strip.vertical)) {
        Fail(status, DIBIO_LAYOUT_NOT_READ, "TIFF YCbCrSubSampling %u, %u is not read", strip.horizontal,
             strip.vertical);
        return 0;
    }
    UnitGrid grid;
    // Rounded up in 64 bits: width 5 at 2 x 2 gives 3 units of 6 bytes, 18 bytes per row of units.
    grid.across = (uint64_t{strip.width} + strip.horizontal - 1) / strip.horizontal;
    grid.unit_bytes = uint64_t{strip.horizontal} * strip.vertical + 2;
    const uint64_t unit_row_bytes = grid.across * grid.unit_bytes;
    uint32_t row = 0;
    uint64_t offset = 0;
    while (row < strip.rows) {
        // offset never passes data_bytes, so the subtraction cannot wrap. A partly present row of
        // units is not converted at all, even where some of its units are complete.
        if (unit_row_bytes > strip.data_bytes - offset) break;
        const uint32_t rows_here = strip.rows - row < strip.vertical ? strip.rows - row : strip.vertical;
        ConvertUnitRow(conversion, strip, strip.data + offset, row, rows_here);
        offset += unit_row_bytes;
        row += rows_here;
    }
    if (row < strip.rows) {
        for (uint32_t r = row; r < strip.rows; ++r) {
            std::memset(strip.first_row + int64_t{r} * strip.row_step, 0, uint64_t{strip.width} * 3);
        }
        Note(status, DIBIO_ENDS_EARLY, "ends early at row %u of %u", row, strip.rows);
    }
    return row;
}

}  // namespace dibio
