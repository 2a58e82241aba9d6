// Blocks carry a small header before the caller's bytes: the size asked for and
// a lock count. Every live handle is kept in a registry, so that a freed or
// foreign handle handed back by a host is recognised without touching memory
// that is not ours.
#include "platform/memory.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sys/mman.h>
#include <unistd.h>

namespace dibio {

namespace {

struct BlockHeader {
    uint64_t size;
    uint32_t locks;
    uint32_t reserved;
    uint64_t padding[2];  // keeps the caller's bytes 32-byte aligned as malloc'd
};
static_assert(sizeof(BlockHeader) == 32);

// Open-addressing set of live block addresses.
struct Registry {
    std::mutex mutex;
    void** slots = nullptr;
    size_t capacity = 0;  // a power of two, or 0
    size_t used = 0;      // live entries plus tombstones
    size_t live = 0;
};

Registry& registry() {
    static Registry instance;
    return instance;
}

void* const kTombstone = reinterpret_cast<void*>(uintptr_t{1});

size_t SlotOf(const void* p, size_t capacity) {
    uintptr_t h = reinterpret_cast<uintptr_t>(p) >> 5;
    h ^= h >> 17;
    h *= 0x9E3779B97F4A7C15ull;
    return static_cast<size_t>(h >> 20) & (capacity - 1);
}

// Returns the slot holding p, or capacity when p is not registered.
size_t FindSlot(const Registry& r, const void* p) {
    if (r.capacity == 0 || p == nullptr || p == kTombstone) return r.capacity;
    for (size_t i = SlotOf(p, r.capacity), n = 0; n < r.capacity; i = (i + 1) & (r.capacity - 1), ++n) {
        if (r.slots[i] == p) return i;
        if (r.slots[i] == nullptr) return r.capacity;
    }
    return r.capacity;
}

bool Grow(Registry& r) {
    size_t capacity = r.capacity ? r.capacity * 2 : 256;
    if (r.live * 4 < r.capacity) capacity = r.capacity;  // only tombstones: rehash in place size
    auto** slots = static_cast<void**>(std::calloc(capacity, sizeof(void*)));
    if (!slots) return false;
    for (size_t i = 0; i < r.capacity; ++i) {
        void* p = r.slots[i];
        if (p == nullptr || p == kTombstone) continue;
        size_t j = SlotOf(p, capacity);
        while (slots[j]) j = (j + 1) & (capacity - 1);
        slots[j] = p;
    }
    std::free(r.slots);
    r.slots = slots;
    r.capacity = capacity;
    r.used = r.live;
    return true;
}

bool Register(void* p) {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.mutex);
    if ((r.used + 1) * 2 > r.capacity && !Grow(r)) return false;
    size_t i = SlotOf(p, r.capacity);
    while (r.slots[i] != nullptr && r.slots[i] != kTombstone) i = (i + 1) & (r.capacity - 1);
    if (r.slots[i] == nullptr) ++r.used;
    r.slots[i] = p;
    ++r.live;
    return true;
}

// Removes p; false when it was not registered.
bool Unregister(void* p) {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.mutex);
    size_t i = FindSlot(r, p);
    if (i == r.capacity) return false;
    r.slots[i] = kTombstone;
    --r.live;
    return true;
}

// Runs f on the header of a live block under the registry's lock.
template <typename F>
bool WithLiveHeader(HGLOBAL block, F f) {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.mutex);
    if (FindSlot(r, block) == r.capacity) return false;
    f(*static_cast<BlockHeader*>(block));
    return true;
}

thread_local int64_t allocation_budget = -1;
thread_local int unfilled_block_value = -1;

// A large block (a picture of millions of pixels) is asked to be backed by
// 2 MiB pages where the system allows: each of its pages is otherwise faulted
// in, 4 KiB at a time, when the decoder first writes it, and on a fresh
// block those faults cost more than the decoding. Only the whole 2 MiB spans
// inside the block are marked, so nothing outside it is touched.
void PreferLargePages(void* start, size_t bytes) {
#ifdef MADV_HUGEPAGE
    constexpr uintptr_t kLargePage = uintptr_t{1} << 21;
    if (bytes < 4 * kLargePage) return;
    const uintptr_t first = (reinterpret_cast<uintptr_t>(start) + kLargePage - 1) & ~(kLargePage - 1);
    const uintptr_t last = (reinterpret_cast<uintptr_t>(start) + bytes) & ~(kLargePage - 1);
    if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);  // advice only
#else
    (void)start;
    (void)bytes;
#endif
}

