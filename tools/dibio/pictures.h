// Reading a picture of any format the tool knows and writing one out: the
// tool's thin layer over the library's readers and writers.
#pragma once

#include <string>

#include "dibio.h"

namespace dibio_tool {

enum class Format { kUnknown, kTiff, kGif, kPcx, kBmp };

const char* FormatName(Format format);

// Tells the format by the file's first bytes; the file position is left alone.
Format DetectFormat(int fd);

// Reads a picture of the given format from the file standing at its first
// byte. On failure returns false with a reason and picture NULL.
bool ReadPicture(int fd, Format format, HGLOBAL& picture, std::string& reason);

enum class OutputKind { kNone, kBmp, kTiff };

// The kind an output file name asks for by its extension (.bmp, .tif, .tiff).
OutputKind OutputKindOf(const std::string& path);

// Writes the picture to the file standing at its first byte. On failure returns
// false with a reason. compression: 1, 5 or 32773, for TIFF.
bool WritePicture(int fd, HGLOBAL picture, OutputKind kind, int compression, std::string& reason);

}  // namespace dibio_tool
