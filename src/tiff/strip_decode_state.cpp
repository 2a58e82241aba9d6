#include "tiff/strip_decode_state.h"

#include <cstring>

namespace dibio {

namespace {

inline uint16_t LoadWord(const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

inline void StoreWord(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }

void SwapWords(uint8_t* row, uint32_t row_length) {
    for (uint32_t i = 0; i + 1 < row_length; i += 2) {
        uint8_t high = row[i];
        row[i] = row[i + 1];
        row[i + 1] = high;
    }
}

// Each byte gets the byte one pixel (step bytes) before it added, modulo 256.
// The running sums stay in registers, one per sample of the pixel.
void UndoBytePredictor(uint8_t* row, uint32_t row_length, uint32_t step) {
    if (step == 1) {
        uint8_t sum = row[0];
        for (uint32_t i = 1; i < row_length; ++i) row[i] = sum = static_cast<uint8_t>(sum + row[i]);
        return;
    }
    if (step == 4) {
        uint8_t a = row[0], b = row[1], c = row[2], d = row[3];
        for (uint32_t i = 4; i + 3 < row_length; i += 4) {
            row[i] = a = static_cast<uint8_t>(a + row[i]);
            row[i + 1] = b = static_cast<uint8_t>(b + row[i + 1]);
            row[i + 2] = c = static_cast<uint8_t>(c + row[i + 2]);
            row[i + 3] = d = static_cast<uint8_t>(d + row[i + 3]);
        }
        return;
    }
    for (uint32_t i = step; i < row_length; ++i) row[i] = static_cast<uint8_t>(row[i] + row[i - step]);
}

// Each little-endian 16-bit sample gets the one a pixel (step samples) before
// it added, modulo 65536.
void UndoWordPredictor(uint8_t* row, uint32_t row_length, uint32_t step) {
    const uint32_t words = row_length / 2;
    if (step == 1) {
        uint16_t sum = words ? LoadWord(row) : 0;
        for (uint32_t i = 1; i < words; ++i) {
            sum = static_cast<uint16_t>(sum + LoadWord(row + 2 * i));
            StoreWord(row + 2 * i, sum);
        }
        return;
    }
    for (uint32_t i = step; i < words; ++i) {
        StoreWord(row + 2 * i, static_cast<uint16_t>(LoadWord(row + 2 * i) + LoadWord(row + 2 * (i - step))));
    }
}

void ExchangeRedBlue(uint8_t* row, uint32_t row_length) {
    for (uint32_t j = 0; j + 2 < row_length; j += 3) {
        const uint8_t red = row[j];
        row[j] = row[j + 2];
        row[j + 2] = red;
    }
}

// The predictor of 24-bit pixels and the exchange in one pass.
void UndoRgbPredictorAndExchange(uint8_t* row, uint32_t row_length) {
    uint8_t red = 0, green = 0, blue = 0;
    for (uint32_t j = 0; j + 2 < row_length; j += 3) {
        red = static_cast<uint8_t>(red + row[j]);
        green = static_cast<uint8_t>(green + row[j + 1]);
        blue = static_cast<uint8_t>(blue + row[j + 2]);
        row[j] = blue;
        row[j + 1] = green;
        row[j + 2] = red;
    }
}

}  // namespace

void FinishRow(const RowFinish& finish, uint8_t* row, uint32_t row_length) {
    if (row_length == 0) return;
    if (finish.swap_words) SwapWords(row, row_length);
    if (finish.predictor_bytes == 1 && finish.pixel_samples == 3 && finish.exchange_red_blue) {
        UndoRgbPredictorAndExchange(row, row_length);
        return;
    }
    if (finish.predictor_bytes == 1) UndoBytePredictor(row, row_length, finish.pixel_samples);
    if (finish.predictor_bytes == 2) UndoWordPredictor(row, row_length, finish.pixel_samples);
    if (finish.exchange_red_blue) ExchangeRedBlue(row, row_length);
}

void OpenStripWindow(HFILE file, ChunkWindow& window, uint8_t* buffer, uint32_t byte_count) {
    window.buffer = buffer;
    window.cursor = buffer;
    window.end = buffer;
    window.bytes_remaining = byte_count;
    window.chunk_size = static_cast<uint16_t>(byte_count < kStripChunkBytes ? byte_count : kStripChunkBytes);
    window.end_of_data = 0;
    if (byte_count == 0) {
        window.end_of_data = 1;  // an empty strip: nothing to read
        return;
    }
    RefillWindowClamped(file, window);
}

}  // namespace dibio
