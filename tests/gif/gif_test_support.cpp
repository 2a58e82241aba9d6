/*
 * Gives the GIF tests giflib's decode of a file to compare against, and the means to build GIF
 * files byte by byte. Both ways of opening a file hand the giflib handle to one function, which
 * copies out the first image and closes the handle. For writing, LZW codes are packed into bytes
 * while the growth of a decoder's table is followed, the bytes are cut into sub-blocks, and the
 * parts of a file are joined in a fixed order.
 */
#include "gif/gif_test_support.h"

#include <gif_lib.h>

#include <cstring>

namespace gif_test {

namespace {

struct MemoryInput {
    const Bytes* bytes;
    size_t position;
};

// Near the end of the input it returns fewer bytes than asked for, then 0. position never passes
// the size, so left cannot wrap.
int ReadMemory(GifFileType* gif, GifByteType* buffer, int count) {
    auto* input = static_cast<MemoryInput*>(gif->UserData);
    size_t left = input->bytes->size() - input->position;
    size_t n = static_cast<size_t>(count) < left ? static_cast<size_t>(count) : left;
    std::memcpy(buffer, input->bytes->data() + input->position, n);
    input->position += n;
    return static_cast<int>(n);
}

// Takes over gif and closes it on success and failure alike; image is left unchanged on failure.
bool TakeFirstImage(GifFileType* gif, GiflibImage& image) {
    int error = 0;
    if (DGifSlurp(gif) != GIF_OK || gif->ImageCount < 1) {
        DGifCloseFile(gif, &error);
        return false;
    }
    const SavedImage& frame = gif->SavedImages[0];
    const ColorMapObject* map = frame.ImageDesc.ColorMap ? frame.ImageDesc.ColorMap : gif->SColorMap;
    image.width = frame.ImageDesc.Width;
    image.height = frame.ImageDesc.Height;
    image.table_bits = map ? map->BitsPerPixel : 0;
    image.table.clear();
    for (int i = 0; map && i < map->ColorCount; ++i) {
        image.table.push_back(map->Colors[i].Red);
        image.table.push_back(map->Colors[i].Green);
        image.table.push_back(map->Colors[i].Blue);
    }
    // DGifSlurp places the rows of an interlaced image itself: RasterBits
    // holds them top row first.
    image.indices.assign(frame.RasterBits, frame.RasterBits + size_t(image.width) * size_t(image.height));
    // Closing frees the frame and its colour maps, so everything is copied out first.
    DGifCloseFile(gif, &error);
    return true;
}

}  // namespace

bool GiflibIndices(const std::string& path, GiflibImage& image) {
    int error = 0;
    GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
    return gif != nullptr && TakeFirstImage(gif, image);
}

bool GiflibIndices(const Bytes& file, GiflibImage& image) {
    // Lives on this stack frame, which is enough because TakeFirstImage closes the handle before
    // returning.
    MemoryInput input{&file, 0};
    int error = 0;
    GifFileType* gif = DGifOpen(&input, ReadMemory, &error);
    return gif != nullptr && TakeFirstImage(gif, image);
}

CodeStream::CodeStream(int minimum_code_size)
    : minimum_code_size_(minimum_code_size),
      width_(minimum_code_size + 1),
      next_free_((1 << minimum_code_size) + 2) {}

// Nothing masks code, so it must fit in width_ bits or it spills into the codes after it. At 3
// bits, 4, 0, 1 give 4 | 0 << 3 | 1 << 6 = 0x44, with one bit carried over.
void CodeStream::Put(int code) {
    accumulator_ |= uint32_t(code) << bit_count_;
    bit_count_ += width_;
    while (bit_count_ >= 8) {
        bytes_.push_back(uint8_t(accumulator_));
        accumulator_ >>= 8;
        bit_count_ -= 8;
    }
}

CodeStream& CodeStream::Clear() {
    // The clear code itself still goes out at the old width; only the codes after it start again
    // at the smallest.
    Put(clear_code());
    width_ = minimum_code_size_ + 1;
    next_free_ = clear_code() + 2;
    after_clear_ = true;
    return *this;
}

CodeStream& CodeStream::End() {
    Put(clear_code() + 1);
    return *this;
}

CodeStream& CodeStream::Code(int code) {
    Put(code);
    if (after_clear_) {
        pixels_ += 1;
    } else {
        // A code not yet in the table counts as the previous string plus one pixel. The lengths
        // are read before the new entry is stored.
        pixels_ += code < next_free_ ? lengths_[size_t(code)] : lengths_[size_t(previous_)] + 1;
        if (next_free_ < 4096) lengths_[size_t(next_free_++)] = lengths_[size_t(previous_)] + 1;
    }
    // A code still beyond the table is replaced by the newest entry: after 2, with 6 the next free
    // code, 7 makes entry 6 of length 2, and previous_ becomes 6.
    previous_ = code < next_free_ ? code : next_free_ - 1;
    after_clear_ = false;
    // At minimum code size 2, the codes 0, 1, 1 after a clear move next_free_ from 6 to 8, so the
    // next code takes 4 bits.
    if (next_free_ >= (1 << width_) && width_ < 12) ++width_;
    return *this;
}

CodeStream& CodeStream::Codes(const std::vector<int>& codes) {
    for (int code : codes) Code(code);
    return *this;
}

Bytes CodeStream::Packed() const {
    Bytes packed = bytes_;
    if (bit_count_ > 0) packed.push_back(uint8_t(accumulator_));
    return packed;
}

Bytes CodeStream::Blocks(int block_length) const { return SubBlocks(minimum_code_size_, Packed(), block_length); }

// block_length must be 1 to 255: the length is stored in one byte, and 0 would never advance the
// loop. Empty data give just the size byte and the terminator.
Bytes SubBlocks(int minimum_code_size, const Bytes& data, int block_length) {
    Bytes out{uint8_t(minimum_code_size)};
    for (size_t i = 0; i < data.size(); i += size_t(block_length)) {
        size_t n = std::min(size_t(block_length), data.size() - i);
        out.push_back(uint8_t(n));
        out.insert(out.end(), data.begin() + long(i), data.begin() + long(i + n));
    }
    out.push_back(0);
    return out;
}

Bytes GifParts::File() const {
    Bytes file;
    for (const Bytes* part : {&header, &screen, &global_table}) file.insert(file.end(), part->begin(), part->end());
    for (const Bytes& block : blocks) file.insert(file.end(), block.begin(), block.end());
    for (const Bytes* part : {&descriptor, &local_table, &data, &trailer}) file.insert(file.end(), part->begin(), part->end());
    return file;
}

// Must add the parts in the order File() joins them. An empty part repeats the offset before it.
std::vector<size_t> GifParts::Boundaries() const {
    std::vector<size_t> ends;
    size_t at = 0;
    auto add = [&](const Bytes& part) { ends.push_back(at += part.size()); };
    add(header);
    add(screen);
    add(global_table);
    for (const Bytes& block : blocks) add(block);
    add(descriptor);
    add(local_table);
    add(data);
    add(trailer);
    return ends;
}

size_t GifParts::ImageDataStart() const {
    size_t at = header.size() + screen.size() + global_table.size() + descriptor.size() + local_table.size();
    for (const Bytes& block : blocks) at += block.size();
    return at;
}

Bytes Screen(int width, int height, int table_bits) {
    // The low three bits hold table_bits - 1, so 4 bits give 0xF3 and the range is 1 to 8.
    uint8_t packed = table_bits > 0 ? uint8_t(0x80 | 0x70 | (table_bits - 1)) : 0x70;
    return {uint8_t(width), uint8_t(width >> 8), uint8_t(height), uint8_t(height >> 8), packed, 0, 0};
}

Bytes Descriptor(int width, int height, int table_bits, bool interlaced) {
    uint8_t packed = uint8_t((table_bits > 0 ? 0x80 | (table_bits - 1) : 0) | (interlaced ? 0x40 : 0));
    return {0x2C, 0, 0, 0, 0, uint8_t(width), uint8_t(width >> 8), uint8_t(height), uint8_t(height >> 8), packed};
}

Bytes ColourTable(int bits, int salt) {
    Bytes table;
    if (bits == 0) return table;
    for (int i = 0; i < (1 << bits); ++i) {
        // Only red depends on salt, which tells two tables of the same size apart; values wrap at
        // 256, so entry 7 with salt 1 is 260, stored as 4.
        table.push_back(uint8_t(i * 37 + salt));
        table.push_back(uint8_t(255 - i));
        table.push_back(uint8_t(i * 11));
    }
    return table;
}

GifParts SimpleGif(int width, int height, int table_bits, const Bytes& data, bool interlaced) {
    GifParts parts;
    parts.screen = Screen(width, height, table_bits);
    parts.global_table = ColourTable(table_bits);
    parts.descriptor = Descriptor(width, height, 0, interlaced);
    parts.data = data;
    return parts;
}

}  // namespace gif_test
