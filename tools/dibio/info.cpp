#include "info.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "bmp_read.h"
#include "pictures.h"
#include "exports/describe.h"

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
    long long compression_code = -1;  // the file's own number, where it has one
    long pages = 0;                   // pages or frames; 0: not counted
    // Whether the first picture reads, and if not (or only in part), why.
    bool readable = false;
    bool ends_early = false;
    std::string reason;
    // TIFF
    bool tiff_details = false;
    std::string byte_order;
    bool big_tiff = false;
    unsigned long strips = 0;  // or tiles
    bool tiled = false;
    unsigned long tile_width = 0;
    unsigned long tile_length = 0;
    int planar_configuration = 0;
    int photometric_code = -1;
    std::string photometric;
    std::string sample_format;
    int bits_per_sample = 0;
    int samples_per_pixel = 0;
    int extra_samples = 0;
    // BMP
    bool top_down = false;
};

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

bool GatherFromLibrary(int fd, FileFacts& facts, std::string& reason) {
    dibio::PictureDescription d;
    dibio::Status status;
    bool known = facts.format == Format::kTiff  ? dibio::DescribeTiffFile(fd, d, status)
                 : facts.format == Format::kGif ? dibio::DescribeGifFile(fd, d, status)
                                                : dibio::DescribePcxFile(fd, d, status);
    if (!known) {
        reason = status.text[0] ? status.text : "not read";
        return false;
    }
    facts.width = d.width;
    facts.height = d.height;
    facts.bits = d.bits;
    facts.colours = d.colours;
    facts.compression = d.compression;
    facts.compression_code = d.compression_code;
    facts.pages = d.pages;
    facts.readable = d.readable;
    if (!d.readable) facts.reason = d.refusal.text;
    if (facts.format == Format::kTiff) {
        facts.tiff_details = true;
        facts.byte_order = d.byte_order;
        facts.big_tiff = d.big_tiff;
        facts.strips = d.strips;
        facts.tiled = d.tiled;
        facts.tile_width = d.tile_width;
        facts.tile_length = d.tile_length;
        facts.planar_configuration = d.planar_configuration;
        facts.photometric_code = d.photometric_code;
        facts.photometric = d.photometric[0] ? d.photometric : PhotometricName(d.photometric_code);
        facts.sample_format = d.sample_format;
        facts.bits_per_sample = d.bits_per_sample;
        facts.samples_per_pixel = d.samples_per_pixel;
        facts.extra_samples = d.extra_samples;
    }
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
    facts.pages = 1;
    return true;
}

// Whether the first picture reads whole: only a read tells a file that ends
// early.
void CheckByReading(int fd, FileFacts& facts) {
    HGLOBAL picture = nullptr;
    std::string why;
    const ReadOutcome outcome = ReadPicture(fd, facts.format, kFirstPicture, picture, why);
    if (picture) GlobalFree(picture);
    facts.readable = outcome != ReadOutcome::kFailed;
    facts.ends_early = outcome == ReadOutcome::kPartial;
    if (outcome != ReadOutcome::kWhole) facts.reason = why;
}

bool Gather(const std::string& path, FileFacts& facts, std::string& reason) {
    int fd = OpenInput(path, reason);
    if (fd < 0) return false;
    facts.format = DetectFormat(fd);
    bool ok = false;
    if (facts.format == Format::kUnknown) {
        reason = "not a GIF, PCX or TIFF file";
    } else if (facts.format == Format::kBmp) {
        ok = GatherBmp(fd, facts, reason);
    } else {
        ok = GatherFromLibrary(fd, facts, reason);
    }
    // A file the describe call already refuses has its reason; the others are read.
    if (ok && (facts.format == Format::kBmp || facts.readable)) CheckByReading(fd, facts);
    if (ok && facts.pages == 0 && facts.readable) {
        std::string ignored;
        facts.pages = std::max(0, CountPages(fd, facts.format, ignored));
    }
    close(fd);
    return ok;
}

