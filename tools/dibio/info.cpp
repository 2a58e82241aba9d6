/*
 * Reports what a picture file holds, as a line of text or a JSON object. DescribeFile has Gather
 * open the file, detect its format and fill one FileFacts, from the BMP headers or from the
 * library's describe calls, and then passes it to PrintText or PrintJson. Headers alone do not
 * show that the pixels are all there, so Gather also reads the first picture unless the
 * description already refused it. A file that cannot be described at all yields an error; one that
 * is described but not readable is still printed, with its reason.
 */
#include "info.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "bmp_read.h"
#include "exports/describe.h"
#include "pictures.h"

namespace dibio_tool {

namespace {

// Everything `info` reports of a file: the library's description (for BMP
// filled from its headers here), whether the first picture reads whole, and
// the BMP's row order.
struct FileFacts {
    Format format = Format::kUnknown;
    dibio::PictureDescription d;
    // Set together with d.readable, since part of the picture was read; PrintJson reports such a
    // file as not readable.
    bool ends_early = false;
    std::string reason;    // why the first picture does not read whole
    bool top_down = false;  // BMP
};

// TIFF 6.0's PhotometricInterpretation values, where the description names none.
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

// Any format other than TIFF and GIF is taken as PCX, so Gather must keep unknown files and BMPs
// away. False means there is no description; a file that was described but refused returns true,
// with the refusal in facts.reason.
bool DescribeWithLibrary(int fd, FileFacts& facts, std::string& reason) {
    dibio::Status status;
    const bool known = facts.format == Format::kTiff  ? dibio::DescribeTiffFile(fd, facts.d, status)
                       : facts.format == Format::kGif ? dibio::DescribeGifFile(fd, facts.d, status)
                                                      : dibio::DescribePcxFile(fd, facts.d, status);
    if (!known) {
        // The status text may be empty, and the message still needs a reason.
        reason = status.text[0] ? status.text : "not read";
        return false;
    }
    if (!facts.d.readable) facts.reason = facts.d.refusal.text;
    return true;
}

// A BMP is described from its headers, so a compressed one is described too.
bool DescribeBmp(int fd, FileFacts& facts, std::string& reason) {
    dibio::BmpHeader header;
    dibio::BmpReadResult result = dibio::ReadBmpHeader(fd, header);
    if (result != dibio::BmpReadResult::kOk) {
        reason = dibio::BmpReadResultText(result);
        return false;
    }
    dibio::PictureDescription& d = facts.d;
    d.width = static_cast<uint32_t>(header.width);
    d.height = static_cast<uint32_t>(header.height);
    d.bits = header.bits_per_pixel;
    d.colours = header.colours;
    // Bounded by the size of the field, so a longer name would be cut rather than overrun it.
    std::snprintf(d.compression, sizeof d.compression, "%s", dibio::BmpCompressionName(header.compression));
    d.compression_code = header.compression;
    // Set here so that Gather does not go on to count pages.
    d.pages = 1;
    facts.top_down = header.top_down;
    return true;
}

// Whether the first picture reads whole: only a read tells a file that ends
// early.
void CheckByReading(int fd, FileFacts& facts) {
    HGLOBAL picture = nullptr;
    std::string why;
    const ReadOutcome outcome = ReadPicture(fd, facts.format, kFirstPicture, picture, why);
    // A partial read can also hand back a picture, so this tests the handle and not the outcome.
    if (picture) GlobalFree(picture);
    // Replaces what the description said: the actual read decides. For a BMP nothing earlier has
    // set this field.
    facts.d.readable = outcome != ReadOutcome::kFailed;
    facts.ends_early = outcome == ReadOutcome::kPartial;
    if (outcome != ReadOutcome::kWhole) facts.reason = why;
}

// Returns false with reason set when the file cannot be opened, recognised or described. A failed
// read of the first picture is not such a failure: it is recorded in facts and the result stays
// true.
bool Gather(const std::string& path, FileFacts& facts, std::string& reason) {
    int fd = OpenInput(path, reason);
    if (fd < 0) return false;
    facts.format = DetectFormat(fd);
    bool ok = false;
    if (facts.format == Format::kUnknown) {
        reason = "not a GIF, PCX or TIFF file";
    } else if (facts.format == Format::kBmp) {
        ok = DescribeBmp(fd, facts, reason);
    } else {
        ok = DescribeWithLibrary(fd, facts, reason);
    }
    // A file the describe call already refuses has its reason; the others are read.
    if (ok && (facts.format == Format::kBmp || facts.d.readable)) CheckByReading(fd, facts);
    // Counts pages only where the description left them at 0 and the picture can be read. A failed
    // count becomes 0, which both printers take as unknown and leave out; its reason is dropped
    // because the rest of the report stands.
    if (ok && facts.d.pages == 0 && facts.d.readable) {
        std::string ignored;
        facts.d.pages = static_cast<uint32_t>(std::max(0, CountPages(fd, facts.format, ignored)));
    }
    close(fd);
    return ok;
}

// The description's own name comes first; the code is looked up only when that name is empty.
std::string Photometric(const dibio::PictureDescription& d) {
    return d.photometric[0] ? d.photometric : PhotometricName(d.photometric_code);
}

void PrintText(const std::string& path, const FileFacts& f) {
    const dibio::PictureDescription& d = f.d;
    // Both sizes must be 0: a refused file whose size is known gets the full line, with the
    // refusal at its end.
    if (!d.readable && d.width == 0 && d.height == 0) {
        // Nothing was learnt of the picture: the reason is all there is to say.
        std::printf("%s: %s, not read: %s\n", path.c_str(), FormatName(f.format), f.reason.c_str());
        return;
    }
    std::printf("%s: %s %ux%u, %d bits per pixel, %u colours", path.c_str(), FormatName(f.format), d.width, d.height,
                d.bits, d.colours);
    if (f.format == Format::kTiff) {
        std::printf(", compression %s (%lld), byte order %s, %u %s, planar configuration %d", d.compression,
                    static_cast<long long>(d.compression_code), d.byte_order, d.strips, d.tiled ? "tiles" : "strips",
                    d.planar_configuration);
        if (d.big_tiff) std::printf(", BigTIFF");
        if (d.tiled) std::printf(", tiles %ux%u", d.tile_width, d.tile_length);
        std::printf(", photometric %s", Photometric(d).c_str());
        if (d.sample_format[0]) std::printf(", sample format %s", d.sample_format);
        if (d.samples_per_pixel > 0) std::printf(", %d x %d bits", d.samples_per_pixel, d.bits_per_sample);
        if (d.extra_samples > 0) std::printf(" (%d extra)", d.extra_samples);
    } else if (f.format == Format::kBmp) {
        std::printf(", compression %s, %s", d.compression, f.top_down ? "top-down" : "bottom-up");
    }
    if (d.pages > 0) {
        std::printf(", %u %s%s", d.pages, f.format == Format::kGif ? "frame" : "page", d.pages == 1 ? "" : "s");
    }
    // The reason for an early end is printed by itself, while a refusal is introduced by "not
    // read".
    if (f.ends_early) {
        std::printf(", %s", f.reason.c_str());
    } else if (!d.readable) {
        std::printf(", not read: %s", f.reason.c_str());
    }
    std::printf("\n");
}

std::string JsonBool(bool value) { return value ? "true" : "false"; }

// Builds the whole object before printing it, on one line, so the output for several files can be
// split at line ends. Text from the file or its path goes through JsonString; numbers and booleans
// are added bare.
void PrintJson(const std::string& path, const FileFacts& f) {
    const dibio::PictureDescription& d = f.d;
    std::string line = "{\"file\": " + JsonString(path) + ", \"format\": " + JsonString(FormatName(f.format)) +
                       ", \"width\": " + std::to_string(d.width) + ", \"height\": " + std::to_string(d.height) +
                       ", \"bits\": " + std::to_string(d.bits) + ", \"colours\": " + std::to_string(d.colours) +
                       ", \"compression\": " + JsonString(d.compression);
    // A negative code stands for none and is left out.
    if (d.compression_code >= 0) line += ", \"compression_code\": " + std::to_string(d.compression_code);
    if (f.format == Format::kTiff) {
        line += ", \"byte_order\": " + JsonString(d.byte_order) + ", \"strips\": " + std::to_string(d.strips) +
                ", \"planar_configuration\": " + std::to_string(d.planar_configuration) +
                ", \"photometric\": " + JsonString(Photometric(d)) +
                ", \"photometric_code\": " + std::to_string(d.photometric_code) + ", \"tiled\": " + JsonBool(d.tiled) +
                ", \"big_tiff\": " + JsonBool(d.big_tiff);
        if (d.tiled) {
            line += ", \"tile_width\": " + std::to_string(d.tile_width) +
                    ", \"tile_length\": " + std::to_string(d.tile_length);
        }
        if (d.sample_format[0]) line += ", \"sample_format\": " + JsonString(d.sample_format);
        if (d.samples_per_pixel > 0) {
            line += ", \"samples_per_pixel\": " + std::to_string(d.samples_per_pixel) +
                    ", \"bits_per_sample\": " + std::to_string(d.bits_per_sample) +
                    ", \"extra_samples\": " + std::to_string(d.extra_samples);
        }
    } else if (f.format == Format::kBmp) {
        line += ", \"top_down\": " + JsonBool(f.top_down);
    }
    if (d.pages > 0) line += ", \"pages\": " + std::to_string(d.pages);
    line += ", \"readable\": " + JsonBool(d.readable && !f.ends_early) + ", \"ends_early\": " + JsonBool(f.ends_early);
    if (!f.reason.empty()) line += ", \"reason\": " + JsonString(f.reason);
    line += "}\n";
    std::fputs(line.c_str(), stdout);
}

// The length of the well-formed UTF-8 sequence at p (end excluded), or 0.
size_t Utf8SequenceLength(const unsigned char* p, const unsigned char* end) {
    size_t length = p[0] < 0x80 ? 1 : p[0] >= 0xC2 && p[0] <= 0xDF ? 2 : p[0] >= 0xE0 && p[0] <= 0xEF ? 3
                                                                    : p[0] >= 0xF0 && p[0] <= 0xF4 ? 4 : 0;
    // A sequence cut off by the end of the text is refused before its missing bytes are read.
    if (length == 0 || static_cast<size_t>(end - p) < length) return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((p[i] & 0xC0) != 0x80) return 0;
    }
    // Overlong three- and four-byte forms, UTF-16 surrogates and values above U+10FFFF.
    if (length == 3 && ((p[0] == 0xE0 && p[1] < 0xA0) || (p[0] == 0xED && p[1] >= 0xA0))) return 0;
    // F0 8F BF BF would be U+FFFF, which fits in three bytes; F4 90 80 80 would be U+110000.
    if (length == 4 && ((p[0] == 0xF0 && p[1] < 0x90) || (p[0] == 0xF4 && p[1] >= 0x90))) return 0;
    return length;
}

}  // namespace

// A path may hold any bytes, but JSON must be valid UTF-8, so each sequence is checked before it
// is copied. Quotes, backslashes and control characters are escaped; other valid text is kept as
// it is.
std::string JsonString(const std::string& text) {
    std::string out = "\"";
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        size_t length = Utf8SequenceLength(p, end);
        if (length == 0) {
            out += "\xEF\xBF\xBD";  // U+FFFD for a stray byte
            // Moves on by one byte only, so good text after a bad one survives: C3 41 becomes
            // U+FFFD and then "A".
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

// Returns 1 only when Gather fails. A file that was described but ends early or cannot be read
// still gives 0, so callers must look at the report for that.
int DescribeFile(const std::string& path, bool json) {
    FileFacts facts;
    std::string reason;
    if (!Gather(path, facts, reason)) {
        if (json) std::printf("{\"file\": %s, \"error\": %s}\n", JsonString(path).c_str(), JsonString(reason).c_str());
        // Pushes the JSON line out before the message on standard error, which keeps the two in
        // order when both go to one place.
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
