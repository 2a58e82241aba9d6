/*
 * Loops over read and write until all bytes are moved, restarting calls that a signal interrupted.
 */
#include "file_copy.h"

#include <cerrno>
#include <cstdint>

#include <unistd.h>

namespace dibio_tool {

bool WriteAll(int fd, const void* bytes, size_t count) {
    const auto* p = static_cast<const uint8_t*>(bytes);
    while (count > 0) {
        ssize_t put = write(fd, p, count);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            // A write of 0 bytes sets no errno, so one is supplied for the caller's message.
            if (put == 0) errno = EIO;
            return false;
        }
        p += put;
        count -= static_cast<size_t>(put);
    }
    return true;
}

bool CopyToEnd(int from, int to) {
    char buffer[1 << 16];
    for (;;) {
        ssize_t got = read(from, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        // 0 is the end of the input, hence success.
        if (got <= 0) return got == 0;
        if (!WriteAll(to, buffer, static_cast<size_t>(got))) return false;
    }
}

}  // namespace dibio_tool
