// How the codec fuzz targets, and the regression replay of what they found,
// turn bytes into one codec call: a few leading bytes choose the strip's
// parameters, the rest are its compressed data. Each aborts (a finding) when
// a codec breaks a promise of its header: more output than its bound, fewer
// rows with no reason given, or bytes written past a row.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "tiff/ccitt_decode.h"
#include "tiff/deflate_decode.h"
#include "tiff/jpeg_decode.h"
#include "tiff/lzw_decode.h"
#include "tiff/strip_decode_state.h"

namespace dibio_fuzz {

struct Params {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    uint32_t Next() { return at < size ? data[at++] : 0; }
    uint32_t Next16() { return Next() | Next() << 8; }
};

constexpr uint8_t kGuard = 0xA5;

// Rows with a guard byte after each, so that a write past a row shows even
// in a build without the address sanitizer.
struct GuardedRows {
    std::vector<uint8_t> bytes;
    uint64_t row_bytes;
    uint32_t rows;
    GuardedRows(uint64_t row, uint32_t count) : bytes((row + 1) * count, kGuard), row_bytes(row), rows(count) {}
    uint8_t* first() { return bytes.data(); }
    int64_t step() const { return static_cast<int64_t>(row_bytes + 1); }
    void Check() const {
        for (uint32_t r = 0; r < rows; ++r) {
            if (bytes[r * (row_bytes + 1) + row_bytes] != kGuard) std::abort();
        }
    }
};

// Decodes a strip of rows into guarded rows and checks what the codec says it gave.
template <typename Context, typename Strip, typename Decode>
void DecodeGuarded(Strip& strip, uint64_t row_bytes, Decode decode) {
    GuardedRows rows(row_bytes, strip.rows);
    strip.first_row = rows.first();
    strip.row_step = rows.step();
    Context context;
    dibio::Status status;
    const uint32_t given = decode(context, strip, status);
    if (given > strip.rows || (given < strip.rows && status.reason == DIBIO_OK)) std::abort();
    rows.Check();
}

// Header: row bytes (2), rows (1); then the zlib stream.
inline void RunDeflate(const uint8_t* data, size_t size) {
    Params p{data, size};
    const uint64_t row_bytes = 1 + p.Next16() % 4096;
    const uint64_t rows = 1 + p.Next() % 64;
    std::vector<uint8_t> out(row_bytes * rows, kGuard);
    dibio::DeflateContext context;
    dibio::Status status;
    dibio::DeflateStrip strip{data + p.at, size - p.at, out.data(), out.size(), row_bytes};
    const uint64_t given = dibio::DecodeDeflateStrip(context, strip, status);
    if (given > out.size() || (given < out.size() && status.reason == DIBIO_OK)) std::abort();
    for (uint64_t i = given; i < out.size(); ++i) {
        if (out[i] != 0) std::abort();
    }
}

// Header: colour and order (1), width (2), rows (1), rows allowed past them
// (1), tables length (2); then the tables, then the strip's stream.
inline void RunJpeg(const uint8_t* data, size_t size) {
    Params p{data, size};
    const uint32_t choice = p.Next();
    dibio::JpegStrip strip;
    strip.colour = static_cast<dibio::JpegColour>(choice % 3);
    strip.blue_first = (choice & 4) != 0;
    strip.width = 1 + p.Next16() % 1024;
    strip.rows = 1 + p.Next() % 64;
    strip.rows_allowed = strip.rows + p.Next() % 16;
    size_t tables = p.Next16();
    if (tables > size - p.at) tables = size - p.at;
    strip.tables = data + p.at;
    strip.tables_bytes = tables;
    strip.data = data + p.at + tables;
    strip.data_bytes = size - p.at - tables;
    const uint32_t pixel_bytes = strip.colour == dibio::JpegColour::kGrey ? 1 : 3;
    DecodeGuarded<dibio::JpegContext>(strip, uint64_t{strip.width} * pixel_bytes, dibio::DecodeJpegStrip);
}

// Header: coding, fill order and sense (1), options (1), width (2), rows (1);
// then the fax data.
inline void RunCcitt(const uint8_t* data, size_t size) {
    Params p{data, size};
    const uint32_t choice = p.Next();
    dibio::CcittStrip strip;
    strip.coding = static_cast<dibio::CcittCoding>(choice % 3);
    strip.reversed_bits = (choice & 4) != 0;
    strip.white_is_one = (choice & 8) != 0;
    strip.options = p.Next();
    strip.width = 1 + p.Next16() % 8192;
    strip.rows = 1 + p.Next();
    strip.data = data + p.at;
    strip.data_bytes = size - p.at;
    DecodeGuarded<dibio::CcittContext>(strip, (uint64_t{strip.width} + 7) / 8, dibio::DecodeCcittStrip);
}

// Header: finish and layout (1: bit 0 the predictor on bytes, bit 1 red and
// blue exchanged, bit 2 rows bottom-up, bits 3-4 padding bytes), row bytes
// (2), rows (1); then the TIFF 6.0 codes. The rows must come out as the plain
// form's run of bytes cut into rows, each complete row finished, the rest of
// the incomplete row zero, and no padding byte written.
inline void RunLzw(const uint8_t* data, size_t size) {
    Params p{data, size};
    const uint32_t choice = p.Next();
    dibio::RowFinish finish;
    finish.predictor_bytes = choice & 1;
    finish.exchange_red_blue = (choice & 2) != 0;
    finish.pixel_samples = finish.exchange_red_blue ? 3 : 1;
    const bool upwards = (choice & 4) != 0;
    const uint32_t padding = choice >> 3 & 3;
    uint32_t row_length = 1 + p.Next16() % 4096;
    if (finish.exchange_red_blue) row_length = 3 * ((row_length + 2) / 3);
    const uint32_t rows = 1 + p.Next() % 64;
    const uint8_t* codes = data + p.at;
    const size_t code_bytes = size - p.at;

    const uint64_t capacity = uint64_t{row_length} * rows;
    std::vector<uint8_t> expected(capacity, 0);
    const uint64_t got = dibio::DecodeLzwPlain(codes, code_bytes, dibio::LzwBitOrder::kTiff, expected.data(), capacity);
    for (uint64_t r = 0; r < got / row_length; ++r) dibio::FinishRow(finish, expected.data() + r * row_length, row_length);

    // The table as an unfilled block hands it over.
    auto table = std::make_unique_for_overwrite<dibio::LzwTable>();
    std::memset(static_cast<void*>(table.get()), kGuard, sizeof(dibio::LzwTable));
    dibio::InitLzwTable(*table);
    const uint64_t step = uint64_t{row_length} + padding;
    std::vector<uint8_t> picture(step * rows, kGuard);
    auto row_at = [&](uint32_t r) { return picture.data() + (upwards ? rows - 1 - r : r) * step; };
    for (uint32_t r = 0; r < rows; ++r) std::memset(row_at(r), 0, row_length);
    dibio::StripDecodeState state;
    state.row = row_at(0);
    state.row_step = upwards ? -static_cast<int64_t>(step) : static_cast<int64_t>(step);
    state.rows = rows;
    state.row_length = row_length;
    state.finish = finish;
    state.window = dibio::StripBytes{codes, codes + code_bytes};
    dibio::DecodeLzwStrip(state, *table);

    if (uint64_t{state.rows_complete} * row_length + state.last_row_bytes != got) std::abort();
    for (uint32_t r = 0; r < rows; ++r) {
        if (std::memcmp(row_at(r), expected.data() + uint64_t{r} * row_length, row_length) != 0) std::abort();
        for (uint32_t i = 0; i < padding; ++i) {
            if (row_at(r)[row_length + i] != kGuard) std::abort();
        }
    }
}

}  // namespace dibio_fuzz
