/*
 * Walks a GIF byte buffer by advancing one shared position through bounds-checked takes, so a read
 * that would pass the end fails instead of touching memory beyond it. The header must be read
 * first: it sets the screen's table size and the global table that later steps fall back on.
 * Finding an image then gathers the extension fields before it, its descriptor and its local
 * table, and leaves the position at the compressed data. Skipping that data brings the search to
 * the next image.
 */
#include "gif/stream.h"

#include <cstring>

namespace dibio {

namespace {

constexpr uint8_t kImageSeparator = 0x2C;       // ','
constexpr uint8_t kExtensionIntroducer = 0x21;  // '!'
constexpr uint8_t kTrailer = 0x3B;              // ';'
constexpr uint8_t kPlainTextLabel = 0x01;
constexpr uint8_t kGraphicControlLabel = 0xF9;
constexpr uint8_t kApplicationLabel = 0xFF;
constexpr uint8_t kColourTableFlag = 0x80;
constexpr uint8_t kInterlaceFlag = 0x40;
constexpr uint8_t kTableSizeField = 0x07;
constexpr uint8_t kTransparentFlag = 0x01;

// Shifts only ASCII A to Z; digits pass unchanged, which lets the version text go through the same
// comparison as the signature.
uint8_t LowerCase(uint8_t c) { return c >= 'A' && c <= 'Z' ? static_cast<uint8_t>(c - 'A' + 'a') : c; }

// True when the bytes equal the lower-case text, whatever the letter case.
bool EqualIgnoringCase(const uint8_t* bytes, const char* lower_text, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (LowerCase(bytes[i]) != static_cast<uint8_t>(lower_text[i])) return false;
    }
    return true;
}

// Built byte by byte, so the host's byte order does not matter: 0x40, 0x01 gives 0x40 + 0x100 =
// 320.
uint32_t LittleEndian16(const uint8_t* bytes) { return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8; }

// Compares against the bytes left rather than adding count to position, because that sum could
// wrap. The first test keeps the subtraction from going below zero.
bool Has(const GifStream& stream, uint64_t count) {
    return stream.position <= stream.size && count <= stream.size - stream.position;
}

// The next `count` bytes, or NULL when the file ends first.
const uint8_t* Take(GifStream& stream, uint64_t count) {
    // A failed take leaves the position where it was.
    if (!Has(stream, count)) return nullptr;
    const uint8_t* bytes = stream.bytes + stream.position;
    stream.position += count;
    return bytes;
}

// A table of 2^bits entries into a zeroed table; the entries the file holds
// are kept when it ends inside the table. False then.
bool ReadColourTable(GifStream& stream, uint32_t bits, GifColourTable& table) {
    // Clearing first makes entries past a short or cut table black, and removes what an earlier
    // image's local table left here.
    std::memset(table.rgb, 0, sizeof table.rgb);
    // Three bytes per entry: 2 bits give 12 bytes for 4 entries, and the largest size, 8 bits,
    // gives 768, exactly the array.
    const uint64_t wanted = uint64_t{3} << bits;
    const uint64_t there = stream.position < stream.size ? stream.size - stream.position : 0;
    const uint64_t taken = there < wanted ? there : wanted;
    std::memcpy(table.rgb, stream.bytes + stream.position, taken);
    stream.position += taken;
    return taken == wanted;
}

// Data sub-blocks up to and including the zero length byte.
bool SkipSubBlocks(GifStream& stream) {
    for (;;) {
        const uint8_t* length = Take(stream, 1);
        if (length == nullptr) return false;
        if (*length == 0) return true;
        // A length byte is at most 255, so longer data comes as a chain of sub-blocks; only a zero
        // length ends it.
        if (Take(stream, *length) == nullptr) return false;
    }
}

// One extension, from its label on; a graphic control fills in the image's
// disposal and transparency.
bool ReadExtension(GifStream& stream, GifImage& image) {
    const uint8_t* label = Take(stream, 1);
    if (label == nullptr) return false;
    switch (*label) {
        case kPlainTextLabel:  // block size byte and the 12-byte text header
            return Take(stream, 13) != nullptr && SkipSubBlocks(stream);
        case kGraphicControlLabel: {  // block size byte, packed byte, delay, index, terminator
            const uint8_t* control = Take(stream, 6);
            if (control == nullptr) return false;
            // Bits 2 to 4 hold the disposal and bit 0 the transparency flag: a packed byte of 0x09
            // gives disposal 2 with transparency on.
            image.disposal = (control[1] >> 2) & 0x07u;
            image.transparent = (control[1] & kTransparentFlag) != 0;
            image.transparent_index = control[4];
            return true;
        }
        case kApplicationLabel:  // block size byte, identifier and authentication code
            return Take(stream, 12) != nullptr && SkipSubBlocks(stream);
        default:  // comments, and labels this library does not know
            return SkipSubBlocks(stream);
    }
}

}  // namespace

