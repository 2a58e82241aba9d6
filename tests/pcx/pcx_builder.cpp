/*
 * Builds PCX files in memory and runs them through the reader. Layout derives the geometry, Header
 * turns it into 128 bytes, and PcxFile joins header, data and trailer unchecked, so a test can
 * make them disagree. ReadPcxBytes passes the result to ReadPCXFile through a descriptor.
 */
#include "pcx/pcx_builder.h"

namespace pcx_test {

PcxLayout Layout(uint8_t bits, uint8_t planes, uint16_t width, uint16_t height, uint8_t version) {
    PcxLayout layout;
    layout.version = version;
    layout.bits = bits;
    layout.planes = planes;
    // The maxima are inclusive, so width 8 stores 7; width 0 would wrap to 65535.
    layout.x_max = static_cast<uint16_t>(width - 1);
    layout.y_max = static_cast<uint16_t>(height - 1);
    // Bytes for one plane, rounded up to whole bytes, then to even: width 3 at 8 bits gives 3,
    // stored as 4.
    uint32_t bytes = (uint32_t{width} * bits + 7) / 8;
    layout.bytes_per_line = static_cast<uint16_t>(bytes + (bytes & 1));
    return layout;
}

Bytes Header(const PcxLayout& l) {
    Bytes h(128, 0);
    // Low byte first: 1000 is stored as E8 03.
    auto put16 = [&h](size_t at, uint16_t v) {
        h[at] = static_cast<uint8_t>(v);
        h[at + 1] = static_cast<uint8_t>(v >> 8);
    };
    h[0] = l.manufacturer;
    h[1] = l.version;
    h[2] = 1;
    h[3] = l.bits;
    put16(4, l.x_min);
    put16(6, l.y_min);
    put16(8, l.x_max);
    put16(10, l.y_max);
    for (size_t i = 0; i < 48; ++i) h[16 + i] = l.palette[i];
    h[65] = l.planes;
    put16(66, l.bytes_per_line);
    put16(68, l.palette_information);
    return h;
}

Bytes Trailer(uint8_t marker) {
    Bytes t(769);
    t[0] = marker;
    for (int i = 0; i < 256; ++i) {
        t[1 + 3 * i] = static_cast<uint8_t>(i);
        t[2 + 3 * i] = static_cast<uint8_t>(255 - i);
        t[3 + 3 * i] = static_cast<uint8_t>(i / 2);
    }
    return t;
}

Bytes PcxFile(const PcxLayout& layout, const Bytes& data, const Bytes& trailer) {
    Bytes file = Header(layout);
    file.insert(file.end(), data.begin(), data.end());
    file.insert(file.end(), trailer.begin(), trailer.end());
    return file;
}

int ReadPcxBytes(const Bytes& file, dibio_test::Picture* picture, HWND window) {
    dibio_test::MemFile memory(file);
    HGLOBAL block = nullptr;
    int result = ReadPCXFile(window, memory.fd(), &block);
    // The block is freed even when the caller wants no picture.
    if (block) {
        if (picture) *picture = dibio_test::TakePicture(block);
        GlobalFree(block);
    }
    return result;
}

}  // namespace pcx_test
