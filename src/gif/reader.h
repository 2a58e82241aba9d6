// The GIF reader's calls on one call's bytes: the first image as a palette
// picture, a frame as a viewer shows it, the number of frames, and what the
// tool's `info` reports. Each fills a Status with the reason it refused or
// that the picture it gives is partial.
#pragma once

#include <cstdint>

#include "dibio.h"
#include "image/status.h"

namespace dibio {

// The first image at its own size, 1, 4 or 8 bits with its colour table.
// NULL with the reason when refused.
HGLOBAL ReadGifFirstImage(const uint8_t* bytes, uint64_t size, Status& status);

// Frame `frame` (0-based) composed on the logical screen as a 32-bit blue,
// green, red, alpha picture (see ReadGIFFrame in dibio.h). NULL with the
// reason when refused (DIBIO_NO_SUCH_PAGE for a frame beyond the last).
HGLOBAL ReadGifFrame(const uint8_t* bytes, uint64_t size, uint32_t frame, Status& status);

// The number of images in the stream (>= 1), counted by their blocks'
// lengths without decoding; -1 with the reason when the first cannot be found.
int64_t CountGifFrames(const uint8_t* bytes, uint64_t size, Status& status);

// What `info` shows of a GIF file.
struct GifSummary {
    uint32_t screen_width = 0;
    uint32_t screen_height = 0;
    uint32_t width = 0;   // of the first image
    uint32_t height = 0;
    uint32_t depth = 0;   // the picture's, 1, 4 or 8
    uint32_t colours = 0; // entries of the table the first image is drawn with (0: none)
    bool interlaced = false;
    uint32_t frames = 0;
};

// False, with the reason, when the bytes are not GIF; otherwise the summary,
// with `readable` false and the reason ReadGIFFile would give in `refusal`
// when it would refuse the file.
bool SummariseGif(const uint8_t* bytes, uint64_t size, GifSummary& summary, bool& readable, Status& refusal,
                  Status& status);

}  // namespace dibio
