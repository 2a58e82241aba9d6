#include "exports/last_error.h"

#include <cstring>

namespace dibio {

namespace {

// The one per-thread record the library keeps between calls: the outcome of
// this thread's last read or write call, as errno is kept.
thread_local Status last_error;

}  // namespace

void StoreLastError(const Status& status) { last_error = status; }

}  // namespace dibio

extern "C" int DibioLastError(void) { return dibio::last_error.reason; }

extern "C" const char* DibioLastErrorText(void) { return dibio::last_error.text; }
