/*
 * Turns an open descriptor into a picture handle and a handle back into a file, picking the
 * library's calls or the tool's own BMP and PNG code by format and kind. An input goes from
 * OpenInput to DetectFormat, whose answer steers CountPages and ReadPicture; the picture that
 * comes out can go to WritePicture. Reading depends on a descriptor that can seek, which is why
 * standard input is first copied into a memory file. Failures come back as text in reason, often
 * taken from the library's last-error state, so that state must be read before another library
 * call is made.
 */
#include "pictures.h"

#include <cctype>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "bmp_read.h"
#include "bmp_write.h"
#include "file_copy.h"
#include "png_write.h"

namespace dibio_tool {

namespace {

// The library's own words for its last call, or `fallback` where it set none.
std::string LibraryReason(const char* fallback) {
    // The text is copied into a string at once, so a later library call cannot change a reason
    // already given.
    const char* text = DibioLastErrorText();
    return text && *text ? std::string(text) : std::string(fallback);
}

// Only s is folded to lower case, so suffix must be given in lower case: "SCAN.TIF" ends with
// ".tif". The cast matters for bytes above 127, since tolower is undefined for negative values
// other than EOF.
bool EndsWith(const std::string& s, const char* suffix) {
    size_t n = std::strlen(suffix);
    if (s.size() < n) return false;
    for (size_t i = 0; i < n; ++i) {
        if (std::tolower(static_cast<unsigned char>(s[s.size() - n + i])) != suffix[i]) return false;
    }
    return true;
}

// What the tool said of a refusal before the library gave reasons, for a
// library call that sets none.
const char* FallbackReason(Format format, int result) {
    // The default case speaks for PCX alone, because ReadPicture turns away unknown files and
    // handles BMP before a library reader is called.
    switch (format) {
        case Format::kTiff:
            return "TIFF layout not supported or damaged header";
        case Format::kGif:
            return "not a GIF file this library reads";
        default:
            return result == -1   ? "PCX layout not supported (three planes of other than 8 bits)"
                   : result == -3 ? "PCX 256-colour palette missing"
                                  : "not a PCX file this library reads";
    }
}

// The library's reading call for a page or frame of the format.
int ReadFromLibrary(int fd, Format format, int page, HGLOBAL* picture) {
    // Page 0 and kFirstPicture differ here: frame 0 of a GIF goes to ReadGIFFrame, while -1 falls
    // through to ReadGIFFile. PCX ignores page, as ReadPicture has already refused a page above 0.
    if (page != kFirstPicture && format == Format::kTiff) return ReadTIFFPage(0, fd, page, picture);
    if (page != kFirstPicture && format == Format::kGif) return ReadGIFFrame(0, fd, page, picture);
    if (format == Format::kTiff) return ReadTIFFile(0, fd, picture);
    if (format == Format::kGif) return ReadGIFFile(0, fd, picture);
    return ReadPCXFile(nullptr, fd, picture);
}

}  // namespace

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

// pread at offset 0 leaves the file position alone. The tests run from the longest signature to
// the shortest, and each checks got first, so a short file cannot match on the zeros that fill
// head. A failed read gives -1 and ends as kUnknown.
Format DetectFormat(int fd) {
    unsigned char head[4] = {};
    ssize_t got = pread(fd, head, sizeof head, 0);
    // Classic TIFF (42) and BigTIFF (43), in either byte order.
    if (got >= 4 && ((head[0] == 'I' && head[1] == 'I' && (head[2] == 42 || head[2] == 43) && head[3] == 0) ||
                     (head[0] == 'M' && head[1] == 'M' && head[2] == 0 && (head[3] == 42 || head[3] == 43)))) {
        return Format::kTiff;
    }
    // Setting bit 0x20 folds ASCII capitals: 'G' is 0x47 and becomes 0x67, 'g'. The version digits
    // that follow are not looked at.
    if (got >= 3 && (head[0] | 0x20) == 'g' && (head[1] | 0x20) == 'i' && (head[2] | 0x20) == 'f') return Format::kGif;
    if (got >= 2 && head[0] == 'B' && head[1] == 'M') return Format::kBmp;
    // One byte is weak evidence, so this test comes last.
    if (got >= 1 && head[0] == 10) return Format::kPcx;
    return Format::kUnknown;
}

// Refuses what cannot be read before touching the descriptor, then sends BMP to the tool's reader
// and the rest to the library. On kWhole and kPartial the caller receives the handle; on kFailed
// it is null and there is nothing to free.
ReadOutcome ReadPicture(int fd, Format format, int page, HGLOBAL& picture, std::string& reason) {
    picture = nullptr;
    if (format == Format::kUnknown) {
        reason = "not a GIF, PCX or TIFF file";  // BMP is the tool's own extra
        return ReadOutcome::kFailed;
    }
    // Both kFirstPicture (-1) and 0 pass, and mean the one picture such a file has.
    if (page > 0 && (format == Format::kBmp || format == Format::kPcx)) {
        reason = std::string("a ") + FormatName(format) + " file has one picture: there is no page " +
                 std::to_string(page);
        return ReadOutcome::kFailed;
    }
    if (format == Format::kBmp) {
        lseek(fd, 0, SEEK_SET);
        dibio::BmpReadResult bmp = dibio::ReadBmpFile(fd, &picture);
        if (bmp == dibio::BmpReadResult::kOk) return ReadOutcome::kWhole;
        reason = dibio::BmpReadResultText(bmp);
        // kFailed promises a null picture, whatever the reader left there.
        picture = nullptr;
        return ReadOutcome::kFailed;
    }
    // The readers take the file from the descriptor's position: an earlier
    // read or sniff may have moved it.
    lseek(fd, 0, SEEK_SET);
    const int result = ReadFromLibrary(fd, format, page, &picture);
    // Both conditions are needed: a result of 1 without a handle is treated as a failure.
    if (result == 1 && picture) {
        // A picture handed over with a reason is not the whole of the file's:
        // its data end early or are damaged.
        if (DibioLastError() == DIBIO_OK) return ReadOutcome::kWhole;
        reason = LibraryReason("ends early");
        return ReadOutcome::kPartial;
    }
    // A PCX file without its palette trailer (-3) comes with a picture of zero rows: nothing to keep.
    if (picture) GlobalFree(picture);
    // The handle may just have been freed, so it must not reach the caller.
    picture = nullptr;
    reason = LibraryReason(FallbackReason(format, result));
    return ReadOutcome::kFailed;
}

// BMP and PCX count as 1 without reading any data. For the others a count of 0 is a failure too,
// and becomes -1. The descriptor may be left anywhere, which ReadPicture allows for by rewinding.
int CountPages(int fd, Format format, std::string& reason) {
    if (format == Format::kUnknown) {
        reason = "not a GIF, PCX or TIFF file";
        return -1;
    }
    int count = 1;
    lseek(fd, 0, SEEK_SET);
    if (format == Format::kTiff) count = CountTIFFPages(fd);
    if (format == Format::kGif) count = CountGIFFrames(fd);
    if (count < 1) reason = LibraryReason("pages could not be counted");
    return count < 1 ? -1 : count;
}

OutputKind OutputKindOf(const std::string& path) {
    if (EndsWith(path, ".bmp")) return OutputKind::kBmp;
    // ".tiff" needs its own test, as a name ending so does not end in ".tif".
    if (EndsWith(path, ".tif") || EndsWith(path, ".tiff")) return OutputKind::kTiff;
    if (EndsWith(path, ".png")) return OutputKind::kPng;
    return OutputKind::kNone;
}

// Unlike the extension test this one is exact, so "PNG" gives kNone.
OutputKind OutputKindNamed(const std::string& name) {
    if (name == "bmp") return OutputKind::kBmp;
    if (name == "tif" || name == "tiff") return OutputKind::kTiff;
    if (name == "png") return OutputKind::kPng;
    return OutputKind::kNone;
}

const char* ExtensionOf(OutputKind kind) {
    switch (kind) {
        case OutputKind::kBmp:
            return ".bmp";
        case OutputKind::kTiff:
            return ".tif";
        case OutputKind::kPng:
            return ".png";
        default:
            return "";
    }
}

// compression matters only to the TIFF writer at the end; the PNG and BMP branches ignore it.
bool WritePicture(int fd, HGLOBAL picture, OutputKind kind, int compression, std::string& reason) {
    if (kind == OutputKind::kPng) return WritePngFile(fd, picture, reason);
    if (kind == OutputKind::kBmp) {
        // Cleared so that an error number left by an earlier call is not reported as the cause; if
        // the failed write sets none, EIO stands in.
        errno = 0;
        dibio::BmpResult result = dibio::WriteBmpFile(fd, picture);
        if (result == dibio::BmpResult::kWriteFailed) {
            reason = std::strerror(errno != 0 ? errno : EIO);
        } else if (result != dibio::BmpResult::kOk) {
            reason = dibio::BmpResultText(result);
        }
        return result == dibio::BmpResult::kOk;
    }
    if (WriteTIFFile(0, fd, picture, compression) == 1) return true;
    reason = LibraryReason("TIFF writing failed");
    return false;
}

int OpenInput(const std::string& path, std::string& reason) {
    if (path != "-") {
        int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) reason = std::strerror(errno);
        return fd;
    }
    // The copy lives in memory, can be rewound, and vanishes when its last descriptor is closed.
    int copy = memfd_create("dibio-stdin", MFD_CLOEXEC);
    if (copy < 0) {
        reason = std::strerror(errno);
        return -1;
    }
    // Copying leaves the position at the end. lseek returns the new offset, so anything but 0 is a
    // failure.
    if (!CopyToEnd(STDIN_FILENO, copy) || lseek(copy, 0, SEEK_SET) != 0) {
        // Taken before close, which may change errno.
        reason = std::strerror(errno);
        close(copy);
        return -1;
    }
    return copy;
}

}  // namespace dibio_tool
