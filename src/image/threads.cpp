#include "image/threads.h"

#include <pthread.h>

#include <thread>

namespace dibio {

namespace {

constexpr uint64_t kSharedPictureBytes = uint64_t{4} << 20;

// The calling thread's setting (see dibio.h: DibioSetThreads), not the state
// of any one call.
thread_local int call_threads = 1;
// Test hook; 0 is the library's own threshold.
thread_local uint64_t shared_picture_bytes = 0;
// Test hook: runs that had threads besides the calling one.
thread_local uint64_t shared_runs = 0;

}  // namespace

bool SetCallThreads(int count, Status& status) {
    if (count < 0) return Fail(status, DIBIO_BAD_ARGUMENT, "a thread count of %d is refused: it is 0 or more", count);
    call_threads = count;
    return true;
}

uint32_t CallThreads() {
    const uint64_t asked = call_threads > 0 ? static_cast<uint64_t>(call_threads) : std::thread::hardware_concurrency();
    if (asked == 0) return 1;  // the system does not say how many cores it has
    return asked < kMostCallThreads ? static_cast<uint32_t>(asked) : kMostCallThreads;
}

uint64_t SharedPictureBytes() { return shared_picture_bytes > 0 ? shared_picture_bytes : kSharedPictureBytes; }

void RunOnThreads(uint32_t threads, void (*work)(void*), void* arg) {
    // pthreads rather than std::thread: a thread that cannot be made is an
    // error code here, where std::thread would end the process.
    pthread_t made[kMostCallThreads];
    uint32_t count = 0;
    struct Start {
        void (*work)(void*);
        void* arg;
        static void* Run(void* start) {
            auto* s = static_cast<Start*>(start);
            s->work(s->arg);
            return nullptr;
        }
    } start{work, arg};
    for (uint32_t i = 1; i < threads && count < kMostCallThreads; ++i) {
        if (pthread_create(&made[count], nullptr, &Start::Run, &start) != 0) break;
        ++count;
    }
    if (count > 0) ++shared_runs;
    work(arg);
    for (uint32_t i = 0; i < count; ++i) pthread_join(made[i], nullptr);
}

void SetSharedPictureBytesForTests(uint64_t bytes) { shared_picture_bytes = bytes; }

uint64_t SharedRunsForTests() { return shared_runs; }

}  // namespace dibio