void PrintText(const std::string& path, const FileFacts& f) {
    if (!f.readable && f.width == 0 && f.height == 0) {
        // Nothing was learnt of the picture: the reason is all there is to say.
        std::printf("%s: %s, not read: %s\n", path.c_str(), FormatName(f.format), f.reason.c_str());
        return;
    }
    std::printf("%s: %s %ldx%ld, %d bits per pixel, %u colours", path.c_str(), FormatName(f.format), f.width,
                f.height, f.bits, f.colours);
    if (f.tiff_details) {
        std::printf(", compression %s (%lld), byte order %s, %lu %s, planar configuration %d", f.compression.c_str(),
                    f.compression_code, f.byte_order.c_str(), f.strips, f.tiled ? "tiles" : "strips",
                    f.planar_configuration);
        if (f.big_tiff) std::printf(", BigTIFF");
        if (f.tiled) std::printf(", tiles %lux%lu", f.tile_width, f.tile_length);
        std::printf(", photometric %s", f.photometric.c_str());
        if (!f.sample_format.empty()) std::printf(", sample format %s", f.sample_format.c_str());
        if (f.samples_per_pixel > 0) {
            std::printf(", %d x %d bits", f.samples_per_pixel, f.bits_per_sample);
        }
        if (f.extra_samples > 0) std::printf(" (%d extra)", f.extra_samples);
    } else if (f.format == Format::kBmp) {
        std::printf(", compression %s, %s", f.compression.c_str(), f.top_down ? "top-down" : "bottom-up");
    }
    if (f.pages > 0) {
        std::printf(", %ld %s%s", f.pages, f.format == Format::kGif ? "frame" : "page", f.pages == 1 ? "" : "s");
    }
    if (f.ends_early) {
        std::printf(", %s", f.reason.c_str());
    } else if (!f.readable) {
        std::printf(", not read: %s", f.reason.c_str());
    }
    std::printf("\n");
}

void PrintJson(const std::string& path, const FileFacts& f) {
    std::string line = "{\"file\": " + JsonString(path) + ", \"format\": " + JsonString(FormatName(f.format)) +
                       ", \"width\": " + std::to_string(f.width) + ", \"height\": " + std::to_string(f.height) +
                       ", \"bits\": " + std::to_string(f.bits) + ", \"colours\": " + std::to_string(f.colours) +
                       ", \"compression\": " + JsonString(f.compression);
    if (f.compression_code >= 0) line += ", \"compression_code\": " + std::to_string(f.compression_code);
    if (f.tiff_details) {
        line += ", \"byte_order\": " + JsonString(f.byte_order) + ", \"strips\": " + std::to_string(f.strips) +
                ", \"planar_configuration\": " + std::to_string(f.planar_configuration) +
                ", \"photometric\": " + JsonString(f.photometric) +
                ", \"photometric_code\": " + std::to_string(f.photometric_code) +
                ", \"tiled\": " + (f.tiled ? "true" : "false") + ", \"big_tiff\": " + (f.big_tiff ? "true" : "false");
        if (f.tiled) {
            line += ", \"tile_width\": " + std::to_string(f.tile_width) +
                    ", \"tile_length\": " + std::to_string(f.tile_length);
        }
        if (!f.sample_format.empty()) line += ", \"sample_format\": " + JsonString(f.sample_format);
        if (f.samples_per_pixel > 0) {
            line += ", \"samples_per_pixel\": " + std::to_string(f.samples_per_pixel) +
                    ", \"bits_per_sample\": " + std::to_string(f.bits_per_sample) +
                    ", \"extra_samples\": " + std::to_string(f.extra_samples);
        }
    } else if (f.format == Format::kBmp) {
        line += std::string(", \"top_down\": ") + (f.top_down ? "true" : "false");
    }
    if (f.pages > 0) line += ", \"pages\": " + std::to_string(f.pages);
    line += std::string(", \"readable\": ") + (f.readable && !f.ends_early ? "true" : "false");
    line += std::string(", \"ends_early\": ") + (f.ends_early ? "true" : "false");
    if (!f.reason.empty()) line += ", \"reason\": " + JsonString(f.reason);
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
