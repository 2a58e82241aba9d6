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
    const int64_t file_bytes = position >= 0 ? RegularFileBytes(file) : -1;
    if (file_bytes > 0) {
        const auto bytes = static_cast<uint64_t>(file_bytes);
        const uint64_t start = static_cast<uint64_t>(position) < bytes ? static_cast<uint64_t>(position) : bytes;
        if (bytes - start <= WholeReadLimit()) return ReadWhole(file, start, bytes - start, status);
        const uint8_t* base = MapFileBytes(file, bytes);
        if (base != nullptr) {
            map_base_ = base;
            map_bytes_ = bytes;
            view_start_ = start;
            file_ = file;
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

bool Input::ReadWhole(HFILE file, uint64_t start, uint64_t count, Status& status) {
    if (count == 0) return true;
    owned_ = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(count)));
    if (owned_ == nullptr) return Fail(status, DIBIO_NO_MEMORY, "no memory for the file's bytes");
    errno = 0;
    // count is at most the whole-read limit, which is under 4 GiB.
    const uint32_t got = ReadFileAt(file, owned_, static_cast<uint32_t>(count), start);
    if (got == 0 && errno != 0) return Fail(status, DIBIO_READ_ERROR, "the file cannot be read: %s", std::strerror(errno));
    // A file cut shorter since its size was taken gives the bytes it still has.
    size_ = got;
    if (size_ > 0) data_ = owned_;
    return true;
}

bool Input::ReadInto(uint64_t offset, const ReadPiece* pieces, uint32_t count) const {
    uint64_t asked = 0;
    for (uint32_t i = 0; i < count; ++i) asked += pieces[i].count;
    if (!Has(offset, asked)) return false;
    return ReadFilePiecesAt(file_, pieces, count, view_start_ + offset) == asked;
}

// Pages are dropped a megabyte at a time: each drop is a system call and a
// flush of the address translations, which in steps of a quarter megabyte
// cost a tenth of the reading of a 12 MB file; the file's pages held at once
// stay about a megabyte whatever its size.
constexpr uint64_t kDropStep = uint64_t{1} << 20;

void Input::DoneBefore(uint64_t offset) {
    if (map_base_ == nullptr || offset > size_) return;
    const uint64_t end = view_start_ + offset;
    if (end < dropped_ + kDropStep) return;
    dropped_ = DropMappedPages(map_base_, dropped_, end);
}

}  // namespace dibio
