#include "info.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "bmp_read.h"
#include "image/packed_dib.h"
#include "pictures.h"
#include "tiff/directory.h"

namespace dibio_tool {

namespace {

// Everything `info` reports of a file; the TIFF members only for TIFF, the BMP
// member only for BMP.
struct FileFacts {
    Format format = Format::kUnknown;
    long width = 0;
    long height = 0;
    int bits = 0;
    unsigned colours = 0;
    std::string compression;
    long compression_code = -1;  // the file's own number, where it has one
    // TIFF
    std::string byte_order;
    unsigned long strips = 0;
    int planar_configuration = 0;
    int photometric_code = -1;
    // BMP
    bool top_down = false;
};

const char* TiffCompressionName(uint16_t compression) {
    switch (compression) {
        case 1:
            return "none";
        case 5:
            return "LZW";
        case 32773:
            return "PackBits";
        case 7:
            return "JPEG";
        case 8:
        case 32946:
            return "Deflate";
        default:
            return "other";
    }
}

// TIFF 6.0's PhotometricInterpretation values.
const char* PhotometricName(int photometric) {
    switch (photometric) {
        case 0:
            return "min-is-white";
        case 1:
            return "min-is-black";
        case 2:
            return "RGB";
        case 3:
            return "palette";
        case 4:
            return "transparency mask";
        case 5:
            return "separated";
        case 6:
            return "YCbCr";
        case 8:
            return "CIE L*a*b*";
        default:
            return "other";
    }
}

bool GatherTiff(int fd, FileFacts& facts, std::string& reason) {
    dibio::TiffDirectory directory;
    if (!dibio::ReadTiffDirectory(fd, directory)) {
        reason = "TIFF header or directory refused";
        return false;
    }
    facts.width = directory.width;
    facts.height = directory.height;
    facts.bits = directory.samples_per_pixel * directory.bits_per_sample;
    facts.colours = dibio::ColourCount(facts.bits);
    facts.compression = TiffCompressionName(directory.compression);
    facts.compression_code = directory.compression;
    facts.byte_order = directory.byte_order == dibio::kTiffLittleEndian ? "II" : "MM";
    facts.strips = directory.strip_count;
    facts.planar_configuration = directory.planar_configuration;
    facts.photometric_code = directory.photometric_interpretation;
    return true;
}

// A BMP is described from its headers, so a compressed one is described too.
bool GatherBmp(int fd, FileFacts& facts, std::string& reason) {
    dibio::BmpHeader header;
    dibio::BmpReadResult result = dibio::ReadBmpHeader(fd, header);
    if (result != dibio::BmpReadResult::kOk) {
        reason = dibio::BmpReadResultText(result);
        return false;
    }
    facts.width = header.width;
    facts.height = header.height;
    facts.bits = header.bits_per_pixel;
    facts.colours = header.colours;
    facts.compression = dibio::BmpCompressionName(header.compression);
    facts.compression_code = header.compression;
    facts.top_down = header.top_down;
    return true;
}

// GIF and PCX are described from the picture the library reads.
bool GatherByReading(int fd, FileFacts& facts, std::string& reason) {
    HGLOBAL picture = nullptr;
    if (!ReadPicture(fd, facts.format, picture, reason)) return false;
    auto* header = static_cast<BITMAPINFOHEADER*>(GlobalLock(picture));
    facts.width = header->biWidth;
    facts.height = header->biHeight;
    facts.bits = header->biBitCount;
    facts.colours = header->biClrUsed;
    facts.compression = facts.format == Format::kGif ? "LZW" : "RLE";
    GlobalUnlock(picture);
    GlobalFree(picture);
    return true;
}

bool Gather(const std::string& path, FileFacts& facts, std::string& reason) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        reason = std::strerror(errno);
        return false;
    }
    facts.format = DetectFormat(fd);
    bool ok;
    if (facts.format == Format::kTiff) {
        ok = GatherTiff(fd, facts, reason);
    } else if (facts.format == Format::kBmp) {
        ok = GatherBmp(fd, facts, reason);
    } else {
        ok = GatherByReading(fd, facts, reason);
    }
    close(fd);
    return ok;
}

