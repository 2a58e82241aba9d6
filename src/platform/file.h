// File operations on a host's descriptor: read, seek and write that never fail
// in a way a caller can misread. A read or write that meets an error reports the
// bytes it moved before the error (possibly 0), never a negative or huge count.
#pragma once

#include <cstdint>

#include "dibio.h"

namespace dibio {

enum SeekOrigin : int { kFromStart = 0, kFromCurrent = 1, kFromEnd = 2 };

// Reads up to count bytes at the current position, looping over short reads
// and EINTR until count bytes arrived, the file ended or an error came.
// Returns the number of bytes placed in buffer.
uint32_t ReadFile(HFILE file, void* buffer, uint32_t count);

// Moves the position and returns the new position counted from the file's
// first byte, or -1 when the descriptor cannot seek (a pipe, a closed file) or
// the target lies before the start.
int64_t SeekFile(HFILE file, int64_t offset, SeekOrigin origin);

// Writes count bytes at the current position, looping over short writes and
// EINTR. Returns the number written; fewer than count means the write failed.
uint32_t WriteFile(HFILE file, const void* buffer, uint32_t count);

// The file's size in bytes, the position left where it was; -1 when unknown.
int64_t FileSize(HFILE file);

// Test hook: called after every ReadFile on this thread with the count asked
// for and the count delivered. NULL turns it off.
using ReadObserver = void (*)(uint32_t asked, uint32_t delivered);
void SetReadObserver(ReadObserver observer);

// Test hook: after `bytes` more bytes have been written through WriteFile, every
// further write fails (as a full disk would). A negative value turns it off.
void SetWriteFailureAfter(int64_t bytes);

}  // namespace dibio