bool ReadGifHeader(GifStream& stream, Status& status) {
    const uint8_t* header = Take(stream, 6);
    if (header == nullptr || !EqualIgnoringCase(header, "gif", 3)) {
        return Fail(status, DIBIO_NOT_THIS_FORMAT, "not a GIF file (no GIF signature)");
    }
    if (!EqualIgnoringCase(header + 3, "87a", 3) && !EqualIgnoringCase(header + 3, "89a", 3)) {
        // The precision of 3 is needed because the version bytes have no terminating zero.
        return Fail(status, DIBIO_NOT_THIS_FORMAT, "GIF version %.3s is not 87a or 89a",
                    reinterpret_cast<const char*>(header + 3));
    }
    const uint8_t* screen = Take(stream, 7);
    if (screen == nullptr) return Fail(status, DIBIO_TRUNCATED, "GIF file ends inside its logical screen descriptor");
    stream.screen_width = LittleEndian16(screen);
    stream.screen_height = LittleEndian16(screen + 2);
    // The 3-bit field plus one gives 1 to 8 bits, that is 2 to 256 entries.
    stream.screen_table_bits = (screen[4] & kTableSizeField) + 1u;
    stream.global_table = (screen[4] & kColourTableFlag) != 0;
    stream.background = screen[5];
    if (stream.global_table && !ReadColourTable(stream, stream.screen_table_bits, stream.global)) {
        return Fail(status, DIBIO_TRUNCATED, "GIF file ends inside its global colour table");
    }
    return true;
}

GifNext FindNextGifImage(GifStream& stream, bool trailer_ends, GifImage& image) {
    // Reset once per search, not per block, so a graphic control's fields last until the
    // descriptor is reached. If several come before one image, the last one wins.
    image = GifImage{};
    for (;;) {
        const uint8_t* byte = Take(stream, 1);
        if (byte == nullptr) return trailer_ends ? GifNext::kEnd : GifNext::kTruncated;
        if (*byte == kImageSeparator) break;
        if (*byte == kTrailer && trailer_ends) return GifNext::kEnd;
        // Any byte that matches none of these tests falls through to the next turn, so stray
        // bytes, and a trailer that does not end the stream, are stepped over one at a time.
        if (*byte == kExtensionIntroducer && !ReadExtension(stream, image)) return GifNext::kTruncated;
    }
    const uint8_t* descriptor = Take(stream, 9);
    if (descriptor == nullptr) return GifNext::kTruncated;
    image.left = LittleEndian16(descriptor);
    image.top = LittleEndian16(descriptor + 2);
    image.width = LittleEndian16(descriptor + 4);
    image.height = LittleEndian16(descriptor + 6);
    image.interlaced = (descriptor[8] & kInterlaceFlag) != 0;
    image.local_table = (descriptor[8] & kColourTableFlag) != 0;
    image.table_bits = stream.screen_table_bits;
    if (image.local_table) {
        image.table_bits = (descriptor[8] & kTableSizeField) + 1u;
        // All images share this one local table, so reading the next image's local table
        // overwrites it.
        image.local_table_cut = !ReadColourTable(stream, image.table_bits, stream.local);
    }
    image.data_start = stream.position;
    return GifNext::kImage;
}

bool SkipGifImageData(GifStream& stream, const GifImage& image) {
    // Starts from the recorded offset, so the result does not depend on where the position was
    // left since the image was found.
    stream.position = image.data_start;
    return Take(stream, 1) != nullptr && SkipSubBlocks(stream);
}

const GifColourTable* GifImageTable(const GifStream& stream, const GifImage& image) {
    // The result points into the stream, so a local table must be used before the search moves on
    // to another image that has one.
    if (image.local_table) return &stream.local;
    return stream.global_table ? &stream.global : nullptr;
}

void NoteGifEndsEarly(Status& status, const GifImage& image, const GifDecodeOutcome& outcome, const char* what) {
    if (outcome.complete) return;
    // The first matching cause is the one reported, so a cut table takes precedence over a refused
    // code size, and the interlace remark appears only when neither applies.
    const char* why = image.local_table_cut          ? ": the file ends inside its local colour table"
                      : outcome.code_size_refused    ? ": its LZW minimum code size is not 1 to 11"
                      : image.interlaced             ? " (interlaced: the rows set are spread over the picture)"
                                                     : "";
    Note(status, DIBIO_ENDS_EARLY, "%s ends early at row %u of %u%s", what, outcome.rows_done, image.height, why);
}

// There is no 2-bit picture depth, so a table of 4 entries (2 bits) takes depth 4, and one of 32
// entries (5 bits) takes depth 8.
uint32_t GifPictureDepth(uint32_t table_bits) { return table_bits == 1 ? 1 : table_bits <= 4 ? 4 : 8; }

}  // namespace dibio
