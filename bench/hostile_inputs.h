// Hostile inputs of about 10 MB that cost a naive reader far more than their
// size: an LZW strip of nothing but clear codes, a PCX file of endless
// zero-length runs, a GIF whose image is preceded by endless stray bytes and
// comment blocks. Shared by the benchmark and the test that checks they return.
#pragma once

#include <cstdint>
#include <vector>

namespace dibio_hostile {

using Bytes = std::vector<uint8_t>;

inline void Put16(Bytes& b, uint32_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
inline void Put32(Bytes& b, uint32_t v) {
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
}

// A 1000 x 1000 grey TIFF whose one LZW strip is `bytes` long and holds only
// clear codes (256 at 9 bits, most significant bit first).
inline Bytes TiffOfClearCodes(size_t bytes) {
    Bytes b = {'I', 'I', 42, 0};
    Put32(b, 8);
    const uint16_t entries[][2] = {{256, 1000}, {257, 1000}, {258, 8}, {259, 5}, {262, 1}};
    Put16(b, 8);
    for (const auto& e : entries) {
        Put16(b, e[0]);
        Put16(b, 3);
        Put32(b, 1);
        Put32(b, e[1]);
    }
    const uint32_t data_offset = 8 + 2 + 8 * 12 + 4;
    const uint32_t long_entries[][2] = {{273, data_offset}, {278, 1000}, {279, uint32_t(bytes)}};
    for (const auto& e : long_entries) {
        Put16(b, uint16_t(e[0]));
        Put16(b, 4);
        Put32(b, 1);
        Put32(b, e[1]);
    }
    Put32(b, 0);
    // 256 in 9 bits repeated: eight codes make nine bytes.
    uint64_t accumulator = 0;
    int bits = 0;
    while (b.size() < data_offset + bytes) {
        accumulator = accumulator << 9 | 256;
        bits += 9;
        while (bits >= 8 && b.size() < data_offset + bytes) {
            b.push_back(uint8_t(accumulator >> (bits - 8)));
            bits -= 8;
        }
    }
    return b;
}

// An 8-bit 1000 x 1000 PCX file whose data are `bytes` of zero-length runs.
inline Bytes PcxOfEmptyRuns(size_t bytes) {
    Bytes b(128, 0);
    b[0] = 10;
    b[1] = 5;
    b[2] = 1;
    b[3] = 8;
    b[8] = uint8_t(999 & 0xFF);
    b[9] = uint8_t(999 >> 8);
    b[10] = uint8_t(999 & 0xFF);
    b[11] = uint8_t(999 >> 8);
    b[65] = 1;
    b[66] = uint8_t(1000 & 0xFF);
    b[67] = uint8_t(1000 >> 8);
    for (size_t i = 0; i < bytes / 2; ++i) {
        b.push_back(0xC0);
        b.push_back(0x00);
    }
    b.push_back(12);
    for (int i = 0; i < 256; ++i) b.insert(b.end(), {uint8_t(i), uint8_t(i), uint8_t(i)});
    return b;
}

// A GIF whose one small image follows `bytes` of stray bytes and comments.
inline Bytes GifAfterJunk(size_t bytes) {
    Bytes b = {'G', 'I', 'F', '8', '9', 'a', 4, 0, 4, 0, 0x80, 0, 0, 0, 0, 0, 255, 255, 255};
    size_t junk_end = b.size() + bytes;
    while (b.size() + 300 < junk_end) {
        b.insert(b.end(), 100, 0x00);  // stray bytes between blocks
        b.insert(b.end(), {0x21, 0xFE, 150});  // a comment of one 150-byte sub-block
        b.insert(b.end(), 150, 'x');
        b.push_back(0);
    }
    // A 4 x 4 image of colour 0: minimum code size 2, codes clear, 0 x 16, end.
    b.insert(b.end(), {0x2C, 0, 0, 0, 0, 4, 0, 4, 0, 0, 2, 2, 0x8C, 0x2D, 0});
    b.push_back(0x3B);
    return b;
}

}  // namespace dibio_hostile
