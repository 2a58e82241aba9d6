// The merging of a decoded PCX scan line's planes into one picture row.
#pragma once

#include <cstdint>

namespace dibio {

// Planes 0 to planes - 1 of 1 bit into 4-bit pixels: plane p gives bit p of the
// colour index, the most significant bit of a plane byte is the leftmost pixel.
// Stores 4 row bytes for each of the `columns` plane bytes.
void MergeBitPlanes(const uint8_t* line, uint32_t bytes_per_line, uint32_t planes, uint32_t columns, uint8_t* row);

// Pixels of 2 bits, four to a byte (the leftmost in the top bits), into 4-bit
// pixels: stores 2 row bytes for each of the `columns` line bytes.
void WidenTwoBitPixels(const uint8_t* line, uint32_t columns, uint8_t* row);

// Red, green and blue planes (0, 1, 2) into blue, green, red pixels: stores
// 3 row bytes for each of the `columns` plane bytes.
void MergeColourPlanes(const uint8_t* line, uint32_t bytes_per_line, uint32_t columns, uint8_t* row);

}  // namespace dibio
