// Hand-built PCX files for the edge cases: a header from a few fields, the
// image data as given, and the 256-colour trailer where wanted.
#pragma once

#include <array>
#include <cstdint>

#include "common/test_support.h"

namespace pcx_test {

using dibio_test::Bytes;

struct PcxLayout {
    uint8_t manufacturer = 10;
    uint8_t version = 5;
    uint8_t bits = 8;
    uint8_t planes = 1;
    uint16_t x_min = 0, y_min = 0, x_max = 0, y_max = 0;
    uint16_t bytes_per_line = 1;
    uint16_t palette_information = 1;
    std::array<uint8_t, 48> palette{};  // 16 triples
};

// A layout of width x height pixels with an even bytes per line.
PcxLayout Layout(uint8_t bits, uint8_t planes, uint16_t width, uint16_t height, uint8_t version = 5);

Bytes Header(const PcxLayout& layout);

// Marker 12 (or another), then entry i = (i, 255 - i, i / 2) unless given.
Bytes Trailer(uint8_t marker = 12);

// Header, data and, when `trailer` is not empty, the trailer.
Bytes PcxFile(const PcxLayout& layout, const Bytes& data, const Bytes& trailer = {});

// Reads bytes with ReadPCXFile through `window`; on 1 or -3 `picture` gets the
// picture (and the block is freed).
int ReadPcxBytes(const Bytes& file, dibio_test::Picture* picture, HWND window = nullptr);

}  // namespace pcx_test
