// Helpers of the GIF tests: giflib's decode of a file as colour indices with
// its colour table, a writer of LZW code streams, and a GIF file built from
// parts whose boundaries are known.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/test_support.h"

namespace gif_test {

using dibio_test::Bytes;

// giflib's DGifSlurp of the first image: indices top row first (deinterlaced)
// and the colour table that applies to it (local over global), as red, green,
// blue. table_bits 0 when the file has no table at all.
struct GiflibImage {
    int width = 0;
    int height = 0;
    int table_bits = 0;
    Bytes table;  // 3 bytes per entry
    std::vector<int> indices;
};
bool GiflibIndices(const std::string& path, GiflibImage& image);
bool GiflibIndices(const Bytes& file, GiflibImage& image);

// Writes GIF LZW codes, least significant bit first, at the width a decoder
// reads them: the width grows once the next free code reaches 2^width, the
// next free code counting the entry each code but the first after a clear
// adds (none past 4095).
class CodeStream {
public:
    explicit CodeStream(int minimum_code_size);
    CodeStream& Clear();
    CodeStream& End();
    CodeStream& Code(int code);
    CodeStream& Codes(const std::vector<int>& codes);
    // The codes' bytes, the last one padded with zero bits.
    Bytes Packed() const;
    // The image data: minimum code size byte, sub-blocks of at most
    // block_length bytes, the zero terminator.
    Bytes Blocks(int block_length = 255) const;
    // The pixels the codes so far stand for (a length-only table is kept).
    size_t pixels() const { return pixels_; }
    int next_free() const { return next_free_; }
    int width() const { return width_; }
    int clear_code() const { return 1 << minimum_code_size_; }

private:
    void Put(int code);
    int minimum_code_size_;
    int width_;
    int next_free_;
    bool after_clear_ = true;
    int previous_ = 0;
    std::vector<size_t> lengths_ = std::vector<size_t>(4096, 1);
    size_t pixels_ = 0;
    Bytes bytes_;
    uint32_t accumulator_ = 0;
    int bit_count_ = 0;
};

// Splits data into sub-blocks of at most block_length bytes plus the
// terminator, behind the minimum code size byte.
Bytes SubBlocks(int minimum_code_size, const Bytes& data, int block_length = 255);

// A GIF file assembled from its parts, in this order.
struct GifParts {
    Bytes header = {'G', 'I', 'F', '8', '9', 'a'};
    Bytes screen;        // 7 bytes
    Bytes global_table;  // empty for none
    std::vector<Bytes> blocks;  // extensions and stray bytes before the image
    Bytes descriptor;    // separator and 9 bytes
    Bytes local_table;
    Bytes data;          // minimum code size byte, sub-blocks, terminator
    Bytes trailer = {0x3B};

    Bytes File() const;
    // Offsets of the end of each part in File(), in the order above (one per
    // block of `blocks`).
    std::vector<size_t> Boundaries() const;
    // Where the image descriptor with its local table ends.
    size_t ImageDataStart() const;
};

// A logical screen descriptor; table_bits 0 for no global table.
Bytes Screen(int width, int height, int table_bits);
// An image separator and descriptor; table_bits 0 for no local table.
Bytes Descriptor(int width, int height, int table_bits, bool interlaced);
// A colour table of 2^bits entries, entry i = (i * 37 + salt, 255 - i, i * 11).
Bytes ColourTable(int bits, int salt = 0);
// A whole one-image file of the given size with a global table of
// table_bits and the given image data.
GifParts SimpleGif(int width, int height, int table_bits, const Bytes& data, bool interlaced = false);

}  // namespace gif_test
