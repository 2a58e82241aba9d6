// The display palette on POSIX. The PCX reader asks a window for a device
// context, reads the display's 256 system palette entries through it, and
// releases it. Here a window is the host's DIBIO_DISPLAY record (or NULL), and
// the device context is a small value that names the palette to read.
#pragma once

#include <cstdint>

#include "dibio.h"

namespace dibio {

// Entries in the display's system palette.
inline constexpr uint32_t kSystemPaletteEntries = 256;

// A device context of a window: the palette its display shows.
struct DeviceContext {
    const PALETTEENTRY* palette = nullptr;
};

// The device context of a window. A NULL window stands for a display with no
// palette of its own: its context shows DefaultDisplayPalette().
DeviceContext GetDC(HWND window);

// Copies up to `count` system palette entries from entry `first` on into
// `entries`; returns the number copied (fewer when the range passes entry 255).
uint32_t GetSystemPaletteEntries(const DeviceContext& context, uint32_t first, uint32_t count,
                                 PALETTEENTRY* entries);

// Releases a device context got from GetDC for the same window.
void ReleaseDC(HWND window, DeviceContext& context);

// The library's default display palette of 256 entries: the 20 reserved
// system colours at 0-9 and 246-255, a 6x6x6 colour cube (levels 0, 51, 102,
// 153, 204, 255, red slowest, blue fastest) at 10-225, and 20 greys that the
// cube lacks (level 255 * k / 21 for k = 1 to 20) at 226-245.
const PALETTEENTRY* DefaultDisplayPalette();

}  // namespace dibio
