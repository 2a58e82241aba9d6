// Movable, zero-filled memory blocks. The host-facing calls (GlobalAlloc and the
// rest) are declared in dibio.h; this adds what the library's own code uses.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dibio.h"

namespace dibio {

// The largest block the library hands out: larger requests fail.
inline constexpr size_t kMaxBlockBytes = size_t{1} << 40;

// The block calls behind dibio.h's GlobalAlloc, GlobalLock, GlobalUnlock,
// GlobalSize and GlobalFree (src/exports gives them their exported names),
// with the same meanings.
HGLOBAL AllocateZeroedBlock(size_t bytes);
void* LockBlock(HGLOBAL block);
int UnlockBlock(HGLOBAL block);
size_t BlockSize(HGLOBAL block);
HGLOBAL FreeBlock(HGLOBAL block);

// True when block is a live handle made by GlobalAlloc (and not yet freed).
bool IsLiveBlock(HGLOBAL block);

// Whether a work buffer starts zero-filled, or with its bytes as the allocator
// hands them over, for a caller that reads no byte it has not written (the
// zero fill of a large table costs more than a small picture's decoding).
enum class WorkFill { kZeroed, kUnfilled };

// A work buffer that is locked for its whole life and freed when it goes out
// of scope, so that no return path can leak it.
class WorkBuffer {
public:
    explicit WorkBuffer(size_t bytes, WorkFill fill = WorkFill::kZeroed);
    ~WorkBuffer();
    WorkBuffer(const WorkBuffer&) = delete;
    WorkBuffer& operator=(const WorkBuffer&) = delete;

    // NULL when the block could not be had; a buffer of no bytes always has
    // an address (and no block).
    uint8_t* data() const { return data_; }
    size_t size() const { return size_; }
    bool ok() const { return data_ != nullptr; }

private:
    HGLOBAL block_ = nullptr;
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
};

// A block as GlobalAlloc makes one, but with its bytes left as the allocator
// hands them over (they may hold an earlier block's bytes), for a caller that
// writes every byte of it before it leaves the library. NULL as GlobalAlloc.
HGLOBAL AllocateUnfilledBlock(size_t bytes);

// Sets the `bytes` bytes from `start`, inside a block from
// AllocateUnfilledBlock, to zero. A long span's whole pages are given back to
// the system instead, which hands them over zero-filled when they are next
// touched and costs nothing until then: the unused end of a picture of 1 or
// 4 bits (its block is sized at a whole byte a pixel) would otherwise cost as
// many stores as the picture, or seven times as many.
void ZeroBlockSpan(uint8_t* start, size_t bytes);

// For a span of a block that its owner is about to write whole (a picture's
// rows left to the reader): when the span's pages are fresh from the system
// (its first whole page is not yet in memory), asks the system to put all its
// whole pages in now, in one call rather than a fault for each as the writes
// reach them. A span already in memory (a block the allocator reuses) is left
// as it is: populating it again would cost a walk over its pages for nothing.
// Advice only; spans under 256 KiB are left to their faults.
void PopulateFreshSpan(uint8_t* start, size_t bytes);

// Test hook: when `value` is 0-255, every block from AllocateUnfilledBlock and
// every unfilled work buffer on this thread is filled with it, so that a byte its caller failed to write
// shows; -1 turns it off.
void SetUnfilledBlockValue(int value);

// Test hook: the next `count` allocations succeed, every one after fails.
// A negative count turns it off.
void SetAllocationFailureAfter(int64_t count);

}  // namespace dibio
