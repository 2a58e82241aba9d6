/*
 * Widens a byte range to page boundaries and requests it in one madvise call.
 */
#include "platform/prefault.h"

#include <sys/mman.h>
#include <unistd.h>

namespace dibio {

void PrefaultPages(const uint8_t* from, const uint8_t* to) {
#ifdef MADV_POPULATE_READ
    static const uintptr_t page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    // madvise refuses an unaligned start: with 4096-byte pages, 0x12345 becomes 0x12000.
    const uintptr_t start = reinterpret_cast<uintptr_t>(from) / page * page;
    const uintptr_t end = reinterpret_cast<uintptr_t>(to);
    // An end below start would wrap the unsigned length.
    if (end <= start) return;
    ::madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_READ);  // advice only
#else
    (void)from, (void)to;
#endif
}

}  // namespace dibio