void PrintText(const std::string& path, const FileFacts& f) {
    std::printf("%s: %s %ldx%ld, %d bits per pixel, %u colours", path.c_str(), FormatName(f.format), f.width,
                f.height, f.bits, f.colours);
    if (f.format == Format::kTiff) {
        std::printf(", compression %s (%ld), byte order %s, %lu strips, planar configuration %d", f.compression.c_str(),
                    f.compression_code, f.byte_order.c_str(), f.strips, f.planar_configuration);
    } else if (f.format == Format::kBmp) {
        std::printf(", compression %s, %s", f.compression.c_str(), f.top_down ? "top-down" : "bottom-up");
    }
    std::printf("\n");
}

void PrintJson(const std::string& path, const FileFacts& f) {
    std::string line = "{\"file\": " + JsonString(path) + ", \"format\": " + JsonString(FormatName(f.format)) +
                       ", \"width\": " + std::to_string(f.width) + ", \"height\": " + std::to_string(f.height) +
                       ", \"bits\": " + std::to_string(f.bits) + ", \"colours\": " + std::to_string(f.colours) +
                       ", \"compression\": " + JsonString(f.compression);
    if (f.compression_code >= 0) line += ", \"compression_code\": " + std::to_string(f.compression_code);
    if (f.format == Format::kTiff) {
        line += ", \"byte_order\": " + JsonString(f.byte_order) + ", \"strips\": " + std::to_string(f.strips) +
                ", \"planar_configuration\": " + std::to_string(f.planar_configuration) +
                ", \"photometric\": " + JsonString(PhotometricName(f.photometric_code)) +
                ", \"photometric_code\": " + std::to_string(f.photometric_code);
    } else if (f.format == Format::kBmp) {
        line += std::string(", \"top_down\": ") + (f.top_down ? "true" : "false");
    }
    line += "}\n";
    std::fputs(line.c_str(), stdout);
}

// The length of the well-formed UTF-8 sequence at p (end excluded), or 0.
size_t Utf8SequenceLength(const unsigned char* p, const unsigned char* end) {
    size_t length = p[0] < 0x80 ? 1 : p[0] >= 0xC2 && p[0] <= 0xDF ? 2 : p[0] >= 0xE0 && p[0] <= 0xEF ? 3
                                                                    : p[0] >= 0xF0 && p[0] <= 0xF4 ? 4 : 0;
    if (length == 0 || static_cast<size_t>(end - p) < length) return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((p[i] & 0xC0) != 0x80) return 0;
    }
    // Overlong three- and four-byte forms, UTF-16 surrogates and values above U+10FFFF.
    if (length == 3 && ((p[0] == 0xE0 && p[1] < 0xA0) || (p[0] == 0xED && p[1] >= 0xA0))) return 0;
    if (length == 4 && ((p[0] == 0xF0 && p[1] < 0x90) || (p[0] == 0xF4 && p[1] >= 0x90))) return 0;
    return length;
}

}  // namespace

std::string JsonString(const std::string& text) {
    std::string out = "\"";
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        size_t length = Utf8SequenceLength(p, end);
        if (length == 0) {
            out += "\xEF\xBF\xBD";  // U+FFFD for a stray byte
            ++p;
        } else if (*p == '"' || *p == '\\') {
            out += '\\';
            out += static_cast<char>(*p++);
        } else if (*p < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", *p++);
            out += escape;
        } else {
            out.append(reinterpret_cast<const char*>(p), length);
            p += length;
        }
    }
    return out + "\"";
}

int DescribeFile(const std::string& path, bool json) {
    FileFacts facts;
    std::string reason;
    if (!Gather(path, facts, reason)) {
        if (json) std::printf("{\"file\": %s, \"error\": %s}\n", JsonString(path).c_str(), JsonString(reason).c_str());
        std::fflush(stdout);
        std::fprintf(stderr, "dibio: %s: %s\n", path.c_str(), reason.c_str());
        return 1;
    }
    if (json) {
        PrintJson(path, facts);
    } else {
        PrintText(path, facts);
    }
    return 0;
}

}  // namespace dibio_tool
