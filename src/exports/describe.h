// What `dibio info` reports of a file, told by each format's reader without
// making a picture: the library's internal "describe" calls. The tool uses
// these and the public calls only, never a format's own headers.
#pragma once

#include <cstdint>

#include "dibio.h"
#include "image/status.h"

namespace dibio {

struct PictureDescription {
    // Every format
    const char* format = "";      // "TIFF", "GIF" or "PCX"
    uint32_t width = 0;
    uint32_t height = 0;
    int bits = 0;                 // the picture's depth, as the reader would make it (0: refused)
    uint32_t colours = 0;         // colour-table entries
    char compression[32] = "";    // "none", "LZW", "PackBits", "Deflate", "run-length", ...
    int64_t compression_code = -1;  // the file's own number, where it has one
    uint32_t pages = 0;           // TIFF pages or GIF frames (0: not counted)
    // TIFF
    char byte_order[3] = "";      // "II" or "MM"
    bool big_tiff = false;
    uint32_t strips = 0;          // strips, or tiles when tiled
    bool tiled = false;
    uint32_t tile_width = 0;
    uint32_t tile_length = 0;
    int planar_configuration = 0;
    int photometric_code = -1;
    char photometric[24] = "";    // "min-is-black", "RGB", "palette", "separated", ...
    char sample_format[16] = "";  // "unsigned", "signed", "float", ...
    int bits_per_sample = 0;
    int samples_per_pixel = 0;
    int extra_samples = 0;
    // Whether the library would read the first image, and if not, why: the
    // reason and text ReadTIFFile, ReadGIFFile or ReadPCXFile would set.
    bool readable = false;
    Status refusal;
};

// Each fills `description` from the file standing at its first byte and
// returns true when the bytes are a file of its format (readable or not);
// false, with the reason in status, when they are not or cannot be read.
bool DescribeTiffFile(HFILE file, PictureDescription& description, Status& status);
bool DescribeGifFile(HFILE file, PictureDescription& description, Status& status);
bool DescribePcxFile(HFILE file, PictureDescription& description, Status& status);

}  // namespace dibio
