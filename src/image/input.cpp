#include "image/input.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/file.h"

namespace dibio {

namespace {

// An empty input still has an address, so that no decoder meets NULL.
const uint8_t kNoBytes[1] = {0};

}  // namespace

Input::~Input() {
    if (map_base_) UnmapFile(map_base_, map_bytes_);
    std::free(owned_);
}

void Input::OpenBytes(const uint8_t* bytes, uint64_t count) {
    data_ = count > 0 ? bytes : kNoBytes;
    size_ = count;
}

bool Input::Open(HFILE file, Status& status) {
    data_ = kNoBytes;
    size_ = 0;
    const int64_t position = SeekFile(file, 0, kFromCurrent);
    if (position >= 0) {
        uint64_t bytes = 0;
        const uint8_t* base = MapFile(file, bytes);
        if (base != nullptr) {
            map_base_ = base;
            map_bytes_ = bytes;
            view_start_ = static_cast<uint64_t>(position) < bytes ? static_cast<uint64_t>(position) : bytes;
            data_ = base + view_start_;
            size_ = bytes - view_start_;
            return true;
        }
    }
    // Not mappable: read the rest of the descriptor, doubling the buffer.
    uint64_t capacity = 0;
    for (;;) {
        if (size_ == capacity) {
            if (capacity >= kMaxBufferedInputBytes) break;  // the rest is never looked at
            const uint64_t grown = capacity == 0 ? uint64_t{1} << 16 : capacity * 2;
            auto* bigger = static_cast<uint8_t*>(std::realloc(owned_, grown));
            if (bigger == nullptr) return Fail(status, DIBIO_NO_MEMORY, "no memory for the file's bytes");
            owned_ = bigger;
            capacity = grown;
        }
        const uint64_t room = capacity - size_;
        const uint32_t ask = room < (uint64_t{1} << 30) ? static_cast<uint32_t>(room) : uint32_t{1} << 30;
        errno = 0;
        const uint32_t got = ReadFile(file, owned_ + size_, ask);
        size_ += got;
        if (got < ask) {
            if (got == 0 && size_ == 0 && errno != 0) {
                return Fail(status, DIBIO_READ_ERROR, "the file cannot be read: %s", std::strerror(errno));
            }
            break;  // the end of the file (or an error after some bytes: they are what the file gave)
        }
    }
    data_ = size_ > 0 ? owned_ : kNoBytes;
    return true;
}

void Input::DoneBefore(uint64_t offset) {
    if (map_base_ == nullptr || offset > size_) return;
    // Pages are dropped a quarter of a megabyte at a time: one call per strip
    // of a few kilobytes would cost more than it saves.
    constexpr uint64_t kDropStep = uint64_t{1} << 18;
    const uint64_t end = view_start_ + offset;
    if (end < dropped_ + kDropStep) return;
    dropped_ = DropMappedPages(map_base_, dropped_, end);
}

}  // namespace dibio
