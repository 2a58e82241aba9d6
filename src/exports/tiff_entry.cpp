// The TIFF reader's C entries: each takes the call's input from the
// descriptor, reads through src/tiff, and leaves the outcome in the calling
// thread's last-error record.
#include "exports/describe.h"
#include "exports/last_error.h"
#include "image/input.h"
#include "image/packed_dib.h"
#include "tiff/directory.h"
#include "tiff/reader.h"
#include "tiff/strips.h"

namespace {

// Shared by both read calls. The caller's handle is set only on success, so after a return of 0 it
// still holds what it held before.
int ReadPage(HFILE file, int page, HGLOBAL* out) {
    using namespace dibio;
    Status status;
    HGLOBAL picture = nullptr;
    Input input;
    if (out == nullptr) {
        Fail(status, DIBIO_BAD_ARGUMENT, "no place for the picture (out is NULL)");
    } else if (page < 0) {
        // Refused before the cast below, which would turn -1 into page 4294967295.
        Fail(status, DIBIO_BAD_ARGUMENT, "page %d: pages count from 0", page);
    } else if (input.Open(file, status)) {
        picture = ReadTiffPicture(input, static_cast<uint32_t>(page), status);
    }
    // Stored ahead of the early return, so that success and failure alike replace the thread's
    // previous outcome.
    StoreLastError(status);
    if (picture == nullptr) return 0;
    *out = picture;
    return 1;
}

}  // namespace

extern "C" int ReadTIFFile(int /*ignored*/, HFILE file, HGLOBAL* out) { return ReadPage(file, 0, out); }

extern "C" int ReadTIFFPage(int /*ignored*/, HFILE file, int page, HGLOBAL* out) { return ReadPage(file, page, out); }

// Returns -1 for failure, never 0: a file that cannot be opened leaves the count at 0, and so is
// reported the same way as a count that came back as 0.
extern "C" int CountTIFFPages(HFILE file) {
    using namespace dibio;
    Status status;
    Input input;
    uint32_t pages = 0;
    if (input.Open(file, status)) pages = CountTiffFilePages(input, status);
    StoreLastError(status);
    // At most kMaxTiffPages: the count fits an int.
    return pages == 0 ? -1 : static_cast<int>(pages);
}

namespace dibio {

namespace {

// Names for the numbers of the TIFF Compression tag. Both 8 and 32946 mean Deflate, so the label
// alone does not tell them apart; the description carries the number as well.
const char* CompressionLabel(uint32_t compression) {
    switch (compression) {
        case 1: return "none";
        case 2: return "CCITT RLE";
        case 3: return "CCITT Group 3";
        case 4: return "CCITT Group 4";
        case 5: return "LZW";
        case 6: return "old-style JPEG";
        case 7: return "JPEG";
        case 8:
        case 32946: return "Deflate";
        case 32773: return "PackBits";
        default: return "other";
    }
}

// Names for the PhotometricInterpretation tag. A value without a case, such as 7, gives "other"; a
// missing tag is handled by the caller, which does not ask for a label then.
const char* PhotometricLabel(uint32_t photometric) {
    switch (photometric) {
        case 0: return "min-is-white";
        case 1: return "min-is-black";
        case 2: return "RGB";
        case 3: return "palette";
        case 4: return "transparency mask";
        case 5: return "separated";
        case 6: return "YCbCr";
        case 8: return "CIE L*a*b*";
        default: return "other";
    }
}

const char* SampleFormatLabel(uint32_t format) {
    switch (format) {
        case 1: return "unsigned";
        case 2: return "signed";
        case 3: return "float";
        case 4: return "undefined";
        default: return "other";
    }
}

// The array's size is deduced from the field, so a label that is too long is cut to N - 1
// characters and still terminated. The three bytes of byte_order hold "II" and its terminator
// exactly.
template <size_t N>
void CopyLabel(char (&field)[N], const char* text) {
    size_t i = 0;
    for (; text[i] != '\0' && i + 1 < N; ++i) field[i] = text[i];
    field[i] = '\0';
}

}  // namespace

// Works in stages, each filling more of the description. Failing to open the file or read its
// header returns false with the reason in status. From there on the answer is true, and a refusal
// goes into the description with readable still false and bits still 0.
bool DescribeTiffFile(HFILE file, PictureDescription& description, Status& status) {
    // Clears what an earlier use left, since the early returns below leave later fields untouched.
    description = PictureDescription{};
    description.format = "TIFF";
    Input input;
    if (!input.Open(file, status)) return false;
    TiffContext context{input, description.refusal, {}, {}, UINT64_MAX, {}};
    if (!ReadTiffHeader(input, context.header, status)) return false;
    CopyLabel(description.byte_order, context.header.little_endian ? "II" : "MM");
    description.big_tiff = context.header.big_tiff;
    // Counting gets a status of its own, which is then dropped: trouble further along the chain of
    // pages must not look like a failure to describe the first image.
    Status count_status;
    description.pages = CountTiffPages(input, context.header, count_status);

    // A file whose first directory or image is refused is still a TIFF file:
    // the description says what was found and why it would not be read.
    if (!ReadTiffDirectoryAt(input, context.header, context.header.first_directory, context.directory,
                             description.refusal)) {
        return true;
    }
    const TiffDirectory& d = context.directory;
    description.width = d.width;
    description.height = d.height;
    CopyLabel(description.compression, CompressionLabel(d.compression));
    description.compression_code = d.compression;
    // The directory's count can exceed 32 bits; it is held at the maximum rather than wrapped,
    // which could show a huge count as a small one.
    description.strips = d.strip_count > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(d.strip_count);
    description.tiled = d.tiled;
    description.tile_width = d.tile_width;
    description.tile_length = d.tile_length;
    description.planar_configuration = static_cast<int>(d.planar_configuration);
    // A missing tag gives -1 and the label "none", which keeps it distinct from 0, a real value
    // meaning min-is-white.
    description.photometric_code = d.photometric_given ? static_cast<int>(d.photometric_interpretation) : -1;
    CopyLabel(description.photometric, d.photometric_given ? PhotometricLabel(d.photometric_interpretation) : "none");
    CopyLabel(description.sample_format, SampleFormatLabel(d.sample_format));
    description.bits_per_sample = static_cast<int>(d.bits_per_sample);
    description.samples_per_pixel = static_cast<int>(d.samples_per_pixel);
    description.extra_samples = static_cast<int>(d.extra_samples);
    TiffLayout layout;
    // The fields set above stay filled when no layout is found, so the description still shows
    // what the refused image contains.
    if (!ChooseTiffLayout(context, layout, description.refusal)) return true;
    // The size is judged by the depth of the picture to be made, not by the file's bits per
    // sample, so it has to wait until the layout is chosen.
    if (PackedDibBlockSize(d.width, d.height, layout.depth) > kMaxPictureBytes) {
        Fail(description.refusal, DIBIO_TOO_LARGE, "a %u x %u picture of %d bits is too large for one block", d.width,
             d.height, layout.depth);
        return true;
    }
    // Reached only when the directory, layout and size have all passed; depth and colours are
    // therefore never reported for a refused image.
    description.bits = layout.depth;
    description.colours = ColourCount(layout.depth);
    description.readable = true;
    return true;
}


}  // namespace dibio
