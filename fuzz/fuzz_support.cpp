/*
 * Runs a reader over the input as an in-memory file and aborts when its result or picture is
 * inconsistent.
 */
#include "fuzz_support.h"

#include <cstdlib>

#include <sys/mman.h>
#include <unistd.h>

namespace dibio_fuzz {

int MemoryFile(const uint8_t* data, size_t size) {
    int fd = memfd_create("dibio-fuzz", MFD_CLOEXEC);
    if (fd < 0) return -1;
    size_t done = 0;
    while (done < size) {
        ssize_t n = write(fd, data + done, size - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    // The writes leave the position at the end, and readers start from the current one.
    lseek(fd, 0, SEEK_SET);
    return fd;
}

void CheckPicture(HGLOBAL picture) {
    size_t block = GlobalSize(picture);
    auto* header = static_cast<BITMAPINFOHEADER*>(GlobalLock(picture));
    if (!header || block < sizeof(BITMAPINFOHEADER)) std::abort();
    // 64-bit sums keep huge header fields from wrapping below the block size; a 12-bit picture's
    // block may exceed this, as its biSizeImage counts packed rows.
    uint64_t needed = uint64_t{header->biSize} + 4 * uint64_t{header->biClrUsed} + header->biSizeImage;
    if (header->biWidth < 0 || header->biHeight < 0 || needed > block) std::abort();
    GlobalUnlock(picture);
}

void ReadAndCheck(int (*reader)(HFILE, HGLOBAL*), const uint8_t* data, size_t size) {
    int fd = MemoryFile(data, size);
    if (fd < 0) return;
    HGLOBAL picture = nullptr;
    int result = reader(fd, &picture);
    close(fd);
    // The PCX reader's -3 still hands over a picture, which is freed below.
    if (result != 1 && result != -3 && picture != nullptr) std::abort();  // a refusal stores nothing
    if (picture) {
        CheckPicture(picture);
        GlobalFree(picture);
    }
}

}  // namespace dibio_fuzz
