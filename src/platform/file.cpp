/*
 * Wraps the POSIX calls that read, write, seek and map files, repeating short or interrupted
 * transfers until the count is met, the file ends or an error comes. The positional reads leave
 * the descriptor's offset alone, while ReadFile, WriteFile and SeekFile move it. The switches,
 * limits and call counter are thread-local, so a setting holds only for the thread that made it.
 * The counter rises before each file or mapping call, retries included.
 */
#include "platform/file.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

namespace dibio {

namespace {
// Bytes that may still be written before the injected failure; -1: none.
thread_local int64_t write_budget = -1;
thread_local bool mapping_enabled = true;
thread_local uint64_t platform_calls = 0;
thread_local uint64_t whole_read_limit = kWholeReadBytes;
}  // namespace

uint64_t PlatformCallCount() { return platform_calls; }

// A null result comes with `bytes` at 0, also for an empty file, a pipe or mapping switched off.
// Otherwise the view and `bytes` are what UnmapFile needs.
const uint8_t* MapFile(HFILE file, uint64_t& bytes) {
    bytes = 0;
    const int64_t file_bytes = RegularFileBytes(file);
    if (file_bytes <= 0) return nullptr;
    const uint8_t* view = MapFileBytes(file, static_cast<uint64_t>(file_bytes));
    if (view != nullptr) bytes = static_cast<uint64_t>(file_bytes);
    return view;
}

// Gives -1 for a regular file too while mapping is disabled, so 0 means an empty regular file.
int64_t RegularFileBytes(HFILE file) {
    if (!mapping_enabled) return -1;
    struct stat status {};
    ++platform_calls;
    if (::fstat(file, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size < 0) return -1;
    return static_cast<int64_t>(status.st_size);
}

const uint8_t* MapFileBytes(HFILE file, uint64_t bytes) {
    // mmap refuses a length of zero, and a size beyond size_t would be cut by the cast below.
    if (!mapping_enabled || bytes == 0 || bytes > SIZE_MAX) return nullptr;
    ++platform_calls;
    void* view = ::mmap(nullptr, static_cast<size_t>(bytes), PROT_READ, MAP_PRIVATE, file, 0);
    // MAP_FAILED is not a null pointer, so it is turned into one for the callers' tests.
    if (view == MAP_FAILED) return nullptr;
    return static_cast<const uint8_t*>(view);
}

namespace {

// Calls `step(done)` (a read or write of the bytes from `done` on) until
// `count` bytes are through, again after EINTR; stops at the end of the file
// or an error, or when `step` returns -2 (nothing more may be asked). Returns
// the bytes through.
template <typename Step>
uint32_t TransferAll(uint32_t count, Step step) {
    uint32_t done = 0;
    while (done < count) {
        const ssize_t moved = step(done);
        if (moved > 0) {
            done += static_cast<uint32_t>(moved);
        } else if (moved == -1 && errno == EINTR) {
            continue;
        } else {
            break;  // end of file or an error: report what arrived
        }
    }
    return done;
}

}  // namespace

uint32_t ReadFileAt(HFILE file, void* buffer, uint32_t count, uint64_t offset) {
    auto* bytes = static_cast<unsigned char*>(buffer);
    return TransferAll(count, [&](uint32_t done) -> ssize_t {
        // Returning -2 rather than -1 matters: no call has set errno here, and a leftover EINTR
        // would make TransferAll retry without end.
        if (offset + done > static_cast<uint64_t>(INT64_MAX)) return -2;
        ++platform_calls;
        return ::pread(file, bytes + done, count - done, static_cast<off_t>(offset + done));
    });
}

namespace {

// After a gathered or scattered transfer of `moved` bytes from vector
// `first` on: past the vectors moved whole, and into the one moved in part.
void SkipTransferred(struct iovec* vectors, uint32_t& first, uint32_t count, size_t moved) {
    while (first < count && moved >= vectors[first].iov_len) moved -= vectors[first++].iov_len;
    // With lengths 4, 6, 5 and 7 bytes moved, the first vector is passed and the second keeps its
    // last 3 bytes. Empty vectors after a finished one are passed too, so the callers' loops end
    // instead of asking for zero bytes.
    if (first < count) {
        vectors[first].iov_base = static_cast<uint8_t*>(vectors[first].iov_base) + moved;
        vectors[first].iov_len -= moved;
    }
}

}  // namespace

// Fills the pieces in order from consecutive file bytes, in groups that fit the fixed vector
// array. A total below the pieces' sum means that the file ended, a read failed or the offset
// limit was met.
uint64_t ReadFilePiecesAt(HFILE file, const ReadPiece* pieces, uint32_t count, uint64_t offset) {
    uint64_t done = 0;
    struct iovec vectors[kMostReadPieces];
    uint32_t first = 0;
    while (first < count) {
        const uint32_t group = std::min(count - first, kMostReadPieces);
        uint64_t asked = 0;
        for (uint32_t i = 0; i < group; ++i) {
            vectors[i].iov_base = pieces[first + i].bytes;
            vectors[i].iov_len = pieces[first + i].count;
            asked += pieces[first + i].count;
        }
        // The group's vectors, advanced past what each short read placed.
        uint32_t at = 0;
        while (at < group) {
            constexpr auto kMostOffset = static_cast<uint64_t>(INT64_MAX);
            // The order of the tests keeps each subtraction from wrapping, and no position passed
            // to preadv exceeds INT64_MAX.
            if (offset > kMostOffset || done > kMostOffset - offset || asked > kMostOffset - offset - done) return done;
            ++platform_calls;
            const ssize_t read = ::preadv(file, vectors + at, static_cast<int>(group - at),
                                          static_cast<off_t>(offset + done));
            if (read < 0 && errno == EINTR) continue;
            if (read <= 0) return done;
            done += static_cast<uint64_t>(read);
            SkipTransferred(vectors, at, group, static_cast<size_t>(read));
        }
        first += group;
    }
    return done;
}

uint64_t WholeReadLimit() { return whole_read_limit; }

void SetWholeReadLimit(int64_t bytes) {
    constexpr int64_t kMostWholeRead = int64_t{1} << 30;
    // A negative value restores the default, 0 stays 0, and anything above 1 GiB is capped there.
    whole_read_limit = bytes < 0 ? kWholeReadBytes : static_cast<uint64_t>(std::min(bytes, kMostWholeRead));
}

void UnmapFile(const uint8_t* base, uint64_t bytes) {
    ++platform_calls;
    ::munmap(const_cast<uint8_t*>(base), static_cast<size_t>(bytes));
}

uint64_t DropMappedPages(const uint8_t* base, uint64_t from, uint64_t to) {
    static const uint64_t page = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
    // Rounds down so that the page holding `to` stays: with 4096-byte pages, 10000 becomes 8192.
    // The result is a page boundary fit to be the next call's `from`, as madvise needs an aligned
    // start.
    const uint64_t end = to / page * page;
    if (end <= from) return from;
    ++platform_calls;
    ::madvise(const_cast<uint8_t*>(base) + from, static_cast<size_t>(end - from), MADV_DONTNEED);  // advice only
    return end;
}

uint32_t ReadFile(HFILE file, void* buffer, uint32_t count) {
    auto* bytes = static_cast<unsigned char*>(buffer);
    return TransferAll(count, [&](uint32_t done) {
        ++platform_calls;
        return ::read(file, bytes + done, count - done);
    });
}

int64_t SeekFile(HFILE file, int64_t offset, SeekOrigin origin) {
    int whence = origin == kFromStart ? SEEK_SET : origin == kFromCurrent ? SEEK_CUR : SEEK_END;
    ++platform_calls;
    off_t position = ::lseek(file, static_cast<off_t>(offset), whence);
    return position < 0 ? -1 : static_cast<int64_t>(position);
}

uint32_t WriteFile(HFILE file, const void* buffer, uint32_t count) {
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    uint32_t allowed = count;
    // With a budget of 10, a write of 16 puts at most 10 bytes. Once the budget is 0, no write
    // call is made and any non-empty request fails.
    if (write_budget >= 0 && write_budget < static_cast<int64_t>(count)) {
        allowed = static_cast<uint32_t>(write_budget);
    }
    const uint32_t done = TransferAll(allowed, [&](uint32_t written) {
        ++platform_calls;
        return ::write(file, bytes + written, allowed - written);
    });
    // Charges what was really written. That never exceeds the budget, so it cannot fall to -1,
    // which would switch the hook off.
    if (write_budget >= 0) write_budget -= done;
    // The hook's failure looks like a full disk's to the caller.
    if (done == allowed && allowed < count) errno = ENOSPC;
    return done;
}

uint64_t WriteFilePieces(HFILE file, const WritePiece* pieces, uint32_t count) {
    uint64_t done = 0;
    if (write_budget >= 0 || count > kMostWritePieces) {
        // The write-failure hook counts bytes piece by piece.
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t put = WriteFile(file, pieces[i].bytes, pieces[i].count);
            done += put;
            // Stopping at the first short piece keeps the output an unbroken prefix of the pieces.
            if (put < pieces[i].count) break;
        }
        return done;
    }
    struct iovec vectors[kMostWritePieces];
    for (uint32_t i = 0; i < count; ++i) {
        vectors[i].iov_base = const_cast<void*>(pieces[i].bytes);
        vectors[i].iov_len = pieces[i].count;
    }
    uint32_t first = 0;
    while (first < count) {
        ++platform_calls;
        const int vector_count = static_cast<int>(count - first);
        ssize_t put = ::writev(file, vectors + first, vector_count);
        // Nothing was written, so the same vectors are offered again.
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) break;
        done += static_cast<uint64_t>(put);
        SkipTransferred(vectors, first, count, static_cast<size_t>(put));
    }
    return done;
}

// Measures by seeking to the end and then back to the saved position. A descriptor that cannot
// seek fails at the first step and gives -1.
int64_t FileSize(HFILE file) {
    int64_t here = SeekFile(file, 0, kFromCurrent);
    if (here < 0) return -1;
    int64_t size = SeekFile(file, 0, kFromEnd);
    SeekFile(file, here, kFromStart);
    return size;
}

void SetFileMappingEnabled(bool enabled) { mapping_enabled = enabled; }

// Zero makes the next non-empty write fail, and a negative value removes the limit.
void SetWriteFailureAfter(int64_t bytes) { write_budget = bytes; }

}  // namespace dibio
