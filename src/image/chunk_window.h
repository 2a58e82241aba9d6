// The chunked input window through which every decoder takes its compressed
// bytes: one buffer holding one chunk of the file, refilled when it is used up.
#pragma once

#include <cstdint>

#include "dibio.h"

namespace dibio {

struct ChunkWindow {
    uint8_t* buffer = nullptr;     // the chunk buffer
    uint8_t* cursor = nullptr;     // next byte to take
    uint8_t* end = nullptr;        // one past the window's last valid byte
    uint32_t bytes_remaining = 0;  // data bytes still in the file, counting the next chunk
    uint16_t chunk_size = 0;       // bytes each refill asks for; never above the buffer's size
    int32_t end_of_data = 0;       // 1 once the refill that reads the last chunk has run
};

// Reads the next chunk: chunk_size bytes, whole even at the last chunk (the read
// may then deliver bytes that lie beyond the data, or fewer). Sets end_of_data
// when bytes_remaining is not above chunk_size, else counts the chunk off
// bytes_remaining. Returns the number of bytes the read delivered.
uint32_t RefillChunk(HFILE file, uint16_t& chunk_size, uint32_t& bytes_remaining, uint8_t* buffer,
                     int32_t& end_of_data);

// As RefillChunk, but the last chunk asks only for the bytes remaining
// (lowering chunk_size to them), so no byte beyond the data is read.
void RefillChunkClamped(HFILE file, uint16_t& chunk_size, uint32_t& bytes_remaining, uint8_t* buffer,
                        int32_t& end_of_data);

// Refills the window with RefillChunk and points cursor and end at the bytes
// the read delivered, never at stale bytes of an earlier chunk. A read that
// delivers nothing ends the data: the window is then exhausted.
void RefillWindow(HFILE file, ChunkWindow& window);

// The same with RefillChunkClamped; the window ends after the bytes delivered.
void RefillWindowClamped(HFILE file, ChunkWindow& window);

// Points the window at `count` bytes already in memory (a mapped file's):
// they are the whole of the data, so no refill follows and none reads.
void OpenWindowOnBytes(ChunkWindow& window, const uint8_t* bytes, uint32_t count);

// True when no byte is left and none will come.
inline bool WindowExhausted(const ChunkWindow& window) {
    return window.cursor >= window.end && window.end_of_data != 0;
}

}  // namespace dibio
