/*
 * Turns a packed device-independent bitmap, held in a global memory block, into a PNG on a file
 * descriptor. WritePngFile locks the block, checks the header and has LayoutFor choose the PNG
 * colour type, the depth and the way rows are converted. Encode then sets the PNG's header chunks
 * and feeds libspng one converted row at a time, from the top line down. The bytes libspng
 * produces come back through SinkWrite into a PngSink, which is drained whenever it grows large
 * and once more after a successful encode.
 */
#include "png_write.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <bit>
#include <vector>

#include <spng.h>
#include <unistd.h>

#include "file_copy.h"
#include "image/packed_dib.h"

namespace dibio_tool {

// The 16-bit and 48-bit rows are copied byte for byte and given to libspng as samples in machine
// order, so a big-endian build would swap the two bytes of each sample.
static_assert(std::endian::native == std::endian::little, "the picture's words are the machine's");

namespace {

// libspng hands the file over in pieces as small as a chunk header; they are
// gathered so that the file goes out in large writes.
struct PngSink {
    int fd = -1;
    std::vector<uint8_t> pending;
    // Kept here because libspng passes back only its own error code, and errno may have changed by
    // the time the reason is written. Zero means that no write failed.
    int write_errno = 0;
};

bool Drain(PngSink& sink) {
    if (!WriteAll(sink.fd, sink.pending.data(), sink.pending.size())) {
        sink.write_errno = errno;
        return false;
    }
    sink.pending.clear();
    return true;
}

// Appends the whole piece first and tests the size afterwards, so the buffer can pass 64 KiB:
// 65,530 bytes pending and a piece of 12 go out as one write of 65,542. Whatever stays below the
// limit waits for the last Drain in WritePngFile.
int SinkWrite(spng_ctx*, void* user, void* bytes, size_t length) {
    auto& sink = *static_cast<PngSink*>(user);
    const auto* p = static_cast<const uint8_t*>(bytes);
    sink.pending.insert(sink.pending.end(), p, p + length);
    if (sink.pending.size() >= (size_t{1} << 16) && !Drain(sink)) return SPNG_IO_ERROR;
    return 0;
}

// How one picture row becomes one PNG row.
// libspng takes 16-bit samples in the machine's byte order (it writes them
// big-endian), which is the picture's little-endian words on the machines this
// tool builds for.
enum class RowForm { kAsStored, kBgrToRgb, kBgraToRgba, kTwelveToSixteen };

// The defaults describe 8-bit grey copied unchanged, and LayoutFor sets only the fields that
// differ for a given depth.
struct PngLayout {
    uint8_t colour_type = SPNG_COLOR_TYPE_GRAYSCALE;
    uint8_t bit_depth = 8;
    int64_t picture_bits_per_pixel = 8;  // for the picture's row stride
    int64_t png_row_bytes = 0;
    RowForm form = RowForm::kAsStored;
};

// True only for a full table that runs evenly from black to white; for 2 bits that is 0, 85, 170,
// 255. A shorter table stays a palette, and so does one with a nonzero reserved byte, since plain
// grey would lose that alpha.
bool IsGreyRamp(const RGBQUAD* table, uint32_t entries, int depth) {
    if (entries != (uint32_t{1} << depth)) return false;
    const uint32_t top = entries - 1;
    for (uint32_t i = 0; i < entries; ++i) {
        const uint8_t level = static_cast<uint8_t>(i * 255 / top);
        if (table[i].rgbRed != level || table[i].rgbGreen != level || table[i].rgbBlue != level ||
            table[i].rgbReserved != 0) {
            return false;
        }
    }
    return true;
}

bool LayoutFor(const BITMAPINFOHEADER* header, PngLayout& layout, std::string& reason) {
    const int depth = header->biBitCount;
    const int64_t width = header->biWidth;
    switch (depth) {
        case 1:
        case 2:
        case 4:
        case 8:
            layout.colour_type = IsGreyRamp(dibio::ColourTable(const_cast<BITMAPINFOHEADER*>(header)),
                                            header->biClrUsed, depth)
                                     ? SPNG_COLOR_TYPE_GRAYSCALE
                                     : SPNG_COLOR_TYPE_INDEXED;
            layout.bit_depth = static_cast<uint8_t>(depth);
            layout.picture_bits_per_pixel = depth;
            // PNG rows are padded only to a whole byte: 10 pixels of 1 bit give (10 + 7) / 8 = 2
            // bytes. The picture's own row stride is worked out separately from
            // picture_bits_per_pixel.
            layout.png_row_bytes = (width * depth + 7) / 8;
            return true;
        case 12:
            layout.bit_depth = 16;
            // Each 12-bit value sits in a 16-bit word, so the stride must be computed from 16
            // bits; 12 would make every row after the first start in the wrong place.
            layout.picture_bits_per_pixel = 16;
            layout.png_row_bytes = 2 * width;
            layout.form = RowForm::kTwelveToSixteen;
            return true;
        case 16:
            layout.bit_depth = 16;
            layout.picture_bits_per_pixel = 16;
            layout.png_row_bytes = 2 * width;
            return true;
        case 24:
            layout.colour_type = SPNG_COLOR_TYPE_TRUECOLOR;
            layout.picture_bits_per_pixel = 24;
            layout.png_row_bytes = 3 * width;
            layout.form = RowForm::kBgrToRgb;
            return true;
        case 32:
            layout.colour_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
            layout.picture_bits_per_pixel = 32;
            layout.png_row_bytes = 4 * width;
            layout.form = RowForm::kBgraToRgba;
            return true;
        case 48:
            layout.colour_type = SPNG_COLOR_TYPE_TRUECOLOR;
            layout.bit_depth = 16;
            layout.picture_bits_per_pixel = 48;
            layout.png_row_bytes = 6 * width;
            return true;
        default:
            reason = "PNG cannot hold a picture of " + std::to_string(depth) + " bits per pixel";
            return false;
    }
}

// Reads just png_row_bytes from the picture row, which leaves its padding behind. The two buffers
// must not overlap, because the swapping forms write the first byte of a pixel before they read it
// as the last.
void ConvertRow(RowForm form, const uint8_t* in, uint8_t* out, int64_t png_row_bytes) {
    switch (form) {
        case RowForm::kAsStored:
            std::memcpy(out, in, static_cast<size_t>(png_row_bytes));
            return;
        case RowForm::kBgrToRgb:
            for (int64_t i = 0; i < png_row_bytes; i += 3) {
                out[i] = in[i + 2];
                out[i + 1] = in[i + 1];
                out[i + 2] = in[i];
            }
            return;
        case RowForm::kBgraToRgba:
            for (int64_t i = 0; i < png_row_bytes; i += 4) {
                out[i] = in[i + 2];
                out[i + 1] = in[i + 1];
                out[i + 2] = in[i];
                out[i + 3] = in[i + 3];
            }
            return;
        case RowForm::kTwelveToSixteen:
            for (int64_t i = 0; i < png_row_bytes; i += 2) {
                const uint32_t value = (in[i] | uint32_t{in[i + 1]} << 8) & 0x0FFF;
                // Adding 2047, just under half the divisor, rounds to the nearest value: 2048
                // becomes 134,217,727 / 4095 = 32776, and 4095 becomes exactly 65535. The largest
                // product is about 268 million, so it fits in 32 bits.
                const uint16_t scaled = static_cast<uint16_t>((value * 65535 + 2047) / 4095);
                std::memcpy(out + i, &scaled, 2);
            }
            return;
    }
}

// The palette, and tRNS when the table's reserved bytes carry alpha. The
// palette has every entry the depth can index, so that no pixel points past it.
bool SetPalette(spng_ctx* ctx, const BITMAPINFOHEADER* header) {
    const RGBQUAD* table = dibio::ColourTable(const_cast<BITMAPINFOHEADER*>(header));
    const uint32_t entries = uint32_t{1} << header->biBitCount;
    // Zeroed so that entries past the picture's table come out black: a 4-bit picture with 10
    // colours gets black for indexes 10 to 15.
    spng_plte plte{};
    spng_trns trns{};
    plte.n_entries = entries;
    bool has_alpha = false;
    for (uint32_t i = 0; i < entries && i < header->biClrUsed; ++i) {
        plte.entries[i] = spng_plte_entry{table[i].rgbRed, table[i].rgbGreen, table[i].rgbBlue, 255};
        has_alpha = has_alpha || table[i].rgbReserved != 0;
    }
    if (spng_set_plte(ctx, &plte) != 0) return false;
    // A table whose reserved bytes are all zero counts as opaque; writing those zeros as tRNS
    // would make the whole picture transparent.
    if (!has_alpha) return true;
    trns.n_type3_entries = entries;
    for (uint32_t i = 0; i < entries; ++i) trns.type3_alpha[i] = i < header->biClrUsed ? table[i].rgbReserved : 0;
    return spng_set_trns(ctx, &trns) == 0;
}

bool Encode(spng_ctx* ctx, const BITMAPINFOHEADER* header, const PngLayout& layout, PngEffort effort,
            std::string& reason) {
    auto failed = [&](int error) {
        reason = std::string("PNG encoding failed: ") + spng_strerror(error);
        return false;
    };
    spng_ihdr ihdr{};
    ihdr.width = static_cast<uint32_t>(header->biWidth);
    ihdr.height = static_cast<uint32_t>(header->biHeight);
    ihdr.bit_depth = layout.bit_depth;
    ihdr.color_type = layout.colour_type;
    if (int e = spng_set_ihdr(ctx, &ihdr)) return failed(e);
    if (layout.colour_type == SPNG_COLOR_TYPE_INDEXED && !SetPalette(ctx, header)) return failed(SPNG_EPLTE_IDX);
    // pHYs holds unsigned values, so a zero or negative resolution leaves the chunk out. Both
    // sides count pixels per metre, so no conversion is needed.
    if (header->biXPelsPerMeter > 0 && header->biYPelsPerMeter > 0) {
        spng_phys phys{static_cast<uint32_t>(header->biXPelsPerMeter), static_cast<uint32_t>(header->biYPelsPerMeter),
                       1};
        if (int e = spng_set_phys(ctx, &phys)) return failed(e);
    }
    spng_set_option(ctx, SPNG_IMG_COMPRESSION_LEVEL, effort.level);
    const bool filtered = layout.colour_type != SPNG_COLOR_TYPE_INDEXED && layout.bit_depth >= 8;
    spng_set_option(ctx, SPNG_FILTER_CHOICE, filtered ? effort.filters : SPNG_FILTER_CHOICE_NONE);
    // No pixels are passed here: the progressive flag only starts the encoding, and the rows
    // follow one by one. The header, palette and resolution must therefore be set by now. The
    // finalize flag makes libspng close the PNG after the last row.
    if (int e = spng_encode_image(ctx, nullptr, 0, SPNG_FMT_PNG, SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE)) {
        return failed(e);
    }
    const int64_t stride = dibio::RowStride(header->biWidth, layout.picture_bits_per_pixel);
    const uint8_t* bottom = dibio::PixelArea(const_cast<BITMAPINFOHEADER*>(header));
    std::vector<uint8_t> row(static_cast<size_t>(layout.png_row_bytes));
    // The picture stores its lowest line first while PNG starts with the top one, so a picture 3
    // rows high is read at offsets 2 * stride, stride and 0.
    for (int64_t y = header->biHeight - 1; y >= 0; --y) {
        ConvertRow(layout.form, bottom + y * stride, row.data(), layout.png_row_bytes);
        int e = spng_encode_row(ctx, row.data(), row.size());
        // This code marks the end of the image, not an error, so it has to be tested before the
        // general failure check.
        if (e == SPNG_EOI) break;
        if (e != 0) return failed(e);
    }
    return true;
}

}  // namespace

bool WritePngFile(int fd, HGLOBAL picture, std::string& reason, PngEffort effort) {
    const size_t block_size = GlobalSize(picture);
    auto* header = static_cast<BITMAPINFOHEADER*>(GlobalLock(picture));
    if (!header || block_size < sizeof(BITMAPINFOHEADER)) {
        if (header) GlobalUnlock(picture);
        reason = "the picture block is damaged";
        return false;
    }
    PngLayout layout;
    // A negative height, which marks a top-down bitmap, is refused too, as Encode walks the rows
    // on the assumption that they are stored bottom-up.
    bool ok = header->biSize == sizeof(BITMAPINFOHEADER) && header->biWidth > 0 && header->biHeight > 0;
    if (!ok) reason = "the picture block is damaged";
    ok = ok && LayoutFor(header, layout, reason);
    // Header, colour table and rows together: an 8-bit picture of 2 rows with 256 colours and a
    // stride of 12 needs 40 + 1024 + 24 = 1088 bytes. If an earlier check failed, the sum may be
    // meaningless, but it is then not used.
    const uint64_t needed = header->biSize + 4 * uint64_t{header->biClrUsed} +
                            uint64_t(dibio::RowStride(header->biWidth, layout.picture_bits_per_pixel)) *
                                uint64_t(header->biHeight);
    if (ok && needed > block_size) {
        reason = "the picture block is smaller than its header says";
        ok = false;
    }
    if (ok) {
        PngSink sink;
        sink.fd = fd;
        spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
        ok = ctx && spng_set_png_stream(ctx, SinkWrite, &sink) == 0 && Encode(ctx, header, layout, effort, reason);
        if (!ctx) reason = "no memory for the PNG encoder";
        spng_ctx_free(ctx);
        // Writes the tail that never reached the 64 KiB limit, which for a small PNG is the entire
        // file. After a failed encode the tail is dropped, though pieces drained earlier are
        // already in the file.
        if (ok) ok = Drain(sink);
        // Comes last so that the system's message replaces the general encoder error a failed
        // write causes, and also covers a failure in the final Drain.
        if (sink.write_errno != 0) reason = std::strerror(sink.write_errno);
    }
    GlobalUnlock(picture);
    return ok;
}

}  // namespace dibio_tool
