// ReadGifFrame: a frame of an animated GIF as a viewer shows it. The frames
// up to the one asked for are drawn in turn on the logical screen, each after
// the disposal of the one before, into one 32-bit blue, green, red, alpha
// picture. The rules are those of the common viewers, so that a frame equals
// what they show:
//   - the screen is the logical screen, widened to hold the first image;
//   - before the first frame it holds the first frame's transparent colour
//     with alpha 0, or, when that frame has no transparency, its colour 0,
//     opaque;
//   - the first frame sets every pixel of its rectangle, transparent ones
//     with alpha 0; a later frame sets only its pixels that are not
//     transparent;
//   - when the first frame has no transparency, the screen stays opaque:
//     every alpha is 255, disposal included;
//   - a frame's disposal method is that of its graphic control, or, when
//     that says 0, the last nonzero one of an earlier frame; 2 fills the
//     frame's rectangle with its transparent colour (alpha 0) or else the
//     background colour of the screen (alpha 255); 3 and above put back what
//     the rectangle held before the frame (for the first frame: its
//     transparent colour, or nothing when it has none);
//   - colours are those of the frame's own table (local, else global), with
//     entries past the file's table black; pixels its data do not reach take
//     its transparent index, or index 0.
#include <cstdio>
#include <cstring>

#include "gif/lzw_decode.h"
#include "gif/reader.h"
#include "gif/stream.h"
#include "image/packed_dib.h"
#include "platform/memory.h"

