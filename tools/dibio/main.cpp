// dibio: the command-line face of the library. It parses arguments, opens
// files and prints messages; the reading and writing is the library's.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "atomic_output.h"
#include "bmp/bmp_write.h"
#include "dibio.h"
#include "image/packed_dib.h"
#include "tiff/directory.h"

namespace {

using namespace dibio_tool;

const char kUsage[] =
    "usage: dibio info FILE...\n"
    "       dibio convert IN OUT [--compression none|lzw|packbits]\n"
    "       dibio --help | --version\n"
    "\n"
    "info     prints format, size, depth and colours of each file (GIF, PCX, TIFF)\n"
    "convert  reads IN (GIF, PCX or TIFF, told by content) and writes OUT by its\n"
    "         extension: .bmp (Windows BMP) or .tif/.tiff (TIFF, LZW unless\n"
    "         --compression says otherwise). OUT appears only when complete.\n"
    "\n"
    "Exit status: 0 success, 1 a file could not be read or written, 2 usage.\n";

enum class Format { kUnknown, kTiff, kGif, kPcx };

const char* FormatName(Format format) {
    switch (format) {
        case Format::kTiff:
            return "TIFF";
        case Format::kGif:
            return "GIF";
        case Format::kPcx:
            return "PCX";
        default:
            return "unknown";
    }
}

// Tells the format by the file's first bytes, leaving the file at its start.
Format DetectFormat(int fd) {
    unsigned char head[4] = {};
    ssize_t got = pread(fd, head, sizeof head, 0);
    if (got >= 4 && ((head[0] == 'I' && head[1] == 'I' && head[2] == 42 && head[3] == 0) ||
                     (head[0] == 'M' && head[1] == 'M' && head[2] == 0 && head[3] == 42))) {
        return Format::kTiff;
    }
    if (got >= 3 && (head[0] | 0x20) == 'g' && (head[1] | 0x20) == 'i' && (head[2] | 0x20) == 'f') return Format::kGif;
    if (got >= 1 && head[0] == 10) return Format::kPcx;
    return Format::kUnknown;
}

int Fail(const std::string& file, const std::string& reason) {
    std::fprintf(stderr, "dibio: %s: %s\n", file.c_str(), reason.c_str());
    return 1;
}

int UsageError(const char* message) {
    std::fprintf(stderr, "dibio: %s\n%s", message, kUsage);
    return 2;
}

// Reads a picture of any format. On failure returns false with a reason.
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
        default:
            reason = "not a GIF, PCX or TIFF file";
            return false;
    }
    if (result == 1 && picture) return true;
    if (picture) GlobalFree(picture);
    picture = nullptr;
    return false;
}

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

int InfoOne(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Fail(path, std::strerror(errno));
    Format format = DetectFormat(fd);
    int status = 0;
    if (format == Format::kTiff) {
        dibio::TiffDirectory directory;
        if (!dibio::ReadTiffDirectory(fd, directory)) {
            status = Fail(path, "TIFF header or directory refused");
        } else {
            int depth = directory.samples_per_pixel * directory.bits_per_sample;
            std::printf("%s: TIFF %ux%u, %d bits per pixel, %u colours, compression %s (%u), byte order %s, "
                        "%u strips, planar configuration %u\n",
                        path.c_str(), directory.width, directory.height, depth, dibio::ColourCount(depth),
                        TiffCompressionName(directory.compression), directory.compression,
                        directory.byte_order == dibio::kTiffLittleEndian ? "II" : "MM", directory.strip_count,
                        directory.planar_configuration);
        }
    } else {
        HGLOBAL picture = nullptr;
        std::string reason;
        if (!ReadPicture(fd, format, picture, reason)) {
            status = Fail(path, reason);
        } else {
            auto* header = static_cast<BITMAPINFOHEADER*>(GlobalLock(picture));
            std::printf("%s: %s %dx%d, %u bits per pixel, %u colours\n", path.c_str(), FormatName(format),
                        header->biWidth, header->biHeight, header->biBitCount, header->biClrUsed);
            GlobalUnlock(picture);
            GlobalFree(picture);
        }
    }
    close(fd);
    return status;
}

bool EndsWith(const std::string& s, const char* suffix) {
    size_t n = std::strlen(suffix);
    if (s.size() < n) return false;
    for (size_t i = 0; i < n; ++i) {
        if (std::tolower(static_cast<unsigned char>(s[s.size() - n + i])) != suffix[i]) return false;
    }
    return true;
}

int Convert(const std::string& in, const std::string& out, int compression) {
    bool to_bmp = EndsWith(out, ".bmp");
    bool to_tiff = EndsWith(out, ".tif") || EndsWith(out, ".tiff");
    if (!to_bmp && !to_tiff) return UsageError("OUT must end in .bmp, .tif or .tiff");

    int fd = open(in.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Fail(in, std::strerror(errno));
    HGLOBAL picture = nullptr;
    std::string reason;
    bool read_ok = ReadPicture(fd, DetectFormat(fd), picture, reason);
    close(fd);
    if (!read_ok) return Fail(in, reason);

    AtomicOutput output;
    if (!BeginOutput(out, output)) {
        GlobalFree(picture);
        return Fail(out, std::strerror(errno));
    }
    bool written;
    if (to_bmp) {
        dibio::BmpResult result = dibio::WriteBmpFile(output.fd, picture);
        written = result == dibio::BmpResult::kOk;
        if (!written) reason = dibio::BmpResultText(result);
    } else {
        written = WriteTIFFile(0, output.fd, picture, compression) == 1;
        if (!written) reason = "TIFF writing failed or the picture was refused";
    }
    GlobalFree(picture);
    if (!written) {
        AbandonOutput(output);
        return Fail(out, reason);
    }
    if (!CommitOutput(output)) return Fail(out, std::strerror(errno));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) return UsageError("no command given");
    if (args[0] == "--help" || args[0] == "-h") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (args[0] == "--version") {
        std::printf("dibio %s\n", DIBIO_VERSION_STRING);
        return 0;
    }
    InstallInterruptCleanup();
    if (args[0] == "info") {
        if (args.size() < 2) return UsageError("info needs at least one FILE");
        int status = 0;
        for (size_t i = 1; i < args.size(); ++i) status |= InfoOne(args[i]);
        return status;
    }
    if (args[0] == "convert") {
        std::vector<std::string> files;
        int compression = 5;
        for (size_t i = 1; i < args.size(); ++i) {
            if (args[i] == "--compression") {
                if (i + 1 >= args.size()) return UsageError("--compression needs a value");
                const std::string& v = args[++i];
                if (v == "none") {
                    compression = 1;
                } else if (v == "lzw") {
                    compression = 5;
                } else if (v == "packbits") {
                    compression = 32773;
                } else {
                    return UsageError("--compression is none, lzw or packbits");
                }
            } else if (args[i].size() > 1 && args[i][0] == '-') {
                return UsageError(("unknown option " + args[i]).c_str());
            } else {
                files.push_back(args[i]);
            }
        }
        if (files.size() != 2) return UsageError("convert needs IN and OUT");
        return Convert(files[0], files[1], compression);
    }
    return UsageError(("unknown command " + args[0]).c_str());
}
