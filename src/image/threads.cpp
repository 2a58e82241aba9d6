#include "image/threads.h"

#include <thread>

namespace dibio {

namespace {

constexpr uint64_t kSharedPictureBytes = uint64_t{4} << 20;

// The calling thread's setting (see dibio.h: DibioSetThreads), not the state
// of any one call.
thread_local int call_threads = 1;
// Test hook; 0 is the library's own threshold.
thread_local uint64_t shared_picture_bytes = 0;

}  // namespace

bool SetCallThreads(int count, Status& status) {
    if (count < 0) return Fail(status, DIBIO_BAD_ARGUMENT, "a thread count of %d is refused: it is 0 or more", count);
    call_threads = count;
    return true;
}

uint32_t CallThreads() {
    if (call_threads > 0) return static_cast<uint32_t>(call_threads);
    const unsigned cores = std::thread::hardware_concurrency();
    return cores > 0 ? cores : 1;
}

uint64_t SharedPictureBytes() { return shared_picture_bytes > 0 ? shared_picture_bytes : kSharedPictureBytes; }

void SetSharedPictureBytesForTests(uint64_t bytes) { shared_picture_bytes = bytes; }

}  // namespace dibio
