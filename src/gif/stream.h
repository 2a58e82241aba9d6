// The blocks of a GIF stream around the image data: header, logical screen,
// colour tables, extensions and image descriptors, read from the call's bytes.
#pragma once

#include <cstdint>

#include "gif/lzw_decode.h"
#include "image/status.h"

namespace dibio {

// A colour table, red, green, blue per entry, zero past the file's own
// entries (so that they read black).
struct GifColourTable {
    uint8_t rgb[256 * 3];
};

// One image and the graphic control extension that came before it.
struct GifImage {
    uint32_t left = 0;
    uint32_t top = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    bool interlaced = false;
    bool local_table = false;
    uint32_t table_bits = 0;   // the local table's size field + 1, else the screen's
    bool local_table_cut = false;  // the file ends inside the local table
    uint32_t disposal = 0;     // the graphic control's disposal method field, 0-7
    bool transparent = false;
    uint8_t transparent_index = 0;
    uint64_t data_start = 0;   // the LZW minimum code size byte
};

// One call's GIF stream: the bytes, where the reading stands, the logical
// screen and its table, and the table of the image last found.
struct GifStream {
    const uint8_t* bytes = nullptr;
    uint64_t size = 0;
    uint64_t position = 0;
    uint32_t screen_width = 0;
    uint32_t screen_height = 0;
    uint32_t screen_table_bits = 1;  // the screen's size field + 1, even without a table
    bool global_table = false;
    uint8_t background = 0;
    GifColourTable global{};
    GifColourTable local{};
};

// The header (signature and version in any letter case), the logical screen
// and the global table. False, with the reason, when the bytes are not GIF or
// end first.
bool ReadGifHeader(GifStream& stream, Status& status);

// What looking for the next image found.
enum class GifNext { kImage, kEnd, kTruncated };

// Reads blocks up to and including the next image descriptor and its local
// table, and the graphic control before it. Extensions are read past; a
// graphic control is exactly 6 bytes (its size byte, 4 data bytes and the
// terminator), as GIF89a lays it out. Other bytes between blocks are
// ignored; the trailer (0x3B) too when `trailer_ends` is false (the first
// image is looked for past it, as this library always has), else it ends the
// stream. kTruncated: the file ends inside a block or the image descriptor (a
// local table cut short still gives kImage, with local_table_cut set).
GifNext FindNextGifImage(GifStream& stream, bool trailer_ends, GifImage& image);

// Moves past an image's data: the minimum code size byte and the sub-blocks
// up to the zero length. False when the file ends first.
bool SkipGifImageData(GifStream& stream, const GifImage& image);

// The colour table an image is drawn with, red, green, blue per entry: its
// local table, else the global one; NULL when the file has neither.
const GifColourTable* GifImageTable(const GifStream& stream, const GifImage& image);

// The depth of the palette picture a table of 2^table_bits entries makes:
// 1 stays 1; 2 to 4 become 4; 5 to 8 become 8.
uint32_t GifPictureDepth(uint32_t table_bits);

// Notes in status that an image's data ended before its last row, and where;
// nothing when the decoding was complete. `what` names the image.
void NoteGifEndsEarly(Status& status, const GifImage& image, const GifDecodeOutcome& outcome, const char* what);

}  // namespace dibio
