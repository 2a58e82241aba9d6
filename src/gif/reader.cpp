// ReadGIFFile: header, logical screen, colour tables, the blocks before the
// first image, its image descriptor, the picture; then ReadGifRaster sets the
// window up over the image data and decodes them.
#include <cstring>

#include "gif/lzw_decode.h"
#include "gif/raster.h"
#include "image/packed_dib.h"
#include "platform/file.h"
#include "platform/memory.h"

namespace dibio {

namespace {

constexpr uint8_t kImageSeparator = 0x2C;     // ','
constexpr uint8_t kExtensionIntroducer = 0x21;  // '!'
constexpr uint8_t kPlainTextLabel = 0x01;
constexpr uint8_t kGraphicControlLabel = 0xF9;
constexpr uint8_t kApplicationLabel = 0xFF;
constexpr uint8_t kColourTableFlag = 0x80;
constexpr uint8_t kInterlaceFlag = 0x40;
constexpr uint8_t kTableSizeField = 0x07;

// The colour table of the file being read, red, green, blue per entry: the
// global table, then the image's local table in its place. Zeroed before each
// table is read, so entries beyond the file's own table are black. One per
// thread, so that calls on several threads do not meet.
struct GifColourTable {
    uint8_t rgb[256 * 3];
};
thread_local GifColourTable gif_colour_table;

uint8_t LowerCase(uint8_t c) { return c >= 'A' && c <= 'Z' ? static_cast<uint8_t>(c - 'A' + 'a') : c; }

// True when the bytes equal the lower-case text, whatever the letter case.
bool EqualIgnoringCase(const uint8_t* bytes, const char* lower_text, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (LowerCase(bytes[i]) != static_cast<uint8_t>(lower_text[i])) return false;
    }
    return true;
}

// Reads the blocks before the image data through a small buffer, so that a file
// of endless stray bytes or tiny sub-blocks costs no platform read per byte.
// The bytes the buffer holds beyond the image descriptor are given back with a
// seek before the image data are read; a descriptor that cannot seek (a pipe)
// is read unbuffered.
struct StreamReader {
    HFILE file;
    bool buffered;
    uint32_t cursor = 0;
    uint32_t end = 0;
    uint8_t bytes[8192];
};

void StartStream(StreamReader& stream, HFILE file) {
    stream.file = file;
    stream.buffered = SeekFile(file, 0, kFromCurrent) >= 0;
}

bool ReadExactly(StreamReader& stream, void* buffer, uint32_t count) {
    if (!stream.buffered) return ReadFile(stream.file, buffer, count) == count;
    auto* out = static_cast<uint8_t*>(buffer);
    while (count > 0) {
        if (stream.cursor == stream.end) {
            stream.cursor = 0;
            stream.end = ReadFile(stream.file, stream.bytes, sizeof stream.bytes);
            if (stream.end == 0) return false;
        }
        uint32_t piece = count < stream.end - stream.cursor ? count : stream.end - stream.cursor;
        std::memcpy(out, stream.bytes + stream.cursor, piece);
        stream.cursor += piece;
        out += piece;
        count -= piece;
    }
    return true;
}

bool ReadByte(StreamReader& stream, uint8_t& byte) { return ReadExactly(stream, &byte, 1); }

// Leaves the file positioned at the first byte not taken from the stream.
void GiveBackUnread(StreamReader& stream) {
    if (stream.buffered && stream.cursor < stream.end) {
        SeekFile(stream.file, -int64_t{stream.end - stream.cursor}, kFromCurrent);
    }
    stream.cursor = stream.end = 0;
}

// Reads a colour table of 2^bits entries (bits 1 to 8) into a zeroed
// GifColourTable. False when the file ends inside it.
bool ReadColourTable(StreamReader& file, uint32_t bits) {
    std::memset(gif_colour_table.rgb, 0, sizeof gif_colour_table.rgb);
    return ReadExactly(file, gif_colour_table.rgb, 3u << bits);
}

// Reads data sub-blocks up to and including the zero length byte. False when
// the file ends first.
bool SkipSubBlocks(StreamReader& file) {
    uint8_t data[255];
    uint8_t length = 0;
    if (!ReadByte(file, length)) return false;
    while (length != 0) {
        if (!ReadExactly(file, data, length) || !ReadByte(file, length)) return false;
    }
    return true;
}

// Reads one extension past, from its label on; its contents are not used.
// False when the file ends inside it.
bool SkipExtension(StreamReader& file) {
    uint8_t label = 0;
    if (!ReadByte(file, label)) return false;
    uint8_t header[13];
    switch (label) {
        case kPlainTextLabel:  // block size byte and the 12-byte text header
            return ReadExactly(file, header, 13) && SkipSubBlocks(file);
        case kGraphicControlLabel:  // block size byte, 4 data bytes, terminator
            return ReadExactly(file, header, 6);
        case kApplicationLabel:  // block size byte, identifier and authentication code
            return ReadExactly(file, header, 12) && SkipSubBlocks(file);
        default:  // comments, and labels this library does not know
            return SkipSubBlocks(file);
    }
}

// Reads blocks up to and including the first image separator: extensions are
// read past, any other byte (the trailer, stray bytes) is ignored. False when
// the file ends before an image separator.
bool FindImageDescriptor(StreamReader& file) {
    for (;;) {
        uint8_t byte = 0;
        if (!ReadByte(file, byte)) return false;
        if (byte == kImageSeparator) return true;
        if (byte == kExtensionIntroducer && !SkipExtension(file)) return false;
    }
}

// 1 stays 1; 2 to 4 become 4; 5 to 8 become 8: the depths of palette pictures.
uint16_t PictureDepth(uint32_t table_bits) { return table_bits == 1 ? 1 : table_bits <= 4 ? 4 : 8; }

void CopyColourTable(BITMAPINFOHEADER* header) {
    RGBQUAD* table = ColourTable(header);
    for (uint32_t j = 0; j < header->biClrUsed; ++j) {
        table[j] = RGBQUAD{gif_colour_table.rgb[3 * j + 2], gif_colour_table.rgb[3 * j + 1],
                           gif_colour_table.rgb[3 * j], 0};
    }
}

uint16_t LittleEndian16(const uint8_t* bytes) { return static_cast<uint16_t>(bytes[0] | bytes[1] << 8); }

}  // namespace

