#include "pictures.h"

#include <cctype>
#include <cstring>

#include <unistd.h>

#include "bmp_read.h"
#include "bmp_write.h"

namespace dibio_tool {

const char* FormatName(Format format) {
    switch (format) {
        case Format::kTiff:
            return "TIFF";
        case Format::kGif:
            return "GIF";
        case Format::kPcx:
            return "PCX";
        case Format::kBmp:
            return "BMP";
        default:
            return "unknown";
    }
}

Format DetectFormat(int fd) {
    unsigned char head[4] = {};
    ssize_t got = pread(fd, head, sizeof head, 0);
    if (got >= 4 && ((head[0] == 'I' && head[1] == 'I' && head[2] == 42 && head[3] == 0) ||
                     (head[0] == 'M' && head[1] == 'M' && head[2] == 0 && head[3] == 42))) {
        return Format::kTiff;
    }
    if (got >= 3 && (head[0] | 0x20) == 'g' && (head[1] | 0x20) == 'i' && (head[2] | 0x20) == 'f') return Format::kGif;
    if (got >= 2 && head[0] == 'B' && head[1] == 'M') return Format::kBmp;
    if (got >= 1 && head[0] == 10) return Format::kPcx;
    return Format::kUnknown;
}

bool ReadPicture(int fd, Format format, HGLOBAL& picture, std::string& reason) {
    picture = nullptr;
    int result = 0;
    switch (format) {
        case Format::kTiff:
            result = ReadTIFFile(0, fd, &picture);
            if (result != 1) reason = "TIFF layout not supported or damaged header";
            break;
        case Format::kGif:
            result = ReadGIFFile(0, fd, &picture);
            if (result != 1) reason = "not a GIF file this library reads";
            break;
        case Format::kPcx:
            result = ReadPCXFile(nullptr, fd, &picture);
            if (result == 0) reason = "not a PCX file";
            if (result == -1) reason = "PCX layout not supported (three planes of other than 8 bits)";
            if (result == -3) reason = "PCX 256-colour palette missing";
            break;
        case Format::kBmp: {
            dibio::BmpReadResult bmp = dibio::ReadBmpFile(fd, &picture);
            result = bmp == dibio::BmpReadResult::kOk ? 1 : 0;
            if (result != 1) reason = dibio::BmpReadResultText(bmp);
            break;
        }
        default:
            reason = "not a GIF, PCX or TIFF file";  // BMP is the tool's own extra
            return false;
    }
    if (result == 1 && picture) return true;
    if (picture) GlobalFree(picture);
    picture = nullptr;
    return false;
}

namespace {

bool EndsWith(const std::string& s, const char* suffix) {
    size_t n = std::strlen(suffix);
    if (s.size() < n) return false;
    for (size_t i = 0; i < n; ++i) {
        if (std::tolower(static_cast<unsigned char>(s[s.size() - n + i])) != suffix[i]) return false;
    }
    return true;
}

}  // namespace

OutputKind OutputKindOf(const std::string& path) {
    if (EndsWith(path, ".bmp")) return OutputKind::kBmp;
    if (EndsWith(path, ".tif") || EndsWith(path, ".tiff")) return OutputKind::kTiff;
    return OutputKind::kNone;
}

bool WritePicture(int fd, HGLOBAL picture, OutputKind kind, int compression, std::string& reason) {
    if (kind == OutputKind::kBmp) {
        dibio::BmpResult result = dibio::WriteBmpFile(fd, picture);
        if (result != dibio::BmpResult::kOk) reason = dibio::BmpResultText(result);
        return result == dibio::BmpResult::kOk;
    }
    if (WriteTIFFile(0, fd, picture, compression) == 1) return true;
    reason = "TIFF writing failed or the picture was refused";
    return false;
}

}  // namespace dibio_tool
