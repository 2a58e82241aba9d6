// One call's input: the bytes of the file from the descriptor's position to its
// end, taken once. A small regular file is read whole with one read at that
// position, a larger one mapped (one view for the whole call, no read per
// row, strip or directory entry); any other descriptor (a pipe, a
// socket, one that cannot be mapped) is read to its end through one buffered
// reader. Every decoder then works on these bytes: only the format's entry
// knows a descriptor.
#pragma once

#include <cstdint>

#include "dibio.h"
#include "image/status.h"
#include "platform/file.h"

namespace dibio {

// Most bytes taken from a descriptor that is read rather than mapped.
inline constexpr uint64_t kMaxBufferedInputBytes = uint64_t{1} << 32;

class Input {
public:
    Input() = default;
    ~Input();
    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;

    // Takes the descriptor's bytes from its current position to the end.
    // False, with the reason in status, when the descriptor cannot be read
    // (closed, write-only, not a descriptor) or no memory can be had for a
    // read input. The descriptor's position is not moved for a regular file;
    // any other one is left at its end.
    bool Open(HFILE file, Status& status);

    // Takes bytes already in memory (tests, fuzzing): they must outlive the input.
    void OpenBytes(const uint8_t* bytes, uint64_t count);

    const uint8_t* data() const { return data_; }
    uint64_t size() const { return size_; }
    bool mapped() const { return map_base_ != nullptr; }

    // True when `count` bytes from `offset` lie inside the input.
    bool Has(uint64_t offset, uint64_t count) const { return offset <= size_ && count <= size_ - offset; }

    // The bytes from `offset` that lie inside the input, at most `count`.
    uint64_t Available(uint64_t offset, uint64_t count) const {
        if (offset >= size_) return 0;
        return count < size_ - offset ? count : size_ - offset;
    }

    // True when the input's bytes can also be read from its file straight
    // into a caller's memory (a mapped regular file): for bytes that are only
    // copied, the kernel's copy from its page cache costs a fraction of
    // mapping each page in and out again.
    bool ReadsInto() const { return map_base_ != nullptr && file_ >= 0; }

    // Reads the input's bytes from `offset` on into the pieces one after the
    // other (ReadsInto must hold). True when every piece was filled; false
    // when the file gave fewer bytes (it was cut since it was mapped, or a
    // read error), the pieces then holding what came.
    bool ReadInto(uint64_t offset, const ReadPiece* pieces, uint32_t count) const;

    // Tells the input that the bytes before `offset` are done with: a mapped
    // file's pages before it are dropped once enough have gathered, so that
    // reading a large file does not hold it all in memory as well as the
    // picture. Harmless for a read input.
    void DoneBefore(uint64_t offset);

private:
    // Reads the `count` bytes of a regular file from `start` into owned_.
    bool ReadWhole(HFILE file, uint64_t start, uint64_t count, Status& status);

    const uint8_t* data_ = nullptr;
    uint64_t size_ = 0;
    // A mapping: its base and length (the view may start inside it).
    const uint8_t* map_base_ = nullptr;
    uint64_t map_bytes_ = 0;
    uint64_t view_start_ = 0;  // the view's first byte, counted in the mapping
    uint64_t dropped_ = 0;     // bytes of the mapping before this are dropped
    HFILE file_ = -1;          // a mapped file's descriptor, for ReadInto
    // An input read into memory: the buffer it owns.
    uint8_t* owned_ = nullptr;
};

}  // namespace dibio
