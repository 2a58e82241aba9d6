/*
 * Builds a 256-entry palette at compile time and hands out entries through a small context value.
 * GetDC picks the palette, GetSystemPaletteEntries copies from it, and ReleaseDC clears the
 * context, after which reads give no entries. The context only borrows its palette, so that
 * palette must stay in place until the release.
 */
#include "platform/display.h"

#include <array>

namespace dibio {

namespace {

using Palette = std::array<PALETTEENTRY, kSystemPaletteEntries>;

// The colours that a palette display keeps for itself, first ten and last ten.
constexpr uint8_t kReservedLow[10][3] = {
    {0, 0, 0},       {128, 0, 0},     {0, 128, 0},     {128, 128, 0},   {0, 0, 128},
    {128, 0, 128},   {0, 128, 128},   {192, 192, 192}, {192, 220, 192}, {166, 202, 240},
};
constexpr uint8_t kReservedHigh[10][3] = {
    {255, 251, 240}, {160, 160, 164}, {128, 128, 128}, {255, 0, 0},   {0, 255, 0},
    {255, 255, 0},   {0, 0, 255},     {255, 0, 255},   {0, 255, 255}, {255, 255, 255},
};

constexpr PALETTEENTRY Entry(uint32_t red, uint32_t green, uint32_t blue) {
    return PALETTEENTRY{static_cast<uint8_t>(red), static_cast<uint8_t>(green), static_cast<uint8_t>(blue), 0};
}

constexpr Palette MakeDefaultPalette() {
    Palette palette{};
    uint32_t i = 0;
    for (const auto& c : kReservedLow) palette[i++] = Entry(c[0], c[1], c[2]);
    for (uint32_t red = 0; red < 6; ++red) {
        for (uint32_t green = 0; green < 6; ++green) {
            // Entry 10 + 36 * red + 6 * green + blue: steps 1, 2, 3 land at 61 with levels 51,
            // 102, 153.
            for (uint32_t blue = 0; blue < 6; ++blue) palette[i++] = Entry(red * 51, green * 51, blue * 51);
        }
    }
    // k stops short of 0 and 21, which would repeat black and white.
    for (uint32_t k = 1; k <= 20; ++k) palette[i++] = Entry(255 * k / 21, 255 * k / 21, 255 * k / 21);
    for (const auto& c : kReservedHigh) palette[i++] = Entry(c[0], c[1], c[2]);
    return palette;
}

constexpr Palette kDefaultPalette = MakeDefaultPalette();
// Pins the layout: 10 + 216 + 20 entries come before the high colours, and the last grey is 255 *
// 20 / 21 = 242.
static_assert(kDefaultPalette[245].peRed == 242 && kDefaultPalette[246].peRed == 255);

}  // namespace

const PALETTEENTRY* DefaultDisplayPalette() { return kDefaultPalette.data(); }

DeviceContext GetDC(HWND window) {
    const auto* display = static_cast<const DIBIO_DISPLAY*>(window);
    return DeviceContext{display ? display->palette : kDefaultPalette.data()};
}

uint32_t GetSystemPaletteEntries(const DeviceContext& context, uint32_t first, uint32_t count,
                                 PALETTEENTRY* entries) {
    if (context.palette == nullptr || first >= kSystemPaletteEntries) return 0;
    // With first below 256 the subtraction cannot wrap: first 250 and count 10 copy 6.
    uint32_t copied = count < kSystemPaletteEntries - first ? count : kSystemPaletteEntries - first;
    for (uint32_t i = 0; i < copied; ++i) entries[i] = context.palette[first + i];
    return copied;
}

void ReleaseDC(HWND /*window*/, DeviceContext& context) { context.palette = nullptr; }

}  // namespace dibio