namespace dibio {

namespace {

// One pixel of the screen as it is stored: blue, green, red, alpha.
struct Bgra {
    uint8_t blue, green, red, alpha;
};

// The part of a frame's rectangle that lies on the screen.
struct Extent {
    uint32_t left = 0, top = 0, width = 0, height = 0;
};

// The call's screen: the picture's rows and what the frames so far left.
struct Screen {
    uint8_t* top_row = nullptr;  // the picture's top row; rows go down in memory
    int64_t stride = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    bool opaque = false;         // the first frame has no transparency
    uint32_t disposal = 0;       // the method in force, carried over as viewers do
};

Bgra* ScreenRow(const Screen& screen, uint32_t y) {
    return reinterpret_cast<Bgra*>(screen.top_row - static_cast<int64_t>(y) * screen.stride);
}

Bgra Colour(const GifColourTable& table, uint8_t index, uint8_t alpha) {
    return Bgra{table.rgb[3 * index + 2], table.rgb[3 * index + 1], table.rgb[3 * index], alpha};
}

// The table a frame's colours come from; the default table of its depth when
// the file has none, as the first image's picture has.
void FrameTable(const GifStream& stream, const GifImage& image, GifColourTable& table) {
    if (const GifColourTable* own = GifImageTable(stream, image)) {
        table = *own;
        return;
    }
    std::memset(table.rgb, 0, sizeof table.rgb);
    const uint32_t depth = GifPictureDepth(image.table_bits);
    for (uint32_t i = 0; i < (1u << depth); ++i) {
        for (uint32_t c = 0; c < 3; ++c) {
            table.rgb[3 * i + c] = depth == 1   ? static_cast<uint8_t>(i * 255)
                                   : depth == 4 ? kStandardColours16[i][c]
                                                : static_cast<uint8_t>(i);
        }
    }
}

Extent OnScreen(const Screen& screen, const GifImage& image) {
    Extent e;
    if (image.left >= screen.width || image.top >= screen.height) return e;
    e.left = image.left;
    e.top = image.top;
    e.width = image.width < screen.width - image.left ? image.width : screen.width - image.left;
    e.height = image.height < screen.height - image.top ? image.height : screen.height - image.top;
    return e;
}

void Fill(const Screen& screen, const Extent& e, Bgra colour) {
    for (uint32_t y = 0; y < e.height; ++y) {
        Bgra* row = ScreenRow(screen, e.top + y) + e.left;
        for (uint32_t x = 0; x < e.width; ++x) row[x] = colour;
    }
}

// What is done with a frame's rectangle before the next frame is drawn.
struct Disposal {
    enum Kind { kNone, kFill, kRestore } kind = kNone;
    Extent extent;
    Bgra colour{};
};

// Room for what a frame's rectangle held, for disposal 3: as large as the
// screen, made when first needed and kept for the call's later frames.
struct SavedRectangle {
    HGLOBAL block = nullptr;
    Bgra* pixels = nullptr;
};

bool MakeRoom(SavedRectangle& saved, const Screen& screen) {
    if (saved.block != nullptr) return true;
    saved.block = GlobalAlloc(GMEM_MOVEABLE, uint64_t{screen.width} * screen.height * sizeof(Bgra));
    saved.pixels = static_cast<Bgra*>(GlobalLock(saved.block));
    return saved.pixels != nullptr;
}

void FreeRoom(SavedRectangle& saved) {
    if (saved.block == nullptr) return;
    GlobalUnlock(saved.block);
    GlobalFree(saved.block);
}

// Decides the frame's disposal before it is drawn (restoring needs the
// rectangle as it is now). False when no memory can be had for the copy.
bool PrepareDisposal(const Screen& screen, const GifStream& stream, const GifImage& image,
                     const GifColourTable& table, bool first, Disposal& disposal, SavedRectangle& saved) {
    disposal = Disposal{};
    disposal.extent = OnScreen(screen, image);
    const uint8_t opaque = 255;
    if (screen.disposal == 2) {
        disposal.kind = Disposal::kFill;
        const uint8_t background = stream.global_table ? stream.background : 0;
        disposal.colour = image.transparent ? Colour(table, image.transparent_index, screen.opaque ? opaque : 0)
                                            : Colour(table, background, opaque);
    } else if (screen.disposal >= 3 && first) {
        if (!image.transparent) return true;
        disposal.kind = Disposal::kFill;
        disposal.colour = Colour(table, image.transparent_index, 0);
    } else if (screen.disposal >= 3) {
        const Extent& e = disposal.extent;
        if (!MakeRoom(saved, screen)) return false;
        Bgra* copy = saved.pixels;
        for (uint32_t y = 0; y < e.height; ++y) {
            std::memcpy(copy + uint64_t{y} * e.width, ScreenRow(screen, e.top + y) + e.left, e.width * sizeof(Bgra));
        }
        disposal.kind = Disposal::kRestore;
    }
    return true;
}

void Dispose(const Screen& screen, const Disposal& disposal, const SavedRectangle& saved) {
    const Extent& e = disposal.extent;
    if (disposal.kind == Disposal::kFill) Fill(screen, e, disposal.colour);
    if (disposal.kind != Disposal::kRestore) return;
    const Bgra* copy = saved.pixels;
    for (uint32_t y = 0; y < e.height; ++y) {
        std::memcpy(ScreenRow(screen, e.top + y) + e.left, copy + uint64_t{y} * e.width, e.width * sizeof(Bgra));
    }
}

// Decodes a frame's indices and draws them on the screen, noting in `notes`
// when its data end early. False, with the reason in status, when it cannot
// be had in memory.
bool DrawFrame(const Screen& screen, const uint8_t* bytes, uint64_t size, const GifImage& image,
               const GifColourTable& table, bool first, uint32_t number, GifLzwWork& work, Status& notes,
               Status& status) {
    const Extent e = OnScreen(screen, image);
    if (image.width == 0 || image.height == 0) return true;
    const uint64_t pixels = uint64_t{image.width} * image.height;
    if (pixels > uint64_t{kMaxPictureBytes}) {
        return Fail(status, DIBIO_TOO_LARGE, "GIF frame %u of %u x %u pixels is too large", number, image.width,
                    image.height);
    }
    // Indices bottom row first, as a picture's rows, so the decoder places
    // them the same way; only the rows on the screen are given their start.
    WorkBuffer indices(pixels);
    if (!indices.ok()) return Fail(status, DIBIO_NO_MEMORY, "no memory for GIF frame %u", number);
    const uint8_t unreached = image.transparent ? image.transparent_index : 0;
    uint8_t* top_row = indices.data() + pixels - image.width;
    for (uint32_t y = 0; y < e.height; ++y) std::memset(top_row - uint64_t{y} * image.width, unreached, e.width);

    GifDecodeTarget target;
    target.pixels = indices.data();
    target.pixel_bytes = pixels;
    target.top_row = top_row;
    target.stride = image.width;
    target.width = image.width;
    target.height = image.height;
    target.depth = 8;
    target.interlaced = image.interlaced;
    GifDecodeOutcome outcome;
    DecodeGifImage(bytes + image.data_start, size - image.data_start, target, work, outcome);
    char what[32];
    std::snprintf(what, sizeof what, "GIF frame %u", number);
    NoteGifEndsEarly(notes, image, outcome, what);

    for (uint32_t y = 0; y < e.height; ++y) {
        const uint8_t* from = top_row - uint64_t{y} * image.width;
        Bgra* to = ScreenRow(screen, e.top + y) + e.left;
        for (uint32_t x = 0; x < e.width; ++x) {
            const uint8_t index = from[x];
            const bool transparent = image.transparent && index == image.transparent_index;
            if (!first && transparent) continue;
            to[x] = Colour(table, index, transparent ? 0 : 255);
        }
    }
    return true;
}

}  // namespace

HGLOBAL ReadGifFrame(const uint8_t* bytes, uint64_t size, uint32_t frame, Status& status) {
    GifStream stream{bytes, size};
    if (!ReadGifHeader(stream, status)) return nullptr;
    GifImage image;
    if (FindNextGifImage(stream, false, image) != GifNext::kImage) {
        Fail(status, DIBIO_TRUNCATED, "GIF file ends before its first image, or inside a block before it");
        return nullptr;
    }
    Screen screen;
    screen.width = stream.screen_width > image.left + image.width ? stream.screen_width : image.left + image.width;
    screen.height = stream.screen_height > image.top + image.height ? stream.screen_height : image.top + image.height;
    if (screen.width == 0 || screen.height == 0) {
        Fail(status, DIBIO_NO_PICTURE, "GIF screen is %u x %u pixels: no picture", screen.width, screen.height);
        return nullptr;
    }
    if (PackedDibBlockSize(screen.width, screen.height, 32) > kMaxPictureBytes) {
        Fail(status, DIBIO_TOO_LARGE, "GIF screen of %u x %u pixels is too large for one picture block",
             screen.width, screen.height);
        return nullptr;
    }
    HGLOBAL picture = CreatePackedDib(static_cast<int32_t>(screen.width), static_cast<int32_t>(screen.height), 32);
    GifLzwWork work(0);  // frames are decoded at 8 bits, straight into their index rows
    if (picture == nullptr || !work.ok()) {
        GlobalFree(picture);
        Fail(status, DIBIO_NO_MEMORY, "no memory for a GIF frame of %u x %u pixels", screen.width, screen.height);
        return nullptr;
    }
    auto* header = static_cast<BITMAPINFOHEADER*>(GlobalLock(picture));
    screen.stride = RowStride(screen.width, 32);
    screen.top_row = TopRow(header, screen.stride);

    // A partial frame is noted apart, so that a later refusal is the reason
    // given, and the note only when the frame is handed over.
    Status notes;
    GifColourTable table;
    Disposal disposal;
    SavedRectangle saved;
    bool drawn = true;
    for (uint32_t number = 0; drawn; ++number) {
        const bool first = number == 0;
        if (!first) {
            GifNext next = SkipGifImageData(stream, image) ? FindNextGifImage(stream, true, image) : GifNext::kTruncated;
            if (next != GifNext::kImage) {
                if (next == GifNext::kEnd) {
                    Fail(status, DIBIO_NO_SUCH_PAGE, "GIF file has %u frames: frame %u is beyond the last", number,
                         frame);
                } else {
                    Fail(status, DIBIO_TRUNCATED, "GIF file ends after %u frames, before frame %u", number, frame);
                }
                drawn = false;
                break;
            }
            Dispose(screen, disposal, saved);
        }
        FrameTable(stream, image, table);
        if (first) {
            screen.opaque = !image.transparent;
            // The picture comes zeroed: a start of transparent black needs no filling.
            const Bgra start = image.transparent ? Colour(table, image.transparent_index, 0) : Colour(table, 0, 255);
            if (start.blue != 0 || start.green != 0 || start.red != 0 || start.alpha != 0) {
                Fill(screen, Extent{0, 0, screen.width, screen.height}, start);
            }
        }
        if (image.disposal != 0) screen.disposal = image.disposal;
        if (number < frame) {
            if (!PrepareDisposal(screen, stream, image, table, first, disposal, saved)) {
                Fail(status, DIBIO_NO_MEMORY, "no memory to keep what GIF frame %u covers", number);
                drawn = false;
                break;
            }
        }
        if (!DrawFrame(screen, bytes, size, image, table, first, number, work, notes, status)) {
            drawn = false;
            break;
        }
        if (number == frame) break;
    }
    FreeRoom(saved);
    GlobalUnlock(picture);
    if (!drawn) {
        GlobalFree(picture);
        return nullptr;
    }
    if (notes.reason != DIBIO_OK) status = notes;
    return picture;
}

}  // namespace dibio
