// Reading a picture of any format the tool knows and writing one out: the
// tool's thin layer over the library's readers and writer, its own BMP and PNG
// output, and the sniffing that tells the formats apart.
#pragma once

#include <string>

#include "dibio.h"

namespace dibio_tool {

enum class Format { kUnknown, kTiff, kGif, kPcx, kBmp };

const char* FormatName(Format format);

// Tells the format by the file's first bytes; the file position is left alone.
Format DetectFormat(int fd);

// What a read gave: a whole picture, a partial one (the file ends early: the
// rows not reached are zero), or none.
enum class ReadOutcome { kWhole, kPartial, kFailed };

// Which picture of a file to read: kFirstPicture is the first page or image
// as the plain readers give it (a GIF's first image in its own colours);
// 0 and up is page N of a TIFF, or frame N of a GIF as a viewer shows it (the
// logical screen composed up to that frame, 32 bits with alpha).
inline constexpr int kFirstPicture = -1;

// Reads picture `page` of the file standing at its first byte; BMP and PCX
// files have page 0 only. kWhole and kPartial hand over a picture (kPartial
// with the library's reason in `reason`); kFailed gives a reason and picture
// NULL.
ReadOutcome ReadPicture(int fd, Format format, int page, HGLOBAL& picture, std::string& reason);

// The number of pages or frames (1 or more), or -1 with a reason.
int CountPages(int fd, Format format, std::string& reason);

enum class OutputKind { kNone, kBmp, kTiff, kPng };

// The kind an output file name asks for by its extension (.bmp, .tif, .tiff, .png).
OutputKind OutputKindOf(const std::string& path);
// The kind --to names (bmp, tif, tiff, png), or kNone.
OutputKind OutputKindNamed(const std::string& name);
// The extension outputs of the kind get: ".bmp", ".tif" or ".png".
const char* ExtensionOf(OutputKind kind);

// Writes the picture to the file standing at its first byte. On failure returns
// false with a reason (the system's message for a failed write). compression:
// 1, 5, 8 or 32773, for TIFF.
bool WritePicture(int fd, HGLOBAL picture, OutputKind kind, int compression, std::string& reason);

// Opens a path for reading; "-" is standard input, copied into an anonymous
// file first so that every format can be sniffed and read from it whole.
// Returns the descriptor (the caller closes it), or -1 with a reason.
int OpenInput(const std::string& path, std::string& reason);

}  // namespace dibio_tool
