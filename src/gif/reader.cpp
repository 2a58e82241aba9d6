// The first image of a GIF file as ReadGIFFile gives it: header, logical
// screen, colour tables, the blocks before the first image, its descriptor,
// the picture and its table, then the LZW image data.
#include "gif/reader.h"

#include "gif/lzw_decode.h"
#include "gif/row_placement.h"
#include "gif/stream.h"
#include "image/packed_dib.h"

namespace dibio {

namespace {

// Goes through the entries the picture's header counts, so the GIF table must hold at least 3 *
// biClrUsed bytes. GIF stores red, green, blue while RGBQUAD starts with blue: entry 2 takes its
// blue from byte 8, green from 7 and red from 6.
void CopyColourTable(const GifColourTable& from, BITMAPINFOHEADER* header) {
    RGBQUAD* table = ColourTable(header);
    for (uint32_t j = 0; j < header->biClrUsed; ++j) {
        table[j] = RGBQUAD{from.rgb[3 * j + 2], from.rgb[3 * j + 1], from.rgb[3 * j], 0};
    }
}

// The stream up to the first image, with the reason when it is not there.
bool FindFirstImage(GifStream& stream, GifImage& image, Status& status) {
    if (!ReadGifHeader(stream, status)) return false;
    if (FindNextGifImage(stream, false, image) != GifNext::kImage) {
        return Fail(status, DIBIO_TRUNCATED, "GIF file ends before its first image, or inside a block before it");
    }
    return true;
}

}  // namespace

// On success the caller owns the returned block, which is already unlocked. Refusals give null
// with the reason in `status`, but image data that end early still give a picture, with the rows
// not reached cleared.
HGLOBAL ReadGifFirstImage(const uint8_t* bytes, uint64_t size, Status& status) {
    GifStream stream{bytes, size};
    GifImage image;
    if (!FindFirstImage(stream, image, status)) return nullptr;
    if (image.width == 0 || image.height == 0) {
        Fail(status, DIBIO_NO_PICTURE, "GIF first image is %u x %u pixels: no picture", image.width, image.height);
        return nullptr;
    }
    const uint32_t depth = GifPictureDepth(image.table_bits);
    // Checked before anything is allocated, so a tiny file that declares a huge image costs no
    // memory.
    if (PackedDibBlockSize(image.width, image.height, depth) > kMaxPictureBytes) {
        Fail(status, DIBIO_TOO_LARGE, "GIF image of %u x %u pixels is too large for one picture block", image.width,
             image.height);
        return nullptr;
    }
    const int64_t stride = RowStride(image.width, depth);
    // The rows are left unfilled: the decoder and ClearGifRowsLeft write
    // every byte of them (at depths 1 and 4 the block's unused end is given
    // back zeroed by CreatePackedDib).
    HGLOBAL picture = CreatePackedDib(static_cast<int32_t>(image.width), static_cast<int32_t>(image.height),
                                      static_cast<int32_t>(depth), PictureRows::kLeftToReader,
                                      static_cast<int64_t>(size));
    // Made for this image's width because DecodeGifImage needs work buffers at least as wide as
    // the target.
    GifLzwWork work(image.width);
    // One exit for both failures: when only the work buffers are missing, the picture exists and
    // must be freed here. GlobalFree accepts null.
    if (picture == nullptr || !work.ok()) {
        GlobalFree(picture);
        Fail(status, DIBIO_NO_MEMORY, "no memory for a GIF picture of %u x %u pixels", image.width, image.height);
        return nullptr;
    }
    auto* header = static_cast<BITMAPINFOHEADER*>(GlobalLock(picture));
    if (const GifColourTable* table = GifImageTable(stream, image)) CopyColourTable(*table, header);

    GifDecodeTarget target;
    target.pixels = PixelArea(header);
    target.pixel_bytes = header->biSizeImage;
    target.top_row = TopRow(header, stride);
    target.stride = stride;
    target.width = image.width;
    target.height = image.height;
    target.depth = depth;
    target.interlaced = image.interlaced;
    GifDecodeOutcome outcome;
    // The decoder gets everything to the end of the file and finds the end of the image itself.
    // The subtraction is unsigned, so data_start must not exceed size.
    DecodeGifImage(bytes + image.data_start, size - image.data_start, target, work, outcome);
    // Has to follow the decoding, whose outcome says where to start. With rows_done 3 and
    // partial_pixels 10, the fourth row filled keeps its first 10 pixels; in an interlaced image
    // of 25 rows or more that is row 24, not row 3.
    ClearGifRowsLeft(target.top_row, stride, image.width, image.height, depth, image.interlaced, outcome.rows_done,
                     outcome.partial_pixels);
    GlobalUnlock(picture);
    NoteGifEndsEarly(status, image, outcome, "GIF image");
    return picture;
}

// Gives -1, with the reason in `status`, when there is no first image, and otherwise at least 1.
// No pixels are decoded.
int64_t CountGifFrames(const uint8_t* bytes, uint64_t size, Status& status) {
    GifStream stream{bytes, size};
    GifImage image;
    if (!FindFirstImage(stream, image, status)) return -1;
    // The first image is already found. Each turn must skip the current image's data before
    // looking for the next, so three whole images make two successful turns and give 3.
    int64_t frames = 1;
    // A frame whose data are cut short is still counted; nothing after it is.
    while (SkipGifImageData(stream, image) && FindNextGifImage(stream, true, image) == GifNext::kImage) ++frames;
    return frames;
}

// False only when the bytes are not a GIF. Other refusals return true with `readable` false and
// the reason in `refusal`, leaving `status` for the first case.
bool SummariseGif(const uint8_t* bytes, uint64_t size, GifSummary& summary, bool& readable, Status& refusal,
                  Status& status) {
    GifStream stream{bytes, size};
    Status header;
    if (!ReadGifHeader(stream, header)) {
        if (header.reason == DIBIO_NOT_THIS_FORMAT) return Fail(status, header.reason, "%s", header.text);
        readable = false;
        refusal = header;
        return true;
    }
    summary.screen_width = stream.screen_width;
    summary.screen_height = stream.screen_height;
    GifImage image;
    readable = FindNextGifImage(stream, false, image) == GifNext::kImage;
    if (!readable) {
        Fail(refusal, DIBIO_TRUNCATED, "GIF file ends before its first image, or inside a block before it");
        return true;
    }
    summary.width = image.width;
    summary.height = image.height;
    summary.depth = GifPictureDepth(image.table_bits);
    summary.colours = GifImageTable(stream, image) != nullptr ? 1u << image.table_bits : 0;
    summary.interlaced = image.interlaced;
    // The count starts again from the first byte with its own stream. The first image was just
    // found in the same bytes, so -1 does not reach the unsigned field, and this status can be
    // dropped.
    Status counted;
    summary.frames = static_cast<uint32_t>(CountGifFrames(bytes, size, counted));
    // Same tests in the same order as ReadGifFirstImage, so both refuse for the same reason; the
    // summary stays filled in.
    if (image.width == 0 || image.height == 0) {
        readable = false;
        Fail(refusal, DIBIO_NO_PICTURE, "GIF first image is %u x %u pixels: no picture", image.width, image.height);
    } else if (PackedDibBlockSize(image.width, image.height, summary.depth) > kMaxPictureBytes) {
        readable = false;
        Fail(refusal, DIBIO_TOO_LARGE, "GIF image of %u x %u pixels is too large for one picture block", image.width,
             image.height);
    }
    return true;
}

}  // namespace dibio
