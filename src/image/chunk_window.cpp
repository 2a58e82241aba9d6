/*
 * Feeds a decoder's input window from a file chunk by chunk, or points it at bytes already in
 * memory. Each refill updates the count of data left, reads over the same buffer, then resets the
 * cursor and end to what arrived.
 */
#include "image/chunk_window.h"

#include "platform/file.h"

namespace dibio {

uint32_t RefillChunk(HFILE file, uint16_t& chunk_size, uint32_t& bytes_remaining, uint8_t* buffer,
                     int32_t& end_of_data) {
    // With chunks of 4096 and 10000 bytes left, two refills leave 5904 and then 1808; the third
    // sets end_of_data and still asks for 4096.
    if (bytes_remaining > chunk_size) {
        bytes_remaining -= chunk_size;
    } else {
        end_of_data = 1;
    }
    return ReadFile(file, buffer, chunk_size);
}

namespace {
uint32_t ReadClampedChunk(HFILE file, uint16_t& chunk_size, uint32_t& bytes_remaining, uint8_t* buffer,
                          int32_t& end_of_data) {
    if (bytes_remaining > chunk_size) {
        bytes_remaining -= chunk_size;
    } else {
        // In that same case this lowers the request to 1808.
        chunk_size = static_cast<uint16_t>(bytes_remaining);  // not above the old chunk size
        end_of_data = 1;
    }
    return ReadFile(file, buffer, chunk_size);
}

void PointWindowAtDelivered(ChunkWindow& window, uint32_t delivered) {
    // Without this, a file shorter than its stated data would leave the window empty but never
    // exhausted.
    if (delivered == 0) window.end_of_data = 1;
    window.cursor = window.buffer;
    window.end = window.buffer + delivered;
}
}  // namespace

void RefillChunkClamped(HFILE file, uint16_t& chunk_size, uint32_t& bytes_remaining, uint8_t* buffer,
                        int32_t& end_of_data) {
    ReadClampedChunk(file, chunk_size, bytes_remaining, buffer, end_of_data);
}

void RefillWindow(HFILE file, ChunkWindow& window) {
    PointWindowAtDelivered(
        window, RefillChunk(file, window.chunk_size, window.bytes_remaining, window.buffer, window.end_of_data));
}

void RefillWindowClamped(HFILE file, ChunkWindow& window) {
    PointWindowAtDelivered(
        window, ReadClampedChunk(file, window.chunk_size, window.bytes_remaining, window.buffer, window.end_of_data));
}

void OpenWindowOnBytes(ChunkWindow& window, const uint8_t* bytes, uint32_t count) {
    // The decoders only read through the window; its pointers are not const
    // because a read window's buffer is written by its refills.
    window.buffer = const_cast<uint8_t*>(bytes);
    window.cursor = window.buffer;
    window.end = window.buffer + count;
    window.bytes_remaining = 0;
    window.chunk_size = 0;
    // With the flag already set, the window is exhausted once the cursor reaches the end, at once
    // when count is 0.
    window.end_of_data = 1;
}

}  // namespace dibio