bool ReadGifRaster(HFILE file, HGLOBAL picture, GifRasterState& state, int64_t stride) {
    // The image data run to the end of the file. When the file's size cannot
    // be known (a pipe), the window reads until a read delivers nothing.
    int64_t start = SeekFile(file, 0, kFromCurrent);
    int64_t end = start < 0 ? -1 : SeekFile(file, 0, kFromEnd);
    uint32_t data_bytes = UINT32_MAX;
    if (start >= 0 && end >= start) {
        data_bytes = end - start < int64_t{UINT32_MAX} ? static_cast<uint32_t>(end - start) : UINT32_MAX;
        SeekFile(file, start, kFromStart);
    }
    ChunkWindow& window = state.window;
    window.bytes_remaining = data_bytes;
    window.chunk_size = static_cast<uint16_t>(data_bytes < kGifChunkBytes ? data_bytes : kGifChunkBytes);
    window.end_of_data = 0;
    WorkBuffer buffer(window.chunk_size == 0 ? 1 : window.chunk_size);
    if (!buffer.ok()) return false;
    window.buffer = buffer.data();
    // The window holds only the bytes each read delivered: the last chunk of
    // the file asks for a whole chunk and never takes leftovers of the one
    // before as data.
    RefillWindow(file, window);
    return DecodeGifImage(file, picture, state, stride);
}

}  // namespace dibio

extern "C" int ReadGIFFile(int /*ignored*/, HFILE file, HGLOBAL* out) {
    using namespace dibio;
    if (out == nullptr) return 0;

    StreamReader stream;
    StartStream(stream, file);
    uint8_t header[6];
    if (!ReadExactly(stream, header, 6)) return 0;
    if (!EqualIgnoringCase(header, "gif", 3)) return 0;
    if (!EqualIgnoringCase(header + 3, "87a", 3) && !EqualIgnoringCase(header + 3, "89a", 3)) return 0;

    uint8_t screen[7];
    if (!ReadExactly(stream, screen, 7)) return 0;
    uint32_t table_bits = (screen[4] & kTableSizeField) + 1u;
    bool global_table = (screen[4] & kColourTableFlag) != 0;
    if (global_table && !ReadColourTable(stream, table_bits)) return 0;

    if (!FindImageDescriptor(stream)) return 0;
    uint8_t descriptor[9];
    if (!ReadExactly(stream, descriptor, 9)) return 0;
    GifRasterState state;
    state.width = LittleEndian16(descriptor + 4);
    state.height = LittleEndian16(descriptor + 6);
    bool local_table = (descriptor[8] & kColourTableFlag) != 0;
    if (local_table) {
        table_bits = (descriptor[8] & kTableSizeField) + 1u;
        // A local table cut short by the end of the file keeps what was read;
        // the picture then has no image data and keeps its zero rows.
        ReadColourTable(stream, table_bits);
    }
    GiveBackUnread(stream);
    state.depth = PictureDepth(table_bits);
    state.interlaced = (descriptor[8] & kInterlaceFlag) != 0 ? 1 : 0;

    HGLOBAL picture = CreatePackedDib(state.width, state.height, state.depth);
    if (picture == nullptr) return 0;  // too large for a picture block, or no memory
    if (global_table || local_table) {
        auto* picture_header = static_cast<BITMAPINFOHEADER*>(GlobalLock(picture));
        CopyColourTable(picture_header);
        GlobalUnlock(picture);
    }
    if (!ReadGifRaster(file, picture, state, RowStride(state.width, state.depth))) {
        GlobalFree(picture);  // a work buffer could not be had: nothing is handed over
        return 0;
    }
    *out = picture;
    return 1;
}
