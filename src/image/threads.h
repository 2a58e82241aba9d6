// How many threads the calling thread's read calls may use for one picture.
// The count is a setting of the calling thread, kept like errno: a host that
// asks for threads on one of its threads leaves its other threads, and every
// thread that never asks, reading on the thread that calls.
#pragma once

#include <cstdint>

#include "image/status.h"

namespace dibio {

// Sets the count for the calling thread's later calls: 0 one per core, 1 the
// calling thread alone (the default). False, with DIBIO_BAD_ARGUMENT, for a
// negative count.
bool SetCallThreads(int count, Status& status);

// The threads the calling thread's calls may use, at least 1 (0 resolved to
// the cores the system reports).
uint32_t CallThreads();  // at most kMostCallThreads

// The smallest picture, in bytes, whose strips or tiles are shared out among
// threads: below it a thread costs more than it saves.
uint64_t SharedPictureBytes();

// The most threads one call runs on.
inline constexpr uint32_t kMostCallThreads = 256;

// Runs work(arg) on the calling thread and on up to threads - 1 others made
// for the call, and returns when every one has returned. A thread the system
// does not give is simply not there: the work shared among the others must
// not count on any number of them.
void RunOnThreads(uint32_t threads, void (*work)(void*), void* arg);

// Test hook: the smallest shared picture for the calling thread (0 restores
// the library's own), so that tests can take small pictures through the
// threaded path.
void SetSharedPictureBytesForTests(uint64_t bytes);

// Test hook: how many times the calling thread's calls have had work run on
// threads besides it, so that tests can tell the threaded path was taken.
uint64_t SharedRunsForTests();

}  // namespace dibio