HGLOBAL AllocateBlock(size_t bytes, bool zero_filled) {
    if (bytes > kMaxBlockBytes) return nullptr;
    if (allocation_budget == 0) return nullptr;
    if (allocation_budget > 0) --allocation_budget;
    const size_t total = sizeof(BlockHeader) + bytes;
    void* raw = zero_filled ? std::calloc(1, total) : std::malloc(total);
    if (!raw) return nullptr;
    auto* header = static_cast<BlockHeader*>(raw);
    *header = BlockHeader{};
    header->size = bytes;
    PreferLargePages(header + 1, bytes);
    if (!zero_filled && unfilled_block_value >= 0) std::memset(header + 1, unfilled_block_value, bytes);
    if (!Register(raw)) {
        std::free(raw);
        return nullptr;
    }
    return raw;
}

}  // namespace

HGLOBAL AllocateUnfilledBlock(size_t bytes) { return AllocateBlock(bytes, false); }

void ZeroBlockSpan(uint8_t* start, size_t bytes) {
    // Below this the stores cost less than the call. Above it, pages given
    // back cost nothing when they were never touched (a fresh block) or were
    // given back before (the same block of the heap again), where stores
    // would fault each of them in.
    constexpr size_t kGivenBackBytes = size_t{64} << 10;
    static const uintptr_t page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    const uintptr_t from = (reinterpret_cast<uintptr_t>(start) + page - 1) / page * page;
    const uintptr_t to = (reinterpret_cast<uintptr_t>(start) + bytes) / page * page;
    // The allocator's memory is private and anonymous, which the system
    // zero-fills after MADV_DONTNEED; where the advice is refused (locked
    // pages), the bytes are stored.
    if (bytes < kGivenBackBytes || to <= from ||
        ::madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED) != 0) {
        std::memset(start, 0, bytes);
        return;
    }
    std::memset(start, 0, from - reinterpret_cast<uintptr_t>(start));
    std::memset(reinterpret_cast<uint8_t*>(to), 0, reinterpret_cast<uintptr_t>(start) + bytes - to);
}

void PopulateFreshSpan(uint8_t* start, size_t bytes) {
#ifdef MADV_POPULATE_WRITE
    // Measured on a fresh 1 MB block: its rows read in 0.58 ms so, 0.68 ms
    // when each page faults in; on a reused one the populating alone would
    // add half of a 0.10 ms read.
    constexpr size_t kLeastPopulated = size_t{256} << 10;
    if (bytes < kLeastPopulated) return;
    static const uintptr_t page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    const uintptr_t from = (reinterpret_cast<uintptr_t>(start) + page - 1) / page * page;
    const uintptr_t to = (reinterpret_cast<uintptr_t>(start) + bytes) / page * page;
    if (to <= from) return;
    unsigned char resident = 0;
    if (::mincore(reinterpret_cast<void*>(from), page, &resident) != 0 || (resident & 1) != 0) return;
    ::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);  // advice only
#else
    (void)start;
    (void)bytes;
#endif
}

bool IsLiveBlock(HGLOBAL block) {
    return WithLiveHeader(block, [](BlockHeader&) {});
}

void SetAllocationFailureAfter(int64_t count) { allocation_budget = count; }

void SetUnfilledBlockValue(int value) { unfilled_block_value = value; }

WorkBuffer::WorkBuffer(size_t bytes, WorkFill fill) : size_(bytes) {
    // A buffer of no bytes (a stage the call does not need) costs no block:
    // it is made for every strip of some pictures.
    static uint8_t no_bytes[1];
    if (bytes == 0) {
        data_ = no_bytes;
        return;
    }
    block_ = AllocateBlock(bytes, fill == WorkFill::kZeroed);
    data_ = static_cast<uint8_t*>(LockBlock(block_));
    if (!data_) size_ = 0;
}

WorkBuffer::~WorkBuffer() {
    if (block_) {
        UnlockBlock(block_);
        FreeBlock(block_);
    }
}

HGLOBAL AllocateZeroedBlock(size_t bytes) {
    // Every block is zero-filled, whatever the flags: the decoders rely on it.
    return AllocateBlock(bytes, true);
}

void* LockBlock(HGLOBAL block) {
    void* address = nullptr;
    WithLiveHeader(block, [&](BlockHeader& header) {
        ++header.locks;
        address = reinterpret_cast<unsigned char*>(&header) + sizeof(BlockHeader);
    });
    return address;
}

int UnlockBlock(HGLOBAL block) {
    int still_locked = 0;
    WithLiveHeader(block, [&](BlockHeader& header) {
        if (header.locks > 0) --header.locks;
        still_locked = header.locks > 0;
    });
    return still_locked;
}

size_t BlockSize(HGLOBAL block) {
    size_t size = 0;
    WithLiveHeader(block, [&](BlockHeader& header) { size = static_cast<size_t>(header.size); });
    return size;
}

HGLOBAL FreeBlock(HGLOBAL block) {
    if (block == nullptr) return nullptr;
    if (!Unregister(block)) return block;
    std::free(block);
    return nullptr;
}

}  // namespace dibio
